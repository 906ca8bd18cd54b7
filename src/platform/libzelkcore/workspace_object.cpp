/*
 * Keeps the attributes shared by workspace objects in holders that are bound to stored attribute
 * names when an object is constructed; getters and setters work through those holders. Release
 * statuses are separate objects listed by tag, so their names and dates are read by looking up the
 * attribute on the status's own class. The status methods that change the list ask okToModify
 * first and keep the object's release date in step with the list, unless the caller asks to retain
 * it. Failures come back as NOT_OK, with the reason in the error store.
 */
#include "platform/libzelkcore/workspace_object.h"

#include <cstdio>
#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcheckout/res.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_types.h"
#include "platform/libzelkcore/workspace_where_ref.h"

// The address of this variable identifies the class, not its value: classId returns the address
// and areYouA compares pointers.
int WorkspaceObject::object_class_id = 0;

namespace {

// Stores the code and yields NOT_OK in one expression, for failures found here. Where a called
// service fails, the methods return NOT_OK directly, so that the service's own code is not covered
// by another.
status_t fail(int code) {
    ERROR_store(3, code);
    return status_t::NOT_OK;
}

// The stored attribute of an object's class by name: 0 in `attr` when the class has none.
// NOT_OK (the code stored) when the object's class cannot be read: an attribute taken for
// missing then would pass for a status without a name.
status_t attr_of_instance(tag_t tag, const char* attr, int* id) {
    *id = 0;
    int classId = 0;
    if (POM_class_of_instance(tag, &classId) != 0) return status_t::NOT_OK;
    POMClass* cls = POM_find_class(classId);
    if (cls == nullptr) return status_t::OK;
    POMAttributeDefinition* def = cls->findAttribute(attr);
    if (def != nullptr) *id = def->pomId();
    return status_t::OK;
}

}  // namespace

// The name is cleared first, so a failure never leaves the text of a previously read status in the
// caller's string. OK with "" can mean an empty name or a class without the attribute.
status_t WSOM_status_name(tag_t status, std::string& name) {
    name.clear();
    int attr = 0;
    if (!attr_of_instance(status, "name", &attr).ok()) return status_t::NOT_OK;
    if (attr == 0) return status_t::OK;
    char* text = nullptr;
    if (POM_ask_attr_string(status, attr, &text) != 0) return status_t::NOT_OK;
    name = text != nullptr ? text : "";
    // The text is the caller's to free; it has been copied into the string by now.
    SM_free(text);
    return status_t::OK;
}

status_t WSOM_status_date(tag_t status, date_s* date) {
    *date = POM_null_date();
    int attr = 0;
    if (!attr_of_instance(status, "date_released", &attr).ok()) return status_t::NOT_OK;
    if (attr == 0) return status_t::OK;
    // Read into a local, so that *date remains the null date when the read fails.
    date_s read = POM_null_date();
    if (POM_ask_attr_date(status, attr, &read) != 0) return status_t::NOT_OK;
    *date = read;
    return status_t::OK;
}

POMObject* WorkspaceObject::constructor() { return new WorkspaceObject; }

WorkspaceObject::WorkspaceObject() { bindWorkspaceAttributes(); }

// The name and type caches are left out on purpose of no loss: name() and objectType() refill them
// from the holders at each call.
WorkspaceObject::WorkspaceObject(const WorkspaceObject& other)
    : POMAppObject(other),
      object_name_(other.object_name_),
      object_desc_(other.object_desc_),
      object_type_(other.object_type_),
      object_application_(other.object_application_),
      release_status_list_(other.release_status_list_),
      process_stage_list_(other.process_stage_list_),
      date_released_(other.date_released_) {}

// The caches are not assigned here either, so a pointer obtained earlier from name() shows the old
// text until name() is called again.
WorkspaceObject& WorkspaceObject::operator=(const WorkspaceObject& other) {
    if (this == &other) return *this;
    POMAppObject::operator=(other);
    object_name_ = other.object_name_;
    object_desc_ = other.object_desc_;
    object_type_ = other.object_type_;
    object_application_ = other.object_application_;
    release_status_list_ = other.release_status_list_;
    process_stage_list_ = other.process_stage_list_;
    date_released_ = other.date_released_;
    return *this;
}

// The holders are passed by address, which ties the binding to this one instance. A new stored
// attribute of this class needs its holder listed here as well as in the copy constructor and the
// assignment.
void WorkspaceObject::bindWorkspaceAttributes() {
    bindHolders(pomClassName(), {{&object_name_, "object_name"},
                                 {&object_desc_, "object_desc"},
                                 {&object_type_, "object_type"},
                                 {&object_application_, "object_application"},
                                 {&release_status_list_, "release_status_list"},
                                 {&process_stage_list_, "process_stage_list"},
                                 {&date_released_, "date_released"}});
}

bool WorkspaceObject::areYouA(const int* id) const {
    return id == &object_class_id || POMAppObject::areYouA(id);
}

bool WorkspaceObject::areYouA(const char* cls) const {
    if (cls != nullptr && std::strcmp(cls, "WorkspaceObject") == 0) return true;
    return POMObject::areYouA(cls);
}

// A name that cannot be set ends the call before the description is touched.
status_t WorkspaceObject::initialize(const char* name, const char* description) {
    status_t s = setName(name);
    if (!s.ok()) return s;
    return setDescription(description);
}

// Returns a buffer owned by this object, rewritten at every call; copy the text if it must outlast
// the next one. A failed read looks like an empty name here, so use askName where the difference
// matters.
const char* WorkspaceObject::name() const {
    if (!object_name_.getValue(name_cache_).ok()) name_cache_.clear();
    return name_cache_.c_str();
}

status_t WorkspaceObject::askName(String& out) const {
    std::string text;
    status_t s = object_name_.getValue(text);
    if (!s.ok()) return s;
    return out.assign(text.c_str());
}

status_t WorkspaceObject::setOwner(tag_t user) {
    const status_t s = okToModify();
    if (!s.ok()) return s;
    return owning_user_.assign(user);
}

status_t WorkspaceObject::setName(const char* name) {
    std::string text = name ? name : "";
    const POMAttributeDefinition* def = object_name_.definition();
    // A missing definition or a maximum of 0 means no cut. The length is counted in chars: with a
    // maximum of 32, a text of 40 keeps its first 32.
    if (def != nullptr && def->maxLength() > 0 && static_cast<int>(text.size()) > def->maxLength()) {
        text.resize(static_cast<size_t>(def->maxLength()));
    }
    status_t s = object_name_.assign(text.c_str());
    // The base class is given the text after the cut, so both hold the same name. Its result is
    // ignored; the stored attribute alone decides the outcome.
    if (s.ok()) (void)EIMObject::name(text.c_str());
    return s;
}

status_t WorkspaceObject::description(String& out) const {
    std::string text;
    status_t s = object_desc_.getValue(text);
    if (!s.ok()) return s;
    return out.assign(text.c_str());
}

status_t WorkspaceObject::setDescription(const char* text) {
    std::string value = text ? text : "";
    const POMAttributeDefinition* def = object_desc_.definition();
    // Same rule as in setName: the text is shortened to the stored maximum rather than refused.
    if (def != nullptr && def->maxLength() > 0 && static_cast<int>(value.size()) > def->maxLength()) {
        value.resize(static_cast<size_t>(def->maxLength()));
    }
    return object_desc_.assign(value.c_str());
}

// Changes the text alone. The type tag stays as it was, so a change of business type has to go
// through setType, which sets both.
status_t WorkspaceObject::objectType(const char* text) { return object_type_.assign(text ? text : ""); }

const char* WorkspaceObject::objectType() const {
    if (!object_type_.getValue(type_cache_).ok()) type_cache_.clear();
    return type_cache_.c_str();
}

status_t WorkspaceObject::objectApplication(const char* text) {
    return object_application_.assign(text ? text : "");
}

std::string WorkspaceObject::objectApplication() const {
    std::string text;
    if (!object_application_.getValue(text).ok()) text.clear();
    return text;
}

status_t WorkspaceObject::setType(const char* typeName) {
    if (typeName == nullptr || *typeName == '\0') return fail(platform::codes::kBadArgument);
    status_t s = object_type_.assign(typeName);
    if (!s.ok()) return s;
    // className() is virtual, so the lookup uses the class of the derived object. The tag is set
    // only after the text was accepted; a refused text leaves both as they were.
    setTypeTag(platform::workspace::find_type_tag(typeName, className()));
    return status_t::OK;
}

status_t WorkspaceObject::setType(tag_t type) {
    std::string typeName;
    // The name is resolved before anything is assigned, so a tag without a readable type name
    // changes nothing.
    if (!platform::workspace::type_name_of(type, typeName)) return status_t::NOT_OK;
    status_t s = object_type_.assign(typeName.c_str());
    if (!s.ok()) return s;
    setTypeTag(type);
    return status_t::OK;
}

status_t WorkspaceObject::save() { return POMAppObject::save(); }

status_t WorkspaceObject::refresh(int lock, int mode) { return POMAppObject::refresh(lock, mode); }

status_t WorkspaceObject::destroy() { return POMAppObject::destroy(); }

// Both a refusal and a failed privilege check give NOT_OK; kNoDeleteAccess is stored here only for
// the refusal.
status_t WorkspaceObject::okToDelete() {
    bool granted = false;
    if (AM_check_privilege(tag(), "DELETE", &granted) != 0) return status_t::NOT_OK;
    return granted ? status_t::OK : fail(platform::codes::kNoDeleteAccess);
}

// Depth-first walk over the referencers. Called with level 1 and maxLevel 2, it adds the direct
// referencers, then theirs at level 2, and the calls at level 3 return at once. A failure ends the
// whole walk, and entries added up to then stay in the report.
status_t WorkspaceObject::whereReferenced(int level, int maxLevel, Node* parent, bool flag) {
    if (maxLevel != -1 && level > maxLevel) return status_t::OK;
    TagList referencers;
    status_t s = pomWhereReferenced(referencers);
    if (!s.ok()) return s;
    for (tag_t ref : referencers.tags()) {
        POMObject* object = nullptr;
        if (!Tag(ref).object(&object).ok()) return status_t::NOT_OK;
        auto* wso = dynamic_cast<WorkspaceObject*>(object);
        // Referencers of other classes are neither listed nor followed, so a workspace object
        // reachable only through one of them does not appear.
        if (wso == nullptr) continue;
        Node* child = nullptr;
        bool isNew = false;
        s = WSOWhereRefEntry::createNewChild(ref, parent, wso->name(), &child, &isNew);
        if (!s.ok()) return s;
        // Only an entry reported as new is followed. With maxLevel -1, nothing else here would
        // stop the recursion on objects that refer to each other in a ring.
        if (!isNew) continue;
        s = wso->whereReferenced(level + 1, maxLevel, child, flag);
        if (!s.ok()) return s;
    }
    return status_t::OK;
}

status_t WorkspaceObject::addStatus(tag_t status, bool retain) {
    if (status == 0) return fail(platform::codes::kBadArgument);
    status_t s = okToModify();
    if (!s.ok()) return s;
    // A status already in the list is not added twice, but the call goes on: without retain, the
    // release date is still assigned anew.
    if (release_status_list_.index(status) < 0) {
        s = release_status_list_.append(status);
        if (!s.ok()) return s;
    }
    if (retain) return status_t::OK;
    return date_released_.assign(Date().value());
}

status_t WorkspaceObject::removeStatus(const char* statusName, bool retain) {
    status_t s = okToModify();
    if (!s.ok()) return s;
    TagList statuses;
    s = release_status_list_.getValues(statuses);
    if (!s.ok()) return s;
    // A null name is treated as "", which matches statuses whose name is empty or whose class has
    // none.
    std::string wanted = statusName ? statusName : "";
    // The loop runs over a separate list read beforehand, so removing from the holder does not
    // disturb it. With statuses A and B, removing A keeps the release date because B remains;
    // removing B then empties the list and, without retain, clears the date.
    for (tag_t status : statuses.tags()) {
        // A name that cannot be read fails the removal: a status passed over for it would
        // stay on the object.
        std::string name;
        if (!WSOM_status_name(status, name).ok()) return status_t::NOT_OK;
        if (name != wanted) continue;
        s = release_status_list_.remove(status);
        if (!s.ok()) return s;
    }
    // Without statuses the object is no longer released, unless the caller keeps the date.
    if (!retain && release_status_list_.size() == 0) return date_released_.setNull();
    return status_t::OK;
}

status_t WorkspaceObject::removeAllStatus() {
    status_t s = okToModify();
    if (!s.ok()) return s;
    // The list goes first: if it cannot be cleared, the release date stays with the statuses.
    s = release_status_list_.clear();
    if (!s.ok()) return s;
    return date_released_.setNull();
}

namespace {

// A copy of `status` named `to` that no other object refers to; 0 on failure.
tag_t renamed_copy(tag_t status, const char* to, bool retain, const date_s& releaseDate) {
    POMObject* original = nullptr;
    if (!Tag(status).object(&original).ok()) return 0;
    tag_t copy = original->copy();
    if (copy == 0) return 0;
    POMObject* object = nullptr;
    if (!Tag(copy).object(&object).ok()) return 0;
    int nameAttr = 0;
    if (!attr_of_instance(copy, "name", &nameAttr).ok()) return 0;
    // A status class without a name attribute is copied all the same, and only the renaming is
    // skipped.
    if (nameAttr != 0 && POM_set_attr_string(1, &copy, nameAttr, to) != 0) return 0;
    int dateAttr = 0;
    if (!attr_of_instance(copy, "date_released", &dateAttr).ok()) return 0;
    // With retain, the copy keeps whatever date came over from the original.
    if (!retain && dateAttr != 0) {
        auto* date = dynamic_cast<POMDate*>(object->holderFor(dateAttr));
        if (date != nullptr && !date->assign(releaseDate).ok()) return 0;
    }
    // The copy is saved before its tag is returned, so renameStatus never puts an unsaved status
    // in the list.
    if (!object->save().ok()) return 0;
    (void)object->unlock();
    return copy;
}

}  // namespace

// The outputs are reset before the arguments are checked, so a refused call leaves no stale count
// or pointer. `changed` may be null; `n` and `tags` may not. With the list A, B, A, renaming A to
// C puts two separate copies in positions 0 and 2, leaves B alone and returns two tags.
status_t WorkspaceObject::renameStatus(const char* from, const char* to, bool retain, bool* changed,
                                       int* n, tag_t** tags, date_s releaseDate) {
    if (changed) *changed = false;
    if (n) *n = 0;
    if (tags) *tags = nullptr;
    if (to == nullptr || *to == '\0' || n == nullptr || tags == nullptr) {
        return fail(platform::codes::kBadArgument);
    }
    status_t s = okToModify();
    if (!s.ok()) return s;
    TagList statuses;
    s = release_status_list_.getValues(statuses);
    if (!s.ok()) return s;
    bool any = from == nullptr || *from == '\0';
    TagList created;
    for (int i = 0; i < statuses.size(); ++i) {
        tag_t status = statuses.at(i);
        // Names are read only when there is one to compare; a rename of every status skips this
        // step.
        if (!any) {
            std::string name;
            if (!WSOM_status_name(status, name).ok()) return status_t::NOT_OK;
            if (name != from) continue;
        }
        tag_t copy = renamed_copy(status, to, retain, releaseDate);
        if (copy == 0) return status_t::NOT_OK;
        // Replaces in place instead of removing and appending. The positions in `statuses` stay
        // valid for the holder, and the order is kept, which matters because the last status
        // counts as the current one.
        s = release_status_list_.assign(i, copy);
        if (!s.ok()) return s;
        created.add(copy);
    }
    // The object's own date follows the copies: it changes only when at least one status was
    // replaced.
    if (created.size() > 0 && !retain) {
        s = date_released_.assign(releaseDate);
        if (!s.ok()) return s;
    }
    s = created.list(n, tags);
    if (!s.ok()) return s;
    if (changed) *changed = created.size() > 0;
    return status_t::OK;
}

status_t WorkspaceObject::listMyStatuses(TagList& statuses) const {
    return release_status_list_.getValues(statuses);
}

status_t WorkspaceObject::askStatus(int* count, WSO_status_s** statuses) const {
    *count = 0;
    *statuses = nullptr;
    TagList list;
    if (!listMyStatuses(list).ok()) return status_t::NOT_OK;
    // No statuses is a success, with a count of 0 and a null array.
    if (list.size() == 0) return status_t::OK;
    auto* records = static_cast<WSO_status_s*>(SM_alloc_persistent(sizeof(WSO_status_s) * list.size()));
    if (records == nullptr) return fail(platform::codes::kNoMemory);
    for (int i = 0; i < list.size(); ++i) {
        records[i].status = list.at(i);
        std::string name;
        if (!WSOM_status_name(list.at(i), name).ok()) {
            // The outputs are set only after every record is filled, so a failure frees the array
            // here and the caller has nothing to release.
            SM_free(records);
            return status_t::NOT_OK;
        }
        // snprintf cuts the name to the field and always ends it: a name of 200 chars keeps its
        // first 128, plus the terminator.
        std::snprintf(records[i].name, sizeof records[i].name, "%s", name.c_str());
    }
    *count = list.size();
    *statuses = records;
    return status_t::OK;
}

status_t WorkspaceObject::releaseDate(date_s* date) const { return date_released_.getValue(date); }

status_t WorkspaceObject::addTask(tag_t task) {
    if (task == 0) return fail(platform::codes::kBadArgument);
    // Adding a task twice succeeds and leaves one entry, whereas removeTask treats an unlisted
    // task as an error.
    if (process_stage_list_.index(task) >= 0) return status_t::OK;
    return process_stage_list_.append(task);
}

status_t WorkspaceObject::removeTask(tag_t task) {
    if (process_stage_list_.index(task) < 0) return fail(platform::codes::kNotInList);
    return process_stage_list_.remove(task);
}

status_t WorkspaceObject::listMyTasks(TagList& tasks) const { return process_stage_list_.getValues(tasks); }

status_t WorkspaceObject::isReserved(bool* reserved) const {
    *reserved = false;
    bool out = false;
    // After a failure *reserved still holds its initial false, so it means "not checked out" only
    // together with OK.
    if (RES_is_checked_out(tag(), &out) != 0) return status_t::NOT_OK;
    *reserved = out;
    return status_t::OK;
}
