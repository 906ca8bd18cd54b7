// The count of tasks a user has not viewed, kept on the user's main task inbox, and the
// monitor that tells the user's remote inboxes the count once per top-level action
// rather than once per change. The earlier release keeps no such count.

#include "epm/include/taskinbox.h"

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epmtask_internal.h"
#include "epm/code/taskinbox_internal.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtask.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelk/proxy.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kRemoteSitesPreference = "ZELK_external_local_app_guid";
constexpr const char* kPushedProperty = "unviewed_task_count";

// The user inboxes whose count changed while monitoring, each with its count before the
// first change, keyed by the inbox's tag. Monitoring pairs nest: only the outermost pair
// starts and ends a period, so that a detachment or a recount inside an action neither
// drops what the action recorded before it nor leaves the rest of the action unwatched.
// Made at first use: no static of another unit depends on it.
struct Monitor {
    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor() { empty(); }

    // Deletes every recorded value with its entry.
    void empty() {
        std::vector<int> keys;
        IntKeyedCollection::Iterator walk;
        while (const KeyedCollection::Association* entry = table.nextAssociation(walk))
            keys.push_back(static_cast<const CollectibleInt*>(entry->key())->asInt());
        for (const int key : keys) delete table.remove(key);
    }

    int depth = 0;
    bool on = false;
    IntKeyedCollection table{32};
};

Monitor& monitor() {
    static Monitor state;
    return state;
}

int key_of(tag_t inbox) { return static_cast<int>(inbox); }

// The owner of an inbox when it is a user; null (OK) for any other owner, NOT_OK when the
// owner cannot be read or loaded.
status_t owning_user(const TaskInbox& inbox, User** user) {
    *user = nullptr;
    tag_t owner = 0;
    if (!inbox.getOwner(owner).ok()) return status_t::NOT_OK;
    POMObject* party = taskinbox_party(owner);
    if (party == nullptr) return status_t::NOT_OK;
    *user = dynamic_cast<User*>(party);
    return status_t::OK;
}

// Tells the remote inboxes of the user owning `inbox` its count, when it differs from
// `before`. NOT_OK when the inbox's owner cannot be had (which ends the walk); otherwise
// the result of reading the count and of finding the user's inbox.
status_t push_if_changed(TaskInbox& inbox, int before, bool* ownerUnreadable) {
    *ownerUnreadable = false;
    int count = 0;
    status_t result = inbox.getNewTasks(&count);
    if (!result.ok() || count == before) return result;
    User* user = nullptr;
    if (!owning_user(inbox, &user).ok()) {
        *ownerUnreadable = true;
        return status_t::NOT_OK;
    }
    if (user == nullptr) return result;
    UserInbox* userInbox = nullptr;
    result = user->userInbox(userInbox, true);
    if (userInbox != nullptr) taskinbox_push_count(userInbox->tag(), count);
    return result;
}

// The owning user's main inbox, made when missing; OK and null for an owner that is no
// user (a pool, or one that cannot be loaded).
status_t main_inbox_of_user(const TaskInbox& inbox, User** user, TaskInbox** main) {
    *user = nullptr;
    *main = nullptr;
    tag_t owner = 0;
    if (!inbox.getOwner(owner).ok()) return status_t::NOT_OK;
    // An owner that cannot be loaded keeps no count: its load's complaint goes.
    EPM__quietly_on_failure([&] {
        *user = dynamic_cast<User*>(taskinbox_party(owner));
        return *user != nullptr;
    });
    if (*user == nullptr) return status_t::OK;
    if (!(*user)->taskInbox(*main, true).ok() || *main == nullptr) return status_t::NOT_OK;
    return status_t::OK;
}

}  // namespace

bool taskinbox_site_has_remote_inboxes() {
    const int depth = EPM__error_depth();
    const char* guid = Preferences::valueOf(kRemoteSitesPreference, 0);
    if (guid == nullptr && EPM__error_depth() > depth) {
        const int code = ERROR_store_ask_last_ifail();
        if (code == platform::codes::kPrefNotDefined || code == platform::codes::kPrefNoValueAtIndex)
            ERROR_store_forget_last_error(code);
    }
    return guid != nullptr && *guid != '\0';
}

void taskinbox_push_count(tag_t userInbox, int count) {
    (void)Proxy::pushProperties(userInbox, kPushedProperty, "String", std::to_string(count).c_str());
}

// ---- the count ----

status_t TaskInbox::getNewTasks(int* count) const {
    *count = 0;
    int value = 0;
    bool unset = true;
    if (!new_tasks_count_.getValue(&value, &unset).ok()) return status_t::NOT_OK;
    if (!unset) *count = value;
    return status_t::OK;
}

status_t TaskInbox::setNewTasks(int count) {
    if (count < 0) return status_t::OK;
    const status_t result = taskinbox_with_bypass([&] {
        // The monitor misses this change at worst; the count itself goes on.
        (void)adjustMonitorCount();
        const bool tookLock = !isLocked();
        if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
        status_t step = new_tasks_count_.assign(count);
        // Written once before the commit, however often the count moves in the action.
        if (step.ok() && !isNew()) step = saveBeforeCommit();
        step = EPM__end_own_change(*this, tookLock, step);
        return step;
    });
    if (result.ok()) (void)ZelkType::addToChangedTagList(tag());
    return result;
}

status_t TaskInbox::updateNewTasks(int delta) {
    return taskinbox_with_bypass([&] {
        // Every change lands on the owning user's main inbox; a pool keeps no count.
        User* user = nullptr;
        TaskInbox* main = nullptr;
        if (!main_inbox_of_user(*this, &user, &main).ok()) return status_t::NOT_OK;
        if (main == nullptr) return status_t::OK;
        return main->addToNewTasks(delta);
    });
}

status_t TaskInbox::addToNewTasks(int delta) {
    const status_t result = taskinbox_with_bypass([&] {
        // The monitor misses this change at worst; the count itself goes on.
        (void)adjustMonitorCount();
        // Added to the count as committed when the action commits: a decision of another
        // login meanwhile is counted too, and nobody waits for this inbox.
        return mergeEdit(new_tasks_count_, Merge::kAddUnlessNegative, delta);
    });
    if (result.ok()) (void)ZelkType::addToChangedTagList(tag());
    return result;
}

status_t taskinbox_count_change(TaskInbox& folder, int delta) {
    if (!taskinbox_round_gathers_counts()) return folder.updateNewTasks(delta);
    return taskinbox_with_bypass([&] {
        User* user = nullptr;
        TaskInbox* main = nullptr;
        if (!main_inbox_of_user(folder, &user, &main).ok()) return status_t::NOT_OK;
        if (main != nullptr) taskinbox_round_gather_count(main->tag(), delta);
        return status_t::OK;
    });
}

status_t TaskInbox::reloadNewTaskCount() {
    return taskinbox_with_bypass([&] {
        User* user = nullptr;
        TaskInbox* main = nullptr;
        if (!main_inbox_of_user(*this, &user, &main).ok()) return status_t::NOT_OK;
        if (main == nullptr) return status_t::OK;
        int stored = 0;
        if (!main->getNewTasks(&stored).ok()) return status_t::NOT_OK;
        // A task both to perform and to track is counted in each. A task the listing
        // could not read is left out of it with the store's failure kept: no count then.
        int unviewed = 0;
        const int depth = EPM__error_depth();
        for (const int kind : {1, 2}) {
            Collection* tasks = main->askTasks(kind);
            status_t read = EPM__store_failure_since(depth) == 0 ? status_t::OK : status_t::NOT_OK;
            for (int i = 0; read.ok() && i < tasks->size(); ++i) {
                bool viewed = false;
                read = static_cast<EPMTask*>(tasks->at(i))->isViewedByMe(user->tag(), &viewed);
                if (read.ok() && !viewed) ++unviewed;
            }
            delete tasks;
            if (!read.ok()) return read;
        }
        if (unviewed == stored) return status_t::OK;
        (void)turnMonitorOn();
        const status_t set = main->setNewTasks(unviewed);
        const status_t pushed = turnMonitorOff();
        return set.ok() ? pushed : set;
    });
}

// ---- runtime properties ----

int TaskInbox::askNewTasksCount(METHOD_message_s* message, va_list arguments) {
    int* value = EPM__prop_output<int>(arguments);
    *value = 0;
    return onObjectOfMessage(message, [&](TaskInbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.getNewTasks(value));
    });
}

int TaskInbox::askNewTasksFlag(METHOD_message_s* message, va_list arguments) {
    bool* value = EPM__prop_output<bool>(arguments);
    *value = false;
    return onObjectOfMessage(message, [&](TaskInbox& inbox, const EPMFailureScope& scope) {
        int count = 0;
        const status_t read = inbox.getNewTasks(&count);
        *value = read.ok() && count != 0;
        return scope.resultCode(read);
    });
}

// ---- the monitor ----

status_t TaskInbox::adjustMonitorCount() {
    Monitor& m = monitor();
    if (!m.on) return status_t::OK;
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    if (!(typeName == kMainType)) return status_t::OK;
    User* user = nullptr;
    if (!owning_user(*this, &user).ok()) return status_t::NOT_OK;
    if (user == nullptr) return status_t::OK;
    // The count before the first change of the whole action; later changes keep it.
    if (m.table.at(key_of(tag())) != nullptr) return status_t::OK;
    int count = 0;
    if (!getNewTasks(&count).ok()) return status_t::NOT_OK;
    auto* before = new CollectibleInt(count);
    if (!m.table.putAt(key_of(tag()), before)) {
        delete before;
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t TaskInbox::turnMonitorOn() {
    Monitor& m = monitor();
    if (m.depth++ > 0) return status_t::OK;
    m.empty();
    m.on = taskinbox_site_has_remote_inboxes();
    return status_t::OK;
}

status_t TaskInbox::turnMonitorOff() {
    Monitor& m = monitor();
    // An off without its on has nothing to end; an inner pair leaves the period open.
    if (m.depth == 0 || --m.depth > 0) return status_t::OK;
    if (!m.on) {
        m.empty();
        return status_t::OK;
    }
    m.on = false;
    status_t result = status_t::OK;
    IntKeyedCollection::Iterator walk;
    while (const KeyedCollection::Association* entry = m.table.nextAssociation(walk)) {
        const int key = static_cast<const CollectibleInt*>(entry->key())->asInt();
        const int before = static_cast<const CollectibleInt*>(entry->value())->asInt();
        TaskInbox* inbox = nullptr;
        bool ownerUnreadable = false;
        if (!loadByTag(static_cast<tag_t>(key), inbox).ok()) {
            m.empty();
            return status_t::NOT_OK;
        }
        result = push_if_changed(*inbox, before, &ownerUnreadable);
        if (ownerUnreadable) {
            m.empty();
            return status_t::NOT_OK;
        }
        delete m.table.remove(key);
    }
    return result;
}

#endif
