// Relation navigation: what a relation name means on an object of each class family
// (pseudo relations of items, revisions and processes, named references of datasets,
// folder contents) and the relation types of the relation service behind all of them.

#include "epm/include/epm_handler_utils.h"

#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "platform/libdatasets/ae.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_view.h"

namespace {

// Turns an object and a relation name into the objects behind it. The item, revision, dataset and
// process walkers decide from the name which sources to ask, gather the answers in one
// EPMFoundTags and hand them over at the end. For items, revisions and datasets a name with no
// special meaning goes on to the relation service, where it is first resolved to a type tag. No
// walker checks the class of its object; choosing the right one is left to the caller, as the path
// finder does.
constexpr const char* kUnit = "epm_handler_utils";
// The longest reference name a dataset type can give its named references.
constexpr std::size_t kReferenceNameSize = 32;

EPMTraceSwitch g_type_trace{"EPM__obj_get_relation_type", kUnit};
EPMTraceSwitch g_secondary_trace{"EPM__obj_get_relations_secondary", kUnit};
EPMTraceSwitch g_items_trace{"EPM__obj_get_relations_for_items", kUnit};
EPMTraceSwitch g_revisions_trace{"EPM__obj_get_relations_for_revisions", kUnit};
EPMTraceSwitch g_datasets_trace{"EPM__obj_get_relations_for_datasets", kUnit};
EPMTraceSwitch g_folders_trace{"EPM__obj_get_relations_for_folders", kUnit};
EPMTraceSwitch g_jobs_trace{"EPM__obj_get_relations_for_jobs", kUnit};
EPMTraceSwitch g_relations_trace{"EPM__obj_get_relations", kUnit};

bool is(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

// The walkers' all-word: any piece of "*|All|ALL" (the empty name too); "all" is not.
bool walker_all(const char* name) { return std::strstr("*|All|ALL", name) != nullptr; }

// The relation lookup's all-word: exactly "*", "all" or "ALL".
bool lookup_all(const char* name) { return is(name, "*") || is(name, "all") || is(name, "ALL"); }

// Resolves a relation type name to its tag. A lookup that succeeds without finding a type is
// turned into EPM_invalid_relation_type, with the name stored in the error. for_datasets depends
// on exactly this code to recognise a name that is no relation type.
int relation_type(const char* name, tag_t* type) {
    EPMTrace trace(g_type_trace, "EPM__obj_get_relation_type");
    *type = 0;
    if (const int code = EPM_TRACE_CALL(trace, GRM_find_relation_type(name, type))) {
        *type = 0;
        return EPM__store_step_failure(code);
    }
    if (*type != 0) return 0;
    EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_invalid_relation_type, name);
#if !WF_RELEASE9
    ERROR_lprintf("EPM: Invalid relation type [%s]!\n", name);
#endif
    return EPM_invalid_relation_type;
}

// Lists the secondary objects of one relation type, or of all types for an all-word. The array
// belongs to the caller on success; on failure both outputs are cleared again, so there is nothing
// to free.
int secondary(tag_t object, const char* name, int* count, tag_t** objects) {
    EPMTrace trace(g_secondary_trace, "EPM__obj_get_relations_secondary");
    *count = 0;
    *objects = nullptr;
    // A null type tag asks the relation service for every relation type, so an all-word skips the
    // name lookup and leaves it at 0.
    tag_t type = 0;
    if (!lookup_all(name)) {
        if (const int code = relation_type(name, &type)) return code;
    }
    if (const int code = EPM_TRACE_CALL(trace, GRM_list_secondary_objects_only(object, type, count, objects))) {
        *count = 0;
        *objects = nullptr;
        return code;
    }
    trace.detail("Found [%d] relations of type [%s]\n", *count, name);
    return 0;
}

// Appends the secondary objects of `object` under `name`.
int add_secondary(EPMFoundTags& found, tag_t object, const char* name) {
    int n = 0;
    tag_t* tags = nullptr;
    if (const int code = secondary(object, name, &n, &tags)) return code;
    // The array is given up to found here and must not be freed afterwards.
    return found.take(n, tags);
}

// The revisions of an item as the options pick them: the latest, the one a rule
// configures, or all of them.
int item_revisions(EPMTrace& trace, EPMFoundTags& found, tag_t item, const EPM__obj_path_find_options_t* options) {
    const char* ruleName = options != nullptr ? options->pszRevRule : nullptr;
    const tag_t rule = options != nullptr ? options->tRevRule : 0;
    // LATEST is tested by name because set_option leaves the rule tag at 0 for it. With null
    // options, or a record without a rule, both tests fail and all revisions are listed.
    if (ruleName != nullptr && is(ruleName, "LATEST")) {
        tag_t latest = 0;
        if (const int code = EPM_TRACE_CALL(trace, ITEM_ask_latest_rev(item, &latest))) {
            return EPM__store_step_failure(code);
        }
        // No revision is an empty result, not an error. The same holds below when the rule
        // configures none.
        return latest != 0 ? found.add(latest) : 0;
    }
    if (rule != 0) {
        tag_t configured = 0;
        char* how = nullptr;
        if (const int code = EPM_TRACE_CALL(trace, CFM_item_ask_configured(rule, item, &configured, &how))) {
            return EPM__store_step_failure(code);
        }
        // The text naming the rule entry may be missing, so it is replaced by an empty one for the
        // trace. It serves no other purpose and is freed at once.
        trace.detail("Configured using [%s]\n", how != nullptr ? how : "");
        SM_free(how);
        return configured != 0 ? found.add(configured) : 0;
    }
    int n = 0;
    tag_t* revisions = nullptr;
    if (const int code = EPM_TRACE_CALL(trace, ITEM_list_all_revs(item, &n, &revisions))) {
        return EPM__store_step_failure(code);
    }
    return found.take(n, revisions);
}

// Results come in the order views, revisions, related objects. "BV" asks for the views alone,
// "Revisions" for the revisions alone, and "*" for all three sources.
int for_items(tag_t item, const char* name, const EPM__obj_path_find_options_t* options, int* count, tag_t** objects) {
    EPMTrace trace(g_items_trace, "EPM__obj_get_relations_for_items");
    const bool all = walker_all(name);
    const bool views = all || is(name, "BV") || is(name, "PSBOMView");
    const bool revisions = all || is(name, "Revisions");
    // Any name that is neither a view name nor "Revisions" is taken as a relation type. If it is
    // not one, the lookup fails and the whole call fails with it.
    const bool related = all || (!views && !revisions);
    EPMFoundTags found;
    if (views) {
        int n = 0;
        tag_t* tags = nullptr;
        if (const int code = EPM_TRACE_CALL(trace, ITEM_list_bom_views(item, &n, &tags))) {
            return EPM__store_step_failure(code);
        }
        if (const int code = found.take(n, tags)) return code;
    }
    if (revisions) {
        if (const int code = item_revisions(trace, found, item, options)) return code;
    }
    if (related) {
        if (const int code = add_secondary(found, item, name)) return code;
    }
    found.handOver(count, objects);
    return 0;
}

// Works like for_items, with view revisions in place of views and the owning item in place of the
// revisions. The options play no part, as there is no revision to pick.
int for_revisions(tag_t revision, const char* name, int* count, tag_t** objects) {
    EPMTrace trace(g_revisions_trace, "EPM__obj_get_relations_for_revisions");
    const bool all = walker_all(name);
    const bool views = all || is(name, "BVR") || is(name, "PSBOMViewRevision");
#if WF_RELEASE9
    // The earlier release knows no way from a revision to its item: "item" is a relation
    // type name there like any other.
    const bool item = false;
#else
    // The name is lower case and compared exactly, so "Item" is not this pseudo relation but goes
    // to the relation service as a type name.
    const bool item = all || is(name, "item");
#endif
    const bool related = all || (!views && !item);
    EPMFoundTags found;
    if (views) {
        int n = 0;
        tag_t* tags = nullptr;
        if (const int code = EPM_TRACE_CALL(trace, ITEM_rev_list_bom_view_revs(revision, &n, &tags))) {
            return EPM__store_step_failure(code);
        }
        if (const int code = found.take(n, tags)) return code;
    }
    if (related) {
        if (const int code = add_secondary(found, revision, name)) return code;
    }
    // Comes last so that everything else is already gathered when the item lookup runs, and can be
    // handed over whatever that lookup returns.
    if (item) {
        tag_t owner = 0;
        const int code = EPM_TRACE_CALL(trace, ITEM_ask_item_of_rev(revision, &owner));
        if (code == 0 && owner != 0) {
            if (const int added = found.add(owner)) return added;
        }
        // What was gathered before a failing item lookup is the caller's all the same.
        found.handOver(count, objects);
        // Returns a failure together with filled outputs, so the caller must free the array in
        // that case too. The path finder does so through its Handed holder.
        return code;
    }
    found.handOver(count, objects);
    return 0;
}

// Tries the name as a named reference first and as a relation type only if the dataset has no
// reference under it. An all-word asks both. The results of the reference calls are dropped on
// purpose of this fallback: when one fails, n stays 0 and the relation lookup follows.
int for_datasets(tag_t dataset, const char* name, int* count, tag_t** objects) {
    EPMTrace trace(g_datasets_trace, "EPM__obj_get_relations_for_datasets");
    const bool all = walker_all(name);
    int n = 0;
    tag_t* references = nullptr;
    if (all) {
        (void)EPM_TRACE_CALL(trace, AE_ask_dataset_named_refs(dataset, &n, &references));
    } else if (std::strlen(name) <= kReferenceNameSize) {
        (void)EPM_TRACE_CALL(trace, AE_ask_all_dataset_named_refs(dataset, name, &n, &references));
    } else {
        // A name longer than any reference name names no reference type: the name goes
        // on to the relation lookup as any other name that is no reference type does.
        trace.detail("Name [%s] is longer than a reference name\n", name);
    }
    // Taken before the loop drops references that are no workspace objects. With two references
    // under the name, both of that kind, n is 2, so the relation lookup is skipped and the result
    // is empty.
    const bool anyReference = n > 0;
    EPMFoundTags found;
    int result = 0;
    // A failing add ends the loop through result, not through a return, so that the array is still
    // freed below.
    for (int i = 0; i < n && result == 0; ++i) {
        const ZelkWSO reference(references[i]);
        // isValid gives 0 for a usable workspace object and an error code otherwise. Such a
        // reference is skipped, and its code is cleared so that it does not stay on the error
        // stack of a call that succeeds.
        if (const int invalid = reference.isValid()) {
            trace.detail("Found a non WSO reference. (retcode = %d (CLEARING...))\n", invalid);
            EMH_clear_last_error(invalid);
            continue;
        }
        result = found.add(references[i]);
    }
    SM_free(references);
    if (result != 0) return result;
    if (all || !anyReference) {
        int related = 0;
        tag_t* tags = nullptr;
        const int code = secondary(dataset, name, &related, &tags);
        // Both the stored error and the code are discarded here, so an unknown name gives an empty
        // result. On items and revisions the same name is an error.
        if (code == EPM_invalid_relation_type) {
            // A name that is neither a reference type nor a relation type finds nothing.
            EMH_clear_last_error(EPM_invalid_relation_type);
        } else if (code != 0) {
            return code;
        } else if (const int taken = found.take(related, tags)) {
            return taken;
        }
    }
    found.handOver(count, objects);
    return 0;
}

// Takes no relation name, since a folder has one kind of content. The array from the folder
// service goes straight to the caller, with no gathering step in between.
int for_folders(tag_t folder, int* count, tag_t** objects) {
    EPMTrace trace(g_folders_trace, "EPM__obj_get_relations_for_folders");
    if (const int code = EPM_TRACE_CALL(trace, FL_ask_references(folder, 0, count, objects))) {
        *count = 0;
        *objects = nullptr;
        return EPM__store_step_failure(code);
    }
    return 0;
}

int for_jobs(tag_t process, const char* name, int* count, tag_t** objects) {
    EPMTrace trace(g_jobs_trace, "EPM__obj_get_relations_for_jobs");
    const bool all = walker_all(name);
    // Only the beginning of the "$" forms is compared, so "$TARGET" and "$TARGETS" both mean the
    // targets, and "$REF" and "$REFERENCES" the references. "Targets" and "References" must match
    // in full.
    bool targets = all || std::strncmp(name, "$TARGET", 7) == 0 || is(name, "Targets");
    const bool references = all || std::strncmp(name, "$REF", 4) == 0 || is(name, "References");
    // Any other name means the targets. A process therefore has no unknown relation name, and
    // nothing is passed on to the relation service.
    if (!targets && !references) targets = true;
    EPMFoundTags found;
    if (targets) {
        int n = 0;
        tag_t* tags = nullptr;
        if (const int code = EPM_TRACE_CALL(trace, EPM__ask_target_objects(process, &n, &tags))) {
            return EPM__store_step_failure(code);
        }
        if (const int code = found.take(n, tags)) return code;
    }
    if (references) {
        int n = 0;
        tag_t* tags = nullptr;
        if (const int code = EPM_TRACE_CALL(trace, EPM__ask_reference_objects(process, &n, &tags))) {
            return EPM__store_step_failure(code);
        }
        if (const int code = found.take(n, tags)) return code;
    }
    found.handOver(count, objects);
    return 0;
}

// Asks the relation service directly, whatever the class of the objects. Pseudo relations have no
// meaning here: "Revisions" is looked up as a relation type like any other name. An unknown name
// fails the call, and the results gathered so far are not handed out.
int relations(int n, const tag_t* starts, const char* names, int* count, tag_t** objects) {
    EPMTrace trace(g_relations_trace, "EPM__obj_get_relations");
    const EPMListParts split(names, ",");
    EPMFoundTags found;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < split.count; ++j) {
            const char* name = split.parts[j];
            tag_t type = 0;
            if (!lookup_all(name)) {
                // Resolved again for each object, so with no start objects the names are not
                // checked at all.
                if (const int code = relation_type(name, &type)) return code;
            }
            int listed = 0;
            tag_t* tags = nullptr;
            if (const int code =
                    EPM_TRACE_CALL(trace, GRM_list_secondary_objects_only(starts[i], type, &listed, &tags))) {
                return EPM__store_step_failure(code);
            }
            trace.detail("Found [%d] relations of type [%s]\n", listed, name);
            if (const int code = found.take(listed, tags)) return code;
        }
    }
    found.handOver(count, objects);
    return 0;
}

// The frame of the exported walkers: outputs cleared, arguments checked, nothing thrown.
template <class Body>
int walker(const char* name, int* count, tag_t** objects, Body&& body) {
    if (count == nullptr || objects == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *count = 0;
    *objects = nullptr;
    if (name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return EPM__exported(__FILE__, __LINE__, body);
}

}  // namespace

// A failed lookup leaves *type at 0, so the tag is usable only when the return value is 0.
int EPM__obj_get_relation_type(const char* name, tag_t* type) {
    if (name == nullptr || type == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return EPM__exported(__FILE__, __LINE__, [&] { return relation_type(name, type); });
}

int EPM__obj_get_relations_secondary(tag_t object, const char* name, int* count, tag_t** objects) {
    return walker(name, count, objects, [&] { return secondary(object, name, count, objects); });
}

// The options may be null, which lists all revisions.
int EPM__obj_get_relations_for_items(tag_t item, const char* name, EPM__obj_path_find_options_t* options, int* count,
                                     tag_t** objects) {
    return walker(name, count, objects, [&] { return for_items(item, name, options, count, objects); });
}

int EPM__obj_get_relations_for_revisions(tag_t revision, const char* name, int* count, tag_t** objects) {
    return walker(name, count, objects, [&] { return for_revisions(revision, name, count, objects); });
}

int EPM__obj_get_relations_for_datasets(tag_t dataset, const char* name, int* count, tag_t** objects) {
    return walker(name, count, objects, [&] { return for_datasets(dataset, name, count, objects); });
}

int EPM__obj_get_relations_for_folders(tag_t folder, const char* name, int* count, tag_t** objects) {
    // The name is not used for folders, so a null one is replaced by an empty text to get past the
    // frame's check; the other walkers refuse null.
    return walker(name != nullptr ? name : "", count, objects, [&] { return for_folders(folder, count, objects); });
}

int EPM__obj_get_relations_for_jobs(tag_t process, const char* name, int* count, tag_t** objects) {
    return walker(name, count, objects, [&] { return for_jobs(process, name, count, objects); });
}

int EPM__obj_get_relations(int n, const tag_t* starts, const char* names, int* count, tag_t** objects) {
    // The frame knows nothing of the start objects, so they are checked first. A null array is
    // accepted when n is 0, as the loop then does not touch it.
    if (n > 0 && starts == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return walker(names, count, objects, [&] { return relations(n, starts, names, count, objects); });
}
