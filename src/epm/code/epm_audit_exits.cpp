// The audit-log exits: the name and value pairs the engine adds to the audit records of
// task events, engineering-change events and check-out events. They read what the
// action left on the task (its comment and target, the notification's mail record and
// recipients) and what the change and check-out services hold.

#include "epm/include/epm_audit_exits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libadmin/sa.h"
#include "platform/libapikit/mem.h"
#include "platform/libchangemgmt/engineering_change.h"
#include "platform/libcheckout/res.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/zelk_text.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

// A recipient line holds at most this many characters.
constexpr std::size_t kLineWidth = 240;
// The assignee label and the check-out reason are formatted into buffers of these sizes.
constexpr std::size_t kLabelSize = 84;
constexpr std::size_t kReasonSize = 248;

// The text of a key, or the key itself when the text server has none.
std::string text_of(const char* key) {
    char* text = ZELK_text(key);
    std::string copy = text != nullptr ? text : key;
    MEM_free(text);
    return copy;
}

char* copy_of(const std::string& text) { return SM_string_copy(text.c_str()); }

// The pairs an exit builds: names and values it owns until they are handed out.
class Pairs {
public:
    Pairs() = default;
    Pairs(const Pairs&) = delete;
    Pairs& operator=(const Pairs&) = delete;
    ~Pairs() {
        for (char* text : names_) SM_free(text);
        for (char* text : values_) SM_free(text);
    }

    void add(char* name, char* value) {
        names_.push_back(name);
        values_.push_back(value);
    }
    int size() const { return static_cast<int>(names_.size()); }

    // Hands the pairs to the outputs in two SM arrays of at least `slots` entries (the
    // entries past the pairs are null). False, nothing handed out, when memory runs out.
    bool handOut(int slots, int* count, char*** names, char*** values) {
        const std::size_t n = static_cast<std::size_t>(std::max(slots, size()));
        if (n == 0) return true;
        auto* nameArray = static_cast<char**>(SM_calloc(n, sizeof(char*)));
        auto* valueArray = static_cast<char**>(SM_calloc(n, sizeof(char*)));
        if (nameArray == nullptr || valueArray == nullptr) {
            SM_free(nameArray);
            SM_free(valueArray);
            return false;
        }
        std::copy(names_.begin(), names_.end(), nameArray);
        std::copy(values_.begin(), values_.end(), valueArray);
        *count = size();
        *names = nameArray;
        *values = valueArray;
        names_.clear();
        values_.clear();
        return true;
    }

private:
    std::vector<char*> names_;
    std::vector<char*> values_;
};

// The three outputs an exit takes from its argument list, cleared.
struct Outputs {
    int* count;
    char*** names;
    char*** values;
};
bool take_outputs(va_list list, Outputs& out) {
    out.count = va_arg(list, int*);
    out.names = va_arg(list, char***);
    out.values = va_arg(list, char***);
    if (out.count == nullptr || out.names == nullptr || out.values == nullptr) return false;
    *out.count = 0;
    *out.names = nullptr;
    *out.values = nullptr;
    return true;
}

// The name of the event type of the message: its id text.
int event_id(tag_t eventType, std::string& id) {
    char* text = nullptr;
    if (const int code = ZELKEVENTTYPE_ask_eventtype_id(eventType, &text)) return code;
    id = text != nullptr ? text : "";
    SM_free(text);
    return 0;
}

// The class id of "EPMTask", looked up once for the process; the undo buffer takes it
// back with a rollback past that moment.
int g_task_class = 0;
int task_class(int* id) {
    if (g_task_class == 0) {
        int found = 0;
        if (const int code = POM_class_id_of_class(EPMTask::kClassName, &found)) return code;
        UNDO_save_bytes(&g_task_class, sizeof g_task_class);
        g_task_class = found;
    }
    *id = g_task_class;
    return 0;
}

bool is_user(tag_t object) {
    int objectClass = 0;
    int userClass = 0;
    bool answer = false;
    return POM_class_of_instance(object, &objectClass) == 0 && POM_class_id_of_class("User", &userClass) == 0 &&
           POM_is_descendant(userClass, objectClass, &answer) == 0 && answer;
}

// ---- task events ----

// What a recipient is called in the log: the text itself when the notification made it
// final, else the user of that id as "Person( id )".
bool display_text(const char* recipient, bool final, std::string& out) {
    if (final) {
        out = recipient;
        return true;
    }
    tag_t user = 0;
    char* person = nullptr;
    char* id = nullptr;
    const bool found = SA_find_user(recipient, &user) == 0 && user != 0 &&
                       SA_ask_user_person_name(user, &person) == 0 && SA_ask_user_identifier(user, &id) == 0;
    if (found) out = std::string(person != nullptr ? person : "") + "( " + (id != nullptr ? id : "") + " )";
    SM_free(person);
    SM_free(id);
    return found;
}

// The display texts packed into lines of at most kLineWidth characters, joined by ", ";
// a text longer than a line is cut to one.
std::vector<std::string> recipient_lines(const std::vector<std::string>& texts) {
    std::vector<std::string> lines;
    for (const std::string& whole : texts) {
        const std::string text = whole.substr(0, kLineWidth);
        if (!lines.empty() && lines.back().size() + text.size() + 2 <= kLineWidth)
            lines.back() += ", " + text;
        else
            lines.push_back(text);
    }
    return lines;
}

// The notification's comment, attachments flag, subject and recipient lines.
bool notify_pairs(tag_t task, Pairs& pairs, int* slots) {
    mail_attributes_s mail{};
    counted_list_s recipients{};
    // A record that cannot be read counts as empty.
    if (EPM__get_mail_attr(task, &mail) != 0 || EPM__get_recipients(task, &recipients) != 0) {
        mail = {};
        recipients = {};
    }
    std::vector<std::string> texts;
    for (int i = 0; i < recipients.count && recipients.texts != nullptr; ++i) {
        if (recipients.texts[i] == nullptr) continue;
        std::string text;
        if (!display_text(recipients.texts[i], mail.list_expanded, text)) return false;
        texts.push_back(text);
    }
    const std::vector<std::string> lines = recipient_lines(texts);
    // Room for every line and the three other pairs, however long the texts are.
    *slots = static_cast<int>(lines.size()) + 3;
    if (mail.comments != nullptr) pairs.add(copy_of(text_of("k_audit_user_comments_str")), SM_string_copy(mail.comments));
    pairs.add(copy_of(text_of("k_audit_attachments_str")),
              copy_of(text_of(mail.attach_targets ? "k_audit_attachments_yes_str" : "k_audit_attachments_no_str")));
    if (mail.subject != nullptr) pairs.add(copy_of(text_of("k_audit_email_subject_str")), SM_string_copy(mail.subject));
    for (const std::string& line : lines) pairs.add(copy_of(text_of("k_audit_distribution_list_str")), copy_of(line));
    return true;
}

// The name of an assignee: a user's id, a pool's display name (cut to 32 characters),
// any other object's name.
bool assignee_name(tag_t target, std::string& name) {
    if (is_user(target)) {
        char id[SA_name_size_c + 1] = "";
        if (SA_ask_user_identifier(target, id) != 0) return false;
        name = id;
        return true;
    }
#if !WF_RELEASE9
    if (EPMTask::isResourcePoolResponsibleParty(target)) {
        char* poolName = nullptr;
        if (EPM_get_resource_pool_name(target, &poolName) != 0) return false;
        name = std::string(poolName != nullptr ? poolName : "").substr(0, SA_name_size_c);
        SM_free(poolName);
        return true;
    }
#endif
    char objectName[33] = "";
    if (WSOM_ask_name(target, objectName) != 0) return false;
    name = objectName;
    return true;
}

// The action's comment; false when it cannot be read. Empty when there is none.
bool action_comment(tag_t task, std::string& comment) {
    char* text = nullptr;
    if (EPM__get_comment(task, &text) != 0) return false;
    comment = text != nullptr ? text : "";
    SM_free(text);
    return true;
}

// One pair: the assignee label and the comment, when the action had a comment.
bool assign_pairs(tag_t task, Pairs& pairs) {
    tag_t target = 0;
    if (EPM__get_target(task, &target) != 0) return false;
    char label[kLabelSize] = "";
    if (target != 0) {
        std::string name;
        if (!assignee_name(target, name)) return false;
        std::snprintf(label, sizeof label, "%s: %s", text_of("k_assigned_to").c_str(), name.c_str());
    }
    std::string comment;
    if (!action_comment(task, comment)) return false;
    if (comment.empty()) return true;
    pairs.add(copy_of(text_of("k_audit_user_comments_str")), SM_sprintf("%s, %s", label, comment.c_str()));
    return true;
}

bool comment_pair(tag_t task, Pairs& pairs) {
    std::string comment;
    if (!action_comment(task, comment)) return false;
    if (!comment.empty()) pairs.add(copy_of(text_of("k_audit_user_comments_str")), copy_of(comment));
    return true;
}

int task_log_info(const AUDIT_message_s& message, const Outputs& out) {
    int objectClass = 0;
    if (const int code = POM_class_of_instance(message.object, &objectClass)) return code;
    int taskClass = 0;
    if (const int code = task_class(&taskClass)) return code;
    std::string event;
    if (const int code = event_id(message.event_type, event)) return code;
    if (objectClass != taskClass) return 0;
    // A builder that fails writes no pairs; the answer is 0 all the same.
    Pairs pairs;
    int slots = 0;
    bool built = false;
    if (event == "__Notify")
        built = notify_pairs(message.object, pairs, &slots);
    else if (event == "__Assign")
        built = assign_pairs(message.object, pairs);
    else
        built = comment_pair(message.object, pairs);
    if (built) (void)pairs.handOut(slots, out.count, out.names, out.values);
    return 0;
}

// ---- change events ----

int change_revision_pairs(tag_t change, const std::string& event, Pairs& pairs) {
    static const char* const kTypeEvents[] = {"__Modify", "__Delete", "__Attained_Release_Status",
                                              "__Process_Initiated"};
    if (std::none_of(std::begin(kTypeEvents), std::end(kTypeEvents), [&](const char* e) { return event == e; }))
        return 0;
    char* type = nullptr;
    if (const int code = ECM_get_ec_type(change, &type)) return code;
    const bool typed = type != nullptr && *type != '\0';
    pairs.add(copy_of(text_of("k_ec_type_str")), typed ? SM_string_copy(type) : nullptr);
    SM_free(type);
    if (event != "__Modify") return 0;

    int folders = 0;
    char** names = nullptr;
    char** displayNames = nullptr;
    int result = ECM_get_ec_pseudofolder_names(change, &folders, &names, &displayNames);
    SM_free(displayNames);
    // A folder that cannot be read is left out; the last folder read gives the result.
    for (int i = 0; names != nullptr && i < folders; ++i) {
        int n = 0;
        tag_t* objects = nullptr;
        result = ECM_get_contents(change, names[i], &n, &objects);
        for (int j = 0; result == 0 && j < n; ++j) {
            char* id = nullptr;
            char objectName[33] = "";
            if (WSOM_ask_object_id_string(objects[j], &id) != 0) id = nullptr;
            if (WSOM_ask_name(objects[j], objectName) != 0) objectName[0] = '\0';
            const bool hasId = id != nullptr && *id != '\0';
            if (hasId || objectName[0] != '\0')
                pairs.add(SM_string_copy(names[i]), SM_string_copy(hasId ? id : objectName));
            SM_free(id);
        }
        SM_free(objects);
    }
    SM_free(names);
    return result;
}

int supersedure_pairs(tag_t supersedure, const std::string& event, Pairs& pairs) {
    if (event != "__Modify" && event != "__Delete") return 0;
    tag_t change = 0;
    char* changeUid = nullptr;
    if (const int code = ECM_get_ec_of_supercedure(supersedure, &change)) return code;
    if (const int code = POM_tag_to_uid(change, &changeUid)) return code;
    pairs.add(copy_of(text_of("k_ec_rev_tag_str")), changeUid);
    int attr = 0;
    tag_t affected = 0;
    char* affectedUid = nullptr;
    if (const int code = POM_attr_id_of_attr("affected_bvr", "Supercedure", &attr)) return code;
    if (const int code = POM_ask_attr_tag(supersedure, attr, &affected)) return code;
    if (const int code = POM_tag_to_uid(affected, &affectedUid)) return code;
    pairs.add(copy_of(text_of("k_affected_bvr_str")), affectedUid);
    return 0;
}

int ecm_log(const AUDIT_message_s& message, const Outputs& out) {
    tag_t type = 0;
    char typeName[33] = "";
    std::string event;
    if (const int code = ZELKTYPE_ask_object_type(message.object, &type)) return code;
    if (const int code = ZELKTYPE_ask_name(type, typeName)) return code;
    if (const int code = event_id(message.event_type, event)) return code;
    Pairs pairs;
    int result = 0;
    if (std::strcmp(typeName, "EngChange Revision") == 0) {
        result = change_revision_pairs(message.object, event, pairs);
    } else if (std::strcmp(typeName, "Supercedure") == 0) {
        // All or nothing: a supersedure whose pairs cannot all be formed has none.
        result = supersedure_pairs(message.object, event, pairs);
        if (result != 0) return result;
    } else {
        return 0;
    }
    if (pairs.size() > 0 && !pairs.handOut(0, out.count, out.names, out.values)) return EPM__out_of_memory();
    return result;
}

// ---- check-out events ----

int checkout_pairs(const AUDIT_message_s& message, char** names, char** values) {
    std::string event;
    tag_t reservation = 0;
    if (const int code = event_id(message.event_type, event)) return code;
    if (const int code = RES_ask_reservation_object(message.object, &reservation)) return code;
    char* changeId = nullptr;
    if (const int code = RES_ask_change_id(reservation, &changeId)) return code;
    names[0] = SM_string_copy("Change ID");
    values[0] = SM_string_ncopy(changeId != nullptr ? changeId : "", RES_CHANGE_ID_SIZE);
    SM_free(changeId);

    char reason[kReasonSize] = "";
    if (event == "__Check_Out") {
        char* text = nullptr;
        if (const int code = RES_ask_reason(reservation, &text)) return code;
        std::snprintf(reason, sizeof reason, "%s", text != nullptr ? text : "");
        SM_free(text);
    } else if (event == "__Transfer_Check_Out") {
        tag_t holder = 0;
        char id[SA_name_size_c + 1] = "";
        char person[SA_name_size_c + 1] = "";
        if (const int code = RES_ask_user(reservation, &holder)) return code;
        if (const int code = SA_ask_user_identifier(holder, id)) return code;
        if (const int code = SA_ask_user_person_name(holder, person)) return code;
        std::snprintf(reason, sizeof reason, "%s%s (%s)", text_of("k_res_xfer_reason").c_str(), person, id);
    }
    names[1] = SM_string_copy("Reason");
    values[1] = SM_string_copy(reason);
    return 0;
}

}  // namespace

int USER_get_additional_log_info(const AUDIT_message_s* message, void* /*unused1*/, void* /*unused2*/,
                                 va_list list) {
    Outputs out{};
    if (!take_outputs(list, out) || message == nullptr) return EPM_internal_error;
    return EPM__exported(__FILE__, __LINE__, [&] { return task_log_info(*message, out); });
}

int USER_get_ecm_log(const AUDIT_message_s* message, void* /*unused1*/, void* /*unused2*/, va_list list) {
    Outputs out{};
    if (!take_outputs(list, out) || message == nullptr) return EPM_internal_error;
    return EPM__exported(__FILE__, __LINE__, [&] { return ecm_log(*message, out); });
}

int CICO_audithandler(const AUDIT_message_s* message, void* /*unused1*/, void* /*unused2*/, va_list list) {
    Outputs out{};
    if (!take_outputs(list, out) || message == nullptr) return EPM_internal_error;
    // Two pairs whatever happens; those not formed stay null.
    auto* names = static_cast<char**>(SM_calloc(2, sizeof(char*)));
    auto* values = static_cast<char**>(SM_calloc(2, sizeof(char*)));
    if (names == nullptr || values == nullptr) {
        SM_free(names);
        SM_free(values);
        return EPM__out_of_memory();
    }
    *out.count = 2;
    *out.names = names;
    *out.values = values;
    return EPM__exported(__FILE__, __LINE__, [&] { return checkout_pairs(*message, names, values); });
}
