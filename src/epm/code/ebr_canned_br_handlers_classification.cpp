// "EPM-assert-target-classified": holds a task back while a target of the named types or
// classes has not been classified.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libclassify/ics.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Owns a text that a service call hands out through a char**, so that each early return below
// still frees it. A copy would free the same text twice; pass it by reference or by its pointer.
struct SmText {
    char* text = nullptr;
    ~SmText() { SM_free(text); }
};

// Stores a failed step's code at severity 3 (once: a layer that stored it left it on top)
// and refuses.
EPM_decision_e refuse(const Failure& failed, int code) {
    (void)EPM__store_step_failure(failed(code));
    return EPM_nogo;
}

}  // namespace

// Reads the targets from the root task, turns the one "allowed_type" argument into a list of type
// names, and answers go unless a target of a listed type is unclassified. A step that fails is a
// no-go too, with its code stored.
EPM_decision_e EPM_assert_target_classified(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&]() -> EPM_decision_e {
        const Failure failed(EPM__error_depth());
        tag_t job = 0;
        // A job of 0 refuses even when the call itself answered 0.
        if (const int code = EPM_ask_job(message.task, &job); code != 0 || job == 0) return refuse(failed, code);
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(job, &root)) return refuse(failed, code);
        int n = 0;
        tag_t* targets = nullptr;
        if (const int code = EPM_ask_attachments(root, EPM_target_attachment, &n, &targets))
            return refuse(failed, code);
        const SmFree freeTargets(targets);

        const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
        if (argumentCount > 1) {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_too_many_rule_arguments);
            return EPM_nogo;
        }
        // Without an argument no target is examined, but the reads above must still have
        // succeeded.
        if (argumentCount == 0) return EPM_go;
        SmText name;
        SmText value;
        if (const int code = ITK_ask_argument_named_value(EPM__next_argument(message.arguments), &name.text,
                                                          &value.text))
            return refuse(failed, code);
        // The name is compared with case, so "Allowed_Type" is refused as unknown.
        if (name.text == nullptr || std::strcmp(name.text, "allowed_type") != 0) {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_unknown);
            return EPM_nogo;
        }
        SmText substituted;
        if (const int code = EPM_substitute_keyword(value.text != nullptr ? value.text : "", &substituted.text))
            return refuse(failed, code);
        int count = 0;
        char** names = nullptr;
        // "A~B" gives count 2 with the names "A" and "B".
        EPM__parse_input_string(substituted.text != nullptr ? substituted.text : "", "~", &count, &names);
        std::vector<std::string> types;
        const int expanded = epm_expand_type_names(count, names, types);
        // The names are freed before the result is looked at, so that the refusal below does not
        // leak them. One unknown name refuses the rule even when the others were expanded.
        for (int i = 0; i < count; ++i) SM_free(names[i]);
        SM_free(names);
        if (expanded != 0) return refuse(failed, expanded);

        // Nothing in the loop sets this back to go: with an unclassified target followed by a
        // classified one the answer stays no-go. With no target of a listed type it stays go.
        EPM_decision_e decision = EPM_go;
        for (int i = 0; i < n; ++i) {
            char type[33] = "";
            if (const int code = WSOM_ask_object_type(targets[i], type)) return refuse(failed, code);
            if (std::find(types.begin(), types.end(), type) == types.end()) continue;
            bool classified = false;
            // Reached only for a target of a listed type, so a process without one does not depend
            // on the classification module starting.
            if (const int code = ICS_init_module()) return refuse(failed, code);
            if (const int code = ICS_is_wsobject_classified(targets[i], &classified)) return refuse(failed, code);
            // Every target is examined; one unclassified is enough to hold the task.
            if (!classified) decision = EPM_nogo;
        }
        return decision;
    });
}
