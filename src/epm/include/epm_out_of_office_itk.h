#pragma once
// The engine's exported functions over a user's absence: out of office, the users who
// act for him and his inboxes at other sites, with undecorated C names, and the internal
// mail notification they use. Every function answers 0 or the code of the failure.

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !WF_RELEASE9
// Mails `subject` and `body` to the users: each as a receiver of one stored envelope and,
// when his person has an e-mail address (else his operating-system user name), at that
// address too. The envelope is sent to every user added before a failure; the first
// failure is the result (stored again at severity 3), else the send's result.
int EPM__send_mail_notification(const char* subject, const char* body, int n, tag_t* users);
#endif

#ifdef __cplusplus
}
#endif
