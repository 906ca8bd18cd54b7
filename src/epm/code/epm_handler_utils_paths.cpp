// The object path finder: a path text names where to start (the objects given, or the
// targets or references of the process), a filter by class or business type, and a chain
// of relation steps each with a further filter; options after "~" say whether every
// step's objects count and which revision rule picks revisions. The per-class meaning of
// a relation name belongs to the walkers (epm_handler_utils_relations).

#include "epm/include/epm_handler_utils.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "platform/libobjstore/objstore.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

// Evaluates a path over an array of object tags and hands back a new array. Control narrows from a
// list of lines to one text to one path: the string reader splits off the options, then the path
// walker runs a type filter followed by relation steps, copying each step's result into the
// working set of the next. The options record travels along and carries the revision rule down to
// the item walker. It must be initialised before its first use, because setting a rule frees the
// name already in it. The exported finders share one frame that clears outputs, checks arguments
// and drops partial results on failure.
constexpr const char* kUnit = "epm_handler_utils";

// The switches carry the exported names although the internal helpers use them, so a type check
// made inside a path search is traced under EPM__obj_check_type just like a direct call.
EPMTraceSwitch g_init_trace{"EPM__obj_path_find_init_options", kUnit};
EPMTraceSwitch g_option_trace{"EPM__obj_path_find_set_option", kUnit};
EPMTraceSwitch g_string_trace{"EPM__obj_find_by_string", kUnit};
EPMTraceSwitch g_strings_trace{"EPM__obj_find_by_strings", kUnit};
EPMTraceSwitch g_lov_trace{"EPM__obj_find_by_lov", kUnit};
EPMTraceSwitch g_path_trace{"EPM__obj_find_by_path", kUnit};
EPMTraceSwitch g_filter_trace{"EPM__obj_filter_objs_by_types", kUnit};
EPMTraceSwitch g_check_trace{"EPM__obj_check_type", kUnit};
EPMTraceSwitch g_step_trace{"EPM__obj_get_relations_by_type", kUnit};

bool is(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

// An array handed out by a walker or a step, freed with the holder.
struct Handed {
    // Both fields go straight to a walker as output arguments. The tags live only as long as the
    // holder, so whatever is needed later must be copied out before the scope ends.
    int count = 0;
    tag_t* tags = nullptr;
    ~Handed() { SM_free(tags); }
};

// The options record of one call: the caller's, or a local one whose rule name goes with it.
struct LocalOptions {
    EPM__obj_path_find_options_t record{};
    // The init result can be dropped: its one failure is a null record, and here the address is
    // that of a member.
    LocalOptions() { (void)EPM__obj_path_find_init_options(&record); }
    ~LocalOptions() { SM_free(record.pszRevRule); }
    // A copy would hold the same pszRevRule pointer, and both destructors would free it.
    LocalOptions(const LocalOptions&) = delete;
    LocalOptions& operator=(const LocalOptions&) = delete;
};

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for letters outside ASCII.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Strips blanks and tabs at both ends and leaves inner ones, so " REV RULE " becomes "REV RULE".
// Text made of nothing but blanks gives the empty string; without that early return, npos would be
// used as a start position.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads comma-separated name=value items into the record, in order, so a later item overrides an
// earlier one of the same name. Because commas separate items, a rule name containing one cannot
// be given here. When an item fails, those before it have already taken effect.
int set_option(const char* text, EPM__obj_path_find_options_t* pfoOptions) {
    EPMTrace trace(g_option_trace, "EPM__obj_path_find_set_option");
    trace.detail("Options = [%s]\n", text);
    const EPMListParts items(text, ",");
    for (int i = 0; i < items.count; ++i) {
        const char* item = items.parts[i];
        const char* equal = std::strchr(item, '=');
        // An item without an equal sign is traced and skipped, not refused; the remaining items
        // are still read. An unknown option name is treated the same way further down.
        if (equal == nullptr) {
            trace.detail("EPM__obj_path_find_set_option( No equal sign )\n");
            continue;
        }
        // The split is at the first equal sign, so a value may contain further ones. Only the name
        // is upper-cased: " rev rule = LATEST" gives "REV RULE" and "LATEST", while a value
        // written "latest" stays as it is and is looked up as the name of a rule.
        const std::string name = upper(trimmed(std::string(item, equal)));
        const std::string value = trimmed(equal + 1);
        const char* pszValue = value.c_str();
        trace.detail("Option [%s] = [%s]\n", name.c_str(), pszValue);
        if (name == "INCLUDE PARENTS") {
            pfoOptions->iIncludeParents = std::strstr("|1|YES|", pszValue) != nullptr ? 1 : 0;
        } else if (name == "REV RULE") {
            // The copy is made before the old name is freed, so running out of memory leaves the
            // record as it was. A copy is needed because value ends with this loop pass while the
            // record lives on.
            char* copy = SM_string_copy_persistent(pszValue);
            if (copy == nullptr) return EPM__out_of_memory();
            SM_free(pfoOptions->pszRevRule);
            pfoOptions->pszRevRule = copy;
            // Clearing the tag first keeps a rule set by an earlier item from surviving a change
            // to LATEST or to an empty value. LATEST is no rule to look up: item_revisions
            // recognises it by the stored name. An empty value leaves neither, which selects all
            // revisions.
            pfoOptions->tRevRule = 0;
            if (value.empty() || value == "LATEST") continue;
            if (const int code = EPM_TRACE_CALL(trace, CFM_find(pszValue, &pfoOptions->tRevRule))) {
                pfoOptions->tRevRule = 0;
                return code;
            }
        } else {
            trace.detail("Unknown option [%s].\n", name.c_str());
        }
    }
    return 0;
}

// The POM class name of an object (new SM text): 0 or the stored code.
int class_name(EPMTrace& trace, tag_t object, std::string& name) {
    // Goes from instance to class id to class name. The caller's string is assigned only after
    // both calls succeed, and the text from POM is freed here once copied.
    int classId = 0;
    if (const int code = EPM_TRACE_CALL(trace, POM_class_of_instance(object, &classId))) {
        return EPM__store_step_failure(code);
    }
    char* text = nullptr;
    if (const int code = EPM_TRACE_CALL(trace, POM_name_of_class(classId, &text))) {
        return EPM__store_step_failure(code);
    }
    name = text != nullptr ? text : "";
    SM_free(text);
    return 0;
}

// Whether one term of a type list names the object: "(Class)" its class, any other
// text its business type; "*" either. An empty term names nothing.
bool term_matches(const char* term, const std::string& cls, const char* type) {
    if (term[0] == '\0') return false;
    if (term[0] == '(') {
        // Without a closing parenthesis the rest of the term is the class name, so "(Item" equals
        // "(Item)"; text after the parenthesis is ignored. The comparison is exact and
        // case-sensitive, so a subclass does not match the name of its parent.
        const char* close = std::strchr(term + 1, ')');
        const std::string named = close != nullptr ? std::string(term + 1, close) : std::string(term + 1);
        return named == "*" || named == cls;
    }
    return is(term, "*") || is(term, type);
}

// Sets *match to 1 or 0 once both the class and the type are known. With no object, a null or
// empty type list, or a failed lookup, *match keeps the value it came with, so callers must set it
// to 0 first, as the callers in this unit do.
int check_type(tag_t object, const char* types, int* match) {
    EPMTrace trace(g_check_trace, "EPM__obj_check_type");
    if (object == 0 || types == nullptr || types[0] == '\0') return 0;
    std::string cls;
    if (const int code = class_name(trace, object, cls)) return code;
    // Room for a type name of 32 characters and its terminator.
    char type[33] = "";
    if (const int code = EPM_TRACE_CALL(trace, WSOM_ask_object_type(object, type))) {
        return EPM__store_step_failure(code);
    }
    int flag = 0;
    const EPMListParts alternatives(types, ",");
    // Alternatives are tried from left to right until one leaves the flag at 1. In each, the first
    // term between "!" signs selects and the later ones exclude. Take "*!(Folder),Text" and a
    // Folder of type Text: "*" sets 1, "(Folder)" sets it back to 0, then the second alternative
    // matches "Text" and the result is 1. An exclusion therefore holds for its own alternative,
    // not for the whole list.
    for (int i = 0; i < alternatives.count && flag != 1; ++i) {
        const EPMListParts terms(alternatives.parts[i], "!");
        for (int j = 0; j < terms.count; ++j) {
            if (!term_matches(terms.parts[j], cls, type)) continue;
            if (j == 0) {
                flag = 1;
            } else {
                flag = 0;
                trace.detail("[%s] matched with class [%s] or type [%s], but NOTTED!\n", terms.parts[j], cls.c_str(),
                             type);
            }
        }
    }
    *match = flag;
    return 0;
}

// Keeps the objects that pass the type check, in input order. The first failing check ends the
// whole filter, and nothing is handed over, since handOver runs only after the loop.
int filter(int n, const tag_t* objects, const char* types, int* count, tag_t** matching) {
    EPMTrace trace(g_filter_trace, "EPM__obj_filter_objs_by_types");
    trace.detail("Types = [%s]\n", types != nullptr ? types : "");
    EPMFoundTags found;
    for (int i = 0; i < n; ++i) {
        // Must start at 0 for each object: check_type does not write it when the type list is null
        // or empty, and that is how such a list passes nothing.
        int match = 0;
        if (const int code = check_type(objects[i], types, &match)) return code;
        if (match == 1) {
            if (const int code = found.add(objects[i])) return code;
        }
    }
    found.handOver(count, matching);
    return 0;
}

// The walker of an object's exact class; a subclass is not taken for its parent.
int walk(EPMTrace& trace, tag_t object, const std::string& cls, const char* name, EPM__obj_path_find_options_t* options,
         Handed& out) {
    // Only the item walker receives the options, as it alone has revisions to choose from. The
    // folder walker is given the name but does not use it.
    if (cls == "Dataset") return EPM__obj_get_relations_for_datasets(object, name, &out.count, &out.tags);
    if (cls == "Item" || cls == "MEProcess" || cls == "MEOP") {
        return EPM__obj_get_relations_for_items(object, name, options, &out.count, &out.tags);
    }
    if (cls == "ItemRevision" || cls == "MEProcessRevision" || cls == "MEOPRevision") {
        return EPM__obj_get_relations_for_revisions(object, name, &out.count, &out.tags);
    }
    if (cls == "Folder" || cls == "MEActivity") {
        return EPM__obj_get_relations_for_folders(object, name, &out.count, &out.tags);
    }
    if (cls == "EPMJob") return EPM__obj_get_relations_for_jobs(object, name, &out.count, &out.tags);
    // An object of another class is no error. It returns 0 with out still empty, so the step goes
    // on with the other objects and this one adds nothing.
    trace.detail("Strange object type [%s]\n", cls.c_str());
    return 0;
}

// Applies every relation name to every object and keeps the results that pass the type list.
// Results are ordered by object first and by name second. The class is fetched once per object,
// since it is the same for all the names.
int relation_step(int n, const tag_t* objects, const char* names, const char* types,
                  EPM__obj_path_find_options_t* options, int* count, tag_t** related) {
    EPMTrace trace(g_step_trace, "EPM__obj_get_relations_by_type");
    trace.detail("Relations = [%s], types = [%s]\n", names, types != nullptr ? types : "(none)");
    const EPMListParts split(names, ",");
    EPMFoundTags found;
    for (int i = 0; i < n; ++i) {
        std::string cls;
        if (const int code = class_name(trace, objects[i], cls)) return code;
        for (int j = 0; j < split.count; ++j) {
            Handed walked;
            if (const int code = walk(trace, objects[i], cls, split.parts[j], options, walked)) return code;
            for (int k = 0; k < walked.count; ++k) {
                // A null type list means no filter, so everything found is kept. An empty list is
                // different: it goes through check_type, which leaves match at 0 and drops the
                // object.
                int match = types == nullptr ? 1 : 0;
                if (types != nullptr) {
                    if (const int code = check_type(walked.tags[k], types, &match)) return code;
                }
                if (match != 1) continue;
                if (const int code = found.add(walked.tags[k])) return code;
            }
        }
    }
    found.handOver(count, related);
    return 0;
}

// Takes the parts between dots as one type list followed by pairs of relation and type list. In
// "(Item).Revisions.*.BVR", part 0 keeps the items, parts 1 and 2 fetch their revisions of any
// type, and part 3 fetches the view revisions with no filter, as nothing follows it. The options
// pointer is dereferenced here and must not be null.
int find_by_path(int n, const tag_t* starts, const char* path, EPM__obj_path_find_options_t* options, int* count,
                 tag_t** objects) {
    EPMTrace trace(g_path_trace, "EPM__obj_find_by_path");
    trace.detail("Path = [%s]\n", path);
    // A null array or a count below one gives an empty range, so the search starts from no
    // objects.
    std::vector<tag_t> current(starts, starts + (starts != nullptr && n > 0 ? n : 0));
    EPMFoundTags accumulated;
    const char* rest = path;
    const char* dot = std::strchr(path, '.');
    // The prefix counts only when a dot follows it. "$TARGETS.(Item)" starts from the targets and
    // filters them by "(Item)", whereas "$TARGETS" alone is read as a type list for the start
    // objects.
    if (dot != nullptr && (std::strncmp(path, "$TARGET", 7) == 0 || std::strncmp(path, "$REF", 4) == 0)) {
        // The process prefix: the targets or references of the first start object.
        const std::string prefix(path, dot);
        Handed attached;
        const tag_t process = current.empty() ? 0 : current.front();
        if (const int code =
                EPM__obj_get_relations_for_jobs(process, prefix.c_str(), &attached.count, &attached.tags)) {
            return code;
        }
        current.assign(attached.tags, attached.tags + attached.count);
        rest = dot + 1;
    }
    const EPMListParts parts(rest, ".");
    // A path without parts finds nothing; without this line the unfiltered start objects would
    // come back as the result.
    if (parts.count == 0) current.clear();
    // Stops as soon as a step finds nothing, since later steps would have no object to start from.
    // With parents included, what earlier steps gathered is still returned.
    for (int i = 0; i < parts.count && !current.empty(); ++i) {
        Handed step;
        if (i == 0) {
            if (const int code =
                    filter(static_cast<int>(current.size()), current.data(), parts.parts[0], &step.count, &step.tags)) {
                return code;
            }
        } else {
            const char* types = i + 1 < parts.count ? parts.parts[i + 1] : nullptr;
            if (const int code = relation_step(static_cast<int>(current.size()), current.data(), parts.parts[i], types,
                                               options, &step.count, &step.tags)) {
                return code;
            }
            // Only relation steps are gathered. The objects that pass the first type list are not
            // part of the result, even with parents included.
            if (options->iIncludeParents == 1) {
                if (const int code = accumulated.append(step.count, step.tags)) {
                    return code;
                }
            }
            ++i;  // the type list went with the relation step
        }
        // The tags are copied before step goes out of scope and frees its array.
        current.assign(step.tags, step.tags + step.count);
    }
    if (options->iIncludeParents == 1) {
        accumulated.handOver(count, objects);
        return 0;
    }
    EPMFoundTags result;
    // The working set is a vector, whose memory cannot be given to a caller, so the tags are
    // copied into a holder that can hand over its array.
    for (const tag_t tag : current) {
        if (const int code = result.add(tag)) return code;
    }
    result.handOver(count, objects);
    return 0;
}

// Decides what a text is: a path with its own options, an option line, or a plain path. The text
// must be writable, because a "~" is overwritten with a terminator and the caller's buffer stays
// cut there.
int find_by_string(int n, const tag_t* starts, char* path, EPM__obj_path_find_options_t* options, int* count,
                   tag_t** objects) {
    EPMTrace trace(g_string_trace, "EPM__obj_find_by_string");
    trace.detail("String = [%s]\n", path);
    // The tilde test has to come before the test for an equal sign, as the options after "~"
    // contain one themselves. "(Item).Revisions~REV RULE=LATEST" would otherwise be read as an
    // option line.
    if (char* tilde = std::strchr(path, '~'); tilde != nullptr) {
        // Options of its own: the caller's record is not used for this text.
        *tilde = '\0';
        LocalOptions local;
        if (const int code = set_option(tilde + 1, &local.record)) return code;
        return find_by_path(n, starts, path, &local.record, count, objects);
    }
    // An option line changes the caller's record and finds no objects; the outputs stay as they
    // came in. A plain path therefore cannot contain an equal sign unless a "~" follows.
    if (std::strchr(path, '=') != nullptr) {
        const int code = set_option(path, options);
        trace.leave(" Return after option line ");
        return code;
    }
    return find_by_path(n, starts, path, options, count, objects);
}

int find_by_strings(int n, const tag_t* starts, const char* prefix, const char* text, const char* suffix,
                    EPM__obj_path_find_options_t* options, int* count, tag_t** objects) {
    EPMTrace trace(g_strings_trace, "EPM__obj_find_by_strings");
    std::string joined;
    if (prefix != nullptr) joined += prefix;
    joined += text;
    if (suffix != nullptr) joined += suffix;
    trace.detail("Path = [%s]\n", joined.c_str());
    // A writable copy, because find_by_string may cut the text at "~", and the three input pieces
    // are const.
    std::vector<char> writable(joined.begin(), joined.end());
    writable.push_back('\0');
    // Given a record, an option line in the text changes it for the caller. With none, defaults
    // apply for this call, and whatever an option line sets is gone on return.
    if (options != nullptr) return find_by_string(n, starts, writable.data(), options, count, objects);
    LocalOptions local;
    return find_by_string(n, starts, writable.data(), &local.record, count, objects);
}

// Runs each line of the list as a text of its own on the same start objects and joins the results
// in line order. One failing line ends the search, and the results of the earlier lines are
// dropped with it.
int find_by_lov(int n, const tag_t* starts, const char* lov, int* count, tag_t** objects) {
    EPMTrace trace(g_lov_trace, "EPM__obj_find_by_lov");
    int lineCount = 0;
    char** lines = nullptr;
    if (const int code = EPM__lov_read_lov(lov, &lineCount, &lines)) return code;
    // Takes charge of the lines before the test for an empty list, so every return from here on
    // frees them. A "~" cut inside a line does not matter, as the line's own pointer is unchanged.
    struct LinesHeld {
        int count;
        char** lines;
        ~LinesHeld() {
            for (int i = 0; i < count; ++i) SM_free(lines[i]);
            SM_free(lines);
        }
    } held{lineCount, lines};
    if (lineCount == 0) {
        const std::string text = std::string(lov) + " (Empty LOV)";
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_lov_not_found, text.c_str());
        return EPM_lov_not_found;
    }
    // One record for every line: an option line sets the options of the lines after it.
    LocalOptions shared;
    EPMFoundTags result;
    for (int i = 0; i < lineCount; ++i) {
        Handed found;
        if (const int code = find_by_string(n, starts, lines[i], &shared.record, &found.count, &found.tags)) {
            return code;
        }
        if (const int code = result.append(found.count, found.tags, 1)) return code;
    }
    result.handOver(count, objects);
    EPM__debug_print_objects(trace.on() ? 1 : 0, *count, *objects);
    return 0;
}

// The frame of the exported finders: outputs cleared, arguments checked, nothing thrown.
template <class Body>
int finder(int n, const tag_t* starts, const void* required, int* count, tag_t** objects, Body&& body) {
    if (count == nullptr || objects == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *count = 0;
    *objects = nullptr;
    if (required == nullptr || (n > 0 && starts == nullptr)) {
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    }
    const int code = EPM__exported(__FILE__, __LINE__, body);
    if (code != 0) {
        // A failure hands out nothing.
        SM_free(*objects);
        *count = 0;
        *objects = nullptr;
    }
    return code;
}

}  // namespace

// Overwrites the fields without freeing anything, so it is meant for a fresh record. If the record
// already carries a rule name, that name has to be freed first.
int EPM__obj_path_find_init_options(EPM__obj_path_find_options_t* options) {
    EPMTrace trace(g_init_trace, "EPM__obj_path_find_init_options");
    if (options == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    options->iIncludeParents = 0;
    options->pszRevRule = nullptr;
    options->tRevRule = 0;
    return 0;
}

// The record must have been initialised, since a REV RULE item frees the name it holds. The new
// name belongs to the record, and its owner has to free it.
int EPM__obj_path_find_set_option(const char* text, EPM__obj_path_find_options_t* options) {
    if (text == nullptr || options == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return EPM__exported(__FILE__, __LINE__, [&] { return set_option(text, options); });
}

int EPM__obj_find_by_string(int n, const tag_t* starts, char* path, EPM__obj_path_find_options_t* options, int* count,
                            tag_t** objects) {
    // The frame checks a single pointer, here the options, so the path is tested beforehand. A
    // null path returns before the outputs are cleared.
    if (path == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return finder(n, starts, options, count, objects,
                  [&] { return find_by_string(n, starts, path, options, count, objects); });
}

// The options may be null here, unlike in EPM__obj_find_by_string; only the middle text is
// required, and prefix and suffix may be null too.
int EPM__obj_find_by_strings(int n, const tag_t* starts, const char* prefix, const char* text, const char* suffix,
                             EPM__obj_path_find_options_t* options, int* count, tag_t** objects) {
    return finder(n, starts, text, count, objects,
                  [&] { return find_by_strings(n, starts, prefix, text, suffix, options, count, objects); });
}

int EPM__obj_find_by_lov(int n, const tag_t* starts, const char* lov, int* count, tag_t** objects) {
    return finder(n, starts, lov, count, objects, [&] { return find_by_lov(n, starts, lov, count, objects); });
}

int EPM__obj_find_by_path(int n, const tag_t* starts, const char* path, EPM__obj_path_find_options_t* options,
                          int* count, tag_t** objects) {
    if (path == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return finder(n, starts, options, count, objects,
                  [&] { return find_by_path(n, starts, path, options, count, objects); });
}

int EPM__obj_filter_objs_by_types(int n, const tag_t* objects, const char* types, int* count, tag_t** matching) {
    // A missing type list is no error: it passes nothing.
    return finder(n, objects, "", count, matching, [&] { return filter(n, objects, types, count, matching); });
}

// Does not clear *match, so the caller should set it to 0 before the call to tell "no match" from
// "not checked".
int EPM__obj_check_type(tag_t object, const char* types, int* match) {
    if (match == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return EPM__exported(__FILE__, __LINE__, [&] { return check_type(object, types, match); });
}

// The options may be null, in which case items give all their revisions. A null type list turns
// the filter off.
int EPM__obj_get_relations_by_type(int n, const tag_t* objects, const char* names, const char* types,
                                   EPM__obj_path_find_options_t* options, int* count, tag_t** related) {
    return finder(n, objects, names, count, related,
                  [&] { return relation_step(n, objects, names, types, options, count, related); });
}
