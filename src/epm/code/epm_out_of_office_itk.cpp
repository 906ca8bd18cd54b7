// Exported functions over a user's absence: the internal mail notification that tells
// users they were made or unmade surrogates (later release).

#include "epm/include/epm_out_of_office_itk.h"

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_participant_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelkcore/aom.h"

#if !WF_RELEASE9
int EPM__send_mail_notification(const char* subject, const char* body, int n, tag_t* users) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        tag_t envelope = 0;
        int code = MAIL_create_envelope(subject, body, &envelope);
        if (code == 0 && envelope == 0) code = epm_itk::internal_failure();
        if (code == 0) code = AOM_save(envelope);
        const bool sendable = code == 0 && envelope != 0;
        for (int i = 0; sendable && code == 0 && users != nullptr && i < n; ++i) {
            code = MAIL_add_envelope_receiver(envelope, users[i]);
            char* address = nullptr;
            if (code == 0) code = EPM_get_user_email_addr(users[i], &address);
            if (code == 0 && address != nullptr && *address != '\0')
                code = MAIL_add_external_receiver(envelope, 0, address);
            SM_free(address);
        }
        // Whoever was added before a failure still gets the mail; the failure stays the
        // answer, so that a caller never reads a half-sent notice as sent.
        if (sendable) {
            const int sent = MAIL_send_envelope(envelope);
            if (code == 0) code = sent;
        }
        if (code != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return code;
    });
}
#endif
