// "EPM-attach-related-objects": attaches to the root task the objects reached from the
// process's targets (through a relation type, a tag property, the structure revisions of
// item revisions, or the paths of a list of values), filtered by type and release status,
// each once and none that is attached already. Everything is gathered first and attached
// in one call at the end, so a failure attaches nothing.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/tag_lists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Turns the handler's arguments into one Settings record, gathers candidate objects into a single
// list, filters that list and hands the survivors to the process as targets or references. Exactly
// one of three gathering branches runs: list of values, structure revisions, or relation/property.
// The type filter works inside the last two branches, while the status filter runs afterwards on
// whatever was gathered. Tag arrays and texts that the calls return are owned by small guards, so
// an early return releases them; the growing result array is the exception and is freed by hand.
constexpr const char* kName = "EPM-attach-related-objects";
constexpr int kObjectGone = 515177;

// Shared by all runs of this handler; each run builds its own EPMTrace on it.
EPMTraceSwitch g_trace{kName, "epm_canned_task_handlers"};

// Owns one text that a call writes through &text and frees it at the end of the scope, so pointers
// taken from it must not outlive it.
struct SmText {
    char* text = nullptr;
    ~SmText() { SM_free(text); }
};

// Owns a split list, both the array and each of its n strings. A copy would free the same memory
// twice, so pass it by reference, as type_passes does.
struct Parts {
    int n = 0;
    char** parts = nullptr;
    ~Parts() { clear(); }
    // Resets n and parts as well as freeing, so the object can be filled again and the destructor
    // then has nothing old to free.
    void clear() {
        for (int i = 0; i < n; ++i) SM_free(parts[i]);
        SM_free(parts);
        n = 0;
        parts = nullptr;
    }
};

// The text before the first comma.
std::string first_of(const char* value) {
    // "a,b" gives "a", and a text without a comma is taken whole. A text such as ",b" gives an
    // empty string, although the caller has already refused empty values.
    const char* comma = std::strchr(value, ',');
    return comma != nullptr ? std::string(value, comma) : std::string(value);
}

// A linear search over a plain vector, which keeps the objects in the order they were found; that
// is also the order in which they are attached.
bool contains(const std::vector<tag_t>& list, tag_t tag) {
    return std::find(list.begin(), list.end(), tag) != list.end();
}

// What one run was told by its arguments.
struct Settings {
    // The texts are copies, because the argument strings they come from are freed at the end of
    // each pass of the argument loop. Each have flag records that the argument was given,
    // independent of what its text became after cutting.
    std::string relation;
    std::string property;
    std::string lov;
    std::string attType;
    bool haveRelation = false;
    bool haveProperty = false;
    bool haveLov = false;
    bool haveAttType = false;
    std::string types;
    int typeMode = 0;  // +1 "type" (keep the listed), -1 "exclude_type" (keep the others)
    // Set only when "exclude_type" follows "type". In the opposite order the later "type" simply
    // replaces the list and the mode.
    bool excludeAfterType = false;
    Parts statuses;
    int statusMode = 0;  // +1 allow, -1 disallow
};

// Whether a type name passes the type filter; `prefix` compares each listed name over its
// own length.
bool type_passes(const Settings& s, const Parts& listed, const char* type, bool prefix) {
    // With no type argument everything passes, and the listed names are not looked at.
    if (s.typeMode == 0) return true;
    bool found = false;
    for (int i = 0; i < listed.n && !found; ++i) {
        const char* name = listed.parts[i];
        // With prefix, a listed "BOMView" is compared over 7 characters and so accepts "BOMView
        // Revision"; without it only the identical name matches.
        found = prefix ? std::strncmp(type, name, std::strlen(name)) == 0 : std::strcmp(type, name) == 0;
    }
    // An empty list finds nothing, so mode +1 then rejects every type and mode -1 accepts every
    // type.
    return s.typeMode > 0 ? found : !found;
}

// For a call that failed. Conditions the handler detects itself go through store_code instead,
// since no call has put an error in the store for them.
int stored(const Failure& failed, int code) { return EPM__store_step_failure(failed(code)); }

int store_code(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

}  // namespace

// Argument errors, apart from a wrong att_type value, are returned before any attachment is read.
// Finding nothing to attach is not an error.
int EPM_attach_related_objects(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        EPMTrace trace(g_trace, "EPM_attach_related_objects");
        // Reads the depth of the error store before the first step, so that failures are judged
        // against what was there on entry.
        const Failure failed(EPM__error_depth());
        tag_t job = 0;
        if (const int code = EPM_ask_job(message.task, &job)) return stored(failed, code);
        const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
        // Two is the least that can work: att_type plus one source, either lov, relation or
        // property. Which ones were given is checked further down.
        if (argumentCount < 2) return store_code(EPM_too_many_rule_arguments);

        Settings s;
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            SmText name;
            SmText value;
            if (const int code = ITK_ask_argument_named_value(text, &name.text, &value.text))
                return stored(failed, code);
            // Both pointers refer to texts owned by this pass of the loop, so whatever must last
            // is copied into s.
            const char* n = name.text != nullptr ? name.text : "";
            const char* v = value.text != nullptr ? value.text : "";
            static const char* const known[] = {"relation",        "property", "type", "exclude_type", "status_allow",
                                                "status_disallow", "lov",      "att_type"};
            // Names must match exactly, including case. This test comes before the one for an
            // empty value, so a misspelt name is reported by name even when it has no value.
            if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return std::strcmp(n, k) == 0; })) {
                ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_unknown);
                ERROR_lprintf("EPM-attach-related-objects: Invalid argument [%s]\n", n);
                return EPM_rule_argument_unknown;
            }
            if (v[0] == '\0') return store_code(EPM_rule_argument_unknown);
            if (std::strcmp(n, "relation") == 0) {
                s.relation = first_of(v);
                s.haveRelation = true;
            } else if (std::strcmp(n, "property") == 0) {
                s.property = first_of(v);
                s.haveProperty = true;
            } else if (std::strcmp(n, "type") == 0) {
                s.types = v;
                s.typeMode = 1;
            } else if (std::strcmp(n, "exclude_type") == 0) {
                if (s.typeMode > 0) s.excludeAfterType = true;
                s.types = v;
                s.typeMode = -1;
            } else if (std::strcmp(n, "status_allow") == 0) {
                // The last "status_allow" wins, also over an earlier "status_disallow"; clear()
                // frees the previous split before its pointers are overwritten.
                s.statuses.clear();
                EPM__str_split_string(v, ",", &s.statuses.n, &s.statuses.parts);
                s.statusMode = 1;
                trace.detail("ARG: Status Allow = [%s]\n", v);
                trace.detail("     ([%d] statuses supplied)\n", s.statuses.n);
            } else if (std::strcmp(n, "status_disallow") == 0) {
                // An allow list given before wins.
                if (s.statusMode > 0 && s.statuses.n > 0) continue;
                s.statuses.clear();
                EPM__str_split_string(v, ",", &s.statuses.n, &s.statuses.parts);
                s.statusMode = -1;
            } else if (std::strcmp(n, "lov") == 0) {
                s.lov = v;
                s.haveLov = true;
            } else {
                // Only "att_type" can get here, because the list of known names has stopped
                // everything else. A name added to that list needs its own branch above, or its
                // value would be taken as the attachment type.
                s.attType = v;
                s.haveAttType = true;
            }
        }
        if (!s.haveAttType) {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_missing);
            ERROR_lprintf("EPM-attach-related-objects: Missing argument [-att_type=target|reference]\n");
            trace.leave("Missing arg -att_type");
            return EPM_rule_argument_missing;
        }

        bool structureMode = false;
        tag_t relationType = 0;
        Parts listed;
        // With a list of values the relation, property and type arguments are still parsed but
        // have no effect, so they are neither resolved nor checked against each other.
        if (!s.haveLov) {
            if (s.haveRelation) {
                // This name selects the structure branch and is not looked up as a relation type,
                // so relationType stays 0 there.
                if (s.relation == "PSBOMViewRevision") {
                    structureMode = true;
                } else {
                    if (const int code = GRM_find_relation_type(s.relation.c_str(), &relationType))
                        return stored(failed, code);
                    // The lookup can succeed and still leave the tag at 0 when no such type
                    // exists, so the tag needs a test of its own.
                    if (relationType == 0) return store_code(EPM_relation_type_missing);
                }
            }
            // Without a list of values there must be a relation or a property to follow. When both
            // are given the relation is used and the property is ignored.
            if (s.excludeAfterType || (!s.haveRelation && !s.haveProperty))
                return store_code(EPM_rule_argument_unknown);
            if (s.typeMode != 0) EPM__parse_input_string(s.types.c_str(), ",", &listed.n, &listed.parts);
        }

        int nTargets = 0;
        tag_t* targets = nullptr;
        if (const int code = EPM__ask_target_objects(job, &nTargets, &targets)) return stored(failed, code);
        const SmFree freeTargets(targets);
        int nReferences = 0;
        tag_t* references = nullptr;
        if (const int code = EPM__ask_reference_objects(job, &nReferences, &references)) return stored(failed, code);
        const SmFree freeReferences(references);

        std::vector<tag_t> collection;
        // The search starts from the process itself, not from its targets, and its finds skip the
        // type filter but not the status filter.
        if (s.haveLov) {
            int n = 0;
            tag_t* found = nullptr;
            if (const int code = EPM__obj_find_by_lov(1, &job, s.lov.c_str(), &n, &found)) {
                trace.leave("EPM__obj_find_by_lov failed");
                return stored(failed, code);
            }
            const SmFree freeFound(found);
            trace.detail("** Found [%d] total objects from lov **\n\n", n);
            for (int i = 0; i < n; ++i)
                if (!contains(collection, found[i])) collection.push_back(found[i]);
        } else if (structureMode) {
            int revisionClass = 0;
            if (const int code = POM_class_id_of_class("ItemRevision", &revisionClass)) return stored(failed, code);
            for (int t = 0; t < nTargets; ++t) {
                int cls = 0;
                if (const int code = POM_class_of_instance(targets[t], &cls)) return stored(failed, code);
                // The class itself is compared first; only other classes need the descendant
                // question, which lets subclasses of ItemRevision through. Other targets are
                // skipped without an error.
                bool isRevision = cls == revisionClass;
                if (!isRevision) {
                    if (const int code = POM_is_descendant(revisionClass, cls, &isRevision)) return stored(failed, code);
                }
                if (!isRevision) continue;
                int n = 0;
                tag_t* views = nullptr;
                if (const int code = ITEM_rev_list_bom_view_revs(targets[t], &n, &views)) return stored(failed, code);
                const SmFree freeViews(views);
                for (int i = 0; i < n; ++i) {
                    char type[33] = "";
                    if (const int code = WSOM_ask_object_type(views[i], type)) return stored(failed, code);
                    // The type filter compares by prefix here, unlike the relation and property
                    // branch, which wants whole names.
                    if (type_passes(s, listed, type, true) && !contains(collection, views[i]))
                        collection.push_back(views[i]);
                }
            }
        } else {
            for (int t = 0; t < nTargets; ++t) {
                int n = 0;
                tag_t* related = nullptr;
                if (s.haveRelation) {
                    if (const int code = GRM_list_secondary_objects_only(targets[t], relationType, &n, &related))
                        return stored(failed, code);
                } else {
                    // A target without the property contributes nothing; one whose property
                    // the store failed to read fails the handler.
                    const EPMDroppedErrors question;
                    // Setting n to 0 keeps the loop below from reading an array that the failed
                    // call may not have filled.
                    if (AOM_ask_value_tags(targets[t], s.property.c_str(), &n, &related) != 0) n = 0;
                    if (const int code = question.storeFailure()) return stored(failed, code);
                }
                const SmFree freeRelated(related);
                for (int i = 0; i < n; ++i) {
                    if (contains(collection, related[i])) continue;
                    char type[33] = "";
                    // Taken anew for each object, so that dropping errors removes only those of
                    // this one question and leaves older ones in place.
                    const int depth = EPM__error_depth();
                    if (const int code = WSOM_ask_object_type(related[i], type)) {
                        // An object deleted meanwhile is passed over.
                        if (ERROR_store_ask_had_error(kObjectGone) && EPM__store_failure_since(depth) == 0) {
                            EPM__drop_errors_since(depth);
                            continue;
                        }
                        return stored(failed, code);
                    }
                    if (type_passes(s, listed, type, false)) collection.push_back(related[i]);
                }
            }
        }

        // Built once and not extended in the loop, which is enough because collection already
        // holds each object only once.
        std::vector<tag_t> attached(targets, targets + nTargets);
        attached.insert(attached.end(), references, references + nReferences);
        int nResult = 0;
        tag_t* result = nullptr;
        // Captures by reference because result changes while the list grows; the call must free
        // the array as it stands then. Each return from here on has to call it first.
        const auto freeResult = [&] { SM_free(result); };
        for (const tag_t object : collection) {
            if (contains(attached, object)) continue;
            if (s.statusMode != 0) {
                int n = 0;
                tag_t* statuses = nullptr;
                if (const int code = AOM_ask_value_tags(object, "release_status_list", &n, &statuses)) {
                    trace.leave("AOM_ask_value_tags failed");
                    freeResult();
                    return stored(failed, code);
                }
                const SmFree freeStatuses(statuses);
                // match is 1 when a listed word fits and -1 otherwise, and the product with
                // statusMode decides. Allow (+1) with no fit gives -1, so the object is skipped;
                // disallow (-1) with a fit also gives -1. Disallow with no fit gives 1 and the
                // object stays.
                int match = -1;
                for (int w = 0; w < s.statuses.n && match < 0; ++w) {
                    const char* word = s.statuses.parts[w];
                    // An object without any status can be matched only by the word "null" or
                    // "NULL"; the wildcard words below apply only to objects that have at least
                    // one.
                    if (n == 0) {
                        if (std::strcmp(word, "null") == 0 || std::strcmp(word, "NULL") == 0) match = 1;
                        continue;
                    }
                    if (std::strcmp(word, "*") == 0 || std::strcmp(word, "all") == 0 || std::strcmp(word, "ALL") == 0) {
                        match = 1;
                        continue;
                    }
                    // One status equal to one listed word is enough; both loops stop at the first
                    // fit.
                    for (int k = 0; k < n && match < 0; ++k) {
                        SmText statusName;
                        if (const int code = AOM_ask_name(statuses[k], &statusName.text)) {
                            trace.leave("AOM_ask_name failed");
                            freeResult();
                            return stored(failed, code);
                        }
                        if (std::strcmp(statusName.text != nullptr ? statusName.text : "", word) == 0) match = 1;
                        trace.detail("[%s] = [%s] = [%d]\n", statusName.text != nullptr ? statusName.text : "", word,
                                     match);
                    }
                }
                if (match * s.statusMode < 0) continue;
            }
            if (const int code = EPM__add_to_tag_list(&nResult, &result, object)) {
                freeResult();
                return stored(failed, code);
            }
            trace.detail("[%d] objects passed status check...\n", nResult);
        }
        trace.detail("Final objects to attach...\n");
        EPM__debug_print_objects(trace.on() ? 1 : 0, nResult, result);

        int code = 0;
        // The value is tested only now, so a wrong one is reported after the gathering but before
        // anything is attached. Only these two spellings of each word count.
        if (s.attType == "target" || s.attType == "Target") {
            code = EPM__add_target_objects(job, nResult, result);
        } else if (s.attType == "reference" || s.attType == "Reference") {
            code = EPM__add_reference_objects(job, nResult, result);
        } else {
            freeResult();
            return store_code(EPM_rule_argument_unknown);
        }
        freeResult();
        // The array is already freed here; only the code of the attaching call is still needed.
        return code != 0 ? stored(failed, code) : 0;
    });
}
