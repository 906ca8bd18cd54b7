// The task inboxes of users and resource pools. Built so far: the monitor bracket of an
// outermost action and the move of a task that waits for another process.

#include "epm/include/taskinbox.h"

#if !WF_RELEASE9
#include <map>

#include "epm/include/epm_failure.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libzelk/preferences.h"

namespace {

// The inboxes whose new-task count changed while monitoring, each with its count before
// the first change, and whether monitoring is on. Made at first use: no static of
// another unit depends on it.
struct Monitor {
    bool on = false;
    std::map<tag_t, int> countBefore;
};

Monitor& monitor() {
    static Monitor state;
    return state;
}

}  // namespace

status_t TaskInbox::turnMonitorOn() {
    Monitor& m = monitor();
    m.countBefore.clear();
    const int depth = EPM__error_depth();
    const char* guid = Preferences::valueOf("ZELK_external_local_app_guid", 0);
    // A site without remote inboxes does not set the preference; that is no error.
    if (guid == nullptr && EPM__error_depth() > depth) {
        const int code = ERROR_store_ask_last_ifail();
        if (code == platform::codes::kPrefNotDefined || code == platform::codes::kPrefNoValueAtIndex)
            ERROR_store_forget_last_error(code);
    }
    m.on = guid != nullptr && *guid != '\0';
    return status_t::OK;
}

status_t TaskInbox::turnMonitorOff() {
    Monitor& m = monitor();
    if (!m.on) return status_t::OK;
    m.on = false;
    // PLACEHOLDER(taskinbox): the counts recorded here are pushed to the users' remote
    // inboxes once inboxes keep new-task counts; until then nothing is recorded.
    m.countBefore.clear();
    return status_t::OK;
}

status_t TaskInbox::moveDependentTasks(EPMTask* /*task*/) {
    // PLACEHOLDER(taskinbox): passes, moving nothing, until the inbox folders exist; the
    // state machine does not look at its result.
    return status_t::OK;
}
#endif
