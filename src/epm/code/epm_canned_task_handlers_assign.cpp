// The action handlers that make a user, the task's owner or a resource pool the
// responsible party of tasks: "auto-assign-rest" (the task and every task below it still
// unassigned, the first listed party that accepts), "auto-assign" (the task, or its
// direct sub-tasks and itself, one typed party) and "CR-assign-team-selector" (the
// select-signoff-team step of every review under the root task).
//
// Every assignment of an unassigned task goes through the assign action, so that the
// task's own handlers and inbox placement run as for an assignment made by hand.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtask.h"
#include "platform/libadmin/person.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr const char* kSeparatorPreference = "EPM_ARG_target_user_group_list_separator";
constexpr const char* kDefaultSeparator = ",";
// The party table of auto-assign-rest: 255 parties and the closing 0.
constexpr int kPartySlots = 256;
constexpr const char* kSubtasks = "subtasks";
constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";

// Which way the typed party of a handler is read.
enum class PartyReader { autoAssign, teamSelector };

// Reads the preference at the widest scope and puts the caller's scope back; a "not
// defined" or "no value" the read leaves behind is taken off the stack, since the
// default stands in for it.
class SeparatorRead {
public:
    SeparatorRead() : scope_(Preferences::searchScope()) { (void)Preferences::searchScope(0); }
    ~SeparatorRead() {
        (void)Preferences::searchScope(scope_);
        for (const int code : {1700, 1701, 1703}) {
            if (ERROR_store_ask_last_ifail() == code) ERROR_store_forget_last_error(code);
        }
    }
    SeparatorRead(const SeparatorRead&) = delete;
    SeparatorRead& operator=(const SeparatorRead&) = delete;

private:
    int scope_;
};

// auto-assign-rest takes the preference's first value as it reads.
std::string separator_as_read() {
    std::string separator = kDefaultSeparator;
    const SeparatorRead read;
    if (Preferences::exists(kSeparatorPreference) == 0) return separator;
    const char* value = Preferences::valueOf(kSeparatorPreference, 0);
    if (value != nullptr) separator = value;
    return separator;
}

// auto-assign takes the value only when the preference holds exactly one that is not
// empty; the earlier release takes the first value whatever follows it.
std::string separator_of_one_value() {
    std::string separator = kDefaultSeparator;
    const SeparatorRead read;
    if (Preferences::exists(kSeparatorPreference) == 0) return separator;
    int count = 0;
    char** values = nullptr;
    if (!Preferences::valuesOf(kSeparatorPreference, &count, &values).ok()) return separator;
    // One block holds the array and the texts.
    const SmFree freeValues(values);
#if WF_RELEASE9
    if (count >= 1 && values[0] != nullptr && values[0][0] != '\0') separator = values[0];
#else
    if (count == 1 && values[0] != nullptr && values[0][0] != '\0') separator = values[0];
#endif
    return separator;
}

// The party text of one argument: keywords substituted, then cut at the first separator
// (an empty separator cuts nothing). A "::role" in what was cut off goes back on the cut
// text, so that a list of groups followed by a role names the first group with that role;
// a cut text that names its role already keeps it. 0, or the substitution's code.
int party_text(tag_t task, const char* argument, const std::string& separator, std::string* text) {
    char* keywords = nullptr;
    if (const int code = EPM_substitute_keyword(argument, &keywords)) return code;
    const SmFree freeKeywords(keywords);
    char* taskKeywords = nullptr;
    const int code = EPM_substitute_task_keyword(task, keywords != nullptr ? keywords : argument, &taskKeywords);
    const SmFree freeTaskKeywords(taskKeywords);
    if (code != 0) return code;
    *text = taskKeywords != nullptr ? taskKeywords : keywords != nullptr ? keywords : argument != nullptr ? argument : "";
    if (separator.empty()) return 0;
    const std::size_t cut = text->find(separator);
    if (cut == std::string::npos) return 0;
    const std::string rest = text->substr(cut + separator.size());
    text->resize(cut);
    const std::size_t role = rest.find("::");
    if (role != std::string::npos && text->find("::") == std::string::npos) *text += rest.substr(role);
    return 0;
}

// The assign action with the party as actor.
status_t assign(EPMTask& task, tag_t party) {
#if WF_RELEASE9
    return task.performAction(EPM_assign_action, party, "", true);
#else
    return task.performAction(EPM_assign_action, party, "", true, false);
#endif
}

// ---- auto-assign-rest ----

// Fills `parties` (cleared first, `size` slots, the last kept 0) with the parties the
// arguments name, read afresh from the first: the login user by its id, a user, or a
// resource pool; a text that names none adds nothing. 0, or the code of a failed step.
int epm_collect_parties(ZELK_argument_list_s* arguments, int size, tag_t* parties, tag_t task,
                        const Failure& failed) {
    for (int i = 0; i < size; ++i) parties[i] = 0;
    if (arguments == nullptr) return 0;
    arguments->cursor = 0;
    const tag_t login = loginUser::currentUserTag();
    if (login == 0) return failed();
    char loginId[SA_name_size_c + 1] = "";
    if (const int code = SA_ask_user_identifier(login, loginId)) return failed(code);
    const std::string separator = separator_as_read();
    int count = 0;
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        std::string text;
        if (const int code = party_text(task, argument, separator, &text)) return failed(code);
        tag_t party = 0;
        if (text == loginId) {
            party = login;
        } else {
            // A text that is neither a user nor a pool is no party; only a failure of the
            // store itself ends the list.
            int code = SA_find_user(text.c_str(), &party);
            if (code == 0 && party == 0) code = EPM_parse_resource_pool(text.c_str(), &party);
            if (code != 0) {
                if (EPM__is_store_failure(code)) return failed(code);
                party = 0;
            }
        }
        if (party == 0) continue;
        if (count == size - 1) {
            ERROR_note(__FILE__, __LINE__, "Too many parties listed.");
            break;
        }
        parties[count++] = party;
    }
    return 0;
}

// Assigns an unassigned task to the fallback when it is listed, else to the first listed
// party that accepts, else to the fallback (none when 0). A refusal is no failure of the
// handler, only a store failure is: that one ends the handler, since the action must not
// go on as if the store had kept what it was given.
int assign_first_that_accepts(EPMTask& task, const tag_t* parties, tag_t fallback) {
    bool listed = false;
    for (const tag_t* party = parties; *party != 0; ++party) listed = listed || *party == fallback;
    const int depth = EPM__error_depth();
    // A refusal is answered by trying the next party: what it stored is no news.
    auto refused = [&]() {
        const int stored = EPM__store_failure_since(depth);
        if (stored == 0) {
            EPM__drop_errors_since(depth);
        }
        return stored;
    };
    if (!listed) {
        for (const tag_t* party = parties; *party != 0; ++party) {
            if (assign(task, *party).ok()) return 0;
            if (const int stored = refused()) return stored;
        }
    }
    if (!assign(task, fallback).ok()) return refused();
    return 0;
}

// Walks the task and everything below it, depth first in the order of the sub-task
// collection. The task's code when it has no sub-tasks (its party-list code when it was
// unassigned), else the code of its last sub-task; a store failure ends the walk.
int epm_auto_assign_walk(tag_t fallback, EPMTask& task, ZELK_argument_list_s* arguments, const Failure& failed,
                         bool* storeFailed) {
    int code = 0;
    EPM_state_e state = EPM_started;
    if (task.state(&state).ok() && state == EPM_unassigned) {
        tag_t parties[kPartySlots];
        code = epm_collect_parties(arguments, kPartySlots, parties, task.tag(), failed);
        if (code == 0) {
            if (const int stored = assign_first_that_accepts(task, parties, fallback)) {
                *storeFailed = true;
                return stored;
            }
        }
    }
    Collection* subTasks = task.subTasks();
    if (subTasks == nullptr) return code;
    for (int i = 0; i < subTasks->size(); ++i) {
        auto* subTask = dynamic_cast<EPMTask*>(subTasks->at(i));
        if (subTask == nullptr) continue;
        code = epm_auto_assign_walk(fallback, *subTask, arguments, failed, storeFailed);
        if (*storeFailed) return code;
    }
    return code;
}

// ---- auto-assign and the team selector ----

// The first user of the person of that name: 0 with the user, 0 with 0 when the person
// or the user is not there, else the failing lookup's code.
int epm_find_user_of_person(const char* name, tag_t* party, const Failure& failed) {
    *party = 0;
    Person* person = nullptr;
    if (!Person::find(name, &person).ok()) return failed();
    if (person == nullptr) return 0;
    TagList users;
    if (!User::findUsersByPerson(person, users).ok()) return failed();
    if (users.size() > 0) *party = users[0];
    return 0;
}

// The party of one typed argument ("-owner", "-person=", "-user=", "-resourcepool=") for
// the handler's task. auto-assign substitutes keywords in the value first. 0 with the
// party, or the code of the failure (the handler's own codes stored here).
int epm_resolve_typed_party(tag_t taskTag, const char* argument, PartyReader reader, tag_t* party,
                            const Failure& failed) {
    *party = 0;
    EPMTask* task = EPMTask::loadTask(taskTag);
    if (task == nullptr) return failed();
    char* name = nullptr;
    char* value = nullptr;
    const int split = ITK_ask_argument_named_value(argument, &name, &value);
    const SmFree freeName(name);
    const SmFree freeValue(value);
    if (split != 0) return failed(split);
    std::string text = value != nullptr ? value : "";
    if (reader == PartyReader::autoAssign && std::strcmp(name, "owner") != 0) {
        if (const int code = party_text(taskTag, text.c_str(), separator_of_one_value(), &text)) return failed(code);
    }
    if (std::strcmp(name, "owner") == 0) {
        *party = task->ownersTag();
        return 0;
    }
    if (std::strcmp(name, "person") == 0) {
        if (const int code = epm_find_user_of_person(text.c_str(), party, failed)) return code;
        if (*party == 0) return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_person_without_user, text.c_str());
        return 0;
    }
    if (std::strcmp(name, "user") == 0) {
        if (const int code = SA_find_user(text.c_str(), party)) return failed(code);
        if (*party == 0) return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_user_not_found, text.c_str());
        return 0;
    }
    if (std::strcmp(name, "resourcepool") == 0) {
        if (const int code = EPM_parse_resource_pool(text.c_str(), party)) return failed(code);
        return 0;
    }
    if (reader == PartyReader::autoAssign) ERROR_lprintf("auto-assign: Invalid argument [%s]\n", name);
    return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_invalid_handler_argument, argument);
}

// Gives one task of auto-assign its party: the assign action for an unassigned task, the
// party set directly on any other. A lock taken here is saved (only while nothing failed)
// and given back. 0, or the code of the failure.
int give_party(EPMTask& task, tag_t party, const Failure& failed) {
    const bool tookLock = !task.isLocked();
    if (tookLock && !task.lock(0).ok()) return failed();
    int code = 0;
    EPM_state_e state = EPM_unassigned;
    if (!task.state(&state).ok()) {
        code = failed();
    } else if (state == EPM_unassigned) {
        if (!assign(task, party).ok()) code = failed();
    } else {
        (void)task.assignResponsibility(party);
    }
    if (tookLock) {
        if (code == 0 && !task.save().ok()) code = failed();
        if (!task.unlock().ok() && code == 0) code = failed();
    }
    return code;
}

}  // namespace

int EPM_auto_assign_rest(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        // Only the root task has a fallback: a task below it that nobody listed accepts
        // stays unassigned.
        tag_t fallback = 0;
        EPMTask* root = task->rootTask();
        if (root != nullptr && root->tag() == task->tag()) {
#if WF_RELEASE9
            fallback = loginUser::currentUserTag();
#else
            fallback = root->responsiblePartyTag();
            if (fallback == 0) fallback = loginUser::currentUserTag();
#endif
        }
        bool storeFailed = false;
        return epm_auto_assign_walk(fallback, *task, message.arguments, failed, &storeFailed);
    });
}

int EPM_auto_assign(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        ZELK_argument_list_s* arguments = message.arguments;
        const int count = arguments != nullptr ? arguments->count : 0;
        if (count < 1 || count > 2)
            return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_handler_argument_missing, "one or two");
        const char* first = EPM__next_argument(arguments);
        const char* second = count == 2 ? EPM__next_argument(arguments) : nullptr;
        const bool firstIsWord = first != nullptr && std::strcmp(first, kSubtasks) == 0;
        const bool secondIsWord = second != nullptr && std::strcmp(second, kSubtasks) == 0;
        const char* partyArgument = firstIsWord ? second : first;
        // "subtasks" alone names no party: nothing can be assigned.
        if (partyArgument == nullptr)
            return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_handler_argument_missing, "one or two");
        tag_t party = 0;
        if (const int code =
                epm_resolve_typed_party(message.task, partyArgument, PartyReader::autoAssign, &party, failed))
            return code;
        // The direct sub-tasks first, the task itself last.
        std::vector<EPMTask*> tasks;
        if (firstIsWord || secondIsWord) {
            if (Collection* subTasks = task->subTasks()) {
                for (int i = 0; i < subTasks->size(); ++i) {
                    if (auto* subTask = dynamic_cast<EPMTask*>(subTasks->at(i))) tasks.push_back(subTask);
                }
            }
        }
        tasks.push_back(task);
        int code = 0;
        for (EPMTask* each : tasks) {
            if (const int failure = give_party(*each, party, failed)) code = failure;
        }
        return code;
    });
}

int CR_assign_team_selector(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        auto failure = [&]() -> int {
            const char* first = EPM__next_argument(message.arguments);
            if (first == nullptr)
                return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_handler_argument_missing, "one");
            tag_t party = 0;
            if (const int code =
                    epm_resolve_typed_party(message.task, first, PartyReader::teamSelector, &party, failed))
                return code;
            EPMTask* task = EPMTask::loadTask(message.task);
            if (task == nullptr) return failed();
            EPMTask* root = task->rootTask();
            if (root == nullptr) return failed();
            Collection* reviews = root->subTasks();
            if (reviews == nullptr) return failed();
            std::vector<EPMTask*> selectors;
            for (int i = 0; i < reviews->size(); ++i) {
                auto* review = dynamic_cast<EPMTask*>(reviews->at(i));
                if (review == nullptr) continue;
                EPMTask* selector = nullptr;
                if (!review->getSubTask(kSelectSignoffType, &selector).ok()) return failed();
                if (selector != nullptr) selectors.push_back(selector);
            }
            for (EPMTask* selector : selectors) {
                if (!assign(*selector, party).ok()) return failed();
            }
            return 0;
        }();
        if (failure == 0) return 0;
        if (!ERROR_store_ask_had_error(failure)) (void)ERROR_store(ERROR_SEVERITY_ERROR, failure);
        return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_handler_failed_silently, "CR-assign-team-selector");
    });
}
