// "EPM-check-target-attachments": every target of a type must carry a related object of a
// type through a relation, optionally in a release state; or, with "-lov=", every rule of
// a list of values must hold. A list is a small rule program: target path lines choose
// the objects to examine, rule lines name a relation path each of them must have, with
// options that demand counts. Every violation of the whole list is collected first and
// put on the error stack together at the end, so one evaluation reports all of them.

#include "epm/include/epm_handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr const char* kName = "EPM-check-target-attachments";
constexpr const char* kUnit = "ebr_canned_br_handlers";
// Used in two ways: an empty list of rules makes check_relations_from_lov return this code at
// once, while an empty "ATTR LOV" list is only deferred as one more violation.
constexpr int kEmptyLov = 54003;

EPMTraceSwitch g_rule_trace{kName, kUnit};
EPMTraceSwitch g_lov_trace{"check_relations_from_lov", kUnit};

// Owns one text handed out by a platform call and frees it at the end of the scope. It must not be
// copied, because both copies would free the same block.
struct SmText {
    char* text = nullptr;
    ~SmText() { SM_free(text); }
};

// Owns the result of a split or of a list read: first the n texts, then the array that holds them.
// As with SmText, a copy would free the same memory twice.
struct Parts {
    int n = 0;
    char** parts = nullptr;
    ~Parts() {
        for (int i = 0; i < n; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
};

// ---- the list-driven rules ----

// The options of the rule line in force; they carry over to later rule lines without
// options of their own.
struct rel_check_options {
    // Also the switch for the detailed checks: while it is 0, finding a related object is enough,
    // and rel_checks_perform_checks is not called.
    int count = 0;  // options read from the last line that had some; 0 none yet
    int optional = 0;
    int not_empty = 0;
    // 0 means no demand, so "COUNT=0" asks for nothing rather than for no objects. The same holds
    // for ref_count.
    int object_count = 0;
    int ref_count = 0;
    std::string refs;
    std::string dates;
    std::string attr_lov;
};

// What the per-object checks report against.
struct rel_check_context {
    // True while the checked objects were reached from a target through a relation, so the target
    // fields describe that target. False while the targets themselves are checked; each object
    // then fills in the target fields with its own id and type.
    bool has_target = false;
    std::string target_id;
    std::string target_type;
    // The relation path of the rule line, or the target path when the targets themselves are
    // counted; used in the count reports.
    std::string path;
    std::string lov;
    // The rule line as written, options included, for the log only.
    std::string line;
    // Counts from 1 over every line of the list, target lines included, so it matches the position
    // in the list of values.
    int line_number = 0;
    // The deferred violations. It starts as null and is passed by address; finish and abandon are
    // the two places that settle it.
    ptr_vector* errors = nullptr;
    bool trace = false;
};

#if !WF_RELEASE9
std::string int_to_text(int value) {
    // Sixteen characters hold the longest 32-bit value, "-2147483648", which takes eleven and the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

#endif

// Stores one violation for the end of the evaluation instead of raising it now. At most five
// strings are passed on and further ones are dropped, which is why some callers join a type and an
// id with quoted.
void defer(rel_check_context& ctx, int code, std::initializer_list<std::string> strings) {
    const char* texts[5] = {};
    int n = 0;
    for (const std::string& s : strings)
        if (n < 5) texts[n++] = s.c_str();
    if (ctx.trace) {
        ERROR_lprintf("%s: storing error %d:", kName, code);
        for (int i = 0; i < n; ++i) ERROR_lprintf(" >%s<", texts[i]);
        ERROR_lprintf(": Line %d in %s\n", __LINE__, __FILE__);
    }
    defer_error_to(&ctx.errors, ERROR_SEVERITY_ERROR, code, n, texts);
}

#if !WF_RELEASE9
// "  Available options are..." and the option list go to the log once per process.
bool g_options_listed = false;

void list_available_options() {
    if (g_options_listed) return;
    g_options_listed = true;
    ERROR_lprintf("  Available options are...\n");
    ERROR_lprintf("    %s \t: To specify optional datasets\n", "OPTIONAL");
    ERROR_lprintf("    %s \t: To specify named references which must exist\n", "REFS");
    ERROR_lprintf("    %s \t: To compare dates of references\n", "DATES");
    ERROR_lprintf("    %s \t: To check reference file is not 0 size\n", "NOT EMPTY");
    ERROR_lprintf("    %s \t: To check number of targets of type\n", "COUNT");
    ERROR_lprintf("    %s \t: To check number of named references\n", "REF COUNT");
    ERROR_lprintf("    %s \t: To specify LOV of form attributes to check\n", "ATTR LOV");
}

// Cuts the line at its first "~" and reads the options after it; nothing after it leaves
// the options in force.
void rel_checks_read_options(char* line, rel_check_options* options) {
    char* tilde = std::strchr(line, '~');
    if (tilde == nullptr) return;
    *tilde = '\0';
    const char* rest = tilde + 1;
    if (rest[0] == '\0') return;
    *options = rel_check_options{};
    // The options were reset just before, so a line with options replaces the earlier set as a
    // whole; nothing is merged. After "~REFS=pdf", a line with "~COUNT=2" no longer asks for the
    // reference.
    Parts parts;
    EPM__str_split_string(rest, "~", &parts.n, &parts.parts);
    options->count = parts.n;
    for (int i = 0; i < parts.n; ++i) {
        const char* part = parts.parts[i];
        const char* equals = std::strchr(part, '=');
        const char* value = equals != nullptr ? equals + 1 : nullptr;
        // The names are searched as substrings, so the order of the tests matters: "REF COUNT=2"
        // also contains "COUNT" and must be caught by the earlier test, or it would set
        // object_count.
        if (std::strstr(part, "OPTIONAL") != nullptr) {
            options->optional = 1;
        } else if (std::strstr(part, "NOT EMPTY") != nullptr) {
            options->not_empty = 1;
        } else if (std::strstr(part, "DATES") != nullptr) {
            if (value != nullptr) options->dates = value;
        } else if (std::strstr(part, "REFS") != nullptr) {
            if (value != nullptr) options->refs = value;
        } else if (std::strstr(part, "REF COUNT") != nullptr) {
            // Without "=" the option demands exactly one. Text that atoi cannot read gives 0,
            // which means no demand.
            options->ref_count = value != nullptr ? std::atoi(value) : 1;
        } else if (std::strstr(part, "COUNT") != nullptr) {
            options->object_count = value != nullptr ? std::atoi(value) : 1;
        } else if (std::strstr(part, "ATTR LOV") != nullptr) {
            if (value != nullptr) options->attr_lov = value;
        } else {
            ERROR_lprintf("EPM-check-target-attachments: BAD LOV OPTION: Unknown option '%s'\n", part);
            list_available_options();
        }
    }
}

// The id of an object for a report: its id string, else its name.
std::string report_id(tag_t object) {
    SmText id;
    // The return value is a std::string built from the text before SmText frees it, so the caller
    // holds its own copy.
    if (WSOM_ask_object_id_string(object, &id.text) == 0 && id.text != nullptr && id.text[0] != '\0') return id.text;
    char name[33] = "";
    (void)WSOM_ask_name(object, name);
    return name;
}

// "<type> '<id>'" for a report, cut to 199 characters: a report text nothing reads back.
std::string quoted(const std::string& type, const std::string& id) {
    char text[200];
    std::snprintf(text, sizeof text, "%s '%s'", type.c_str(), id.c_str());
    return text;
}

// One form against the property lines of the "ATTR LOV" list: "prop=value" (the display
// value must equal it), "prop!=value" (must differ), "prop" alone or a value "NULL"
// (must be empty; with "!=" must not be), "prop=" (must not be empty). 0, -1 (violations
// deferred) or a failing step's code.
int rel_checks_form(tag_t form, const rel_check_options& options, rel_check_context& ctx) {
    char name[33] = "";
    char type[33] = "";
    (void)WSOM_ask_name(form, name);
    (void)WSOM_ask_object_type(form, type);
    // With no target behind it, the form is itself the target, so the reports name it in both
    // places.
    if (!ctx.has_target) {
        ctx.target_id = name;
        ctx.target_type = type;
    }
    if (options.attr_lov.empty()) return 0;
    Parts lines;
    if (const int code = EPM__lov_read_lov(options.attr_lov.c_str(), &lines.n, &lines.parts)) return code;
    // An empty property list counts as a violation and not as a failing step, so the evaluation
    // goes on with the other objects and lines.
    if (lines.n == 0) {
        defer(ctx, kEmptyLov, {options.attr_lov + " (Empty LOV)"});
        return -1;
    }
    std::string formId;
    {
        SmText id;
        formId = WSOM_ask_object_id_string(form, &id.text) == 0 && id.text != nullptr && id.text[0] != '\0'
                     ? id.text
                     : name;
    }
    int result = 0;
    for (int l = 0; l < lines.n; ++l) {
        std::string line = lines.parts[l];
        bool negated = false;
        bool hasValue = false;
        std::string property = line;
        std::string value;
        // "!" is looked for before "=", since "Color!=Red" contains both. Here bang is 5, the
        // property is "Color" and the value starts at 7, "Red".
        if (const std::size_t bang = line.find('!'); bang != std::string::npos) {
            // The character right after "!" belongs to the operator.
            negated = true;
            hasValue = true;
            property = line.substr(0, bang);
            // The length test guards lines that end at the "!": for "Color!" the value would start
            // at 7, beyond the size of 6, and substr would throw.
            value = bang + 2 <= line.size() ? line.substr(bang + 2) : "";
        } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            hasValue = true;
            property = line.substr(0, equals);
            value = line.substr(equals + 1);
        }
        // stripBlanks changes the characters in place and the std::string does not notice, so the
        // length is set again from the terminator. Without that the comparison with "NULL" below
        // could fail on leftover characters.
        stripBlanks(property.data());
        property.resize(std::strlen(property.c_str()));
        stripBlanks(value.data());
        value.resize(std::strlen(value.c_str()));
        // From here a missing value stands for the demand that the property be empty, whether the
        // line gave "NULL" or no operator at all.
        if (value == "NULL") hasValue = false;
        bool ok = true;
        if (const int code =
                check_required_props(form, true, property.c_str(), hasValue ? value.c_str() : nullptr, &ok))
            return code;
        // The two inversions are independent. "Color" alone inverts once, so the property must be
        // empty; "Color!=NULL" inverts twice, so the answer of check_required_props stands as it
        // came.
        if (!hasValue) ok = !ok;
        if (negated) ok = !ok;
        if (ok) continue;
        const char* shownValue = hasValue ? value.c_str() : "NULL";
        ERROR_lprintf("EPM-check-target-attachments: FORM PROP: The property '%s' on form '%s' in the target %s '%s' "
                      "should have a value %s= %s\n",
                      property.c_str(), formId.c_str(), ctx.target_type.c_str(), ctx.target_id.c_str(),
                      negated ? "!" : "", shownValue);
        // All five texts are used here, so the target's type and id have to share one.
        defer(ctx, EPM_form_property_wrong,
              {property, formId, quoted(ctx.target_type, ctx.target_id), negated ? "!" : "", shownValue});
        result = -1;
    }
    return result;
}

// The named references of one reference type; 9083 (a type the dataset's type does not
// know) is logged, taken off the stack and deferred, answering -1 with nothing found.
int dataset_refs(tag_t dataset, const char* datasetType, const std::string& refType, rel_check_context& ctx,
                 int* n, tag_t** refs) {
    *n = 0;
    *refs = nullptr;
    const int code = EPM__get_dataset_refs(dataset, refType.c_str(), n, refs);
    if (code == EPM_reference_type_not_defined) {
        ERROR_lprintf("EPM-check-target-attachments: Ref type [%s] is invalid for type [%s].\n", refType.c_str(),
                      datasetType);
        ERROR_lprintf("                              See LOV [%s] line [%d]:[%s]\n", ctx.lov.c_str(), ctx.line_number,
                      ctx.line.c_str());
        EMH_clear_last_error(EPM_reference_type_not_defined);
        defer(ctx, EPM_reference_type_not_defined, {refType});
        return -1;
    }
    return code;
}

// Reads the date through the "last_mod_date" property. The value in *when counts only if the
// answer is 0.
int last_modified(tag_t object, date_s* when) {
    tag_t property = 0;
    if (const int code = PROP_ask_property_by_name(object, "last_mod_date", &property)) return code;
    return PROP_ask_value_date(property, when);
}

// One dataset against "REFS", "REF COUNT", "NOT EMPTY" and "DATES". 0, -1 (violations
// deferred) or a failing step's code.
int rel_checks_dataset(tag_t dataset, const rel_check_options& options, rel_check_context& ctx) {
    char type[33] = "";
    (void)WSOM_ask_object_type(dataset, type);
    std::string id;
    {
        SmText text;
        (void)WSOM_ask_object_id_string(dataset, &text.text);
        id = text.text != nullptr ? text.text : "";
    }
    if (!ctx.has_target) {
        ctx.target_id = id;
        ctx.target_type = type;
    }
    int result = 0;
    if (!options.refs.empty()) {
        Parts refTypes;
        EPM__str_split_string(options.refs.c_str(), ",", &refTypes.n, &refTypes.parts);
        for (int r = 0; r < refTypes.n; ++r) {
            const std::string refType = refTypes.parts[r];
            int n = 0;
            tag_t* refs = nullptr;
            const int code = dataset_refs(dataset, type, refType, ctx, &n, &refs);
            // Takes ownership before the code is examined, so the continue and return paths below
            // free the array as well.
            const SmFree freeRefs(refs);
            if (code == -1) {
                result = -1;
                continue;
            }
            if (code != 0) return code;
            // A missing reference is reported once as missing; the continue keeps it from being
            // reported again as a wrong count.
            if (n == 0) {
                ERROR_lprintf("EPM-check-target-attachments: MISSING REF: The Dataset %s '%s' in the target %s '%s' is "
                              "missing the required named ref '%s'\n",
                              type, id.c_str(), ctx.target_type.c_str(), ctx.target_id.c_str(), refType.c_str());
                defer(ctx, EPM_reference_missing, {type, id, ctx.target_type, ctx.target_id, refType});
                result = -1;
                continue;
            }
            // The count applies to each listed type separately: "REFS=pdf,txt~REF COUNT=2" asks
            // for two pdf and two txt references, not for two in total.
            if (options.ref_count != 0 && options.ref_count != n) {
                ERROR_lprintf("EPM-check-target-attachments: REF COUNT: The Dataset %s '%s' in the target %s '%s' has "
                              "%d named refs of type '%s'.  It should have %d\n",
                              type, id.c_str(), ctx.target_type.c_str(), ctx.target_id.c_str(), n, refType.c_str(),
                              options.ref_count);
                defer(ctx, EPM_reference_count_wrong,
                      {quoted(type, id), quoted(ctx.target_type, ctx.target_id), int_to_text(n), refType,
                       int_to_text(options.ref_count)});
                result = -1;
            }
            if (options.not_empty == 0) continue;
            for (int i = 0; i < n; ++i) {
                int cls = 0;
                if (const int code = POM_class_of_instance(refs[i], &cls)) return EPM__store_step_failure(code);
                SmText className;
                if (const int code = POM_name_of_class(cls, &className.text)) return EPM__store_step_failure(code);
                // Only instances of exactly this class are examined for size; a reference of
                // another class passes "NOT EMPTY".
                if (std::strcmp(className.text != nullptr ? className.text : "", "ZelkFile") != 0) continue;
                // The path serves only the log message below, so failing to read it does not
                // affect the check.
                char path[SS_MAXPATHLEN + 1] = "";
                if (IMF_ask_file_pathname(refs[i], SS_WNT_MACHINE, path) != 0)
                    ERROR_lprintf("EPM-check-target-attachments: Cannot read the path of a '%s' file\n", refType.c_str());
                IMF_stat_t st{};
                // Starts at -1 so that an untouched record is not mistaken for an empty file: only
                // a size of exactly 0 is a violation.
                st.size = -1;
                if (IMF_stat(refs[i], &st) != 0)
                    ERROR_lprintf("EPM-check-target-attachments: Cannot examine the file [%s]\n", path);
                if (st.size != 0) continue;
                ERROR_lprintf("EPM-check-target-attachments: EMPTY REF: The '%s' file in the dataset %s '%s', in the "
                              "target %s '%s', is empty!\n",
                              refType.c_str(), type, id.c_str(), ctx.target_type.c_str(), ctx.target_id.c_str());
                defer(ctx, EPM_reference_file_empty, {refType, type, id, ctx.target_type, ctx.target_id});
                result = -1;
            }
        }
    }
    if (!options.dates.empty()) {
        // "pdf,txt>doc" splits into the types that must be newer, "pdf,txt", and the base type,
        // "doc". Every pdf and txt reference is then compared with the base date.
        Parts sides;
        EPM__str_split_string(options.dates.c_str(), ">", &sides.n, &sides.parts);
        // Without ">" no base type is named, and nothing is compared.
        if (sides.n < 2) return result;
        const std::string baseType = sides.parts[1];
        int nBase = 0;
        tag_t* base = nullptr;
        const int baseCode = dataset_refs(dataset, type, baseType, ctx, &nBase, &base);
        const SmFree freeBase(base);
        if (baseCode == -1) result = -1;
        else if (baseCode != 0) return baseCode;
        // Without a base reference there is no date to compare with. That is no violation in
        // itself; result is already -1 if the base type was unknown to the dataset.
        if (nBase == 0) return result;
        date_s baseDate{};
        // Only the first base reference supplies the date, even if the dataset holds several of
        // that type.
        if (const int code = last_modified(base[0], &baseDate)) return code;
        Parts newer;
        EPM__str_split_string(sides.parts[0], ",", &newer.n, &newer.parts);
        for (int t = 0; t < newer.n; ++t) {
            const std::string newerType = newer.parts[t];
            int n = 0;
            tag_t* refs = nullptr;
            const int code = dataset_refs(dataset, type, newerType, ctx, &n, &refs);
            const SmFree freeRefs(refs);
            if (code == -1) {
                result = -1;
                continue;
            }
            if (code != 0) return code;
            for (int i = 0; i < n; ++i) {
                date_s when{};
                if (const int read = last_modified(refs[i], &when)) return read;
                int answer = 0;
                if (POM_compare_dates(when, baseDate, &answer) != 0)
                    ERROR_lprintf("EPM-check-target-attachments: Cannot compare the dates of '%s' and '%s'\n",
                                  newerType.c_str(), baseType.c_str());
                // Only an answer of 1 passes. Any other answer, such as the one for equal dates,
                // is reported as not newer.
                if (answer == 1) continue;
                ERROR_lprintf("EPM-check-target-attachments: OLD REF: The '%s' ref must be newer than the '%s' ref in "
                              "the dataset %s '%s' in the target %s '%s'\n",
                              newerType.c_str(), baseType.c_str(), type, id.c_str(), ctx.target_type.c_str(),
                              ctx.target_id.c_str());
                defer(ctx, EPM_reference_not_newer,
                      {newerType, baseType, quoted(type, id), quoted(ctx.target_type, ctx.target_id)});
                result = -1;
            }
        }
    }
    return result;
}

// The counts the options demand, then each object by its class. 0, -1 (violations
// deferred) or a failing step's code.
int rel_checks_perform_checks(int n, const tag_t* objects, const rel_check_options& options, rel_check_context& ctx) {
    int result = 0;
    if (options.object_count != 0 && options.object_count != n) {
        // The same option counts two things: related objects of one target, or the targets found
        // by the target path. has_target decides which of the two errors is reported.
        if (ctx.has_target) {
            ERROR_lprintf("EPM-check-target-attachments: RELATION COUNT: There are %d relation(s) of type '%s' in the "
                          "target %s '%s', there should be %d\n",
                          n, ctx.path.c_str(), ctx.target_type.c_str(), ctx.target_id.c_str(), options.object_count);
            defer(ctx, EPM_relation_count_wrong,
                  {int_to_text(n), ctx.path, ctx.target_type, ctx.target_id, int_to_text(options.object_count)});
        } else {
            ERROR_lprintf("EPM-check-target-attachments: TARGET COUNT: There are %d target(s) of type '%s', there "
                          "should be %d\n",
                          n, ctx.path.c_str(), options.object_count);
            // Here target_type still holds the text of the target line that the caller put there.
            // The loop below replaces it with the type of each object, so this report has to come
            // first.
            defer(ctx, EPM_target_count_wrong, {int_to_text(n), ctx.target_type, int_to_text(options.object_count)});
        }
        result = -1;
    }
    // Each object's class decides its checks: datasets get the reference checks, forms
    // the property checks of "ATTR LOV"; other classes are not examined.
    for (int i = 0; i < n; ++i) {
        int cls = 0;
        if (const int code = POM_class_of_instance(objects[i], &cls)) return EPM__store_step_failure(code);
        SmText className;
        if (const int code = POM_name_of_class(cls, &className.text)) return EPM__store_step_failure(code);
        // When the targets themselves are examined, each object becomes its own target in the
        // reports, replacing the one before it.
        if (!ctx.has_target) {
            char type[33] = "";
            (void)WSOM_ask_object_type(objects[i], type);
            ctx.target_id = report_id(objects[i]);
            ctx.target_type = type;
        }
        const char* name = className.text != nullptr ? className.text : "";
        int checked = 0;
        // The class name has to match exactly; a class with any other name gets no checks here.
        if (std::strcmp(name, "Dataset") == 0) checked = rel_checks_dataset(objects[i], options, ctx);
        else if (std::strcmp(name, "Form") == 0) checked = rel_checks_form(objects[i], options, ctx);
        // A positive code is a failing step and goes straight up to end the evaluation. A negative
        // one means that violations were deferred, and the remaining objects are still checked.
        if (checked > 0) return checked;
        if (checked < 0) result = -1;
    }
    return result;
}
#endif


// Ends a complete evaluation. Both failure branches put the whole list on the stack; the counters
// only choose the code. With missing 1 and failed 2 all the violations are reported, but the
// answer is EPM_related_object_missing.
int finish(rel_check_context& ctx, int missing, int failed) {
    if (missing > 0) {
        replay_deferred_error_list(&ctx.errors);
        return EPM_related_object_missing;
    }
    if (failed > 0) {
        // The replay has to come before the next line, which reads the code of the last error on
        // the stack.
        replay_deferred_error_list(&ctx.errors);
        return ERROR_store_ask_last_ifail();
    }
    discard_deferred_error_list(&ctx.errors);
    return 0;
}

// Ends an evaluation that a failing step cut short: the deferred violations are dropped and the
// step's own code is returned. A caller that wants them reported replays them first.
int abandon(rel_check_context& ctx, int code) {
    discard_deferred_error_list(&ctx.errors);
    return code;
}

}  // namespace

// Walks the list once. A target line is only remembered; the next rule line runs its search, and
// the rule lines after it share those targets. Each rule line then searches from every target, or
// checks the targets themselves if it holds only options. Once violations can be deferred, each
// return goes through finish or abandon, which settle the list. Returns 0 when all rules hold,
// else a code.
int check_relations_from_lov(const char* lov, tag_t task) {
    EPMTrace trace(g_lov_trace, "check_relations_from_lov");
    // One find-options record for the whole evaluation; a revision rule name an option
    // line gave it is freed on every way out.
    struct FindOptions {
        EPM__obj_path_find_options_t record{};
        ~FindOptions() { SM_free(record.pszRevRule); }
    } findOptions;
    EPM__obj_path_find_options_t& find = findOptions.record;
    (void)EPM__obj_path_find_init_options(&find);
    rel_check_options options;
    rel_check_context ctx;
    ctx.lov = lov;
    ctx.trace = trace.on();

    tag_t job = 0;
    // The targets are searched from the job, so without one nothing can be evaluated.
    if (const int code = EPM_ask_job(task, &job)) {
        ERROR_store(ERROR_SEVERITY_ERROR, code);
        return code;
    }
    Parts lines;
    if (const int code = EPM__lov_read_lov(lov, &lines.n, &lines.parts)) return code;
    if (lines.n == 0) {
        const std::string text = std::string(lov) + " (Empty LOV)";
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, kEmptyLov, text.c_str());
        return kEmptyLov;
    }

    // Both counters go up once per target and rule line, not per violation; finish uses them to
    // choose the code.
    int missing = 0;
    int failedChecks = 0;
    // Starts as true so that the first rule line searches with the default path even when no
    // target line comes before it.
    bool targetsDue = true;
    bool haveTargetLine = false;
    std::string targetLine;
    std::string targetPath = "$TARGET.(ItemRevision)";
    int nTargets = 0;
    tag_t* targets = nullptr;
    // Clears the pointer and the count together with the memory, so that a later call cannot free
    // the same block again and no loop runs over freed targets.
    const auto freeTargets = [&] {
        SM_free(targets);
        targets = nullptr;
        nTargets = 0;
    };
    for (int l = 0; l < lines.n; ++l) {
        const char* text = lines.parts[l];
        ++ctx.line_number;
#if WF_RELEASE9
        const bool ruleLine = text[0] != '$' && std::strchr(text, '.') != nullptr;
#else
        // A line beginning with "$" is a target line whatever follows. Otherwise a "." or "~"
        // makes it a rule: "Spec.Doc" and "~COUNT=2" are rules, while "Dataset" names targets.
        const bool ruleLine = text[0] != '$' && (std::strchr(text, '.') != nullptr || std::strchr(text, '~') != nullptr);
#endif
        if (!ruleLine) {
            // If several target lines follow each other, only the last one counts, because the
            // search waits for a rule line.
            targetLine = text;
            haveTargetLine = true;
            targetsDue = true;
            continue;
        }
        ctx.line = text;
        if (targetsDue) {
            // "Dataset" becomes "$TARGET.Dataset"; a line that already starts with "$" is used as
            // it stands.
            targetPath = !haveTargetLine          ? std::string("$TARGET.(ItemRevision)")
                         : targetLine[0] == '$'   ? targetLine
                                                  : "$TARGET." + targetLine;
            freeTargets();
            // The search takes a writable buffer, so it gets a copy; targetPath itself is needed
            // later for the count report.
            std::string path = targetPath;
            if (const int code = EPM__obj_find_by_string(1, &job, path.data(), &find, &nTargets, &targets)) {
                freeTargets();
                return abandon(ctx, code);
            }
            targetsDue = false;
        }
        // A target path that finds nothing leaves its rule lines nothing to check.
        if (nTargets == 0) continue;
        // A line skipped above for lack of targets never gets this far, so its options are not
        // read and the earlier ones stay in force for later lines.
        std::string line = text;
#if !WF_RELEASE9
        if (line.find('~') != std::string::npos) {
            rel_checks_read_options(line.data(), &options);
            // The reader ended the text with a terminator at the "~"; this brings the string's
            // length into line, so that an options-only line is seen as empty below.
            line.resize(std::strlen(line.c_str()));
        }
#endif
        if (!line.empty()) {
            for (int t = 0; t < nTargets; ++t) {
                int n = 0;
                tag_t* related = nullptr;
                // The related objects are looked up for one target at a time, so each missing
                // relation can be reported against its own target.
                if (const int code = EPM__obj_find_by_strings(1, &targets[t], "*.", line.c_str(), nullptr, &find, &n,
                                                              &related)) {
                    freeTargets();
                    return abandon(ctx, code);
                }
                const SmFree freeRelated(related);
#if !WF_RELEASE9
                // With no options read so far, a found object is enough. When nothing was found
                // the detailed checks are skipped, so a "COUNT" on a relation is not compared with
                // zero; the code below treats the case as missing or optional.
                if (n > 0 && options.count != 0) {
                    char type[33] = "";
                    (void)WSOM_ask_object_type(targets[t], type);
                    ctx.has_target = true;
                    ctx.target_id = report_id(targets[t]);
                    ctx.target_type = type;
                    ctx.path = line;
                    const int result = rel_checks_perform_checks(n, related, options, ctx);
                    if (result == -1) {
                        ++failedChecks;
                    } else if (result != 0) {
                        freeTargets();
                        // The failing step ends the evaluation, and abandon would drop the
                        // violations already found, so they are put on the stack first.
                        if (failedChecks > 0) replay_deferred_error_list(&ctx.errors);
                        return abandon(ctx, result);
                    }
                    continue;
                }
                if (n > 0 || options.optional != 0) continue;
#else
                if (n > 0) continue;
#endif
                // "Spec.Doc" gives the relation "Spec" and the secondary "Doc". Without a "." the
                // whole line is the relation and the secondary is empty.
                const std::size_t dot = line.find('.');
                const std::string relation = line.substr(0, dot);
                const std::string secondary = dot == std::string::npos ? "" : line.substr(dot + 1);
                SmText id;
                if (const int code = WSOM_ask_object_id_string(targets[t], &id.text)) {
                    freeTargets();
                    (void)EPM__store_step_failure(code);
                    return abandon(ctx, code);
                }
                defer(ctx, EPM_related_object_missing, {id.text != nullptr ? id.text : "", secondary, relation});
                ++missing;
            }
        }
#if !WF_RELEASE9
        else if (options.count != 0) {
            // An earlier rule line may have left its target here, so the context is reset;
            // otherwise the count would be reported as one of relations.
            ctx.has_target = false;
            ctx.target_id.clear();
            ctx.target_type = haveTargetLine ? targetLine : "";
            ctx.path = targetPath;
            // At least one target exists at this point, since a rule line without targets was
            // skipped before.
            const int result = rel_checks_perform_checks(nTargets, targets, options, ctx);
            if (result == -1) {
                ++failedChecks;
            } else if (result != 0) {
                freeTargets();
                if (failedChecks > 0) replay_deferred_error_list(&ctx.errors);
                return abandon(ctx, result);
            }
        }
#endif
    }
    freeTargets();
    return finish(ctx, missing, failedChecks);
}

// Reads the arguments, then takes one of two ways: with "-lov=" the list decides alone, otherwise
// target type, secondary type and relation must all be given. The decision starts as go, and once
// it has turned to nogo nothing sets it back.
EPM_decision_e EPM_check_target_attachments(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&]() -> EPM_decision_e {
        EPMTrace trace(g_rule_trace, "EPM_check_target_attachments");
        const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
        trace.detail("# args = [%d]\n", argumentCount);
        EPM_decision_e decision = EPM_go;
        std::string lov;
        std::string targetTypeName;
        std::string secondaryTypeName;
        std::string relationName;
        std::string statusList;
        tag_t targetType = 0;
        tag_t secondaryType = 0;
        tag_t relationType = 0;
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            if (text[0] == '\0') continue;
            SmText name;
            SmText value;
            if (ITK_ask_argument_named_value(text, &name.text, &value.text) != 0) {
                // Reading goes on after an unreadable or unknown argument, so further bad ones are
                // noticed too; a value that names no type or relation stops the loop instead.
                decision = EPM_nogo;
                continue;
            }
            const char* n = name.text != nullptr ? name.text : "";
            const char* v = value.text != nullptr ? value.text : "";
#if WF_RELEASE9
            const bool isTarget = strcasecmp(n, "target") == 0;
            const bool isSecondary = strcasecmp(n, "attachtype") == 0;
#else
            const bool isTarget = strcasecmp(n, "type") == 0 || strcasecmp(n, "target") == 0;
            const bool isSecondary = strcasecmp(n, "att_type") == 0 || strcasecmp(n, "attachtype") == 0;
#endif
            const bool isRelation = strcasecmp(n, "relation") == 0;
            if (!isTarget && !isSecondary && !isRelation && strcasecmp(n, "status") != 0 && strcasecmp(n, "lov") != 0) {
                ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_unknown);
                ERROR_lprintf("EPM-check-target-attachments: Invalid argument [%s]\n", n);
                decision = EPM_nogo;
                continue;
            }
            // An empty value counts as if the argument were absent, so "-relation=" later ends in
            // the missing-argument error unless a list is given. An unknown name has already been
            // rejected above, even without a value.
            if (v[0] == '\0') continue;
            tag_t found = 0;
            bool exists = true;
            if (isTarget || isSecondary) {
                // A lookup that succeeds but yields a null tag also counts as not found.
                exists = ZELKTYPE_find_type(v, "WorkspaceObject", &found) == 0 && found != 0;
            } else if (isRelation) {
                exists = GRM_find_relation_type(v, &found) == 0 && found != 0;
            }
            if (!exists) {
                ERROR_lprintf("EPM-check-target-attachments: Invalid argument value [%s] for [%s]\n", v, n);
                EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_rule_argument_value_invalid, n);
                decision = EPM_nogo;
                break;
            }
            if (isTarget) {
                targetTypeName = v;
                targetType = found;
            } else if (isSecondary) {
                secondaryTypeName = v;
                secondaryType = found;
            } else if (isRelation) {
                relationName = v;
                relationType = found;
            } else if (strcasecmp(n, "status") == 0) {
                statusList = v;
            } else {
                lov = v;
            }
        }
        // Returns a pointer into the string it is given, so the string has to outlive the use; the
        // locals traced below do.
        const auto shown = [](const std::string& s) { return s.empty() ? "NULL" : s.c_str(); };
        trace.detail("lovName        = [%s]\n", shown(lov));
        trace.detail("targetTypeName = [%s]\n", shown(targetTypeName));
        trace.detail("secObjTypeName = [%s]\n", shown(secondaryTypeName));
        trace.detail("relationName   = [%s]\n", shown(relationName));
        trace.detail("statList       = [%s]\n", shown(statusList));

        // After a bad argument no check is run, and the handler answers nogo.
        if (decision == EPM_go) {
            // The list takes precedence: type, relation and status arguments given along with it
            // are still validated but play no part in the check.
            if (!lov.empty()) {
                const int result = check_relations_from_lov(lov.c_str(), message.task);
#if !WF_RELEASE9
                trace.detail("check_relations_from_lov returns [%d]\n", result);
#endif
                if (result != 0) decision = EPM_nogo;
            } else if (targetType != 0 && secondaryType != 0 && relationType != 0) {
                const Failure failed(EPM__error_depth());
                EPMTask* task = EPMTask::loadTask(message.task);
                int n = 0;
                tag_t* objects = nullptr;
                int code = task == nullptr ? failed()
                                           : collect_attachments_of_type(*task, EPM_target_attachment, targetType, &n,
                                                                         &objects);
                const SmFree freeObjects(objects);
                if (code != 0) {
                    (void)EPM__store_step_failure(failed(code));
                    decision = EPM_nogo;
                }
                trace.detail("Found [%d] targets of type [%s]\n", n, targetTypeName.c_str());
                // Stops at the first target that fails, unlike the list rules, which gather every
                // violation.
                for (int i = 0; i < n && decision == EPM_go; ++i) {
                    // Only this flag decides; the return value of the check is ignored. It stays
                    // false if the refresh fails, so such a target is reported as failing.
                    bool found = false;
                    if (AOM_refresh(objects[i], 0) == 0)
                        (void)check_secondary_objects(objects[i], relationType, secondaryType,
                                                      statusList.empty() ? nullptr : statusList.c_str(), &found);
                    trace.detail("Target [%d] has attachment = [%d]\n", i + 1, found ? 1 : 0);
                    if (found) continue;
                    SmText id;
                    (void)WSOM_ask_object_id_string(objects[i], &id.text);
                    const char* targetId = id.text != nullptr ? id.text : "";
                    // The status argument selects the error: none given means the object is
                    // missing, "NONE" that it is released, "ANY" that it is unreleased, and other
                    // text that the listed status is missing. The last one names the target's type
                    // instead of its id.
                    if (statusList.empty())
                        EMH_store_error_s3(ERROR_SEVERITY_ERROR, EPM_related_object_missing, targetId,
                                           secondaryTypeName.c_str(), relationName.c_str());
                    else if (strcasecmp(statusList.c_str(), "NONE") == 0)
                        EMH_store_error_s3(ERROR_SEVERITY_ERROR, EPM_related_object_released, targetId,
                                           secondaryTypeName.c_str(), relationName.c_str());
                    else if (strcasecmp(statusList.c_str(), "ANY") == 0)
                        EMH_store_error_s3(ERROR_SEVERITY_ERROR, EPM_related_object_unreleased, targetId,
                                           secondaryTypeName.c_str(), relationName.c_str());
                    else
                        EMH_store_error_s4(ERROR_SEVERITY_ERROR, EPM_related_object_status_missing,
                                           targetTypeName.c_str(), secondaryTypeName.c_str(), statusList.c_str(),
                                           relationName.c_str());
                    decision = EPM_nogo;
                }
            } else {
                // Reached when there is no list and at least one of the two types or the relation
                // was not given; a status alone is not enough.
                EMH_store_error(ERROR_SEVERITY_ERROR, EPM_rule_argument_missing);
                ERROR_lprintf("EPM-check-target-attachments: Missing required argument\n");
                decision = EPM_nogo;
            }
        }
        if (decision != EPM_go) trace.detail("EPM_nogo!\n");
        return decision;
    });
}
