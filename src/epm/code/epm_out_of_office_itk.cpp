// Exported functions over a user's absence: the out-of-office delegate and period, the
// users of a resource pool as mail recipients and the site's choice of them, and the
// internal mail notification that tells users they were made or unmade surrogates (later
// release). Surrogates, their claims and remote inboxes are in
// epm_out_of_office_itk_surrogates.

#include "epm/include/epm_out_of_office_itk.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_user_inbox.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

// ---- out of office ----

int EPM_ask_out_of_office(tag_t user, tag_t* delegate, date_s* start, date_s* end) {
    CallJournal journal("EPM_ask_out_of_office", [&] { JOURNAL_tag_in(user); });
    // A user without an inbox gets one on first use.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, [&](const Failure& failed) {
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        bool away = false;
        if (!inbox->outOfOffice(away).ok()) return failed();
        // While he is in, the caller's values stand; so does an open end of the period.
        if (!away) return 0;
        if (delegate != nullptr) *delegate = inbox->delegate();
        bool open = true;
        const Date from = inbox->startDate(open);
        if (!open && start != nullptr) *start = from.value();
        const Date until = inbox->endDate(open);
        if (!open && end != nullptr) *end = until.value();
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("delegate", delegate != nullptr ? *delegate : tag_t{0});
        JOURNAL_date_out("startDate", start != nullptr ? *start : date_s{});
        JOURNAL_date_out("endDate", end != nullptr ? *end : date_s{});
    });
}

namespace {

// Changes the inbox under this call's lock unless the caller holds it: a failing setter
// leaves the inbox as it was and releases the lock taken here, so that neither a half
// change nor a lock outlives the call.
template <class Change>
int change_inbox(tag_t user, const Failure& failed, Change&& change) {
    UserInbox* inbox = nullptr;
    if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
    return epm_itk::change_or_return(*inbox, failed, [&] { return change(*inbox); });
}

}  // namespace

int EPM_set_out_of_office(tag_t user, tag_t delegate, date_s start, date_s end) {
    CallJournal journal("EPM_set_out_of_office", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_tag_in(delegate);
        JOURNAL_date_in(start);
        JOURNAL_date_in(end);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        return change_inbox(user, failed, [&](UserInbox& inbox) {
            status_t step = inbox.delegate(delegate);
            if (step.ok()) step = inbox.startDate(Date(start));
            if (step.ok()) step = inbox.endDate(Date(end));
            return step;
        });
    });
    return journal.end(result);
}

int EPM_set_out_of_office_delegate(tag_t user, tag_t delegate) {
    CallJournal journal("EPM_set_out_of_office_delegate", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_tag_in(delegate);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        return change_inbox(user, failed, [&](UserInbox& inbox) { return inbox.delegate(delegate); });
    });
    return journal.end(result);
}

int EPM_set_out_of_office_dates(tag_t user, date_s start, date_s end) {
    CallJournal journal("EPM_set_out_of_office_dates", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_date_in(start);
        JOURNAL_date_in(end);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        // Each date is saved by its own setter.
        if (!inbox->startDate(Date(start)).ok() || !inbox->endDate(Date(end)).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

// ---- resource pools as mail recipients ----

int ask_users_by_resource_pool_tag(tag_t pool, int* count, tag_t** users, EPM_logical_t subscribers_only) {
    epm_itk::clear(count, users);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || users == nullptr) return epm_itk::internal_failure();
        TagList found;
        int result = 0;
        int n = 0;
        tag_t* listed = nullptr;
        if (subscribers_only) {
            result = EPM_ask_resource_pool_subscribers(pool, &n, &listed);
            for (int i = 0; i < n; ++i) found.add(listed[i]);
        } else {
            result = EPM__ask_groupmembers_for_resource_pool(pool, &n, &listed);
            for (int i = 0; result == 0 && i < n; ++i) {
                POMObject* object = nullptr;
                auto* member = Tag(listed[i]).object(GroupMember::pomClassName(), &object).ok()
                                   ? dynamic_cast<GroupMember*>(object)
                                   : nullptr;
                User* memberUser = member != nullptr ? member->user() : nullptr;
                if (memberUser == nullptr) {
                    result = failed();
                    break;
                }
                found.add(memberUser->tag());
            }
        }
        SM_free(listed);
        // What was found before a failure goes to the caller with the failure's code.
        found.removeDuplicates();
        if (!found.list(count, users).ok()) return result != 0 ? result : failed();
        return result;
    });
}

int ask_resource_pool_preference(char** value) {
    if (value == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *value = nullptr;
    // A setting the site never made is an ordinary "unset": what the read stored is
    // dropped, and the caller's search scope is put back.
    char* read = EPM__quietly([] {
        char* text = nullptr;
        const EPMSiteScope scope;
        if (scope.code() != 0 || PREF_ask_char_value("EPM_resource_pool_recipients", 0, &text) != 0) {
            SM_free(text);
            text = nullptr;
        }
        return text;
    });
    if (read == nullptr) return 0;
    *value = SM_string_copy_persistent(read);
    SM_free(read);
    return *value != nullptr ? 0 : int{platform::codes::kNoMemory};
}

// ---- mail ----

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
        // The mail goes after the commit: a failure takes the envelope back, and nobody is
        // mailed a notice the call answers as failed.
        if (sendable) {
            const int sent = MAIL_send_envelope(envelope);
            if (code == 0) code = sent;
            // The envelope was locked only for its making: the call leaves locked what its
            // caller held, and no more.
            const int released = AOM_unlock(envelope);
            if (code == 0) code = released;
        }
        if (code != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return code;
    });
}
#endif
