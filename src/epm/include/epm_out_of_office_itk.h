#pragma once
// The engine's exported functions over a user's absence: out of office, the users who
// act for him and his inboxes at other sites, with undecorated C names, and the internal
// mail notification they use. Every function answers 0 or the code of the failure: the
// code stored last on the error stack, or 33001 for a failure no layer explained, unless
// it names another. A user tag that is no user gives the code of the class check and
// nothing happens. Arrays handed out are the caller's, freed with SM_free (MEM_free).

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- out of office ----

// While the user is out of office: his delegate and the dates of his period that are
// set. Outputs the call does not write (all three when he is not away, an open date)
// keep the caller's values. Journalled ("delegate", "startDate", "endDate" out).
int EPM_ask_out_of_office(tag_t user, tag_t* delegate, date_s* start, date_s* end);
// Sets the delegate and the period (a null date leaves that end open) together: a
// failing step leaves the inbox as it was, and a lock taken here is released; an inbox
// the caller holds is changed for the caller to save. Journalled.
int EPM_set_out_of_office(tag_t user, tag_t delegate, date_s start, date_s end);
// The same for the delegate alone. Journalled.
int EPM_set_out_of_office_delegate(tag_t user, tag_t delegate);
// Sets the start, then the end; both or neither. Journalled.
int EPM_set_out_of_office_dates(tag_t user, date_s start, date_s end);

// ---- resource pools as mail recipients ----

// The users of a pool: with `subscribers_only` those whose inboxes subscribe to it,
// else the users of its group members; each once. The list found is handed out also
// when a member's user cannot be had; the result then is that failure's code.
int ask_users_by_resource_pool_tag(tag_t pool, int* count, tag_t** users, EPM_logical_t subscribers_only);
// The site's first value of "EPM_resource_pool_recipients" (read at site scope), as a
// new persistent text; null and 0 when it is not set, with nothing left on the error
// stack. 1023 (not stored) when the copy cannot be made.
int ask_resource_pool_preference(char** value);

#if !WF_RELEASE9
// ---- inboxes at other sites ----

// Follows the user's inboxes at exactly these sites: every link the inbox has is removed
// first, then one is made per site in order. Journalled.
int EPM_set_subscribed_remote_inboxes(tag_t user, int count, tag_t* sites);
// Removes every link to an inbox at another site, with the link. Journalled.
int EPM_remove_all_subscribed_remote_inboxes(tag_t user);
// The sites whose inboxes the user follows, in link order; 0 and null for none.
// Journalled ("count", "Remote Inboxes" out).
int EPM_ask_subscribed_remote_inboxes(tag_t user, int* count, tag_t** sites);
// The link to the user's inbox at the site; 0 when there is none. Journalled (the site
// in, "remote_inbox" out).
int EPM_ask_remote_inbox(tag_t user, tag_t site, tag_t* remote_inbox);

// ---- surrogates ----

// Adds a surrogate for the period (or gives a listed one the new period). Journalled.
int EPM_set_surrogate_user(tag_t user, tag_t surrogate, date_s start, date_s end);
// Removes the surrogate (33001 when he is not one), then releases what he holds for the
// user: his claims on the tasks the user is responsible for, then on the user's
// signoffs. All or nothing: a release that fails keeps the surrogate too. Both outputs
// are 0 and null. Journalled.
int EPM_remove_surrogate_user(tag_t user, tag_t surrogate, int* count, tag_t** list);

// The login user claims a signoff or a task as surrogate of its owner (the signoff's
// user, the task's responsible party): 33235 (stored) when the owner does not accept
// him, 33271 (not stored) for a task of a resource pool, 33001 (stored) without a login
// user; any other object claims nothing. With `transfer`, the check-outs the owner holds
// of the process's targets go to the login user. Journalled ("exceptions_count",
// "exceptions_list" out).
int EPM_claim_as_surrogate(tag_t object, EPM_logical_t transfer, int* count, tag_t** exceptions);
// Gives up the surrogate's claim on a signoff or a task: allowed to the owner and to the
// surrogate (33235, a warning, for anybody else); nothing to do without a claim. With
// `transfer`, the check-outs the surrogate holds go back to the owner. Journalled.
int EPM_release_claim(tag_t object, EPM_logical_t transfer, int* count, tag_t** exceptions);
// Hands the check-outs that `from` holds of the targets of the task's process to `to`
// (0: the task's responsible party). Objects whose transfer fails are listed in
// `exceptions` and fail nothing. Journalled ("exceptions_count", "exceptions_list" out).
int EPM_transfer_checkouts(tag_t task, tag_t from, tag_t to, int* count, tag_t** exceptions);

// Mails `subject` and `body` to the users: each as a receiver of one stored envelope and,
// when his person has an e-mail address (else his operating-system user name), at that
// address too. All or nothing: after a failure nobody is mailed and no envelope stays; the
// first failure is the result (stored again at severity 3), else the send's result.
int EPM__send_mail_notification(const char* subject, const char* body, int n, tag_t* users);
#endif

#ifdef __cplusplus
}
#endif
