// "EPM-check-validation-result": a process goes on only when its targets have passed the
// validation the suite's validation service keeps: an item revision by its validation
// master form, anything else by its validation result objects. The later release also
// has "EPM-check-validation-result-with-rules", which hands the targets to the service's
// rule check. Nothing is changed on any object.

#include "epm/include/epm_handlers.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libvalidation/validation.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/type.h"

namespace {

using epm_itk::SmFree;

// Decides from stored validation records, or from the validation service's rules, whether a
// process may go on. For the first handler, process_targets reads the targets and check_target
// picks a check by class, opening a folder or moving from an item to its latest revision. The
// checks return a code and clear a shared `ok` flag when a validation did not pass; either one
// stops the walk. The rules handler, built only without WF_RELEASE9, skips these checks, filters
// the targets if asked and leaves the verdict to one service call.
constexpr const char* kRulesNotMet = "Validation rules are not met. Workflow can't proceed";

// Returns the code it was given, so a caller can store and return in one expression.
int store(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

// The code a failed service left on the stack; never 0, so a failure cannot pass.
int last_stored() {
    const int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : EPM_internal_error;
}

// The class name of the object's business type (a buffer of 33).
int class_name_of(tag_t object, char name[33]) {
    // Cleared first, so the buffer is a valid empty string if the type cannot be asked.
    name[0] = '\0';
    tag_t type = 0;
    if (const int code = ZELKTYPE_ask_object_type(object, &type)) return code;
    return ZELKTYPE_ask_class_name(type, name);
}

// The revision passes when its validation master form is as new as the revision or newer
// and records a passed compound result. `ok` is cleared by a validation that did not pass.
int check_revision_validation(tag_t revision, bool* ok) {
    tag_t form = 0;
    if (const int code = VO__get_validation_master_form(revision, &form)) return code;
    int dateAttr = 0;
    if (const int code = POM_attr_id_of_attr("last_mod_date", "ItemRevision", &dateAttr)) return code;
    date_s revised{};
    // The date is read only after the refresh succeeded. A failure of either call is not returned
    // as its own code but folded into `dated`.
    const bool dated = POM_refresh_instances(1, &revision, 0, 0) == 0 &&
                       POM_ask_attr_date(revision, dateAttr, &revised) == 0;
    // Must come before the property calls, which need a form. A missing form and an unreadable
    // revision date give the same code.
    if (form == 0 || !dated) return EPM_validation_form_missing;

    tag_t property = 0;
    date_s validated{};
    if (const int code = PROP_ask_property_by_name(form, "last_mod_date", &property)) return code;
    if (const int code = PROP_ask_value_date(property, &validated)) return code;
    int answer = 0;
    if (const int code = POM_compare_dates(validated, revised, &answer)) return code;
    // A negative answer means the form is older than the revision. If the revision changed at
    // 10:00, a form of 09:59 is outdated, while one of 10:00 compares as 0 and goes on to the
    // result.
    if (answer < 0) {
        *ok = false;
        return EPM_validation_form_outdated;
    }

    tag_t instance = 0;
    // The result is an attribute of the instance behind the form, which is loaded before it is
    // read.
    if (const int code = FORM_ask_pom_instance(form, &instance)) return code;
    if (const int code = AOM_load(instance)) return code;
    int resultAttr = 0;
    bool passed = false;
    // From here `code` is kept instead of returned, so that the unload below runs after a failed
    // read too.
    int code = POM_attr_id_of_attr("compound_result", "ValidationMaster", &resultAttr);
    if (code == 0) code = POM_ask_attr_logical(instance, resultAttr, &passed);
    const int unloaded = AOM_unload(instance);
    // A read failure takes precedence over an unload failure; `passed` is trusted only when both
    // are 0.
    if (code != 0) return code;
    if (unloaded != 0) return unloaded;
    *ok = passed;
    return passed ? 0 : EPM_validation_failed;
}

// Any object passes unless one of its validation results did not pass and the site's
// exit does not pass it either. An object without results passes.
int check_validation_results(tag_t object, bool* ok) {
    int n = 0;
    tag_t* results = nullptr;
    // The service's return value only says that it failed; the code to report is taken from the
    // error store.
    if (ValidationResult::getValidationResultObjects(object, &n, &results) != 0) return last_stored();
    const SmFree freeResults(results);
    for (int i = 0; i < n; ++i) {
        char* text1 = nullptr;
        char* text2 = nullptr;
        bool passed = false;
        int number = 0;
        date_s date{};
        if (ValidationResult::askAttributes(results[i], &text1, &text2, &passed, &number, &date) != 0)
            return last_stored();
        const SmFree free1(text1);
        const SmFree free2(text2);
        // The exit is asked only about a result that did not pass, and may set `passed` to true. A
        // failure of the exit itself is reported as an error, not as a failed validation.
        if (!passed && USER_evaluate_compound_result(text2, number, &passed) != 0) return last_stored();
        // One result that still has not passed settles the object; later results are not read.
        if (!passed) {
            *ok = false;
            return EPM_validation_failed;
        }
    }
    return 0;
}

// One folder's contents, one level deep: a folder inside is an object like any other.
// The earlier release sends only items to the form check.
int check_folder(tag_t folder, bool* ok) {
    int criteria = 0;
    int order = 0;
    (void)FL_ask_sort_criteria(folder, &criteria, &order);
    int n = 0;
    tag_t* contents = nullptr;
    if (const int code = FL_ask_references(folder, 0, &n, &contents)) return code;
    const SmFree freeContents(contents);
    for (int i = 0; i < n && *ok; ++i) {
        char cls[33];
        if (const int code = class_name_of(contents[i], cls)) return code;
        int code = 0;
        // An item is judged by its latest revision alone; older revisions are not looked at.
        if (std::strcmp(cls, "Item") == 0) {
            tag_t latest = 0;
            code = ITEM_ask_latest_rev(contents[i], &latest);
            if (code == 0) code = check_revision_validation(latest, ok);
#if !WF_RELEASE9
        } else if (std::strcmp(cls, "ItemRevision") == 0) {
            code = check_revision_validation(contents[i], ok);
#endif
        } else {
            // Folders inside the folder come here and are not opened. In a WF_RELEASE9 build so do
            // item revisions, although a revision that is itself a target gets the form check in
            // check_target.
            code = check_validation_results(contents[i], ok);
        }
        if (code != 0) return code;
    }
    return 0;
}

// Class names are compared exactly, so anything but these three classes is judged by its result
// objects. An empty folder passes, since no content can clear `ok`.
int check_target(tag_t target, bool* ok) {
    char cls[33];
    if (const int code = class_name_of(target, cls)) return code;
    if (std::strcmp(cls, "Folder") == 0) return check_folder(target, ok);
    if (std::strcmp(cls, "Item") == 0) {
        tag_t latest = 0;
        if (const int code = ITEM_ask_latest_rev(target, &latest)) return code;
        return check_revision_validation(latest, ok);
    }
    if (std::strcmp(cls, "ItemRevision") == 0) return check_revision_validation(target, ok);
    return check_validation_results(target, ok);
}

// The process's targets; a failure is stored (`unreadable` instead of the code, when
// given) and answered.
int process_targets(tag_t task, std::vector<tag_t>& targets, int unreadable) {
    tag_t job = 0;
    // A failure to find the job is stored under its own code, even when `unreadable` is given.
    if (const int code = EPM_ask_job(task, &job)) return EPM__store_step_failure(code);
    int n = 0;
    tag_t* tags = nullptr;
    if (const int code = EPM__ask_target_objects(job, &n, &tags))
        return unreadable != 0 ? store(unreadable) : EPM__store_step_failure(code);
    const SmFree freeTags(tags);
    // Copies the tags, so the list outlives the array that is freed on return.
    targets.assign(tags, tags + n);
    return 0;
}

}  // namespace

EPM_decision_e EPM_check_validation_result(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        std::vector<tag_t> targets;
        if (process_targets(message.task, targets, EPM_targets_unreadable) != 0) return EPM_nogo;
        bool ok = true;
        for (std::size_t i = 0; i < targets.size() && ok; ++i) {
            // A non-zero code covers both a failed call and a validation that did not pass, such
            // as EPM_validation_failed; both are stored and refuse the action.
            if (const int code = check_target(targets[i], &ok)) {
                (void)EPM__store_step_failure(code);
                return EPM_nogo;
            }
        }
        // A process without targets never enters the loop and goes on.
        return ok ? EPM_go : EPM_nogo;
    });
}

#if !WF_RELEASE9
EPM_decision_e EPM_check_validation_result_with_rules(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        std::vector<tag_t> targets;
        if (process_targets(message.task, targets, 0) != 0) return EPM_nogo;
        // Optional values keep an argument that was not given apart from one given without a
        // value: the first reaches the service as null, the second as an empty string.
        std::optional<std::string> ruleRevision;
        std::optional<std::string> block;
        std::optional<std::string> event;
        bool revisionsOnly = false;
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            if (text[0] == '\0') continue;
            // The plain flag is recognised before the text is split into name and value; the chain
            // below also takes it in its named form.
            if (strcasecmp(text, "pass_item_revision_only") == 0) {
                revisionsOnly = true;
                continue;
            }
            char* name = nullptr;
            char* value = nullptr;
            if (const int code = ITK_ask_argument_named_value(text, &name, &value)) {
                // The guards are made only after a successful split, so this branch releases both
                // strings by hand.
                SM_free(name);
                SM_free(value);
                (void)EPM__store_step_failure(code);
                return EPM_nogo;
            }
            const SmFree freeName(name);
            const SmFree freeValue(value);
            // Null is replaced by an empty string, because neither strcasecmp nor std::string may
            // be given a null pointer.
            const char* n = name != nullptr ? name : "";
            const std::string v = value != nullptr ? value : "";
            // Names are compared without regard to case, a repeated one overwrites the earlier
            // value, and an unknown one is ignored.
            if (strcasecmp(n, "rule_item_revision") == 0) ruleRevision = v;
            else if (strcasecmp(n, "rule_block_name") == 0) block = v;
            else if (strcasecmp(n, "current_event") == 0) event = v;
            else if (strcasecmp(n, "pass_item_revision_only") == 0) revisionsOnly = true;
        }

        std::vector<tag_t> handed;
        for (const tag_t target : targets) {
            if (revisionsOnly) {
                tag_t type = 0;
                char typeName[33] = "";
                if (const int code = ZELKTYPE_ask_object_type(target, &type)) {
                    (void)EPM__store_step_failure(code);
                    return EPM_nogo;
                }
                if (const int code = ZELKTYPE_ask_name(type, typeName)) {
                    (void)EPM__store_step_failure(code);
                    return EPM_nogo;
                }
                // Any type name that contains "Revision" is kept, with case respected:
                // "ItemRevision" stays and "Item" is dropped. This is the business type name, not
                // the class name that check_target uses.
                if (std::strstr(typeName, "Revision") == nullptr) continue;
            }
            handed.push_back(target);
        }
        // The parameter must stay a reference: the pointer returned belongs to the caller's
        // optional, which lives until the service call is over. A copy would be gone on return.
        const auto text_of = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
        // One call judges the whole list, and it is made even when the filter left nothing to hand
        // over. Only 0 lets the action go.
        if (VALIDATIONRULE_check_results(handed.data(), static_cast<int>(handed.size()), text_of(ruleRevision),
                                         text_of(block), text_of(event)) == 0)
            return EPM_go;
        // The service's own return value is not passed on; a fixed code and text are stored
        // whatever the reason.
        ERROR_store(ERROR_SEVERITY_ERROR, EPM_validation_rules_not_met, kRulesNotMet);
        ERROR_note(__FILE__, __LINE__, "%s", kRulesNotMet);
        return EPM_nogo;
    });
}
#endif
