// User inboxes: the class as the suite's users hand it out and create it, the
// out-of-office test, the subscriptions to resource pools and the stored new-task count.

#include "epm/include/userinbox.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/resourcepool.h"
#include "epm/include/taskinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"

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
            if (step.ok()) step = made->save();
            if (step.ok()) step = made->unlock();
            if (!step.ok() && made != nullptr && made->isNew()) {
                EPM__discard_new_object(made);
                made = nullptr;
            }
            return step;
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

int UserInbox::initializeClass() {
    if (const int code = Pattern::initializeClass()) return code;
    registerFactories();
    return 0;
}

void UserInbox::registerFactories() {
    User::registerInboxFactories({.taskInbox = &TaskInbox::forUser, .userInbox = &user_inbox_of});
}

status_t UserInbox::createInstance(tag_t user, tag_t delegate, UserInbox*& out) {
    EPMMethodJournal journal(kClassName, "createInstance");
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
    POMObject* object = nullptr;
    if (result.ok()) result = Tag(user).object(&object);
    auto* owner = dynamic_cast<User*>(object);
    if (result.ok() && owner == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        result = status_t::NOT_OK;
    }
    if (result.ok()) {
        std::string name = owner->name();
        if (name.size() > kNameMax) name.resize(kNameMax);
        result = Folder::initialize(name.c_str(), "");
    }
    if (result.ok()) result = setType(kClassName);
    return result;
}

tag_t UserInbox::user() const {
    tag_t owner = 0;
    return askOwner(&owner).ok() ? owner : 0;
}

tag_t UserInbox::delegate() const {
    tag_t delegate = 0;
    return inbox_delegate_.getValue(&delegate).ok() ? delegate : 0;
}

status_t UserInbox::outOfOffice(bool& out) const {
    out = false;
    if (delegate() == 0) return status_t::OK;
    date_s start{};
    date_s end{};
    bool noStart = true;
    bool noEnd = true;
    // A date that cannot be read counts as not set.
    if (!start_date_.getValue(&start, &noStart).ok()) noStart = true;
    if (!end_date_.getValue(&end, &noEnd).ok()) noEnd = true;
    if (noStart && noEnd) return status_t::OK;
    const Date now;
    out = (noStart || Date(start) <= now) && (noEnd || now <= Date(end));
    return status_t::OK;
}

// ---- subscriptions ----

status_t UserInbox::mayChange() const {
    const tag_t login = loginUser::currentUserTag();
    if (login != 0 && login == user()) return status_t::OK;
    if (loginUser::isSystemAdministrator() || loginUser::isGroupAdministrator(loginUser::currentGroupTag()))
        return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotOwner);
    (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotOwnerOrAdmin);
    return status_t::NOT_OK;
}

status_t UserInbox::subscribedInboxes(int& count, TaskInbox**& inboxes) {
    count = 0;
    inboxes = nullptr;
    if (!mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kClassName, "subscribedInboxes");
    journal->in(tag());
    journal->in(user());
    journal->call();
    TagList contents;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    std::vector<TaskInbox*> found;
    const status_t result = capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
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

status_t UserInbox::addSubscribedResourcePools(int n, const tag_t* pools) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kClassName, "addSubscribedResourcePools");
    journal->in(tag());
    journal->in(n);
    journal->call();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        if (ResourcePool::initializeClass() != 0) return status_t::NOT_OK;
        TagList contents;
        if (!visibleContents(contents).ok()) return status_t::NOT_OK;
        TagList wanted(n > 0 && pools != nullptr ? n : 0, pools);
        wanted.removeDuplicates();
        return setAttribute([&] {
            for (const tag_t pool : wanted.tags()) {
                POMObject* object = nullptr;
                if (!Tag(pool).object(ResourcePool::kClassName, &object).ok()) return status_t::NOT_OK;
                auto* loaded = dynamic_cast<ResourcePool*>(object);
                TaskInbox* inbox = nullptr;
                if (loaded == nullptr || !loaded->taskInbox(inbox, true).ok()) return status_t::NOT_OK;
                if (inbox == nullptr || contents.contains(inbox->tag())) continue;
                if (insert(inbox, 0, kEnd) < 0) return status_t::NOT_OK;
                contents.add(inbox->tag());
            }
            return status_t::OK;
        });
    });
    return journal.finish(result);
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
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        return setAttribute([&] { return new_tasks_.assign(count); });
    });
}

#if WF_RELEASE9
status_t UserInbox::updateNewTasks(int delta) {
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        int count = 0;
        if (!getNewTasks(&count).ok()) return status_t::NOT_OK;
        return setNewTasks(count + delta);
    });
}
#endif
