#pragma once
// The notification routines of the built-in handlers: the argument reading, the recipient
// resolution, the internal envelopes, the e-mail and the audit record. Shared by the
// "notify" handler and the handlers that notify about signoffs; not exported.

#include "epm/include/epm_types.h"
#include "epm/include/epmtask.h"

// A counted tag list grown with EPM__add_to_tag_list (persistent memory, the holder frees
// the array with SM_free).
struct notify_tag_list_s {
    int count = 0;
    tag_t* tags = nullptr;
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
// could not be written (the mail is still sent).
int send_notification_mail(const char* taskName, notify_tag_list_s* recipients, const counted_list_s* addresses,
                            mail_attributes_s* record);

// Writes the notification into the process audit file; every failure is silent.
void write_notify_audit_record(EPM_action_message_s message, mail_attributes_s record, int recipientCount,
                               const tag_t* recipients);

// Frees each text and then the array; nothing for a null array.
void free_string_list(int count, char** texts);
