#pragma once
// The exits the suite's audit service calls by name while it writes the audit record of
// an event, to store the engine's own name and value pairs with it. The engine never
// calls them. Each takes the audit message record (the object the event is about and
// the event type), two arguments it does not use, and a variable argument list holding,
// in this order, the addresses of the pair count (int*), the names array (char***) and
// the values array (char***). The arrays and their texts are new SM blocks that the
// audit service frees; a value may be null. Each answers 0 or the code of a failing
// suite call, stores nothing of its own on the error stack and is not journalled.

#include <cstdarg>

#include "platform/libnotifyevents/zelkeventmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Events on tasks: "__Notify" gives the comment, the attachments flag, the subject and
// the recipients (in lines of at most 240 characters) of the notification; "__Assign"
// one comment pair naming the new assignee; any other event one comment pair when the
// action had a comment. No pairs for another object, or when a pair cannot be formed
// (the answer is still 0).
int USER_get_additional_log_info(const AUDIT_message_s* message, void* unused1, void* unused2, va_list list);
// Events on engineering-change revisions (the change type; for "__Modify" also the
// contents of its folders) and on supersedures (the uids of the change and of the
// affected structure revision). No pairs for other objects.
int USER_get_ecm_log(const AUDIT_message_s* message, void* unused1, void* unused2, va_list list);
// Check-out events: always two pairs, "Change ID" and "Reason" (the check-out's reason,
// a transfer's holder, or empty); a pair that cannot be formed is null.
int CICO_audithandler(const AUDIT_message_s* message, void* unused1, void* unused2, va_list list);

#ifdef __cplusplus
}
#endif
