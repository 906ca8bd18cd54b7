// Exported functions over the users who act for an absent user (later release): adding
// and removing surrogates with the release of what a removed surrogate held, the login
// user's claims on signoffs and tasks as surrogate, the transfer of check-outs that goes
// with a claim, and the user's inboxes at other sites.

#include "epm/include/epm_out_of_office_itk.h"

#if !WF_RELEASE9

#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_user_inbox.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/signoff.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/user.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcheckout/res.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

// Stores the code of a failed enquiry step for the caller; a layer that stored it already
// has left it on top.
int enquiry_failure(int code) {
    if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return code;
}

// The first column of every row of an enquiry's run; 0 or the stored code.
int run_for_tags(const char* enquiry, std::vector<tag_t>& found) {
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (const int code = POM_enquiry_execute(enquiry, &rows, &cols, &report)) return enquiry_failure(code);
    for (int r = 0; cols > 0 && r < rows; ++r) found.push_back(*static_cast<const tag_t*>(report[r][0]));
    SM_free(report);
    return 0;
}

// ---- what a removed surrogate held ----

// The two enquiries are built once and kept while the session keeps its caches; every
// call binds its own user and surrogate, so that a second removal finds the second
// surrogate's claims.
constexpr const char* kSurrogateTasks = "EPMTask::findSurrogateTasks";
constexpr const char* kSurrogateSignoffs = "EPM::findSurrogateSignoffs";
constexpr const char* kOwnerMembers = "EPM::findOwner";
constexpr const char* kSurrogateMembers = "EPM::findSurrogate";
bool g_surrogate_tasks_built = false;
bool g_surrogate_signoffs_built = false;

int build_surrogate_tasks(tag_t user, tag_t surrogate) {
    constexpr const char* q = kSurrogateTasks;
    const char* puid = "puid";
    int code = POM_enquiry_create(q);
    if (code == 0) code = POM_cache_for_session(&g_surrogate_tasks_built);
    if (code == 0) code = POM_enquiry_add_select_attrs(q, EPMTask::kClassName, 1, &puid);
    if (code == 0) code = POM_enquiry_set_tag_value(q, "resp_party", 1, &user, 1);
    if (code == 0) code = POM_enquiry_set_tag_value(q, "surrogate", 1, &surrogate, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "resp_expr", EPMTask::kClassName, "responsible_party", POM_enquiry_equal,
                                         "resp_party");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "surrogate_expr", EPMTask::kClassName, "active_surrogate",
                                         POM_enquiry_equal, "surrogate");
    if (code == 0) code = POM_enquiry_set_expr(q, "join_expr", "resp_expr", POM_enquiry_and, "surrogate_expr");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "join_expr");
    return code;
}

// The members of a user: the select of one of the two sub-enquiries.
int build_members_of(const char* sub, const char* expr, const char* value, tag_t user) {
    const char* puid = "puid";
    int code = POM_enquiry_set_sub_enquiry(kSurrogateSignoffs, sub);
    if (code == 0) code = POM_enquiry_add_select_attrs(sub, POMMember::pomClassName(), 1, &puid);
    if (code == 0) code = POM_enquiry_set_tag_value(sub, value, 1, &user, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(sub, expr, POMMember::pomClassName(), "user", POM_enquiry_equal, value);
    if (code == 0) code = POM_enquiry_set_where_expr(sub, expr);
    return code;
}

int build_surrogate_signoffs(tag_t user, tag_t surrogate) {
    constexpr const char* q = kSurrogateSignoffs;
    const char* puid = "puid";
    int code = POM_enquiry_create(q);
    if (code == 0) code = POM_cache_for_session(&g_surrogate_signoffs_built);
    if (code == 0) code = POM_enquiry_add_select_attrs(q, Signoff::kClassName, 1, &puid);
    if (code == 0) code = build_members_of(kOwnerMembers, "expr1", "user_val", user);
    if (code == 0) code = build_members_of(kSurrogateMembers, "expr3", "surrogate_val", surrogate);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "expr2", Signoff::kClassName, "group_member", POM_enquiry_in,
                                         kOwnerMembers);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(q, "expr4", Signoff::kClassName, "active_surrogate", POM_enquiry_in,
                                         kSurrogateMembers);
    if (code == 0) code = POM_enquiry_set_expr(q, "expr5", "expr2", POM_enquiry_and, "expr4");
    if (code == 0) code = POM_enquiry_set_where_expr(q, "expr5");
    return code;
}

// Builds the kept enquiry on first use, else binds the values; 0 or the stored code. A
// build that failed half-way counts as not built, so that the next call builds it whole
// (a new definition replaces the old one).
template <class Build, class Bind>
int prepare(bool& built, Build&& build, Bind&& bind) {
    const int code = built ? bind() : build();
    if (code != 0) {
        built = false;
        return enquiry_failure(code);
    }
    built = true;
    return 0;
}

// Clears the surrogate's claims on the tasks the user is responsible for; a task that
// cannot be locked is passed over. 0 or the failure code.
int epm_release_surrogate_tasks(tag_t user, tag_t surrogate, const Failure& failed) {
    if (user == 0 || surrogate == 0) return 0;
    int code = prepare(
        g_surrogate_tasks_built, [&] { return build_surrogate_tasks(user, surrogate); },
        [&] {
            int bound = POM_enquiry_bind_value(kSurrogateTasks, "resp_party", 1, &user);
            if (bound == 0) bound = POM_enquiry_bind_value(kSurrogateTasks, "surrogate", 1, &surrogate);
            return bound;
        });
    std::vector<tag_t> tasks;
    if (code == 0) code = run_for_tags(kSurrogateTasks, tasks);
    for (std::size_t i = 0; code == 0 && i < tasks.size(); ++i) {
        EPMTask* task = nullptr;
        if (!epm_itk::load_as(tasks[i], task).ok()) return failed();
        if (!task->lock(0).ok()) continue;
        if (!task->assignActiveSurrogate(0).ok() || !task->save().ok()) {
            code = failed();
            epm_itk::release_after_failed_change(*task);
            break;
        }
        if (!task->unlock().ok()) code = failed();
    }
    return code;
}

// Releases the surrogate's claims on the user's signoffs. 0 or the failure code.
int epm_release_surrogate_signoffs(tag_t user, tag_t surrogate, const Failure& failed) {
    if (user == 0 || surrogate == 0) return 0;
    int code = prepare(
        g_surrogate_signoffs_built, [&] { return build_surrogate_signoffs(user, surrogate); },
        [&] {
            int bound = POM_enquiry_bind_value(kOwnerMembers, "user_val", 1, &user);
            if (bound == 0) bound = POM_enquiry_bind_value(kSurrogateMembers, "surrogate_val", 1, &surrogate);
            return bound;
        });
    std::vector<tag_t> signoffs;
    if (code == 0) code = run_for_tags(kSurrogateSignoffs, signoffs);
    for (std::size_t i = 0; code == 0 && i < signoffs.size(); ++i) {
        Signoff* signoff = nullptr;
        if (!epm_itk::load_as(signoffs[i], signoff).ok() || !signoff->releaseSurrogate().ok()) code = failed();
    }
    return code;
}

// ---- claims ----

// Whether the owner accepts the login user as surrogate today; false when that cannot
// be read.
bool accepts_surrogate(tag_t owner) {
    bool valid = false;
    return AOM_ask_value_logical(owner, "is_valid_surrogate", &valid) == 0 && valid;
}

// Stores a refusal of the claim or its release and answers it.
int refused(int severity) { return ERROR_store(severity, EPM_surrogate_not_accepted); }

// Changes the task under its lock (unless the caller holds it) and saves it.
int change_surrogate(EPMTask& task, tag_t surrogate, const Failure& failed) {
    return epm_itk::change_or_return(task, failed, [&] { return task.assignActiveSurrogate(surrogate); });
}

// What a claim or its release leaves for the transfer of check-outs.
struct Transfer {
    tag_t task = 0;
    tag_t from = 0;
    tag_t to = 0;
};

int claim_signoff(Signoff& signoff, bool transfer, const Failure& failed, Transfer& next) {
    User* owner = signoff.signoffUser();
    if (owner == nullptr || !accepts_surrogate(owner->tag())) return refused(ERROR_SEVERITY_ERROR);
    EIMObject* object = nullptr;
    GroupMember* member = nullptr;
    if (PROP_ask_object(loginUser::currentGroupMemberTag(), &object) == 0)
        member = dynamic_cast<GroupMember*>(object);
    if (member == nullptr || !signoff.setSurrogate(member).ok()) return failed();
    if (transfer) {
        EPMTask* holder = signoff.task();
        next.task = holder != nullptr ? holder->tag() : 0;
    }
    next.from = owner->tag();
    return 0;
}

int claim_task(EPMTask& task, const Failure& failed, Transfer& next) {
    next.task = task.tag();
    tag_t party = 0;
    if (!task.responsibleParty(&party).ok()) return failed();
    // A pool's work is nobody's to stand in for.
    if (EPMTask::isResourcePoolResponsibleParty(party)) return EPM_claim_of_pool_task;
    if (party == 0 || !accepts_surrogate(party)) return refused(ERROR_SEVERITY_ERROR);
    if (const int code = change_surrogate(task, loginUser::currentUserTag(), failed))
        return ERROR_store(ERROR_SEVERITY_ERROR, code);
    next.from = party;
    return 0;
}

int release_signoff(Signoff& signoff, bool transfer, const Failure& failed, Transfer& next) {
    GroupMember* surrogate = signoff.activeSurrogate();
    if (surrogate == nullptr) return 0;
    User* surrogateUser = surrogate->user();
    User* owner = signoff.signoffUser();
    const tag_t login = loginUser::currentUserTag();
    if (owner != nullptr && login != owner->tag() && (surrogateUser == nullptr || login != surrogateUser->tag()))
        return refused(ERROR_SEVERITY_WARNING);
    if (!signoff.releaseSurrogate().ok()) return failed();
    next.from = surrogateUser != nullptr ? surrogateUser->tag() : 0;
    next.to = owner != nullptr ? owner->tag() : 0;
    if (!transfer) return 0;
    return EPM_ask_signoff_current_task(signoff.tag(), &next.task);
}

int release_task(EPMTask& task, const Failure& failed, Transfer& next) {
    tag_t surrogate = 0;
    if (!task.activeSurrogate(&surrogate).ok()) return failed();
    if (surrogate == 0) return 0;
    tag_t party = 0;
    if (!task.responsibleParty(&party).ok()) return failed();
    const tag_t login = loginUser::currentUserTag();
    if (login != party && login != surrogate) return refused(ERROR_SEVERITY_WARNING);
    if (const int code = change_surrogate(task, 0, failed)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    next.task = task.tag();
    next.from = surrogate;
    next.to = party;
    return 0;
}

// The signoff or task of a claim; any other object is neither. 0 or the load's code.
int claimed_object(tag_t tag, const Failure& failed, Signoff*& signoff, EPMTask*& task) {
    signoff = nullptr;
    task = nullptr;
    // Signoffs load through their own class only once it is set up.
    (void)Signoff::initializeClass();
    POMObject* object = nullptr;
    if (!epm_itk::load_any(tag, object).ok()) return failed();
    if (object->areYouA(Signoff::kClassName)) signoff = dynamic_cast<Signoff*>(object);
    else if (object->areYouA(EPMTask::kClassName)) task = dynamic_cast<EPMTask*>(object);
    return 0;
}

// The frame of a claim and of its release: the login user, the object, the step, then
// the transfer of check-outs it asks for.
template <class Step>
int claim_frame(const char* routine, tag_t object, EPM_logical_t transfer, int* count, tag_t** exceptions,
                Step&& step) {
    CallJournal journal(routine, [&] {
        JOURNAL_tag_in(object);
        JOURNAL_logical_in(transfer != 0);
    });
    const epm_itk::Outputs outputs(count, exceptions);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (loginUser::currentUserTag() == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        Signoff* signoff = nullptr;
        EPMTask* task = nullptr;
        if (const int code = claimed_object(object, failed, signoff, task)) return code;
        Transfer next;
        if (const int code = step(signoff, task, failed, next)) return code;
        if (!transfer || next.task == 0) return 0;
        return EPM_transfer_checkouts(next.task, next.from, next.to, count, exceptions);
    });
    return journal.end(result, [&] {
        epm_itk::journal_tags_out("exceptions_count", "exceptions_list", count, exceptions);
    });
}

}  // namespace

// ---- surrogates ----

int EPM_set_surrogate_user(tag_t user, tag_t surrogate, date_s start, date_s end) {
    CallJournal journal("EPM_set_surrogate_user", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_tag_in(surrogate);
        JOURNAL_date_in(start);
        JOURNAL_date_in(end);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        return inbox->setSurrogate(Tag(surrogate), Date(start), Date(end)).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_remove_surrogate_user(tag_t user, tag_t surrogate, int* count, tag_t** list) {
    CallJournal journal("EPM_remove_surrogate_user", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_tag_in(surrogate);
    });
    // Nothing is handed out: both stay empty whatever happens.
    const epm_itk::Outputs outputs(count, list);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        if (!inbox->removeSurrogate(Tag(surrogate)).ok()) return failed();
        // He is no surrogate any more: what he claimed for the user goes back.
        if (const int code = epm_release_surrogate_tasks(user, surrogate, failed)) return code;
        return epm_release_surrogate_signoffs(user, surrogate, failed);
    });
    return journal.end(result);
}

// ---- claims ----

int EPM_claim_as_surrogate(tag_t object, EPM_logical_t transfer, int* count, tag_t** exceptions) {
    return claim_frame("EPM_claim_as_surrogate", object, transfer, count, exceptions,
                       [&](Signoff* signoff, EPMTask* task, const Failure& failed, Transfer& next) {
                           next.to = loginUser::currentUserTag();
                           if (signoff != nullptr) return claim_signoff(*signoff, transfer != 0, failed, next);
                           if (task != nullptr) return claim_task(*task, failed, next);
                           return 0;
                       });
}

int EPM_release_claim(tag_t object, EPM_logical_t transfer, int* count, tag_t** exceptions) {
    return claim_frame("EPM_release_claim", object, transfer, count, exceptions,
                       [&](Signoff* signoff, EPMTask* task, const Failure& failed, Transfer& next) {
                           if (signoff != nullptr) return release_signoff(*signoff, transfer != 0, failed, next);
                           if (task != nullptr) return release_task(*task, failed, next);
                           return 0;
                       });
}

int EPM_transfer_checkouts(tag_t task, tag_t from, tag_t to, int* count, tag_t** exceptions) {
    CallJournal journal("EPM_transfer_checkouts", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_tag_in(from);
        JOURNAL_tag_in(to);
    });
    const epm_itk::Outputs outputs(count, exceptions);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (count == nullptr || exceptions == nullptr) return epm_itk::internal_failure();
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(task, &root)) return code;
        int n = 0;
        tag_t* targets = nullptr;
        if (const int code = EPM_ask_attachments(root, EPM_target_attachment, &n, &targets)) return code;
        const epm_itk::SmFree releaseTargets(targets);
        std::vector<tag_t> held;
        for (int i = 0; i < n; ++i) {
            bool out = false;
            if (const int code = RES_is_checked_out(targets[i], &out)) return failed(code);
            if (!out) continue;
            tag_t user = 0;
            tag_t group = 0;
            if (const int code = RES_who_checked_object_out(targets[i], &user, &group))
                return ERROR_store(ERROR_SEVERITY_ERROR, code);
            if (user == from) held.push_back(targets[i]);
        }
        tag_t receiver = to;
        if (receiver == 0) {
            if (const int code = AOM_ask_value_tag(task, "responsible_party", &receiver))
                return ERROR_store(ERROR_SEVERITY_ERROR, code);
        }
        // An object that cannot be handed on stays with its holder and is listed; the
        // others still go, and what the refusal stored is no failure of the call.
        std::vector<tag_t> kept;
        for (const tag_t object : held) {
            if (EPM__quietly([&] { return RES_transfer_checkout(object, receiver, 0); }) != 0) kept.push_back(object);
        }
        if (const int code = epm_itk::give_array(static_cast<int>(kept.size()), kept.data(), exceptions)) return code;
        *count = static_cast<int>(kept.size());
        return 0;
    });
    return journal.end(result, [&] {
        epm_itk::journal_tags_out("exceptions_count", "exceptions_list", count, exceptions);
    });
}

// ---- inboxes at other sites ----

namespace {

// Changes the user's links under the inbox's lock (unless the caller holds it): saved
// and released on success; a failure drops the unsaved change and the lock taken here.
template <class Change>
int change_links(tag_t user, const Failure& failed, Change&& change) {
    UserInbox* inbox = nullptr;
    if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
    return epm_itk::change_or_return(*inbox, failed, [&] { return change(*inbox); });
}

}  // namespace

int EPM_remove_all_subscribed_remote_inboxes(tag_t user) {
    ERROR_lprintf("Entered EPM_remove_all_subscribed_remote_inboxes\n");
    CallJournal journal("EPM_remove_all_subscribed_remote_inboxes", [&] { JOURNAL_tag_in(user); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        return change_links(user, failed, [&](UserInbox& inbox) {
            int n = 0;
            tag_t* links = nullptr;
            if (!inbox.getSubscribedRemoteLinks(&n, &links).ok()) return status_t::NOT_OK;
            const epm_itk::SmFree releaseLinks(links);
            for (int i = 0; i < n; ++i) {
                if (!inbox.removeRemoteInbox(links[i]).ok()) return status_t::NOT_OK;
            }
            return status_t::OK;
        });
    });
    return journal.end(result);
}

int EPM_set_subscribed_remote_inboxes(tag_t user, int count, tag_t* sites) {
    ERROR_lprintf("Entered EPM_set_subscribed_remote_inboxes + %d\n", count);
    CallJournal journal("EPM_set_subscribed_remote_inboxes", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(sites != nullptr && count > 0 ? count : 0, sites);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (const int code = EPM_remove_all_subscribed_remote_inboxes(user)) return code;
        return change_links(user, failed, [&](UserInbox& inbox) {
            for (int i = 0; sites != nullptr && i < count; ++i) {
                if (!inbox.addSubscribedRemoteInbox(sites[i]).ok()) return status_t::NOT_OK;
            }
            return status_t::OK;
        });
    });
    return journal.end(result);
}

int EPM_ask_subscribed_remote_inboxes(tag_t user, int* count, tag_t** sites) {
    ERROR_lprintf("Entered EPM_ask_subscribed_remote_inboxes \n");
    CallJournal journal("EPM_ask_subscribed_remote_inboxes", [&] { JOURNAL_tag_in(user); });
    // A user without an inbox gets one on first use.
    const epm_itk::Outputs outputs(count, sites);
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (count == nullptr || sites == nullptr) return epm_itk::internal_failure();
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        return inbox->getSubscribedRemoteSites(count, sites).ok() ? 0 : failed();
    });
    if (result != 0) epm_itk::clear(count, sites);
    journal.end(result, [&] { epm_itk::journal_tags_out("count", "Remote Inboxes", count, sites); });
    ERROR_lprintf("Exiting EPM_ask_subscribed_remote_inboxes with count %d\n", count != nullptr ? *count : 0);
    return result;
}

int EPM_ask_remote_inbox(tag_t user, tag_t site, tag_t* remote_inbox) {
    CallJournal journal("EPM_ask_remote_inbox", [&] { JOURNAL_tag_in(site); });
    // A user without an inbox gets one on first use.
    const epm_itk::Outputs outputs(remote_inbox);
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (remote_inbox == nullptr) return epm_itk::internal_failure();
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        tag_t link = 0;
        if (!inbox->remoteLinkOf(site, &link).ok()) return failed();
        *remote_inbox = link;
        return 0;
    });
    if (result != 0) epm_itk::clear(remote_inbox);
    journal.end(result, [&] { JOURNAL_tag_out("remote_inbox", remote_inbox != nullptr ? *remote_inbox : tag_t{0}); });
    if (result == 0 && *remote_inbox != 0)
        ERROR_lprintf("Exiting EPM_ask_remote_inbox with valid remote_inbox %d\n", static_cast<int>(*remote_inbox));
    return result;
}

#endif
