// User inboxes: the out-of-office delegate and period, and (later release) the users who
// may act for the owner, each with a period of his own, who follow the owner's task inbox
// while they are listed and are told by mail when they are added or removed.

#include <string>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epm_texts.h"
#include "epm/code/userinbox_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#if !WF_RELEASE9
#include "epm/include/epm_out_of_office_itk.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#endif

namespace {

// The user a delegate stands for when it is a group member; 0 for an object of any other
// class, which is taken as it is.
status_t user_of_member(tag_t delegate, tag_t* user) {
    *user = 0;
    bool isMember = false;
    if (!EPM__is_group_member(delegate, &isMember).ok()) return status_t::NOT_OK;
    if (isMember && SA_ask_groupmember_user(delegate, user) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

#if !WF_RELEASE9
// Stores again, as the start of a new error chain, what a lower layer refused with.
status_t new_error(int code) {
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code != 0 ? code : int{EPM_internal_error});
    return status_t::NOT_OK;
}

// A surrogate operation's change of the lists, under the bypass privilege: a privilege
// that cannot be taken starts a new error chain.
template <class Work>
status_t with_surrogate_bypass(Work&& work) {
    EPMFailureCapture capture(UserInbox::kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return new_error(ERROR_store_ask_last_ifail());
        return work();
    });
}

// Midnight (UTC) of the day of a date: a surrogate's period is a matter of days.
date_s day_of(date_s date) {
    date.hour = 0;
    date.minute = 0;
    date.second = 0;
    return date;
}

// -1, 0 or 1 as `a` lies before, on or after the day of `b`; a comparison that fails
// stores its code again and counts as the same day.
int compare_days(const date_s& a, const date_s& b) {
    int answer = 0;
    if (POM_compare_dates(day_of(a), day_of(b), &answer) != 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, ERROR_store_ask_last_ifail());
        return 0;
    }
    return answer;
}

// The kept surrogate enquiries. Each flag is registered with the session's caches, which
// clear it when they drop the enquiry; the next use builds it again.
constexpr const char* kEffOutInboxes = "Inbox:EffoutSurrogates";
constexpr const char* kEffOutSurrogates = "Inbox_effected_out_surrogates";
bool g_eff_out_inboxes_built = false;
bool g_eff_out_surrogates_built = false;

// The store keeps an open end as the null date, which compares before every date: each
// enquiry asks for an end that is not the null date on the same entry, so that a surrogate
// without an end is never taken for one whose period is over.
int build_eff_out_inboxes(date_s date) {
    constexpr const char* q = kEffOutInboxes;
    const char* puid = "puid";
    const date_s open{};
    int code = POM_cache_for_session(&g_eff_out_inboxes_built);
    if (code == 0) code = POM_enquiry_create(q);
    if (code == 0) code = POM_enquiry_set_distinct(q, true);
    if (code == 0) code = POM_enquiry_set_pseudo_calias(q, UserInbox::kClassName, "surrogate_end_dates", "end_class");
    if (code == 0) code = POM_enquiry_add_select_attrs(q, "end_class", 1, &puid);
    if (code == 0) code = POM_enquiry_set_date_value(q, "enddate_val", 1, &date, 1);
    if (code == 0) code = POM_enquiry_set_date_value(q, "open_end_val", 1, &open, 0);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "surr_enddate_expr", "end_class", "pval", POM_enquiry_less_than_or_equal,
                                         "enddate_val");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "open_end_expr", "end_class", "pval", POM_enquiry_not_equal,
                                         "open_end_val");
    if (code == 0) code = POM_enquiry_set_expr(q, "ended_expr", "surr_enddate_expr", POM_enquiry_and, "open_end_expr");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "ended_expr");
    return code;
}

int build_eff_out_surrogates() {
    constexpr const char* q = kEffOutSurrogates;
    const char* pval = "pval";
    const tag_t noInbox = 0;
    const date_s noDate{};
    int code = POM_cache_for_session(&g_eff_out_surrogates_built);
    if (code == 0) code = POM_enquiry_create(q);
    if (code == 0) code = POM_enquiry_set_distinct(q, true);
    if (code == 0) code = POM_enquiry_set_pseudo_calias(q, UserInbox::kClassName, "surrogate_list", "surrogate_class");
    if (code == 0)
        code = POM_enquiry_set_pseudo_calias(q, UserInbox::kClassName, "surrogate_end_dates", "surrogate_date_class");
    if (code == 0) code = POM_enquiry_add_select_attrs(q, "surrogate_class", 1, &pval);
    if (code == 0) code = POM_enquiry_set_tag_value(q, "tagval", 1, &noInbox, 1);
    if (code == 0) code = POM_enquiry_set_date_value(q, "dateval", 1, &noDate, 1);
    if (code == 0) code = POM_enquiry_set_attr_expr(q, "expr1", "surrogate_class", "puid", POM_enquiry_equal, "tagval");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "expr2", "surrogate_date_class", "pval", POM_enquiry_less_than, "dateval");
    if (code == 0)
        code = POM_enquiry_set_join_expr(q, "join_expr1", "surrogate_class", "puid", POM_enquiry_equal,
                                         "surrogate_date_class", "puid");
    if (code == 0)
        code = POM_enquiry_set_join_expr(q, "join_expr2", "surrogate_class", "pseq", POM_enquiry_equal,
                                         "surrogate_date_class", "pseq");
    if (code == 0) code = POM_enquiry_set_expr(q, "expr3", "expr1", POM_enquiry_and, "expr2");
    if (code == 0) code = POM_enquiry_set_expr(q, "expr4", "expr3", POM_enquiry_and, "join_expr1");
    if (code == 0) code = POM_enquiry_set_expr(q, "expr5", "expr4", POM_enquiry_and, "join_expr2");
    if (code == 0) code = POM_enquiry_set_date_value(q, "openval", 1, &noDate, 0);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "open_expr", "surrogate_date_class", "pval", POM_enquiry_not_equal,
                                         "openval");
    if (code == 0) code = POM_enquiry_set_expr(q, "expr6", "expr5", POM_enquiry_and, "open_expr");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "expr6");
    return code;
}

// The first column of every row of a kept enquiry's run.
int run_for_tags(const char* enquiry, TagList& found) {
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (const int code = POM_enquiry_execute(enquiry, &rows, &cols, &report)) return code;
    for (int r = 0; cols > 0 && r < rows; ++r) found.add(*static_cast<const tag_t*>(report[r][0]));
    SM_free(report);
    return 0;
}
#endif

}  // namespace

// ---- out of office ----

tag_t UserInbox::delegate() const {
    tag_t delegate = 0;
    return inbox_delegate_.getValue(&delegate).ok() ? delegate : 0;
}

status_t UserInbox::delegate(tag_t delegate) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    EPMMethodJournal journal(kUserInboxJournalClass, "delegate");
    journal->in(tag());
    journal->in(delegate);
    journal->call();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        if (delegate != 0) {
            // Work handed to the owner must not come back to him.
            tag_t memberUser = 0;
            if (!user_of_member(delegate, &memberUser).ok()) return status_t::NOT_OK;
            if (memberUser != 0 && memberUser == user()) {
                (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kDelegateIsOwner);
                return status_t::NOT_OK;
            }
        }
        return setAttribute(
            [&] { return delegate != 0 ? inbox_delegate_.assign(delegate) : inbox_delegate_.setNull(); });
    });
    return journal.finish(result);
}

Date UserInbox::startDate(bool& isNull) const { return periodEnd(start_date_, isNull); }
Date UserInbox::endDate(bool& isNull) const { return periodEnd(end_date_, isNull); }

status_t UserInbox::startDate(const Date& date) { return setDate(start_date_, date); }
status_t UserInbox::endDate(const Date& date) { return setDate(end_date_, date); }

status_t UserInbox::setDate(POMDate& holder, const Date& date) {
    if (!mayChange().ok()) return status_t::NOT_OK;
    return setAttribute([&] { return periodEnd(holder, date); });
}

// ---- the period, shared with the legacy inbox ----

Date UserInbox::periodEnd(const POMDate& holder, bool& isNull) {
    date_s value{};
    isNull = true;
    if (!holder.getValue(&value, &isNull).ok() || isNull) {
        isNull = true;
        return Date(POM_null_date());
    }
    return Date(value);
}

status_t UserInbox::periodEnd(POMDate& holder, const Date& date) {
    // Stored as a value, the null date would read as a set end lying before every date:
    // clearing an end through it would keep the owner in the office for good.
    return date.isNull() ? holder.setNull() : holder.assign(date.value());
}

status_t UserInbox::outOfOffice(tag_t delegate, const POMDate& startHolder, const POMDate& endHolder, bool& out) {
    out = false;
    if (delegate == 0) return status_t::OK;
    bool noStart = true;
    bool noEnd = true;
    const Date start = periodEnd(startHolder, noStart);
    const Date end = periodEnd(endHolder, noEnd);
    if (noStart && noEnd) return status_t::OK;
    const Date now;
    out = (noStart || start <= now) && (noEnd || now <= end);
    return status_t::OK;
}

#if !WF_RELEASE9
// ---- surrogates ----

status_t UserInbox::validateSurrogatesLength() const {
    const int n = surrogate_list_.size();
    if (surrogate_st_dates_.size() == n && surrogate_end_dates_.size() == n) return status_t::OK;
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_internal_error,
                                    "User_Inbox surrogate VLAs have different lengths");
    return status_t::NOT_OK;
}

status_t UserInbox::surrogateIndex(tag_t user, int* index) const { return surrogate_list_.index(user, index); }

status_t UserInbox::setSurrogate(const Tag& user, const Date& start, const Date& end) {
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    EPMMarkpoint mark;
    if (const int code = mark.place()) return new_error(code);
    bool listed = false;
    status_t result = with_surrogate_bypass([&] {
        return setAttribute([&] {
            int index = -1;
            if (!surrogateIndex(user, &index).ok()) return status_t::NOT_OK;
            listed = index >= 0;
            // A surrogate already listed only gets his new dates.
            if (listed) return setSurrogateDates(user, start, end);
            // An open start means from now on.
            const date_s from = start.isNull() ? Date().value() : start.value();
            status_t step = surrogate_list_.append(user);
            if (step.ok()) step = surrogate_st_dates_.append(from);
            if (step.ok()) step = surrogate_end_dates_.append(end.value());
            return step;
        });
    });
    if (result.ok() && !listed) {
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        result = capture.run([&] {
            const status_t subscribed = updateSurrogateUserInbox(user, Tag(this->user()), true);
            // The surrogate stays whether or not he could be told.
            if (subscribed.ok())
                (void)notifySurrogate(EPM__text("set_surrogate_subj").c_str(), EPM__text("set_surrogate_desc").c_str(),
                                      user);
            return subscribed;
        });
    }
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    mark.rollBack();
    return status_t::NOT_OK;
}

status_t UserInbox::removeSurrogate(const Tag& user) {
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    int index = -1;
    if (!surrogateIndex(user, &index).ok()) return status_t::NOT_OK;
    if (index < 0) {
        // Nobody to remove is a failure the caller must be able to see.
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    EPMMarkpoint mark;
    if (const int code = mark.place()) return new_error(code);
    status_t result = with_surrogate_bypass([&] {
        return setAttribute([&] {
            status_t step = surrogate_list_.removeAt(index);
            if (step.ok()) step = surrogate_st_dates_.removeAt(index);
            if (step.ok()) step = surrogate_end_dates_.removeAt(index);
            return step;
        });
    });
    if (result.ok()) {
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        result = capture.run([&] {
            const status_t unsubscribed = updateSurrogateUserInbox(user, Tag(this->user()), false);
            if (unsubscribed.ok())
                (void)notifySurrogate(EPM__text("remove_surrogate_subj").c_str(),
                                      EPM__text("remove_surrogate_desc").c_str(), user);
            return unsubscribed;
        });
    }
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    if (const int code = ERROR_store_ask_last_ifail()) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    mark.rollBack();
    return status_t::NOT_OK;
}

status_t UserInbox::clearSurrogates() {
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    if (!isLocked() && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = surrogate_list_.clear();
    if (result.ok()) result = surrogate_st_dates_.clear();
    if (result.ok()) result = surrogate_end_dates_.clear();
    return result;
}

status_t UserInbox::setSurrogateDates(const Tag& user, const Date& start, const Date& end) {
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    int index = -1;
    if (!surrogateIndex(user, &index).ok()) return status_t::NOT_OK;
    if (index < 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    return setAttribute([&] {
        status_t step = surrogate_st_dates_.removeAt(index);
        if (step.ok()) step = surrogate_st_dates_.insert(index, start.value());
        if (step.ok()) step = surrogate_end_dates_.removeAt(index);
        if (step.ok()) step = surrogate_end_dates_.insert(index, end.value());
        return step;
    });
}

status_t UserInbox::listSurrogates(int* n, TagList& users, date_s** starts, date_s** ends) {
    *n = 0;
    *starts = nullptr;
    *ends = nullptr;
    users.clear();
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    if (!surrogate_list_.getValues(users).ok()) return status_t::NOT_OK;
    if (!surrogate_st_dates_.getValuesTyped(n, starts).ok()) return status_t::NOT_OK;
    return surrogate_end_dates_.getValuesTyped(n, ends);
}

status_t UserInbox::listSurrogates(TagList& users) {
    users.clear();
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    return surrogate_list_.getValues(users);
}

status_t UserInbox::listSurrogateStartDates(int* n, date_s** dates) {
    *n = 0;
    *dates = nullptr;
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    return surrogate_st_dates_.getValuesTyped(n, dates);
}

status_t UserInbox::listSurrogateEndDates(int* n, date_s** dates) {
    *n = 0;
    *dates = nullptr;
    if (!validateSurrogatesLength().ok()) return status_t::NOT_OK;
    return surrogate_end_dates_.getValuesTyped(n, dates);
}

bool UserInbox::isValidSurrogate(const Tag& user) {
    if (!validateSurrogatesLength().ok()) return false;
    int index = -1;
    if (!surrogateIndex(user, &index).ok() || index < 0) return false;
    int n = 0;
    date_s* starts = nullptr;
    date_s* ends = nullptr;
    const bool read = surrogate_st_dates_.getValuesTyped(&n, &starts).ok() && index < n &&
                      surrogate_end_dates_.getValuesTyped(&n, &ends).ok() && index < n;
    const date_s start = read ? starts[index] : date_s{};
    const date_s end = read ? ends[index] : date_s{};
    SM_free(starts);
    SM_free(ends);
    if (!read) return false;
    // Days, not moments: a surrogate added this morning with an open start is valid today,
    // and one whose period ends today still is.
    const date_s today = day_of(Date().value());
    const date_s open = POM_null_date();
    if (!(start == open) && compare_days(start, today) > 0) return false;
    if (!(end == open) && compare_days(end, today) < 0) return false;
    return true;
}

status_t UserInbox::inBoxWithEffOutSurrogates(date_s date, int* n, tag_t** inboxes) {
    *n = 0;
    *inboxes = nullptr;
    if (!g_eff_out_inboxes_built) {
        if (const int code = build_eff_out_inboxes(date)) {
            g_eff_out_inboxes_built = false;
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            ERROR_note(__FILE__, __LINE__, "Failed to find Inboxes with effected out surrogates");
            return status_t::NOT_OK;
        }
        g_eff_out_inboxes_built = true;
    } else if (const int code = POM_enquiry_bind_value(kEffOutInboxes, "enddate_val", 1, &date)) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    TagList found;
    // A run that fails finds nothing; the date's inboxes are then none.
    if (run_for_tags(kEffOutInboxes, found) != 0 || found.size() == 0) return status_t::OK;
    auto* block = static_cast<tag_t*>(SM_alloc(static_cast<size_t>(found.size()) * sizeof(tag_t)));
    if (block == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    for (int i = 0; i < found.size(); ++i) block[i] = found.at(i);
    *inboxes = block;
    *n = found.size();
    return status_t::OK;
}

status_t UserInbox::removeEffOutSurrogates(date_s date) {
    if (!g_eff_out_surrogates_built) {
        if (const int code = build_eff_out_surrogates()) {
            g_eff_out_surrogates_built = false;
            return new_error(code);
        }
        g_eff_out_surrogates_built = true;
    }
    const tag_t self = tag();
    TagList ended;
    int code = POM_enquiry_bind_value(kEffOutSurrogates, "tagval", 1, &self);
    if (code == 0) code = POM_enquiry_bind_value(kEffOutSurrogates, "dateval", 1, &date);
    if (code == 0) code = run_for_tags(kEffOutSurrogates, ended);
    if (code != 0) return new_error(code);
    for (const tag_t surrogate : ended.tags()) {
        if (!removeSurrogate(Tag(surrogate)).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t UserInbox::updateSurrogateUserInbox(const Tag& surrogate, const Tag& owner, bool add) {
    User* ownerUser = nullptr;
    if (!userinbox_load_user(owner, &ownerUser).ok()) return status_t::NOT_OK;
    // An owner who has never had a task inbox gets one to be followed in; an owner without
    // one has nothing to stop following.
    TaskInbox* ownerInbox = nullptr;
    if (!ownerUser->taskInbox(ownerInbox, add).ok()) return status_t::NOT_OK;
    if (ownerInbox == nullptr && !add) return status_t::OK;
    User* surrogateUser = nullptr;
    if (!userinbox_load_user(surrogate, &surrogateUser).ok()) return status_t::NOT_OK;
    UserInbox* surrogateInbox = nullptr;
    if (!surrogateUser->userInbox(surrogateInbox, true).ok()) return status_t::NOT_OK;
    if (surrogateInbox == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    if (ownerInbox == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    TagList followed;
    followed.add(ownerInbox->tag());
    // The surrogate follows the owner's inbox on the owner's word, not his own.
    return add ? surrogateInbox->addSubscribedInboxes(followed, true)
               : surrogateInbox->removeSubscribedInboxes(followed, true);
}

status_t UserInbox::notifySurrogate(const char* subject, const char* description, tag_t surrogate) {
    const tag_t owner = user();
    if (owner == 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    User* ownerUser = nullptr;
    if (!userinbox_load_user(owner, &ownerUser).ok()) return status_t::NOT_OK;
    String nameAndId;
    if (!ownerUser->nameAndId(nameAndId).ok()) return status_t::NOT_OK;
    char* body = SM_sprintf("%s:%s", description != nullptr ? description : "", nameAndId.c_str());
    if (body == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    tag_t receiver = surrogate;
    const int code = EPM__send_mail_notification(subject, body, 1, &receiver);
    SM_free(body);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}
#endif
