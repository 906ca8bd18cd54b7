#include "epm/include/aliaslist.h"

#include "epm/include/epm_failure.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_mail.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/undo.h"

namespace {

// The one name enquiry of the process, rebound to each name asked for. It lives as long
// as the process, so it is never deleted. Whether it is built goes through the undo
// buffer: rolling back to a markpoint placed before the build makes the next lookup
// build it again.
Enquiry& name_enquiry() {
    static Enquiry* const enquiry = new Enquiry();
    return *enquiry;
}
bool name_enquiry_built = false;

}  // namespace

status_t AliasList::find(const char* name, tag_t* list) {
    *list = 0;
    // Nobody else restores the definition of this class, and the enquiry is made from a
    // holder bound to it.
    if (initializeClass() != 0) return status_t::NOT_OK;
    Enquiry& enquiry = name_enquiry();
    if (name_enquiry_built) {
        if (!enquiry.testValue(name).ok()) return status_t::NOT_OK;
    } else {
        // The enquiry only reads which attribute the holder stands for; the list it was
        // taken from is never created.
        const AliasList probe;
        if (!enquiry.create(probe.al_name_, POM_is_equal_to, name).ok()) return status_t::NOT_OK;
        UNDO_save_bytes(&name_enquiry_built, sizeof name_enquiry_built);
        name_enquiry_built = true;
    }
    TagList found;
    if (!enquiry.execute(found).ok()) return status_t::NOT_OK;
    *list = found.at(0);
    return status_t::OK;
}

int MAIL_find_alias_list(const char* name, tag_t* list) {
    JOURNAL_routine_start("MAIL_find_alias_list");
    JOURNAL_string_in(name);
    JOURNAL_routine_call();
    int result = 0;
    tag_t found = 0;
    if (list == nullptr) {
        result = ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    } else if (!Velorater::initialized()) {
        *list = 0;
        result = MAIL_module_not_initialized;
    } else {
        *list = 0;
        // No list has no name. Any failed lookup, an exception of a lower layer included,
        // answers the lookup's own code; the cause stays on the error stack.
        if (name != nullptr && EPM__exported(__FILE__, __LINE__, [&] {
                return AliasList::find(name, &found).ok() ? 0 : static_cast<int>(MAIL_alias_lookup_failed);
            }) != 0) {
            found = 0;
            result = MAIL_alias_lookup_failed;
        }
        *list = found;
    }
    JOURNAL_tag_out("alias_list", found);
    JOURNAL_return_value(result);
    JOURNAL_routine_end();
    return result;
}
