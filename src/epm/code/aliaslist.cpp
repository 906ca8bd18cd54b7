#include "epm/include/aliaslist.h"

#include "epm/include/epm_failure.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_mail.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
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

status_t AliasList::entries(int* count, char*** texts) const {
    *count = 0;
    *texts = nullptr;
    int n = 0;
    char** packed = nullptr;
    if (!list_of_members_.getValues(&n, &packed).ok()) return status_t::NOT_OK;
    if (n <= 0) {
        SM_free(packed);
        return status_t::OK;
    }
    // Each text is the caller's to free on its own, so the packed block is copied apart.
    auto* copies = static_cast<char**>(SM_calloc(static_cast<size_t>(n), sizeof(char*)));
    bool copied = copies != nullptr;
    for (int i = 0; copied && i < n; ++i) copied = (copies[i] = SM_string_copy(packed[i])) != nullptr;
    SM_free(packed);
    if (!copied) {
        for (int i = 0; copies != nullptr && i < n; ++i) SM_free(copies[i]);
        SM_free(copies);
        (void)EPM__out_of_memory();
        return status_t::NOT_OK;
    }
    *count = n;
    *texts = copies;
    return status_t::OK;
}

const char* AliasList::name() const {
    std::string stored;
    name_text_ = al_name_.getValue(stored).ok() ? stored : std::string();
    return name_text_.c_str();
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

int MAIL_ask_alias_list_members(tag_t list, int* count, char*** members) {
    JOURNAL_routine_start("MAIL_ask_alias_list_members");
    JOURNAL_tag_in(list);
    JOURNAL_routine_call();
    int result = 0;
    if (count != nullptr) *count = 0;
    if (members != nullptr) *members = nullptr;
    if (count == nullptr || members == nullptr) {
        result = ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    } else if (!Velorater::initialized()) {
        result = MAIL_module_not_initialized;
    } else {
        result = EPM__exported(__FILE__, __LINE__, [&] {
            const int depth = EPM__error_depth();
            // The list loads through its own class only once it is set up.
            if (AliasList::initializeClass() != 0) return EPM__failure_code(depth);
            POMObject* object = nullptr;
            if (!Tag(list).object(AliasList::kClassName, &object).ok()) return EPM__failure_code(depth);
            const auto* loaded = dynamic_cast<const AliasList*>(object);
            if (loaded == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return loaded->entries(count, members).ok() ? 0 : EPM__failure_code(depth);
        });
    }
    JOURNAL_integer_out("member_count", count != nullptr ? *count : 0);
    JOURNAL_string_array_out("members", count != nullptr ? *count : 0, members != nullptr ? *members : nullptr);
    JOURNAL_return_value(result);
    JOURNAL_routine_end();
    return result;
}
