// Built-in action handlers of the task-handler unit.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epmtask.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelkcore/aom.h"

// Templates carry these two only for their presence, which other parts of the engine
// read; when the action runs they have nothing to do.
int EPM_adhoc_signoffs(EPM_action_message_s /*message*/) { return 0; }

int EPM_require_authentication(EPM_action_message_s /*message*/) { return 0; }

int EPM_demote_task(tag_t task, const char* comment) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* demoted = nullptr;
        if (!epm_itk::load_as(task, demoted).ok()) return failed();
        EPM_state_e state = EPM_unassigned;
        if (!demoted->state(&state).ok()) return failed();
        return demoted->demote(state, comment).ok() ? 0 : failed();
    });
}

namespace {

constexpr std::string_view kRecipient = "-recipient=";
constexpr std::string_view kUserRecipient = "User:";

// The value of the first argument that starts with `prefix` ("-name="); empty without.
std::string argument_value(const ZELK_argument_list_s& arguments, std::string_view prefix) {
    for (int i = 0; i < arguments.count; ++i) {
        const std::string_view text = arguments.entries[i].text != nullptr ? arguments.entries[i].text : "";
        if (text.starts_with(prefix)) return std::string(text.substr(prefix.size()));
    }
    return {};
}

// The users that "-recipient=User:<id>" arguments name, each once. 0, the lookup's code,
// or 33072 (stored with the id) for an id that names nobody.
int named_users(const ZELK_argument_list_s& arguments, std::vector<tag_t>& users) {
    for (int i = 0; i < arguments.count; ++i) {
        const std::string_view text = arguments.entries[i].text != nullptr ? arguments.entries[i].text : "";
        if (!text.starts_with(kRecipient)) continue;
        const std::string_view recipient = text.substr(kRecipient.size());
        if (!recipient.starts_with(kUserRecipient)) continue;
        const std::string id(recipient.substr(kUserRecipient.size()));
        tag_t user = 0;
        if (const int code = SA_find_user(id.c_str(), &user)) return code;
        if (user == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument, id.c_str());
        if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
    }
    return 0;
}

int notify(const EPM_action_message_s& message) {
    if (message.arguments == nullptr) return 0;
    const ZELK_argument_list_s& arguments = *message.arguments;
    // Every recipient is known before anything goes out: a notice reaches all or none.
    std::vector<tag_t> users;
    if (const int code = named_users(arguments, users)) return code;
    if (users.empty()) return 0;
    const std::string subject = argument_value(arguments, "-subject=");
    const std::string body = argument_value(arguments, "-comments=");
    tag_t envelope = 0;
    if (const int code = MAIL_create_envelope(subject.c_str(), body.c_str(), &envelope)) return code;
    if (const int code = AOM_save(envelope)) return code;
    for (const tag_t user : users) {
        if (const int code = MAIL_add_envelope_receiver(envelope, user)) return code;
    }
    return MAIL_send_envelope(envelope);
}

}  // namespace

int EPM_notify(EPM_action_message_s message) {
    // The notice of a new assignee: mails the users its "-recipient=User:<id>" arguments
    // name, with the "-subject=" and "-comments=" values. Recipients named otherwise
    // (keywords, groups, lists) are resolved by the full notification handler, which
    // comes with the other handler units.
    return EPM__exported(__FILE__, __LINE__, [&] { return notify(message); });
}
