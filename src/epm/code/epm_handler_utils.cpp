// Handler utilities: the argument reader and the step-failure wrapper of the handler kit,
// reading all arguments of a handler at once, the keyword substitutions, finding the
// resource pool a profile text names, and placing a new object where its creator keeps
// it. The list utilities and tracing are the unit's topic files beside this one.

#include "epm/include/epm_handler_utils.h"

#include <cstring>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"

// ---- the handler kit ----

const char* EPM__next_argument(ZELK_argument_list_s* list) {
    if (list == nullptr || list->entries == nullptr || list->cursor < 0 || list->cursor >= list->count) return nullptr;
    return list->entries[list->cursor++].text;
}

EPMKeyValue EPM__split_key_value(const char* text) {
    EPMKeyValue split;
    if (text == nullptr) return split;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) {
        split.key = text;
        return split;
    }
    split.key.assign(text, equals);
    const char* value = equals + 1;
    while (*value == ' ' || *value == '\t') ++value;
    split.value = value;
    return split;
}

int EPM__store_step_failure(int code) {
    if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

namespace {

// ---- reading arguments ----

EPMTraceSwitch g_args_trace{"EPM_args_process_args", "epm_handler_utils"};

// The texts one argument leaves behind, freed on every way out.
struct ArgumentTexts {
    char* name = nullptr;
    char* raw = nullptr;
    char* keywords = nullptr;
    char* taskKeywords = nullptr;
    ArgumentTexts() = default;
    ArgumentTexts(const ArgumentTexts&) = delete;
    ArgumentTexts& operator=(const ArgumentTexts&) = delete;
    ~ArgumentTexts() {
        for (char* text : {name, raw, keywords, taskKeywords}) SM_free(text);
    }
};

// The name and the final value of one argument; 0 or the failing step's code, which
// `trace` leaves with.
int read_argument(tag_t task, ZELK_argument_list_s* list, ArgumentTexts& texts, EPMTrace& trace) {
    if (const int code = ITK_ask_argument_named_value(EPM__next_argument(list), &texts.name, &texts.raw)) {
        trace.leave("Error reading arg");
        return code;
    }
    if (const int code = EPM_substitute_keyword(texts.raw, &texts.keywords)) {
        trace.leave("Error substituting keyword");
        return code;
    }
    if (const int code = EPM_substitute_task_keyword(task, texts.keywords, &texts.taskKeywords)) {
        trace.leave("Error substituting task keyword");
        return code;
    }
    return 0;
}

int process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values) {
    EPMTrace trace(g_args_trace, "EPM_args_process_args");
    const int total = list != nullptr && list->count > 0 ? list->count : 0;
    trace.detail("Number of arguments = [%d]\n", total);
    // The count follows the entries as they are filled, so that on any way out it tells
    // the caller how many it holds; after the last argument it is the list's count.
    *count = 0;
    char** nameArray = nullptr;
    char** valueArray = nullptr;
    for (int i = 0; i < total; ++i) {
        ArgumentTexts texts;
        int code = read_argument(task, list, texts, trace);
        if (code == 0 && i == 0) {
            // Both arrays are new at the first argument, whatever the caller's pointers
            // held; room for every argument is taken at once.
            nameArray = static_cast<char**>(SM_calloc(static_cast<size_t>(total), sizeof(char*)));
            valueArray = static_cast<char**>(SM_calloc(static_cast<size_t>(total), sizeof(char*)));
            if (nameArray == nullptr || valueArray == nullptr) {
                SM_free(nameArray);
                SM_free(valueArray);
                code = platform::codes::kNoMemory;
            } else {
                *names = nameArray;
                *values = valueArray;
            }
        }
        if (code == 0) {
            const char* value = texts.taskKeywords != nullptr ? texts.taskKeywords
                                : texts.keywords != nullptr   ? texts.keywords
                                                              : texts.raw;
            trace.detail("Arg [%d]: [%s] = [%s]\n", i + 1, texts.name, texts.raw != nullptr ? texts.raw : "");
            trace.detail("Arg [%d]: [%s] = [%s] (Final)\n", i + 1, texts.name, value != nullptr ? value : "");
            nameArray[i] = SM_string_copy(texts.name);
            valueArray[i] = SM_string_copy(value != nullptr ? value : "");
            if (nameArray[i] == nullptr || valueArray[i] == nullptr) {
                SM_free(nameArray[i]);
                SM_free(valueArray[i]);
                nameArray[i] = valueArray[i] = nullptr;
                code = platform::codes::kNoMemory;
            }
        }
        // The arrays have room for every argument, but only those before a failure are
        // filled, and the count says so.
        if (code != 0) return EPM__store_step_failure(code);
        *count = i + 1;
    }
    for (int i = 0; i < total; ++i) trace.detail("Arg [%d]: %-20s = [%s]\n", i + 1, (*names)[i], (*values)[i]);
    return 0;
}

// ---- resource pools ----

// A profile text taken apart: group[++]::role[,...]. A text without "::" has no group
// part; the role ends at the first ",".
struct PoolProfile {
    std::string group;
    std::string role;
    bool hasGroup = false;
    bool allowSubGroups = false;
};

PoolProfile split_profile(const char* text) {
    PoolProfile profile;
    std::string rest = text;
    if (const size_t sep = rest.find("::"); sep != std::string::npos) {
        profile.hasGroup = true;
        profile.group = rest.substr(0, sep);
        if (profile.group.size() >= 2 && profile.group.ends_with("++")) {
            profile.allowSubGroups = true;
            profile.group.resize(profile.group.size() - 2);
        }
        rest.erase(0, sep + 2);
    }
    profile.role = rest.substr(0, rest.find(','));
    return profile;
}

// "*", the empty text and a missing part all stand for "any", which a pool leaves unset.
bool names_one(const std::string& part, bool present) { return present && !part.empty() && part != "*"; }

int parse_resource_pool(const char* text, tag_t* pool) {
    const PoolProfile profile = split_profile(text);
    tag_t group = 0;
    tag_t role = 0;
    if (names_one(profile.group, profile.hasGroup)) {
        if (const int code = SA_find_group(profile.group.c_str(), &group)) return code;
        if (group == 0) return 0;
    }
    if (names_one(profile.role, true)) {
        if (const int code = SA_find_role(profile.role.c_str(), &role)) return code;
        if (role == 0) return 0;
    }
    if (group == 0 && role == 0) return 0;
    // Every pool a profile names exists afterwards: it is found, or created and saved.
    const EPMFailureScope scope;
    ResourcePool* found = nullptr;
    if (!ResourcePool::get(group, role, profile.allowSubGroups, found).ok()) return scope.failureCode();
    *pool = found->tag();
    return 0;
}

// ---- placing a new object ----

constexpr const char* kContentsRelation = "contents";
constexpr const char* kItemDefaultRelation = "Item_default_relation";

// Puts the object at the end of the folder and saves the folder, under the bypass
// privilege; an object already in the folder counts as put there. A folder this call
// locked is released again, also after a failure. 0 or the stored code (the give-back's
// when all else succeeded).
int insert_into_folder(tag_t folder, tag_t object) {
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return code;
    POMObject* loaded = nullptr;
    int code = Tag(folder).object(&loaded).ok() ? 0 : ERROR_store_ask_last_ifail();
    const bool tookLock = code == 0 && !loaded->isLocked();
    if (tookLock) code = AOM_refresh(folder, 1);
    if (code == 0) {
        code = FL_insert(folder, object, -1);
        if (code == platform::codes::kAlreadyInFolder) {
            ERROR_store_forget_last_error(code);
            code = 0;
        }
    }
    if (code == 0) code = AOM_save(folder);
    if (tookLock && loaded->isLocked()) {
        const int released = AOM_refresh(folder, 0);
        if (code == 0) code = released;
    }
    return privilege.releaseInto(code);
}

// The relation a container takes a new object under when none is named: "contents" for
// a folder, the site's choice for an item, none for anything else.
std::string default_relation(const POMObject& container) {
    if (container.areYouA(Folder::pomClassName())) return kContentsRelation;
    if (!container.areYouA(Item::pomClassName())) return "";
    // An unset preference is an ordinary "none": what its read stored is dropped.
    const EPMDroppedErrors dropped;
    char* value = nullptr;
    std::string name;
    if (PREF_ask_char_value(kItemDefaultRelation, 0, &value) == 0 && value != nullptr) name = value;
    SM_free(value);
    return name;
}

int create_container_relation(tag_t object, tag_t container, const char* relationType, tag_t user, bool place) {
    if (container == 0) {
        if (!place) return 0;
        tag_t folder = 0;
        if (const int code = SA_ask_user_newstuff_folder(user, &folder)) return code;
        return insert_into_folder(folder, object);
    }
    POMObject* loaded = nullptr;
    if (!Tag(container).object(&loaded).ok()) return ERROR_store_ask_last_ifail();
    std::string name = relationType != nullptr ? relationType : "";
    if (name.empty()) name = default_relation(*loaded);
    if (name.empty()) return 0;
    if (name == kContentsRelation && loaded->areYouA(Folder::pomClassName())) return insert_into_folder(container, object);

    const EPMFailureScope scope;
    tag_t type = 0;
    if (!EPM__find_relation_type(name.c_str(), &type).ok() || type == 0) {
        // A failing type service has stored its code; a name no type has is ours to tell.
        if (scope.storedSince()) return ERROR_store_ask_last_ifail();
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_relation_type_missing, name.c_str());
    }
    tag_t relation = 0;
    if (const int code = GRM_create_relation(container, object, type, 0, &relation)) return code;
    return GRM_save_relation(relation);
}

}  // namespace

int EPM_create_container_relation(tag_t object, tag_t container, const char* relation_type, tag_t user,
                                  EPM_logical_t place_without_container) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        return create_container_relation(object, container, relation_type, user, place_without_container != 0);
    });
}

int EPM_args_process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values) {
    if (count == nullptr || names == nullptr || values == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return EPM__exported(__FILE__, __LINE__, [&] { return process_args(task, list, count, names, values); });
}

namespace {
// The task whose keywords the parser substitutes: the last one set up.
tag_t g_parser_task = 0;
}  // namespace

int EPM_setup_parser(tag_t task) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        // Only a task has keywords; the parser's answer goes on top of the load's cause.
        POMObject* object = nullptr;
        if (!Tag(task).object(EPMTask::kClassName, &object).ok() || object == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_unexplained_failure);
        g_parser_task = task;
        return 0;
    });
}

int EPM_substitute_keyword(const char* value, char** out) {
    if (value == nullptr) return 0;
    // PLACEHOLDER(epm_handler_utils): keyword substitution. No keywords are registered
    // yet: the value is copied as it stands.
    *out = SM_string_copy_persistent(value);
    return *out != nullptr ? 0 : EPM_keyword_copy_failed;
}

int EPM_substitute_task_keyword(tag_t /*task*/, const char* value, char** out) {
    if (value == nullptr) return 0;
    // PLACEHOLDER(epm_handler_utils): keyword substitution. No task keywords are replaced
    // yet: the value is copied as it stands.
    *out = SM_string_copy_persistent(value);
    return *out != nullptr ? 0 : platform::codes::kNoMemory;
}

int EPM_parse_resource_pool(const char* text, tag_t* pool) {
    if (pool == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    *pool = 0;
    if (text == nullptr) return 0;
    return EPM__exported(__FILE__, __LINE__, [&] {
        const int code = parse_resource_pool(text, pool);
        if (code != 0) *pool = 0;
        return code;
    });
}

int EPM_get_profile(const char* text, char** group, bool* subGroups, char** role, char** normalised) {
    if (group != nullptr) *group = nullptr;
    if (role != nullptr) *role = nullptr;
    if (normalised != nullptr) *normalised = nullptr;
    if (subGroups != nullptr) *subGroups = false;
    if (text == nullptr || group == nullptr || subGroups == nullptr || role == nullptr || normalised == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    const std::string whole = text;
    const std::size_t separator = whole.find("::");
    std::string groupPart = separator == std::string::npos ? "" : whole.substr(0, separator);
    std::string rolePart = separator == std::string::npos ? whole : whole.substr(separator + 2);
    // "++" after the group allows its sub-groups.
    if (groupPart.size() >= 2 && groupPart.compare(groupPart.size() - 2, 2, "++") == 0) {
        groupPart.resize(groupPart.size() - 2);
        *subGroups = true;
    }
    std::string shown = whole;
    if (separator == std::string::npos)
        shown = "*::" + whole;
    else if (rolePart.empty())
        shown = whole.substr(0, separator) + "::*";
    if (groupPart.empty()) groupPart = "*";
    if (rolePart.empty()) rolePart = "*";
    *group = SM_string_copy_persistent(groupPart.c_str());
    *role = SM_string_copy_persistent(rolePart.c_str());
    *normalised = SM_string_copy_persistent(shown.c_str());
    if (*group != nullptr && *role != nullptr && *normalised != nullptr) return 0;
    for (char** text_out : {group, role, normalised}) {
        SM_free(*text_out);
        *text_out = nullptr;
    }
    return EPM__out_of_memory();
}
