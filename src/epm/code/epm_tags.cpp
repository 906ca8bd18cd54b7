#include "epm/code/epm_tags.h"

#include "epm/code/epm_dropped_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/undo.h"

namespace {

// The group-member class, looked up once; the id goes through the undo buffer before it
// is set, so that rolling back past the lookup makes the next call look it up again.
int g_group_member_class = 0;

status_t group_member_class(int* id) {
    if (g_group_member_class == 0) {
        int found = 0;
        if (POM_class_id_of_class("GroupMember", &found) != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&g_group_member_class, sizeof g_group_member_class);
        g_group_member_class = found;
    }
    *id = g_group_member_class;
    return status_t::OK;
}

}  // namespace

// The object layer answers 0 for a valid tag and a code otherwise, stored by nobody.
int EPM__is_instance_of(tag_t tag, const char* cls, bool* is) {
    *is = false;
    if (tag == 0) return 0;
    const int code = Tag(tag).isValid(cls);
    if (code != 0 && EPM__stays_stored(code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    *is = code == 0;
    return 0;
}

bool EPM__is_valid_tag(tag_t tag, const char* cls) {
    bool is = false;
    (void)EPM__is_instance_of(tag, cls, &is);
    return is;
}

status_t EPM__is_group_member(tag_t tag, bool* isMember) {
    *isMember = false;
    int memberClass = 0;
    int own = 0;
    if (!group_member_class(&memberClass).ok() || POM_class_of_instance(tag, &own) != 0 ||
        POM_is_descendant(memberClass, own, isMember) != 0)
        return status_t::NOT_OK;
    return status_t::OK;
}
