#include "epm/include/epm_handler_utils.h"

#include <cstring>
#include <string>

#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/resourcepool.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"

namespace {


// ---- reading arguments ----

// The argument at the cursor, advancing it; null once the cursor has reached the count.
const char* next_argument(ZELK_argument_list_s* list) {
    if (list == nullptr || list->cursor < 0 || list->cursor >= list->count) return nullptr;
    return list->entries[list->cursor++].text;
}

// Stores the code of a failed step for the handler's caller. A layer that stored it
// already has left it on top, and a second entry would tell nothing new.
int store_step_failure(int code) {
    if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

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

// The name and the final value of one argument; 0 or the failing step's code.
int read_argument(tag_t task, ZELK_argument_list_s* list, ArgumentTexts& texts) {
    if (const int code = ITK_ask_argument_named_value(next_argument(list), &texts.name, &texts.raw)) return code;
    if (const int code = EPM_substitute_keyword(texts.raw, &texts.keywords)) return code;
    return EPM_substitute_task_keyword(task, texts.keywords, &texts.taskKeywords);
}

int process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values) {
    const int total = list != nullptr && list->count > 0 ? list->count : 0;
    // The count follows the entries as they are filled, so that on any way out it tells
    // the caller how many it holds; after the last argument it is the list's count.
    *count = 0;
    char** nameArray = nullptr;
    char** valueArray = nullptr;
    for (int i = 0; i < total; ++i) {
        ArgumentTexts texts;
        int code = read_argument(task, list, texts);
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
        if (code != 0) return store_step_failure(code);
        *count = i + 1;
    }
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

}  // namespace

int EPM_args_process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values) {
    if (count == nullptr || names == nullptr || values == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return EPM__exported(__FILE__, __LINE__, [&] { return process_args(task, list, count, names, values); });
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
