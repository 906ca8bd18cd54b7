#pragma once
// The notification routines of the built-in handlers: the argument reading, the recipient
// resolution, the internal envelopes, the e-mail and the audit record. Shared by the
// "notify" handler and the "notify-signoffs" handler; not exported.

#include "epm/include/epm_types.h"
#include "epm/include/epmtask.h"

// A counted tag list grown with EPM__add_to_tag_list (persistent memory, the holder frees
// the array with SM_free).
struct notify_tag_list_s {
    int count = 0;
    tag_t* tags = nullptr;
};

// What one run of a notification handler owns: the record and the two lists, released
// when the run ends.
struct NotifyRun {
    NotifyRun() = default;
    NotifyRun(const NotifyRun&) = delete;
    NotifyRun& operator=(const NotifyRun&) = delete;
    ~NotifyRun();
    mail_attributes_s record{};
    notify_tag_list_s recipients;
    counted_list_s addresses{0, nullptr};
};

// Reads every argument of the message into the record and the two lists: subject,
// comments, recipients (users into `recipients`, plain addresses into `addresses`),
// attachments, links and the log flag. 0; 33020 (not stored) for an unknown argument
// or a recipient token without kind or value; 33032 (not stored) when no recipient
// was resolved; the recipient codes 10011, 17106, 515021 (not stored); or the code of
// a failing service.
int parse_notify_arguments(EPM_action_message_s message, notify_tag_list_s* recipients, counted_list_s* addresses,
                           mail_attributes_s* record);

// Sends one internal envelope (the task's name as subject, its description as text)
// holding `objects` to the users of `recipients`. 0 or the code of the failing step.
int send_notifications(const char* subject, const char* text, int objectCount, const tag_t* objects,
                       const notify_tag_list_s* recipients, mail_attributes_s record);

// Completes the record's subject and comment and hands the e-mail to the mailer, which
// runs once the action has committed. 0, or 22301 when the body or the address-list file
// could not be written (the mail is still sent); in the earlier release first the code of
// a failing user search for the body's recipient lines.
int send_notification_mail(const char* taskName, notify_tag_list_s* recipients, const counted_list_s* addresses,
                            mail_attributes_s* record);

// Writes the notification into the process audit file; every failure is silent.
void write_notify_audit_record(EPM_action_message_s message, mail_attributes_s record, int recipientCount,
                               const tag_t* recipients);

// The user of a group member appended; 10011 (not stored) when it has none.
int add_group_member_user(tag_t member, notify_tag_list_s* recipients);
// A "Group" recipient: the users of the members of every group of that name. The outcome
// of the last group's expansion.
int add_group_name_recipients(const char* name, notify_tag_list_s* recipients);
// A "Role" recipient: the users of every member holding the role of that name.
int add_role_name_recipients(const char* name, notify_tag_list_s* recipients);

// What "-log" asks once the mail went out: the audit record written (the site's audit
// off) or handed to the site's audit on the task while "__Notify" is posted, the task's
// copy emptied right after. The posting's code.
int record_notification(EPM_action_message_s message, EPMTask& task, const mail_attributes_s& record,
                        const notify_tag_list_s* recipients, const counted_list_s* addresses);

// Frees each text and then the array; nothing for a null array.
void free_string_list(int count, char** texts);
