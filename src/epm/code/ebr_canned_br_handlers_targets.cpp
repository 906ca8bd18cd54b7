// The rule handlers that guard a process's targets once its work has begun ("disallow-
// adding-targets", "disallow-removing-targets", "EPM-check-target-object"), refuse while
// targets are checked out ("CR-assert-targets-checked-in"), hold a task until it is done
// ("EPM-hold"), and print a rule call for diagnosis ("debug-rule").
//
// At the add-attachment action the engine passes the object being added in the message's
// tag, or an attachment-type code when it checks a whole batch; at the remove-attachment
// action it passes the attachment type.

#include "epm/include/epm_handlers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcheckout/res.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr const char* kUnit = "ebr_canned_br_handlers";
// Matched against the message's tag only where the caller of is_code_not_object asks for it with
// withBatch.
constexpr int kBatchCode = 1000;

EPMTraceSwitch g_check_target_trace{"EPM-check-target-object", kUnit};

// Whether the task's work has not begun: unassigned or pending.
bool not_begun(int state) { return state == EPM_unassigned || state == EPM_pending; }

// The codes the engine passes in place of an object at the add-attachment action, which
// the object checks let through. The earlier release knew fewer of them.
bool is_code_not_object(tag_t tag, bool withBatch) {
#if WF_RELEASE9
    // The two builds differ for 6 to 9: tag 7 is a code in the build below and an object here. Tag
    // 2 is in neither range, so it goes on to the object checks.
    const bool attachmentType = tag == 1 || (tag >= 3 && tag <= 5);
#else
    const bool attachmentType = tag == 1 || (tag >= 3 && tag <= 9);
#endif
    return attachmentType || (withBatch && tag == kBatchCode);
}

// Owns a string filled in through its address and frees it on whichever return leaves the scope. A
// copy would free the same text twice, so keep it as a local.
struct SmText {
    char* text = nullptr;
    ~SmText() { SM_free(text); }
};

}  // namespace

// Goes while the task is unassigned or pending, and for actions other than adding an attachment.
// After that an added object passes only through the exclude_type list. The state is read before
// the action is looked at, so an unreadable state refuses other actions too.
EPM_decision_e EPM_disallow_adding_targets(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        const Failure failed(EPM__error_depth());
        int state = 0;
        if (const int code = EPM_ask_state(message.task, &state)) {
            (void)failed(code);
            return EPM_nogo;
        }
        if (not_begun(state)) return EPM_go;
        if (message.proposed_action != EPM_add_attachment_action) return EPM_go;
#if WF_RELEASE9
        // In this build the batch code is not let through here and is handled as an object; in the
        // other build it passes.
        if (is_code_not_object(message.tag, false)) return EPM_go;
#else
        if (is_code_not_object(message.tag, true)) return EPM_go;
#endif
        // A message without an argument list counts as having no arguments, and so refuses below.
        const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
        // Without an exclusion list nothing may be added; the refusal explains itself.
        if (argumentCount == 0) return EPM_nogo;
        if (argumentCount > 1) {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_too_many_rule_arguments);
            return EPM_nogo;
        }
        const char* text = EPM__next_argument(message.arguments);
        if (text == nullptr) return EPM_go;
        SmText name;
        SmText value;
        // Splits an argument such as -exclude_type=Document,Folder into the name exclude_type and
        // the value Document,Folder. Both strings are freed by their SmText holders on each return
        // below.
        if (ITK_ask_argument_named_value(text, &name.text, &value.text) != 0) return EPM_nogo;
        if (std::strcmp(name.text, "exclude_type") != 0) {
            ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_rule_argument_unknown);
            return EPM_nogo;
        }
        int n = 0;
        char** types = nullptr;
        EPM__parse_input_string(value.text != nullptr ? value.text : "", ",", &n, &types);
        // The pieces and the array have no owner object, so each return after the parse must call
        // this first.
        const auto freeTypes = [&] {
            for (int i = 0; i < n; ++i) SM_free(types[i]);
            SM_free(types);
        };
        char typeName[33] = "";
        if (WSOM_ask_object_type(message.tag, typeName) != 0) {
            freeTypes();
            return EPM_nogo;
        }
        // The object passes when its type is listed. A list of separators only names no
        // type, and lets everything in.
        int listed = 0;
        bool excluded = false;
        // The search stops at the match, so listed is no full count; only zero or not zero
        // matters. For the list Document,Folder and an object of type Folder it ends with listed 2
        // and excluded true, which goes. A type Form leaves excluded false and refuses.
        for (int i = 0; i < n && !excluded; ++i) {
            if (types[i] == nullptr || types[i][0] == '\0') continue;
            ++listed;
            excluded = std::strcmp(types[i], typeName) == 0;
        }
        // The answer rests on listed and excluded alone, so the names can be freed before it is
        // given.
        freeTypes();
        return listed == 0 || excluded ? EPM_go : EPM_nogo;
    });
}

// The tag is compared with the target attachment type because at this action it names a kind of
// attachment, not an object. Removing targets is allowed while the task is unassigned or pending
// and refused in other states.
EPM_decision_e EPM_disallow_removing_targets(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        // Only removing a target matters; nothing else needs the task's state.
        if (message.proposed_action != EPM_remove_attachment_action || message.tag != EPM_target_attachment)
            return EPM_go;
        const Failure failed(EPM__error_depth());
        int state = 0;
        if (const int code = EPM_ask_state(message.task, &state)) {
            (void)failed(code);
            return EPM_nogo;
        }
        return not_begun(state) ? EPM_go : EPM_nogo;
    });
}

// Refuses an added object by its status. It takes exactly one argument: status or status_disallow
// names the statuses that refuse, status_allow those that are required. Codes and tags that are no
// workspace object go without a status check.
EPM_decision_e EPM_check_target_object(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        EPMTrace trace(g_check_target_trace, "EPM_check_target_object");
        trace.detail("EPM_check_target_object: msg.proposed_action = [%d]", message.proposed_action);
        if (message.proposed_action != EPM_add_attachment_action) return EPM_go;
        trace.detail("EPM_check_target_object: msg.tag             = [%d]", static_cast<int>(message.tag));
        // The batch code is let through in both builds here, unlike in
        // EPM_disallow_adding_targets.
        if (is_code_not_object(message.tag, true)) {
            trace.leave("Wrong action");
            return EPM_go;
        }
        const int argumentCount = message.arguments != nullptr ? message.arguments->count : 0;
        trace.detail("EPM_check_target_object: number_of_args      = [%d]", argumentCount);
        // A missing argument is a configuration error here and is reported as one; in
        // EPM_disallow_adding_targets it means that nothing may be added.
        if (argumentCount == 0) {
            ERROR_lprintf(
                "EPM_check_target_object: Missing argument!  Use -status, -status_allow or -status_disallow.\n");
            return EPM_nogo;
        }
        if (argumentCount > 1) {
            ERROR_lprintf(
                "EPM_check_target_object: Too many arguments [%d]!  Use -status, -status_allow or "
                "-status_disallow.\n",
                argumentCount);
            return EPM_nogo;
        }
        const char* text = EPM__next_argument(message.arguments);
        SmText name;
        SmText value;
        // An argument without a value refuses too, since there would be no status to look for. The
        // name may still be null at this point, so the message prints a substitute.
        if (text == nullptr || ITK_ask_argument_named_value(text, &name.text, &value.text) != 0 ||
            value.text == nullptr) {
            ERROR_lprintf("EPM_check_target_object: Error reading argument value for arg [%s]!\n",
                          name.text != nullptr ? name.text : "null");
            return EPM_nogo;
        }
        trace.detail("EPM_check_target_object: arg value           = [%s]", value.text);
        // The sign carries the rule: -1 when a matching status refuses, 1 when a matching status
        // is needed. It is multiplied with the match result below.
        int allow = 0;
        if (std::strcmp(name.text, "status") == 0 || std::strcmp(name.text, "status_disallow") == 0) {
            allow = -1;
        } else if (std::strcmp(name.text, "status_allow") == 0) {
            allow = 1;
        } else {
            ERROR_lprintf(
                "EPM_check_target_object: Incorrect argument [%s]!  Use -status, -status_allow or "
                "-status_disallow.\n",
                name.text);
            return EPM_nogo;
        }
        // The tag may hold something that is no workspace object; only objects are checked.
        // An object the store fails to load is checked by nobody: the rule refuses.
        {
            // The inner block ends the life of dropped before the status check, so it covers only
            // the attempt to load.
            const EPMDroppedErrors dropped;
            POMObject* object = nullptr;
            if (!epm_itk::load_object(message.tag, WorkspaceObject::pomClassName(), object).ok() || object == nullptr) {
                // A failed load has two meanings: a store failure refuses, while a tag that is
                // simply no workspace object goes. The loaded pointer serves this test alone; the
                // status check works from the tag.
                if (dropped.storeFailure() != 0) {
                    trace.leave("the object could not be read");
                    return EPM_nogo;
                }
                return EPM_go;
            }
        }
        int match = 0;
        if (EPM__obj_find_status(message.tag, value.text, &match) != 0) {
            trace.leave("EPM__obj_find_status failed");
            return EPM_nogo;
        }
        // Brings the result to 1 or -1 so that it can be multiplied with allow.
        const int matched = match == 1 ? 1 : -1;
        trace.detail("EPM_check_target_object: status_match = [%d], allow_flag = [%d]", matched, allow);
        // A negative product refuses. A match under status_disallow gives 1 * -1 = -1, and no
        // match under status_allow gives -1 * 1 = -1. When the signs agree the product is 1 and
        // the object goes.
        if (matched * allow < 0) {
            // The id is only for the message; if it cannot be read, an empty one is printed and
            // the refusal stands.
            char* id = nullptr;
            (void)WSOM_ask_object_id_string(message.tag, &id);
            const SmFree freeId(id);
            if (allow > 0) {
                ERROR_lprintf("EPM_check_target_object: Target [%s] does not have an allowed status [%s]!\n",
                              id != nullptr ? id : "", value.text);
            } else {
                ERROR_lprintf("EPM_check_target_object: Target [%s] has a disallowed status [%s]!\n",
                              id != nullptr ? id : "", value.text);
            }
            return EPM_nogo;
        }
        trace.leave("EPM_go");
        return EPM_go;
    });
}

// The decision of the inner call is discarded and go is returned after it, so a failure while
// printing cannot hold up the action.
EPM_decision_e EPM_debug_rule_handler(EPM_rule_message_s message) {
    (void)EPM__decided(__FILE__, __LINE__, [&] {
        // What cannot be read prints as what is known; the rule always lets the action go.
        const EPMDroppedErrors dropped;
        // State and names have starting values, so a call that fails without writing them still
        // leaves something defined to print.
        int state = 0;
        (void)EPM_ask_state(message.task, &state);
        char stateName[128] = "";
        char actionName[128] = "";
        (void)EPM_ask_state_string(state, stateName);
        (void)EPM_ask_action_string(message.proposed_action, actionName);
        // Writes the same text to stderr and to the log. The text is passed through "%s" because
        // an argument may contain percent signs, which would otherwise be read as format
        // directives.
        const auto both = [](const std::string& text) {
            std::fputs(text.c_str(), stderr);
            ERROR_lprintf("%s", text.c_str());
        };
        both("===> debug_rule\n");
        char line[512];
        // The line is cut at 511 characters if the names are long. The arguments are printed
        // separately below and are not bound by this buffer.
        std::snprintf(line, sizeof line, "     action: %s (%d)  current state: %s  tag: %d\n     arguments: ",
                      actionName, message.proposed_action, stateName, static_cast<int>(message.tag));
        both(line);
        {
            const EPMArgumentCursor kept(message.arguments);
            // Reading ends at the null after the last argument, so an empty list prints nothing
            // between the header and the line break.
            for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
                 text = EPM__next_argument(message.arguments))
                both(std::string(text) + " ");
        }
        both("\n");
        std::fflush(stderr);
        return EPM_go;
    });
    return EPM_go;
}

// Refuses when a target is checked out and answers undecided when that cannot be found out. A
// process without targets goes.
EPM_decision_e CR_assert_targets_checked_in(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        // Stores an error with the rule's name before answering, so that an undecided result
        // carries a reason.
        const auto undecided = [] {
            ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_call_failed, "CR-assert-targets-checked-in");
            return EPM_undecided;
        };
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return undecided();
        EPMTask* root = EPM__committed_root(*task);
        if (root == nullptr) return undecided();
        int n = 0;
        tag_t* targets = nullptr;
        if (!root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) return undecided();
        const SmFree freeTargets(targets);
        // The loop does not stop at the first checked-out target, so that each of them can be
        // reported in one pass.
        bool anyOut = false;
        for (int i = 0; i < n; ++i) {
            bool out = false;
            // One target whose state cannot be read makes the whole answer undecided, even if an
            // earlier one was found checked out.
            if (RES_is_checked_out(targets[i], &out) != 0) return undecided();
            if (!out) continue;
            anyOut = true;
            tag_t user = 0;
            tag_t group = 0;
            char* id = nullptr;
            char person[SA_name_size_c + 1] = "";
            // The message needs the holder, the object's id and the person's name, read in that
            // order; if one is missing no message is stored. The refusal does not depend on it,
            // because anyOut is already set.
            if (RES_who_checked_object_out(targets[i], &user, &group) == 0 &&
                WSOM_ask_object_id_string(targets[i], &id) == 0 && SA_ask_user_person_name(user, person) == 0)
                EMH_store_error_s2(ERROR_SEVERITY_ERROR, EPM_target_checked_out, id, person);
            // The id belongs to this round of the loop and is freed here, whether or not the
            // message was stored.
            SM_free(id);
        }
        return anyOut ? EPM_nogo : EPM_go;
    });
}

// Refuses until the task is done, which keeps it from moving on by itself. The one exception is a
// notify task whose parent is a route task with its profiles selected.
EPM_decision_e EPM_hold(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM_nogo;
        if (task->isDone()) return EPM_go;
        // A notify task under a route goes once the route's profiles are all selected.
        if (task->askTaskType() == EPM_notify_task) {
            EPMTask* parent = task->parentTask();
            if (parent != nullptr && parent->askTaskType() == EPM_route_task) {
                bool done = false;
                // A failed read counts as not done, so the task stays held.
                if (parent->isRouteTaskSelectProfilesDone(&done).ok() && done) return EPM_go;
            }
        }
        return EPM_nogo;
    });
}
