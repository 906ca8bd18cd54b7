#include "platform/libzelkcore/workspace_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

int WSOM_clear_search_criteria(WSOM_search_criteria_t* criteria) {
    if (criteria == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    std::memset(criteria, 0, sizeof *criteria);
    return 0;
}

int WSOM_search(const WSOM_search_criteria_t* criteria, int* count, tag_t** found) {
    if (criteria == nullptr || count == nullptr || found == nullptr)
        return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *found = nullptr;
    if (int code = 0; platform::faults::take("WSOM_search", &code)) return ERROR_store(3, code);
    int classId = 0;
    if (POM_class_id_of_class(criteria->class_name, &classId) != 0) {
        // A class that is not there has no objects.
        ERROR_store_forget_last_error();
        return 0;
    }
    int nameAttr = 0;
    if (const int code = POM_attr_id_of_attr("object_name", "WorkspaceObject", &nameAttr)) return code;
    int n = 0;
    tag_t* all = nullptr;
    if (const int code = POM_instances_of_class(classId, 0, &n, &all)) return code;
    std::vector<tag_t> matching;
    int code = 0;
    for (int i = 0; i < n && code == 0; ++i) {
        if (criteria->name[0] != '\0') {
            char* name = nullptr;
            code = POM_ask_attr_string(all[i], nameAttr, &name);
            const bool same = code == 0 && name != nullptr && std::strcmp(name, criteria->name) == 0;
            SM_free(name);
            if (!same) continue;
        }
        matching.push_back(all[i]);
    }
    SM_free(all);
    if (code != 0) return code;
    if (matching.empty()) return 0;
    std::sort(matching.begin(), matching.end());
    *found = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * matching.size()));
    if (*found == nullptr) return ERROR_store(3, platform::codes::kNoMemory);
    std::copy(matching.begin(), matching.end(), *found);
    *count = static_cast<int>(matching.size());
    return 0;
}
