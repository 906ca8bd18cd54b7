// What the site-command result clauses have done on their behalf: release status changes
// of a process and mail to a list of users. Each checks its calls under the label it is
// given (check_call), so that a failure is deferred as the label's step failure before
// its code is answered.

#include <cstring>
#include <string>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelkcore/aom.h"

namespace {

// The statuses of the list that carry `name`.
template <class Each>
void for_each_named(int* status, const char* label, int debug, int count, const tag_t* statuses, const char* name,
                    Each&& each) {
    for (int i = 0; i < count && *status == 0; ++i) {
        char type[33] = "";
        guarded_call(status, label, debug, [&] { return CR_ask_release_status_type(statuses[i], type); });
        if (*status == 0 && std::strcmp(type, name) == 0) each(statuses[i]);
    }
}

}  // namespace

int change_release_status(int debug, const char* label, tag_t job, int count, const tag_t* statuses,
                          const char* oldName, const char* newName) {
    if (job == 0 || (count > 0 && statuses == nullptr) || oldName == nullptr || newName == nullptr)
        return kHandlerBadInput;
    int status = 0;
    if (*newName == '\0' && *oldName != '\0') {
        for_each_named(&status, label, debug, count, statuses, oldName, [&](tag_t named) {
            guarded_call(&status, label, debug, [&] { return CR_remove_release_status(job, named); });
        });
    } else if (*newName != '\0' && *oldName == '\0') {
        tag_t created = 0;
        guarded_call(&status, label, debug, [&] { return CR_create_release_status(newName, &created); });
        guarded_call(&status, label, debug, [&] { return AOM_save(created); });
        guarded_call(&status, label, debug, [&] { return CR_add_release_status(job, created); });
    } else if (*newName != '\0') {
        for_each_named(&status, label, debug, count, statuses, oldName, [&](tag_t named) {
            guarded_call(&status, label, debug, [&] { return AOM_lock(named); });
            guarded_call(&status, label, debug, [&] { return CR_set_release_status_type(named, newName); });
            guarded_call(&status, label, debug, [&] { return AOM_save(named); });
            // A lock taken is given back whatever failed after it.
            if (status != 0) (void)AOM_unlock(named);
            guarded_call(&status, label, debug, [&] { return AOM_unlock(named); });
        });
    }
    return status;
}

int mail_to_recipients(int debug, const char* label, const char* recipients, tag_t envelope) {
    if (envelope == 0 || recipients == nullptr) return 0;
    int status = 0;
    const std::string text = recipients;
    std::size_t at = 0;
    while (status == 0) {
        at = text.find_first_not_of(", ", at);
        if (at == std::string::npos) break;
        const std::size_t end = text.find_first_of(", ", at);
        const std::string id = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        if (debug != 0) ERROR_lprintf("processing recipient %s\n", id.c_str());
        tag_t user = 0;
        guarded_call(&status, label, debug, [&] { return SA_find_user(id.c_str(), &user); });
        guarded_call(&status, label, debug, [&] { return MAIL_add_envelope_receiver(envelope, user); });
    }
    guarded_call(&status, label, debug, [&] { return MAIL_send_envelope(envelope); });
    return status;
}
