/*
 * Reads the references a membership holds by attribute id, and loads its user as an object. The
 * tag getters share ref(), which turns a failed read into 0, so callers cannot tell failure from
 * an empty reference by the value alone.
 */
#include "platform/libadmin/group_member.h"

#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/user.h"
#include "platform/libstoreclasses/tag.h"

using namespace platform::admin;

namespace {

tag_t ref(tag_t member, int Schema::*attr) {
    tag_t value = 0;
    if (const Schema* s = schema()) (void)read_tag(member, s->*attr, &value);
    return value;
}

}  // namespace

tag_t POMMember::userTag() const { return ref(tag(), &Schema::memberUser); }
tag_t POMMember::groupTag() const { return ref(tag(), &Schema::memberGroup); }
tag_t GroupMember::roleTag() const { return ref(tag(), &Schema::memberRole); }

User* GroupMember::user() const {
    POMObject* object = nullptr;
    if (!Tag(userTag()).object("User", &object).ok()) return nullptr;
    return dynamic_cast<User*>(object);
}
