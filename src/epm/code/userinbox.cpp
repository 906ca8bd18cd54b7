// User inboxes: the class as the suite's users hand it out and create it, the rights
// rule, the subscriptions to task inboxes and resource pools, and the count of unviewed
// tasks. Out of office and surrogates live in userinbox_absence, remote inboxes in
// userinbox_remote, the runtime properties in userinbox_props.

#include "epm/include/userinbox.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/taskinbox_internal.h"
#include "epm/code/userinbox_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/taskinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/type.h"

namespace {

// A user inbox's stored name holds at most this many characters of the user's name.
constexpr std::size_t kNameMax = 32;

// The suite's user keeps the tag of its inbox; this gives the object behind it, or a new
// one, saved and released, when the user has none yet.
status_t user_inbox_of(User* user, tag_t stored, UserInbox** inbox, tag_t* tag) {
    *inbox = nullptr;
    *tag = 0;
    if (stored == 0) {
        UserInbox* made = nullptr;
        EPMFailureCapture capture(UserInbox::kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        const status_t result = capture.run([&] {
            status_t step = UserInbox::createInstance(user->tag(), 0, made);
            return EPM__keep_new_object(made, step);
        });
        if (!result.ok()) return result;
        *inbox = made;
        *tag = made->tag();
        return status_t::OK;
    }
    if (UserInbox::initializeClass() != 0) return status_t::NOT_OK;
    POMObject* object = nullptr;
    if (!Tag(stored).object(UserInbox::kClassName, &object).ok()) return status_t::NOT_OK;
    *inbox = dynamic_cast<UserInbox*>(object);
    if (*inbox == nullptr) {
        // Made by another factory: the class was used before it was set up.
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    *tag = stored;
    return status_t::OK;
}

}  // namespace

// ---- helpers of the unit ----

status_t userinbox_load_user(tag_t tag, User** user) {
    *user = nullptr;
    POMObject* object = nullptr;
    if (!Tag(tag).object(&object).ok()) return status_t::NOT_OK;
    *user = dynamic_cast<User*>(object);
    if (*user != nullptr) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// ---- the class ----

int UserInbox::initializeClass() {
    if (const int code = Pattern::initializeClass()) return code;
    registerFactories();
    return 0;
}

void UserInbox::registerFactories() {
    User::registerInboxFactories({.taskInbox = &TaskInbox::forUser, .userInbox = &user_inbox_of});
}

status_t UserInbox::createInstance(tag_t user, tag_t delegate, UserInbox*& out) {
    EPMMethodJournal journal(kUserInboxJournalClass, "createInstance");
    journal->in(user);
    journal->in(delegate);
    journal->call();
    out = nullptr;
    status_t result = initializeClass() == 0 ? status_t::OK : status_t::NOT_OK;
    if (result.ok()) result = createWith(&out, [&](UserInbox& made) { return made.initialize(user, delegate); });
    journal->out("UserInbox", out != nullptr ? out->tag() : tag_t{0});
    return journal.finish(result);
}

status_t UserInbox::initialize(tag_t user, tag_t delegate) {
    status_t result = setOwner(user);
    if (result.ok()) result = delegate != 0 ? inbox_delegate_.assign(delegate) : inbox_delegate_.setNull();
    if (result.ok()) result = start_date_.setNull();
    if (result.ok()) result = end_date_.setNull();
    if (result.ok()) result = new_tasks_.setNull();
#if !WF_RELEASE9
    if (result.ok()) result = surrogate_list_.clear();
    if (result.ok()) result = surrogate_st_dates_.clear();
    if (result.ok()) result = surrogate_end_dates_.clear();
#endif
    User* owner = nullptr;
    if (result.ok()) result = userinbox_load_user(user, &owner);
    if (result.ok()) {
        std::string name = owner->name();
        if (name.size() > kNameMax) name.resize(kNameMax);
        result = Folder::initialize(name.c_str(), "");
    }
    if (result.ok()) result = setType(kClassName);
    return result;
}

char* UserInbox::objectString() const { return SM_string_copy_persistent("Inboxes"); }

tag_t UserInbox::user() const {
    tag_t owner = 0;
    return askOwner(&owner).ok() ? owner : 0;
}

void UserInbox::changeNoticeParents(TagList& parents) {
    if (const tag_t owner = user(); owner != 0) parents.add(owner);
}

void UserInbox::noticeOwnerChanged() const {
    if (const tag_t owner = user(); owner != 0) (void)ZelkType::addToChangedTagList(owner);
}

status_t UserInbox::destroy() {
    // Read before the object goes.
    const tag_t delegateTag = delegate();
    const status_t result = Pattern::destroy();
    if (result.ok()) EPM__notice_changed(delegateTag);
    return result;
}

// ---- the rights rule ----

status_t UserInbox::mayChange(tag_t owner) {
    const tag_t login = loginUser::currentUserTag();
    if (login != 0 && login == owner) return status_t::OK;
    if (loginUser::isSystemAdministrator() || loginUser::isGroupAdministrator(loginUser::currentGroupTag()))
        return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotOwner);
    (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotOwnerOrAdmin);
    return status_t::NOT_OK;
}

// ---- subscriptions ----

status_t UserInbox::subscribedInboxes(int& count, TaskInbox**& inboxes) {
    count = 0;
    inboxes = nullptr;
    if (!mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kUserInboxJournalClass, "subscribedInboxes");
    journal->in(tag());
    journal->in(user());
    journal->call();
    std::vector<TaskInbox*> found;
    const status_t result = userinbox_with_bypass([&] {
        if (TaskInbox::initializeClass() != 0) return status_t::NOT_OK;
        TagList contents;
        if (!visibleContents(contents).ok()) return status_t::NOT_OK;
        contents.removeDuplicates();
        for (const tag_t content : contents.tags()) {
            POMObject* object = nullptr;
            if (!Tag(content).object(&object).ok()) return status_t::NOT_OK;
            auto* inbox = dynamic_cast<TaskInbox*>(object);
            if (inbox == nullptr) continue;
            String typeName;
            if (!inbox->askTypeName(typeName).ok()) return status_t::NOT_OK;
            if (!(typeName == TaskInbox::kMainType)) continue;
            TaskInbox* perform = nullptr;
            if (!inbox->getTasksToPerformFolder(&perform).ok()) return status_t::NOT_OK;
            found.push_back(inbox);
        }
        if (found.empty()) return status_t::OK;
        auto* block = static_cast<TaskInbox**>(SM_alloc_persistent(found.size() * sizeof(TaskInbox*)));
        if (block == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return status_t::NOT_OK;
        }
        std::memcpy(block, found.data(), found.size() * sizeof(TaskInbox*));
        inboxes = block;
        count = static_cast<int>(found.size());
        return status_t::OK;
    });
    journal->out("subscribedInboxes", count);
    return journal.finish(result);
}

#if WF_RELEASE9
status_t UserInbox::addSubscribedInboxes(const TagList& inboxes) {
    constexpr bool skipRights = false;
#else
status_t UserInbox::addSubscribedInboxes(const TagList& inboxes, bool skipRights) {
#endif
    if (!skipRights && !mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kUserInboxJournalClass, "addSubscribedInboxes");
    journal->in(tag());
    journal->in(inboxes.size());
    journal->call();
    const status_t result = userinbox_with_bypass([&] {
        TagList contents;
        if (!visibleContents(contents).ok()) return status_t::NOT_OK;
        TagList wanted = inboxes;
        wanted.remove(contents);
        wanted.removeDuplicates();
        return setAttribute([&] {
            for (const tag_t wantedTag : wanted.tags()) {
                TaskInbox* inbox = nullptr;
                if (!userinbox_load_as(wantedTag, &inbox).ok()) return status_t::NOT_OK;
                if (insert(inbox, 0, kEnd) < 0) return status_t::NOT_OK;
#if !WF_RELEASE9
                // The owner of the inbox may count differently now; no reason to refuse.
                (void)inbox->reloadNewTaskCount();
#endif
            }
            return status_t::OK;
        });
    });
    return journal.finish(result);
}

#if WF_RELEASE9
status_t UserInbox::removeSubscribedInboxes(const TagList& inboxes) {
    constexpr bool skipRights = false;
#else
status_t UserInbox::removeSubscribedInboxes(const TagList& inboxes, bool skipRights) {
#endif
    if (!skipRights && !mayChange().ok()) return status_t::NOT_OK;
    const status_t result = userinbox_with_bypass([&] {
        return setAttribute([&] {
            for (const tag_t given : inboxes.tags()) {
                TaskInbox* inbox = nullptr;
                if (!userinbox_load_as(given, &inbox).ok()) return status_t::NOT_OK;
                if (!remove(inbox).ok()) return status_t::NOT_OK;
            }
            return status_t::OK;
        });
    });
    if (result.ok()) noticeOwnerChanged();
    return result;
}

status_t UserInbox::addSubscribedResourcePools(int n, const tag_t* pools) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kUserInboxJournalClass, "addSubscribedResourcePools");
    journal->in(tag());
    journal->in(pools != nullptr && n > 0 ? n : 0, pools);
    journal->call();
    const status_t result = userinbox_with_bypass([&] {
        TagList contents;
        if (!visibleContents(contents).ok()) return status_t::NOT_OK;
        TagList wanted(n > 0 && pools != nullptr ? n : 0, pools);
        wanted.removeDuplicates();
        return setAttribute([&] {
            for (const tag_t poolTag : wanted.tags()) {
                ResourcePool* pool = nullptr;
                if (!userinbox_load_as(poolTag, &pool).ok()) return status_t::NOT_OK;
                TaskInbox* inbox = nullptr;
                if (!pool->taskInbox(inbox, true).ok()) return status_t::NOT_OK;
                if (inbox == nullptr || contents.contains(inbox->tag())) continue;
                if (insert(inbox, 0, kEnd) < 0) return status_t::NOT_OK;
                contents.add(inbox->tag());
#if !WF_RELEASE9
                (void)inbox->reloadNewTaskCount();
#endif
            }
            return status_t::OK;
        });
    });
    return journal.finish(result);
}

status_t UserInbox::removeSubscribedResourcePools(int n, const tag_t* pools) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    const status_t result = userinbox_with_bypass([&] {
        return setAttribute([&] {
            for (int i = 0; pools != nullptr && i < n; ++i) {
                ResourcePool* pool = nullptr;
                if (!userinbox_load_as(pools[i], &pool).ok()) return status_t::NOT_OK;
                TaskInbox* inbox = nullptr;
                if (!pool->taskInbox(inbox, true).ok()) return status_t::NOT_OK;
                if (inbox != nullptr && !remove(inbox).ok()) return status_t::NOT_OK;
            }
            return status_t::OK;
        });
    });
    if (result.ok()) noticeOwnerChanged();
    return result;
}

// ---- new-task count ----

status_t UserInbox::getNewTasks(int* count) const {
    *count = 0;
    int value = 0;
    bool unset = true;
    if (!new_tasks_.getValue(&value, &unset).ok()) return status_t::NOT_OK;
    if (!unset) *count = value;
    return status_t::OK;
}

status_t UserInbox::setNewTasks(int count) {
    return userinbox_with_bypass([&] {
        // The count is the client's to show at once: a stored inbox is saved even under
        // the caller's lock.
        if (!setTemplateAttribute([&] { return new_tasks_.assign(count); }).ok()) return status_t::NOT_OK;
#if WF_RELEASE9
        return status_t::OK;
#else
        // The client shows the count on the owner's task inbox as well.
        const tag_t owner = user();
        if (owner == 0) return status_t::OK;
        User* ownerUser = nullptr;
        if (!userinbox_load_user(owner, &ownerUser).ok()) return status_t::NOT_OK;
        TaskInbox* main = nullptr;
        if (!ownerUser->taskInbox(main, true).ok()) return status_t::NOT_OK;
        if (main != nullptr) EPM__notice_changed(main->tag());
        return status_t::OK;
#endif
    });
}

#if WF_RELEASE9
status_t UserInbox::updateNewTasks(int delta) {
    // Added to the count as committed when the action commits: the inbox is not locked,
    // so that an action that waits for a program holds no other user's inbox, and what
    // other logins add meanwhile is counted too. A total below 0 changes nothing, here and
    // on the count the commit finds stored.
    return userinbox_with_bypass([&] { return mergeEdit(new_tasks_, Merge::kAddUnlessNegative, delta); });
}
#else
status_t UserInbox::updateNewTasks(int /*ignored*/) {
    const status_t result = userinbox_with_bypass([&] {
        // Counted from the owner's assignments, never from what this folder holds.
        int unviewed = 0;
        if (const tag_t owner = user(); owner != 0) {
            User* ownerUser = nullptr;
            if (!userinbox_load_user(owner, &ownerUser).ok()) return status_t::NOT_OK;
            TaskInbox* main = nullptr;
            if (!ownerUser->taskInbox(main, true).ok()) return status_t::NOT_OK;
            // A task both to perform and to track counts in each. A task the listing
            // could not read is left out of it with the store's failure kept: no count then.
            const int depth = EPM__error_depth();
            for (const int kind : {1, 2}) {
                if (main == nullptr) break;
                Collection* tasks = main->askTasks(kind);
                status_t read = EPM__store_failure_since(depth) == 0 ? status_t::OK : status_t::NOT_OK;
                for (int i = 0; read.ok() && i < tasks->size(); ++i) {
                    bool viewed = false;
                    read = static_cast<EPMTask*>(tasks->at(i))->isViewedByMe(owner, &viewed);
                    if (read.ok() && !viewed) ++unviewed;
                }
                delete tasks;
                if (!read.ok()) return read;
            }
        }
        return setNewTasks(unviewed);
    });

    if (taskinbox_site_has_remote_inboxes() && result.ok()) {
        int count = 0;
        (void)getNewTasks(&count);
        taskinbox_push_count(tag(), count);
    }
    return result;
}
#endif
