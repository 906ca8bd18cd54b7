#pragma once
// What the units of the task inbox share beyond its public declaration.

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/taskinbox.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class POMObject;

// The object of a tag as its own class; null (the load's code stored) when it cannot be
// loaded.
POMObject* taskinbox_party(tag_t tag);

// The main inbox of a party, made when missing: a user's through the suite's user class,
// a pool's through the pool. OK and null for any other party.
[[nodiscard]] status_t taskinbox_main_inbox_of(POMObject* party, TaskInbox** inbox);

// The privilege pattern of the inbox operations: the work runs under the bypass privilege
// (taken only when not held, given back only when taken here) and an exception of a
// lower layer stores 33001 and fails it.
template <class Work>
status_t taskinbox_with_bypass(Work&& work) {
    EPMFailureCapture capture(TaskInbox::kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        return work();
    });
}

#if !WF_RELEASE9
// Whether the site has remote inboxes: its application id (preference
// "ZELK_external_local_app_guid") has a value. A site without them does not set the
// preference, and that is no error: nothing of the lookup stays on the error stack.
bool taskinbox_site_has_remote_inboxes();

// Tells the remote inboxes of a user inbox its count of unviewed tasks. What the proxy
// service makes of the push is its own affair.
void taskinbox_push_count(tag_t userInbox, int count);
#endif
