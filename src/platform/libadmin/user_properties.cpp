// The runtime properties of the type "User". "is_valid_surrogate" tells whether the login
// user may act as the user's surrogate; the stand-in keeps one answer per user, which
// the control API sets (false until set) and a new world forgets.

#include <cstdarg>
#include <map>

#include "platform/libadmin/admin_internal.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libmodeler/method.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libzelkcore/type.h"

namespace platform::admin {
namespace {

constexpr const char* kUserType = "User";
constexpr const char* kValidSurrogate = "is_valid_surrogate";

std::map<tag_t, bool>& surrogate_answers() {
    static std::map<tag_t, bool> answers;
    return answers;
}

int init_user_properties(METHOD_message_s* /*message*/, va_list args) {
    const tag_t type = va_arg(args, tag_t);
    tag_t property = 0;
    return ZELKTYPE_add_runtime_property(type, kValidSurrogate, PROP_logical, 0, &property);
}

int ask_valid_surrogate(METHOD_message_s* message, va_list args) {
    (void)va_arg(args, tag_t);
    bool* value = va_arg(args, bool*);
    const auto found = surrogate_answers().find(message->object_tag);
    *value = found != surrogate_answers().end() && found->second;
    return 0;
}

}  // namespace

void register_user_properties() {
    int id = 0;
    (void)METHOD_register_method(kUserType, METHOD_INIT_PROPS_MESSAGE, &init_user_properties, nullptr, &id);
    (void)METHOD_register_prop_method(kUserType, kValidSurrogate, "PROP_ask_value_logical", &ask_valid_surrogate,
                                      nullptr, &id);
    platform::store::on_world_change([] { surrogate_answers().clear(); });
}

void set_valid_surrogate(tag_t user, bool valid) { surrogate_answers()[user] = valid; }

}  // namespace platform::admin
