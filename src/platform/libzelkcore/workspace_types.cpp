#include "platform/libzelkcore/workspace_types.h"

#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelkcore/type.h"

namespace platform::workspace {

tag_t find_type_tag(const char* typeName, const char* className) {
    tag_t type = 0;
    if (ZELKTYPE_find_type(typeName, className, &type) != 0) {
        ERROR_store_forget_last_error();
        type = 0;
    }
    if (type != 0) return type;
    if (ZELKTYPE_ask_type(typeName, &type) != 0) {
        ERROR_store_forget_last_error();
        return 0;
    }
    return type;
}

bool type_name_of(tag_t type, std::string& name) {
    char buffer[33] = {};
    if (ZELKTYPE_ask_name(type, buffer) != 0) return false;
    name = buffer;
    return true;
}

}  // namespace platform::workspace
