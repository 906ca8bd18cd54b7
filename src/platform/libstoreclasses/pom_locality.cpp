#include "platform/libstoreclasses/pom_locality.h"

#include <set>

#include "platform/control/store.h"
#include "platform/libobjstore/store_internal.h"

namespace {

// Tags of objects owned by other sites. Tags belong to one world, so a new world
// starts with every object owned here.
std::set<tag_t>& elsewhere() {
    static std::set<tag_t> tags = [] {
        platform::store::on_world_change([] { elsewhere().clear(); });
        return std::set<tag_t>{};
    }();
    return tags;
}

}  // namespace

namespace platform::locality {
bool owned_elsewhere(tag_t object) { return elsewhere().count(object) != 0; }
}  // namespace platform::locality

namespace platform::control {
void set_object_local(tag_t object, bool local) {
    if (local)
        elsewhere().erase(object);
    else
        elsewhere().insert(object);
}
}  // namespace platform::control
