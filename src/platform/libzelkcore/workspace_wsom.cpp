#include "platform/libzelkcore/workspace_wsom.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_where_ref.h"

namespace {

int fail(int code) {
    ERROR_store(3, code);
    return code;
}

// Copies with a bound and always terminates.
void copy_bounded(char* out, size_t size, const char* text) {
    std::strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

template <size_t N>
void copy_into(char (&out)[N], const std::string& text) {
    copy_bounded(out, N, text.c_str());
}

std::string date_text(const date_s& date) { return Date(date).asString(); }

// The number of entries on the error stack.
int stored_entries() {
    int n = 0;
    (void)ERROR_store_ask(&n, nullptr, nullptr, nullptr);
    return n;
}

// The id of a user or the name of a group into `text`, "" for none: 0 or the code of the
// read that failed.
int owner_text(tag_t tag, bool group, std::string& text) {
    text.clear();
    if (tag == 0) return 0;
    char* read = nullptr;
    if (const int code = group ? SA_ask_group_name(tag, &read) : SA_ask_user_identifier(tag, &read)) return code;
    text = read != nullptr ? read : "";
    SM_free(read);
    return 0;
}

// The user who saved the object last (0 for none): 0 or the code of the read that failed.
int last_modifying_user(tag_t object, tag_t* user) {
    *user = 0;
    int attr = 0;
    if (const int code = POM_attr_id_of_attr("last_mod_user", "POM_application_object", &attr)) return code;
    return POM_ask_attr_tag(object, attr, user);
}

}  // namespace

// The name of a revision rule, which is no workspace object but is named like one: true
// when the object is a rule (`code` then 0 or the failing read's).
static bool revision_rule_name(tag_t object, char name[33], int* code) {
    int ruleClass = 0;
    int actual = 0;
    // A tag that is no object at all is the workspace lookup's to report.
    if (POM_class_id_of_class("RevisionRule", &ruleClass) != 0 || POM_class_of_instance(object, &actual) != 0) {
        ERROR_store_forget_last_error();
        return false;
    }
    if (actual != ruleClass) return false;
    int attr = 0;
    char* text = nullptr;
    *code = POM_attr_id_of_attr("rule_name", "RevisionRule", &attr);
    if (*code == 0) *code = POM_ask_attr_string(object, attr, &text);
    if (*code == 0) copy_bounded(name, 33, text != nullptr ? text : "");
    SM_free(text);
    return true;
}

int WSOM_ask_name(tag_t object, char name[33]) {
    if (name == nullptr) return fail(platform::codes::kBadArgument);
    if (int code = 0; revision_rule_name(object, name, &code)) return code;
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    copy_bounded(name, 33, wso->name());
    return 0;
}

int WSOM_ask_object_type(tag_t object, char type[33]) {
    if (type == nullptr) return fail(platform::codes::kBadArgument);
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    String typeName;
    if (!wso->askTypeName(typeName).ok()) return platform::last_code();
    copy_bounded(type, 33, typeName.c_str());
    return 0;
}

int WSOM_ask_status(tag_t object, int* count, WSOM_status_t** statuses) {
    if (count == nullptr || statuses == nullptr) return fail(platform::codes::kBadArgument);
    *count = 0;
    *statuses = nullptr;
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    TagList held;
    if (!wso->listMyStatuses(held).ok()) return platform::last_code();
    if (held.size() == 0) return 0;
    auto* records = static_cast<WSOM_status_t*>(SM_alloc(held.size() * sizeof(WSOM_status_t)));
    if (records == nullptr) return fail(platform::codes::kNoMemory);
    int n = 0;
    for (const tag_t status : held.tags()) {
        std::string name;
        date_s released{};
        if (!WSOM_status_name(status, name).ok() || !WSOM_status_date(status, &released).ok()) {
            SM_free(records);
            return platform::last_code();
        }
        copy_bounded(records[n].status_name, sizeof records[n].status_name, name.c_str());
        records[n].date_released = released;
        records[n++].status = status;
    }
    *count = n;
    *statuses = records;
    return 0;
}

int WSOM_ask_object_id_string(tag_t object, char** id) {
    if (id == nullptr) return fail(platform::codes::kBadArgument);
    *id = nullptr;
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    char* copy = SM_string_copy(wso->idName());
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *id = copy;
    return 0;
}

int WSOM_describe(tag_t object, WSOM_description_t* description) {
    if (description == nullptr) return fail(platform::codes::kBadArgument);
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    const int depth = stored_entries();

    // Every field is read or the description fails with the read's code: a field the
    // store failed to read is never shown as empty (no type, no owner, never released).
    WSOM_description_t d{};
    String text;
    if (!wso->askName(text).ok()) return platform::last_code();
    copy_into(d.name, text.c_str());
    if (!wso->description(text).ok()) return platform::last_code();
    copy_into(d.description, text.c_str());
    if (!wso->askTypeName(text).ok()) return platform::last_code();
    copy_into(d.type, text.c_str());
    std::string shown;
    tag_t owner = 0;
    if (!wso->askOwner(&owner).ok()) return platform::last_code();
    if (const int code = owner_text(owner, false, shown)) return code;
    copy_into(d.owner, shown);
    tag_t user = 0, group = 0;
    if (const int code = POM_ask_owner(object, &user, &group)) return code;
    if (const int code = owner_text(group, true, shown)) return code;
    copy_into(d.owning_group, shown);
    copy_into(d.appl, wso->objectApplication());
    date_s date{};
    if (!wso->askDateLastModified(&date).ok()) return platform::last_code();
    copy_into(d.modified, date_text(date));
    tag_t modifier = 0;
    if (const int code = last_modifying_user(object, &modifier)) return code;
    if (const int code = owner_text(modifier, false, shown)) return code;
    copy_into(d.last_modifying_user, shown);
    if (!wso->releaseDate(&date).ok()) return platform::last_code();
    copy_into(d.release_date, date_text(date));
    if (!wso->creationDate(&date).ok()) return platform::last_code();
    copy_into(d.created, date_text(date));

    TagList statuses;
    if (!wso->listMyStatuses(statuses).ok()) return platform::last_code();
    std::string names;
    for (tag_t status : statuses.tags()) {
        // A status whose name cannot be read fails the description: left out, the object
        // would pass for one with fewer statuses, or none.
        std::string name;
        if (!WSOM_status_name(status, name).ok()) return platform::last_code();
        if (!names.empty()) names += ",";
        names += name;
    }
    copy_into(d.release_status, names);
    copy_into(d.id, wso->idName());
    copy_into(d.revision_id, platform::workspace::revision_id_of(wso));
    bool reserved = false;
    if (!wso->isReserved(&reserved).ok()) return platform::last_code();
    d.is_reserved = reserved ? 1 : 0;
    // The texts read without a result of their own (application, id, revision) stored the
    // failure of their read.
    if (stored_entries() > depth) return platform::last_code();
    copy_into(d.state, d.is_reserved != 0 ? "Reserved" : statuses.size() > 0 ? "Released" : "Working");
    *description = d;
    return 0;
}

namespace {

void flatten(const WSOWhereRefEntry& entry, int level, std::vector<std::pair<int, tag_t>>& out) {
    for (int i = 0; i < entry.childCount(); ++i) {
        const WSOWhereRefEntry* child = entry.child(i);
        out.emplace_back(level, child->tag());
        flatten(*child, level + 1, out);
    }
}

}  // namespace

int WSOM_where_referenced(tag_t object, int levels, int* count, int** levelOf, tag_t** referrers,
                          char*** relations) {
    if (count == nullptr || levelOf == nullptr || referrers == nullptr || relations == nullptr)
        return fail(platform::codes::kBadArgument);
    *count = 0;
    *levelOf = nullptr;
    *referrers = nullptr;
    *relations = nullptr;
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    WSOWhereRefEntry root(object, wso->name());
    // The walk counts its own object's referrers as level 1.
    if (!wso->whereReferenced(1, levels, &root, false).ok()) return platform::last_code();
    std::vector<std::pair<int, tag_t>> found;
    flatten(root, 1, found);
    std::vector<std::string> names(found.size());
    // The primaries of the relations that hold the object are its referrers one level up
    // as well, each through its relation's type name.
    if (levels != 0) {
        int n = 0;
        GRM_relation_t* held = nullptr;
        if (int code = GRM_list_primary_objects(object, 0, &n, &held)) return code;
        for (int i = 0; i < n; ++i) {
            WorkspaceObject* primary = nullptr;
            if (platform::workspace::load(held[i].primary, &primary) != 0) {
                ERROR_store_forget_last_error();
                continue;
            }
            char typeName[33] = "";
            if (int code = ZELKTYPE_ask_name(held[i].relation_type, typeName)) {
                SM_free(held);
                return code;
            }
            found.emplace_back(1, held[i].primary);
            names.emplace_back(typeName);
        }
        SM_free(held);
    }
    if (found.empty()) return 0;
    const size_t n = found.size();
    auto* levelArray = static_cast<int*>(SM_alloc(n * sizeof(int)));
    auto* tagArray = static_cast<tag_t*>(SM_alloc(n * sizeof(tag_t)));
    // One block: the pointers, then the texts they point to.
    size_t size = n * sizeof(char*);
    for (const std::string& name : names) size += name.size() + 1;
    auto* block = static_cast<char**>(SM_alloc(size));
    if (levelArray == nullptr || tagArray == nullptr || block == nullptr) {
        SM_free(levelArray);
        SM_free(tagArray);
        SM_free(block);
        return fail(platform::codes::kNoMemory);
    }
    char* next = reinterpret_cast<char*>(block + n);
    for (size_t i = 0; i < n; ++i) {
        levelArray[i] = found[i].first;
        tagArray[i] = found[i].second;
        std::memcpy(next, names[i].c_str(), names[i].size() + 1);
        block[i] = next;
        next += names[i].size() + 1;
    }
    *count = static_cast<int>(n);
    *levelOf = levelArray;
    *referrers = tagArray;
    *relations = block;
    return 0;
}

int WSOM_set_object_type(tag_t object, const char* type) {
    if (type == nullptr) return fail(platform::codes::kBadArgument);
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    return wso->setType(type).ok() ? 0 : platform::last_code();
}

int WSOM_set_description(tag_t object, const char* description) {
    WorkspaceObject* wso = nullptr;
    if (int code = platform::workspace::load(object, &wso)) return code;
    return wso->setDescription(description != nullptr ? description : "").ok() ? 0 : platform::last_code();
}
