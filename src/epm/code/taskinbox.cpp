// The task inboxes of users and resource pools: the class and its registration with the
// runtime properties, creation and naming, the owner and the folder's owning user, the
// sub-folders made on demand, reading the contents, the display string and destruction.
// Placement lives in taskinbox_placement, the new-task counts and the monitor in
// taskinbox_counts.

#include "epm/include/taskinbox.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_scratch_tags.h"
#include "epm/code/taskinbox_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/resourcepool.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libapikit/mem.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/zelk_text.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kPerformName = "Tasks to Perform";
constexpr const char* kTrackName = "Tasks to Track";
// A main inbox's stored name holds at most this many characters.
constexpr std::size_t kInboxNameMax = 31;
constexpr const char* kInboxSuffix = " Inbox";

// What a pool stands for in names: group and role names, "*" for a missing part.
struct PoolParts {
    std::string group = "*";
    std::string role = "*";
    taskinbox_type_e kind = TASKINBOX_pool_neither;
};

// The parts of a pool's names; NOT_OK with 10005 (group) or 10004 (role) stored when
// either cannot be read. `fullGroupName` asks the group's full name first (display).
status_t pool_parts(ResourcePool& pool, bool fullGroupName, PoolParts& parts) {
    Group* group = nullptr;
    Role* role = nullptr;
    if (!pool.group(group).ok()) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoLoginGroup);
        return status_t::NOT_OK;
    }
    if (!pool.role(role).ok()) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kRoleNotFound);
        return status_t::NOT_OK;
    }
    if (group != nullptr) {
        parts.group = group->name();
        char* full = nullptr;
        // The full name tells groups of one name apart; without it the own name serves.
        if (fullGroupName && SA_ask_group_full_name(group->tag(), &full) == 0 && full != nullptr && *full != '\0')
            parts.group = full;
        SM_free(full);
    }
    if (role != nullptr) parts.role = role->name();
    if (group != nullptr && role != nullptr)
        parts.kind = TASKINBOX_pool_group_and_role;
    else if (role != nullptr)
        parts.kind = TASKINBOX_pool_role;
    else if (group != nullptr)
        parts.kind = TASKINBOX_pool_group;
    return status_t::OK;
}

#if !WF_RELEASE9
// A text of the text service; the key itself when the service has none.
std::string text_of(const char* key) {
    char* text = ZELK_text(key);
    std::string out = text != nullptr ? text : key;
    MEM_free(text);
    return out;
}
#endif

// An inbox as the store has it, unless this session holds it locked or read it already
// in this placement round.
status_t read_again(TaskInbox& inbox) {
    const tag_t tag = inbox.tag();
    taskinbox_round_note_folder_read(tag);
    if (inbox.isLocked() || taskinbox_round_has_read(tag)) return status_t::OK;
    const status_t result = inbox.refresh(0);
    if (result.ok()) taskinbox_round_note_read(tag);
    return result;
}

// The sub-folders found in main inboxes, by inbox and sub-folder type: every placement
// asks for them, and they change only when one is made or an inbox goes. An entry
// answers while the change that filled it stands (a rollback past it drops the entry)
// and while the inbox, as last read, still holds the folder: another process's commit
// that changed the inbox is read by the refresh before the answer.
struct KnownSubFolder {
    tag_t folder = 0;
    std::uint64_t stamp = 0;
};
// Looked up by the type name as given: a placement asks several times per action, and a
// key text made for each question would cost an allocation each time.
using SubFolderKey = std::pair<tag_t, std::string_view>;
struct SubFolderOrder {
    using is_transparent = void;
    static SubFolderKey key(const std::pair<tag_t, std::string>& k) { return {k.first, k.second}; }
    static SubFolderKey key(const SubFolderKey& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return key(a) < key(b);
    }
};
std::map<std::pair<tag_t, std::string>, KnownSubFolder, SubFolderOrder>& known_sub_folders() {
    static std::map<std::pair<tag_t, std::string>, KnownSubFolder, SubFolderOrder> known;
    return known;
}

void remember_sub_folder(const TaskInbox& inbox, const char* typeName, const TaskInbox* folder) {
    const KnownSubFolder entry{folder->tag(), EPM__transient_stamp()};
    auto& known = known_sub_folders();
    const auto found = known.find(SubFolderKey{inbox.tag(), typeName});
    if (found != known.end()) found->second = entry;
    else known.emplace(std::make_pair(inbox.tag(), std::string(typeName)), entry);
}

// The folder of an entry that still stands, while the inbox (as last read) holds it;
// null otherwise. The folder's place is asked of the inbox's list in place, without a
// copy of it.
TaskInbox* held_sub_folder(TaskInbox& inbox, const KnownSubFolder& entry) {
    POMObject* object = nullptr;
    if (!EPM__transient_stands(entry.stamp) || inbox.position(entry.folder) < 0 ||
        !Tag(entry.folder).object(&object).ok())
        return nullptr;
    return dynamic_cast<TaskInbox*>(object);
}

// The known sub-folder of that type, null when the full look-up has to decide (and the
// entry is dropped). Nothing of a failed check stays on the error stack.
TaskInbox* known_sub_folder(TaskInbox& inbox, const char* typeName) {
    auto& known = known_sub_folders();
    const SubFolderKey key{inbox.tag(), typeName};
    auto found = known.find(key);
    if (found == known.end()) return nullptr;
    const KnownSubFolder entry = found->second;
    TaskInbox* folder = nullptr;
    if (EPM__transient_stands(entry.stamp)) {
        const int depth = EPM__error_depth();
        if (read_again(inbox).ok()) folder = held_sub_folder(inbox, entry);
        EPM__drop_errors_since(depth);
    }
    // Looked up again: the refresh may have let the entries go.
    if (folder == nullptr && (found = known.find(key)) != known.end()) known.erase(found);
    return folder;
}

// Both known sub-folders, for the price of one read of the inbox; false (both null) when
// either is unknown or no longer stands, and the look-up of each type decides.
bool known_sub_folders(TaskInbox& inbox, TaskInbox** perform, TaskInbox** track) {
    *perform = nullptr;
    *track = nullptr;
    auto& known = known_sub_folders();
    const auto performEntry = known.find(SubFolderKey{inbox.tag(), TaskInbox::kPerformType});
    const auto trackEntry = known.find(SubFolderKey{inbox.tag(), TaskInbox::kTrackType});
    if (performEntry == known.end() || trackEntry == known.end()) return false;
    const KnownSubFolder entries[] = {performEntry->second, trackEntry->second};
    if (!EPM__transient_stands(entries[0].stamp) || !EPM__transient_stands(entries[1].stamp)) return false;
    const int depth = EPM__error_depth();
    TaskInbox* folders[2] = {nullptr, nullptr};
    if (read_again(inbox).ok()) {
        for (int i = 0; i < 2; ++i) folders[i] = held_sub_folder(inbox, entries[i]);
    }
    EPM__drop_errors_since(depth);
    if (folders[0] == nullptr || folders[1] == nullptr) return false;
    *perform = folders[0];
    *track = folders[1];
    return true;
}

}  // namespace

// ---- helpers of the unit ----

POMObject* taskinbox_party(tag_t tag) {
    POMObject* object = nullptr;
    return Tag(tag).object(&object).ok() ? object : nullptr;
}

status_t taskinbox_main_inbox_of(POMObject* party, TaskInbox** inbox) {
    *inbox = nullptr;
    TaskInbox* found = nullptr;
    status_t result = status_t::OK;
    if (auto* user = dynamic_cast<User*>(party))
        result = user->taskInbox(found, true);
    else if (auto* pool = dynamic_cast<ResourcePool*>(party))
        result = pool->taskInbox(found, true);
    *inbox = found;
    return result;
}

// ---- class registration and runtime properties ----

int TaskInbox::initializeClass() {
    if (const int code = Pattern::initializeClass()) return code;
    UserInbox::registerFactories();
    return 0;
}

int TaskInbox::askContents(METHOD_message_s* message, va_list arguments) {
    // A client looking into a main inbox finds its two sub-folders there. A user's main
    // inbox is made bare, so the first look makes them: one unit of the store when it
    // does. The outputs are taken off the arguments once, before a run that may be made
    // again.
    const auto [n, values] = EPM__prop_list_output<tag_t>(arguments);
    const epm_itk::Outputs outputs(n, values);
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&, n = n, values = values](const epm_itk::Failure&) {
        return onObjectOfMessage(message, [&](TaskInbox& inbox, const EPMFailureScope& scope) {
            String typeName;
            if (!inbox.askTypeName(typeName).ok()) return scope.failureCode();
            TaskInbox* perform = nullptr;
            if (typeName == kMainType && !inbox.getTasksToPerformFolder(&perform).ok()) return scope.failureCode();
            TagList contents;
            if (!inbox.inboxContents(contents).ok()) return scope.failureCode();
            if (contents.size() > 0 && !contents.list(n, values).ok()) return scope.failureCode();
            return 0;
        });
    });
}

namespace {
constexpr PROPUTILS_method_s kContentsMethods[] = {{"PROP_ask_value_tags", &TaskInbox::askContents, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kCountMethods[] = {{"PROP_ask_value_int", &TaskInbox::askNewTasksCount, nullptr}, {}};
constexpr PROPUTILS_method_s kFlagMethods[] = {{"PROP_ask_value_logical", &TaskInbox::askNewTasksFlag, nullptr}, {}};
#endif
}  // namespace

// {name, methods, kind, value type, maximum}
#if WF_RELEASE9
const PROPUTILS_prop_row_s TaskInbox::kPropertyRows[1] = {
    {"contents", kContentsMethods, 0, 0, 0},
};
#else
const PROPUTILS_prop_row_s TaskInbox::kPropertyRows[3] = {
    {"contents", kContentsMethods, 0, 0, 0},
    {"new_tasks_count", kCountMethods, 0, 0, 0},
    {"new_tasks_flag", kFlagMethods, 5, 6, 1},
};
// The runtime flag is registered by the table only.
const EPMPropMethodEntry TaskInbox::kPropMethodEntries[2] = {
    {"PROP_ask_value_tags", "contents", &TaskInbox::askContents},
    {"PROP_ask_value_int", "new_tasks_count", &TaskInbox::askNewTasksCount},
};
#endif

// ---- creation ----

status_t TaskInbox::createInstance(tag_t owner, tag_t type, TaskInbox** inbox) {
    *inbox = nullptr;
    taskinbox_note_inbox_change();
    if (initializeClass() != 0) return status_t::NOT_OK;
    POMObject* party = nullptr;
    if (owner != 0 && (party = taskinbox_party(owner)) == nullptr) return status_t::NOT_OK;
    taskinbox_type_e kind = TASKINBOX_type_unknown;
    if (dynamic_cast<User*>(party) != nullptr) {
        kind = TASKINBOX_user;
    } else if (dynamic_cast<ResourcePool*>(party) == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    return createWith(inbox, [&](TaskInbox& made) {
        TaskInbox* self = &made;
        return made.initialize(owner, type, kind, self);
    });
}

status_t TaskInbox::initialize(tag_t owner, tag_t type, taskinbox_type_e /*kind*/, TaskInbox*& self) {
    if (!Folder::initialize(kMainType, "").ok()) return status_t::NOT_OK;
#if !WF_RELEASE9
    if (!new_tasks_count_.setNull().ok()) return status_t::NOT_OK;
#endif
    if (!setOwner(owner).ok()) return status_t::NOT_OK;
    if (!setType(type).ok()) return status_t::NOT_OK;
    // The kind is decided here, from the owner, whatever the caller supposed.
    if (self->kind_ == TASKINBOX_type_unknown) return self->determineTypeAndName(self);
    return status_t::OK;
}

status_t TaskInbox::determineTypeAndName(TaskInbox*& self) {
    String typeName;
    if (!self->askTypeName(typeName).ok()) return status_t::NOT_OK;
    const bool subFolder = typeName == kPerformType || typeName == kTrackType;
    if (typeName == kPerformType && !self->setName(kPerformName).ok()) return status_t::NOT_OK;
    if (typeName == kTrackType && !self->setName(kTrackName).ok()) return status_t::NOT_OK;
    tag_t owner = 0;
    if (!self->getOwner(owner).ok()) return status_t::NOT_OK;
    // An owner that cannot be had leaves the kind unknown and the prefix empty.
    std::string prefix;
    POMObject* party = taskinbox_party(owner);
    if (dynamic_cast<User*>(party) != nullptr) {
        self->kind_ = TASKINBOX_user;
        if (!subFolder) {
            String nameAndId;
            if (!static_cast<User*>(party)->nameAndId(nameAndId).ok()) return status_t::NOT_OK;
            prefix = nameAndId.c_str();
        }
    } else if (auto* pool = dynamic_cast<ResourcePool*>(party)) {
        PoolParts parts;
        if (!pool_parts(*pool, false, parts).ok()) return status_t::NOT_OK;
        self->kind_ = parts.kind;
        prefix = parts.group + "/" + parts.role;
    }
    if (subFolder) return status_t::OK;
    // The suffix only while the whole name fits; a long prefix is cut instead.
    std::string name = prefix;
    if (prefix.size() + std::strlen(kInboxSuffix) + 1 < kInboxNameMax + 1)
        name += kInboxSuffix;
    else if (prefix.size() > kInboxNameMax)
        name.resize(kInboxNameMax);
    return name.empty() ? status_t::OK : self->setName(name.c_str());
}

status_t TaskInbox::forUser(User* user, tag_t stored, TaskInbox** inbox, tag_t* tag) {
    *inbox = nullptr;
    *tag = 0;
    if (initializeClass() != 0) return status_t::NOT_OK;
    if (stored != 0) {
        if (!loadByTag(stored, *inbox).ok()) return status_t::NOT_OK;
        *tag = stored;
        return status_t::OK;
    }
    // A user's main inbox is made bare: its sub-folders come with the first demand.
    TaskInbox* made = nullptr;
    const status_t result = taskinbox_with_bypass([&] {
        tag_t type = 0;
        status_t step = ZelkType::findType(kMainType, kClassName, &type);
        if (step.ok()) step = createInstance(user->tag(), type, &made);
        return EPM__keep_new_object(made, step);
    });
    if (!result.ok()) return result;
    *inbox = made;
    *tag = made->tag();
    return status_t::OK;
}

// ---- owner, type, viewer ----

status_t TaskInbox::getOwner(tag_t& owner) const {
    tag_t value = 0;
    if (!owner_.getValue(&value).ok()) return status_t::NOT_OK;
    owner = value;
    return status_t::OK;
}

status_t TaskInbox::setOwner(tag_t owner) {
    return setAttribute([&] {
        if (!owner_.assign(owner).ok()) return status_t::NOT_OK;
        return setRealOwner(owner);
    });
}

status_t TaskInbox::setRealOwner(tag_t owner) {
    EPMMethodJournal journal(kClassName, "setRealOwner");
    journal->in(tag());
    journal->in(owner);
    journal->call();
    const status_t result = taskinbox_with_bypass([&] {
        // What cannot be read leaves the owning user and group as they are: creating a
        // pool's inbox must not fail because the pool's group has nobody in it.
        tag_t user = 0;
        tag_t group = 0;
        POMObject* party = taskinbox_party(owner);
        bool readable = party != nullptr;
        if (auto* owningUser = dynamic_cast<User*>(party)) {
            user = owner;
            group = owningUser->defaultGroup();
        } else if (auto* pool = dynamic_cast<ResourcePool*>(party)) {
            Group* poolGroup = nullptr;
            if (!pool->group(poolGroup).ok()) {
                (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoLoginGroup);
                readable = false;
            } else if (poolGroup != nullptr) {
                group = poolGroup->tag();
                int n = 0;
                tag_t* members = nullptr;
                if (SA_find_groupmembers_by_group(group, &n, &members) != 0) readable = false;
                for (int i = 0; readable && user == 0 && i < n; ++i) {
                    tag_t memberUser = 0;
                    if (SA_ask_groupmember_user(members[i], &memberUser) == 0) user = memberUser;
                }
                SM_free(members);
            }
        }
        if (group == 0) (void)SA_ask_user_login_group(loginUser::currentUserTag(), &group);
        if (user == 0) user = loginUser::currentUserTag();
        if (readable) (void)changeOwner(user, group);
        return status_t::OK;
    });
    return journal.finish(result);
}

status_t TaskInbox::setType(tag_t type) {
    return setAttribute([&] {
        tag_t given = type;
        if (given == 0 && !ZelkType::findType(kMainType, kClassName, &given).ok()) return status_t::NOT_OK;
        return WorkspaceObject::setType(given);
    });
}

status_t TaskInbox::setType(const char* typeName) {
    return setAttribute([&] { return WorkspaceObject::setType(typeName); });
}

bool TaskInbox::isSubFolder() const {
    String typeName;
    if (!askTypeName(typeName).ok()) return false;
    return typeName == kPerformType || typeName == kTrackType;
}

#if !WF_RELEASE9
status_t TaskInbox::getViewerTag(tag_t* user) const {
    *user = 0;
    tag_t owner = 0;
    if (!getOwner(owner).ok()) return status_t::NOT_OK;
    POMObject* party = taskinbox_party(owner);
    if (party == nullptr) return status_t::NOT_OK;
    if (dynamic_cast<User*>(party) != nullptr)
        *user = owner;
    else if (dynamic_cast<ResourcePool*>(party) != nullptr)
        *user = loginUser::currentUserTag();
    return status_t::OK;
}
#endif

// ---- contents ----

status_t TaskInbox::inboxContents(TagList& contents) {
    EPMMethodJournal journal(kClassName, "inboxContents");
    journal->in(tag());
    journal->call();
    contents.clear();
    const status_t result = taskinbox_with_bypass([&] {
        // What other sessions changed is seen; a folder this session holds is read as
        // it stands. A folder that cannot be read again is no answer of what it holds.
        if (!read_again(*this).ok()) return status_t::NOT_OK;
        return visibleContents(contents);
    });
    journal->out("inboxContents", contents.size());
    return journal.finish(result);
}

#if !WF_RELEASE9
status_t TaskInbox::syncRefresh() { return read_again(*this); }

status_t TaskInbox::inboxIndex(tag_t object, int* index) {
    *index = -1;
    // One read of the folder, whatever it holds; an object that is not there is no error.
    if (!syncRefresh().ok()) return status_t::NOT_OK;
    *index = position(object);
    return status_t::OK;
}
#endif

status_t TaskInbox::positionOf(tag_t object, int* index) {
#if WF_RELEASE9
    *index = -1;
    TagList contents;
    if (!inboxContents(contents).ok()) return status_t::NOT_OK;
    *index = contents.index(object);
    return status_t::OK;
#else
    return inboxIndex(object, index);
#endif
}

// ---- sub-folders ----

status_t TaskInbox::getTasksToPerformFolder(TaskInbox** folder) {
    *folder = nullptr;
    EPMMethodJournal journal(kClassName, "getTasksToPerformFolder");
    journal->in(tag());
    journal->call();
    TaskInbox* track = nullptr;
    return journal.finish(taskinbox_with_bypass([&] { return getTaskInboxSubFolders(folder, &track); }));
}

status_t TaskInbox::getTasksToTrackFolder(TaskInbox** folder) {
    *folder = nullptr;
    EPMMethodJournal journal(kClassName, "getTasksToTrackFolder");
    journal->in(tag());
    journal->call();
    TaskInbox* perform = nullptr;
    return journal.finish(taskinbox_with_bypass([&] { return getTaskInboxSubFolders(&perform, folder); }));
}

status_t TaskInbox::getSubFolders(TaskInbox** perform, TaskInbox** track) {
    EPMMethodJournal journal(kClassName, "getSubFolders");
    journal->in(tag());
    journal->call();
    return journal.finish(taskinbox_with_bypass([&] { return getTaskInboxSubFolders(perform, track); }));
}

status_t TaskInbox::getTaskInboxSubFolders(TaskInbox** perform, TaskInbox** track) {
    *perform = nullptr;
    *track = nullptr;
    if (known_sub_folders(*this, perform, track)) return status_t::OK;
    if (!createTaskInboxSubFolder(kPerformType, perform).ok()) return status_t::NOT_OK;
    return createTaskInboxSubFolder(kTrackType, track);
}

status_t TaskInbox::createTaskInboxSubFolder(const char* typeName, TaskInbox** folder) {
    *folder = nullptr;
    EPMMethodJournal journal(kClassName, "createTaskInboxSubFolder");
    journal->in(tag());
    journal->in(name());
    journal->in(typeName);
    journal->call();
    const status_t result = taskinbox_with_bypass([&] {
        if ((*folder = known_sub_folder(*this, typeName)) != nullptr) return status_t::OK;
        EPMScratchTags scratch;
        TagList& contents = *scratch;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        // An object that cannot be read ends the search as if nothing had been found.
        const int depth = EPM__error_depth();
        for (const tag_t content : contents.tags()) {
            POMObject* object = taskinbox_party(content);
            if (object == nullptr) break;
            auto* inbox = dynamic_cast<TaskInbox*>(object);
            if (inbox == nullptr) continue;
            String contentType;
            if (!inbox->askTypeName(contentType).ok()) break;
            if (contentType == typeName) {
                *folder = inbox;
                break;
            }
        }
        EPM__drop_errors_since(depth);
        if (isSubFolder()) {
            ERROR_note(__FILE__, __LINE__, "Aborted attempt to place a subFolder into Task subFolder (%u)\n", tag());
            return status_t::OK;
        }
        if (*folder != nullptr) {
            remember_sub_folder(*this, typeName, *folder);
            return status_t::OK;
        }

        tag_t type = 0;
        tag_t owner = 0;
        if (!ZelkType::findType(typeName, kClassName, &type).ok() || !getOwner(owner).ok()) return status_t::NOT_OK;
        TaskInbox* made = nullptr;
        status_t step = createInstance(owner, type, &made);
        if (!EPM__keep_new_object(made, step).ok()) return status_t::NOT_OK;
        *folder = made;
        if (insertWrapped(static_cast<WorkspaceObject*>(made)) < 0) return status_t::NOT_OK;
        remember_sub_folder(*this, typeName, made);

        // The client that asked sees its inboxes change.
        auto* current = dynamic_cast<User*>(taskinbox_party(loginUser::currentUserTag()));
        UserInbox* userInbox = nullptr;
        if (current == nullptr || !current->userInbox(userInbox, true).ok()) return status_t::NOT_OK;
        (void)ZelkType::addToChangedTagList(current->tag());
        if (userInbox != nullptr) (void)ZelkType::addToChangedTagList(userInbox->tag());

        // A folder made late must not miss the tasks assigned before it existed.
        Collection* tasks = made->askTasks(std::strcmp(typeName, kPerformType) == 0 ? 1 : 2);
        const status_t filled = tasks->size() > 0 ? made->insertNewTasks(tasks) : status_t::OK;
        delete tasks;
        return filled;
    });
    if (!result.ok()) *folder = nullptr;
    journal->out("theFolder", *folder != nullptr ? (*folder)->tag() : tag_t{0});
    return journal.finish(result);
}

// ---- display string ----

char* TaskInbox::objectString() const {
    std::string text;
    String typeName;
    if (!askTypeName(typeName).ok()) return SM_string_copy_persistent(kClassName);
#if WF_RELEASE9
    const std::string inbox = "Inbox";
    if (typeName == kPerformType) return SM_string_copy_persistent(kPerformName);
    if (typeName == kTrackType) return SM_string_copy_persistent(kTrackName);
#else
    const std::string inbox = text_of("tasks_inbox");
    if (typeName == kPerformType) return SM_string_copy_persistent(text_of("tasks_to_perform").c_str());
    if (typeName == kTrackType) return SM_string_copy_persistent(text_of("tasks_to_review").c_str());
#endif
    // Whatever cannot be had about the owner shows the stored name instead.
    tag_t owner = 0;
    POMObject* party = getOwner(owner).ok() ? taskinbox_party(owner) : nullptr;
    if (auto* user = dynamic_cast<User*>(party)) {
        String nameAndId;
        if (user->nameAndId(nameAndId).ok()) text = std::string(nameAndId.c_str()) + " " + inbox;
    } else if (auto* pool = dynamic_cast<ResourcePool*>(party)) {
        PoolParts parts;
#if WF_RELEASE9
        if (pool_parts(*pool, false, parts).ok()) text = parts.group + "/" + parts.role + " " + inbox;
#else
        if (pool_parts(*pool, true, parts).ok()) text = parts.group + "/" + parts.role + " " + inbox;
#endif
    }
    return SM_string_copy_persistent(text.empty() ? name() : text.c_str());
}

// ---- destruction ----

status_t TaskInbox::mayDestroy() const {
    if (loginUser::isSystemAdministrator()) return status_t::OK;
    tag_t owner = 0;
    if (!getOwner(owner).ok()) return status_t::NOT_OK;
    POMObject* party = taskinbox_party(owner);
    if (party == nullptr) return status_t::NOT_OK;
    bool allowed = false;
    if (dynamic_cast<User*>(party) != nullptr) {
        allowed = loginUser::currentUserTag() == owner;
    } else if (auto* pool = dynamic_cast<ResourcePool*>(party)) {
        Group* group = nullptr;
        Role* role = nullptr;
        if (!pool->group(group).ok()) return status_t::NOT_OK;
        allowed = group != nullptr && loginUser::isGroupAdministrator(group->tag());
        // Anybody else must match the pool itself, whichever parts it names.
        if (!allowed) {
            if (!pool->role(role).ok()) return status_t::NOT_OK;
            allowed = loginUser::isAMemberOfGroupRole(group != nullptr ? group->name() : nullptr,
                                                      role != nullptr ? role->name() : nullptr);
        }
    }
    if (allowed) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_privilege_denied);
    return status_t::NOT_OK;
}

status_t TaskInbox::destroy() {
    const tag_t own = tag();
    EPMMethodJournal journal(kClassName, "destroy");
    journal->in(own);
    journal->call();
    if (!mayDestroy().ok()) return journal.finish(status_t::NOT_OK);
    taskinbox_note_inbox_change();
    EPMMarkpoint mark;
    if (mark.place() != 0) return journal.finish(status_t::NOT_OK);
    const bool tookLock = !isNew() && !isLocked();
    status_t result = taskinbox_with_bypass([&] {
        String typeName;
        if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
        TagList subFolders;
        if (typeName == kMainType) {
            TagList contents;
            if (!inboxContents(contents).ok()) return status_t::NOT_OK;
            for (const tag_t content : contents.tags()) {
                POMObject* object = taskinbox_party(content);
                if (object == nullptr) return status_t::NOT_OK;
                auto* inbox = dynamic_cast<TaskInbox*>(object);
                if (inbox != nullptr && inbox->isSubFolder()) subFolders.add(content);
            }
        }
        // The store deletes only what this session holds locked.
        if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
        if (!Folder::destroy().ok()) return status_t::NOT_OK;
        for (const tag_t sub : subFolders.tags()) {
            TaskInbox* folder = nullptr;
            if (!loadByTag(sub, folder).ok() || !folder->destroy().ok()) return status_t::NOT_OK;
        }
        return status_t::OK;
    });
    if (result.ok() && mark.keep() != 0) result = status_t::NOT_OK;
    if (!result.ok()) {
        mark.rollBack();
        if (tookLock && isLocked()) EPM__release_after_failed_change(*this);
        return journal.finish(result);
    }
    EPM__notice_deleted(own);
    return journal.finish(result);
}

// ---- the bypass pair for outside callers, and kept entry points ----

status_t TaskInbox::grantBypassIfRequired(bool* granted) const {
    *granted = false;
    tag_t owner = 0;
    if (getOwner(owner).ok() && owner != 0 && owner == loginUser::currentUserTag()) return status_t::OK;
    *granted = true;
    bool held = false;
    if (loginUser::isByPassPrivilege(&held) != 0) return status_t::NOT_OK;
    if (!held && loginUser::grantByPassPrivilege() != 0) return status_t::NOT_OK;
    return status_t::OK;
}

status_t TaskInbox::revokeBypass() const {
    return loginUser::revokeByPassPrivilege() == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t TaskInbox::getTasksToPerform(Collection& tasks) const {
    tasks.clear();
    return status_t::OK;
}

status_t TaskInbox::getTasksToReview(Collection& /*tasks*/) const { return status_t::OK; }

status_t TaskInbox::processTaskInboxFolderUpdateEvent() { return status_t::OK; }
