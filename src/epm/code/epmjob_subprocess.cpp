// Sub-processes of a process (relations "EPM_subprocess", parent primary), the tasks of
// other processes that hold a process as a reference, and the application of an
// assignment list to a running process. The earlier release has neither sub-processes
// nor assignment lists.

#include "epm/include/epmjob.h"

#include <string>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_relation_types.hxx"
#include "epm/code/epm_tags.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmresourcelist.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

#if !WF_RELEASE9
namespace {

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

constexpr const char* kSubprocessRelation = "EPM_subprocess";

status_t subprocess_relation(tag_t* type) { return EPM__find_relation_type(kSubprocessRelation, type); }

}  // namespace
#endif

// ---- sub-processes ----

#if !WF_RELEASE9
status_t EPMJob::getAllSubprocesses(int* n, tag_t** processes) {
    *n = 0;
    *processes = nullptr;
    tag_t type = 0;
    if (!subprocess_relation(&type).ok()) return status_t::NOT_OK;
    return GRM_list_secondary_objects_only(tag(), type, n, processes) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t EPMJob::getAllSubprocesses(TagList& processes) {
    int n = 0;
    tag_t* found = nullptr;
    const status_t result = getAllSubprocesses(&n, &found);
    if (result.ok() && n > 0) processes.append(TagList(n, found));
    SM_free(found);
    return result;
}

status_t EPMJob::getAllParentprocess(int* n, tag_t** processes) {
    *n = 0;
    *processes = nullptr;
    tag_t type = 0;
    if (!subprocess_relation(&type).ok()) return status_t::NOT_OK;
    int count = 0;
    GRM_relation_t* relations = nullptr;
    if (GRM_list_primary_objects(tag(), type, &count, &relations) != 0) return status_t::NOT_OK;
    if (count > 0) {
        auto* parents = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(count) * sizeof(tag_t)));
        if (parents == nullptr) {
            SM_free(relations);
            return store_error(EPM_internal_error);
        }
        for (int i = 0; i < count; ++i) parents[i] = relations[i].primary;
        *n = count;
        *processes = parents;
    }
    SM_free(relations);
    return status_t::OK;
}

status_t EPMJob::attachSubprocess(tag_t subProcess) {
    EPMMethodJournal journal(kClassName, "attachSubprocess");
    journal->in(tag());
    journal->in(subProcess);
    journal->call();
    tag_t type = 0;
    const status_t result = [&] {
        POMObject* sub = nullptr;
        if (subProcess == 0 || !Tag(subProcess).object(&sub).ok()) return store_error(EPM_subprocess_not_found);
        if (subProcess == tag()) return store_error(EPM_subprocess_of_itself);
        TagList linked;
        if (!getAllSubprocesses(linked).ok()) return store_error(EPM_internal_error);
        if (linked.contains(subProcess)) return store_error(EPM_already_subprocess);
        if (!subprocess_relation(&type).ok()) return store_error(EPM_internal_error);
        tag_t relation = 0;
        if (GRM_create_relation(tag(), subProcess, type, 0, &relation) != 0 || GRM_save_relation(relation) != 0 ||
            AOM_refresh(relation, 0) != 0)
            return status_t::NOT_OK;
        (void)ZelkType::addToChangedTagList(tag());
        (void)ZelkType::addToChangedTagList(subProcess);
        return status_t::OK;
    }();
    if (type == 0 && MACH__checking_level() > 0)
        ERROR_lprintf("ERROR: Failed to find relation type [%s]\n", kSubprocessRelation);
    return journal.finish(result);
}

status_t EPMJob::removeSubprocesses(int n, tag_t* subProcesses) {
    tag_t type = 0;
    if (!subprocess_relation(&type).ok()) return status_t::NOT_OK;
    tag_t* all = nullptr;
    if (n == 0) {
        if (!getAllSubprocesses(&n, &all).ok()) return status_t::NOT_OK;
        subProcesses = all;
    }
    EPMMarkpoint mark;
    if (const int code = mark.place()) {
        SM_free(all);
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        tag_t relation = 0;
        if (GRM_find_relation(tag(), subProcesses[i], type, &relation) != 0 || GRM_delete_relation(relation) != 0)
            result = status_t::NOT_OK;
    }
    SM_free(all);
    if (result.ok()) (void)ZelkType::addToChangedTagList(tag());
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    mark.rollBack();
    return status_t::NOT_OK;
}
#endif

// ---- tasks of other processes that refer to this one ----

namespace {

// The enquiry is built once and kept while the session keeps its enquiries; every call
// binds its own process. A build that failed half-way counts as not built, so that the
// next call builds it whole (a new definition replaces the old one).
constexpr const char* kReferencingTasks = "tasks has this process as a reference attachment";
bool g_referencing_tasks_built = false;

// Builds the enquiry for `job`; 0 or the code, with the number of the step that failed
// in *step (for the log).
int build_referencing_tasks(tag_t job, int* step) {
    constexpr const char* q = kReferencingTasks;
    static const char* const kSelect[] = {"puid"};
    const int reference = EPM_reference_attachment;
    const int completed = EPM_completed;
    int code = 0;
    auto run = [&](auto&& call) {
        if (code != 0) return;
        ++*step;
        code = call();
    };
    run([&] { return POM_enquiry_create(q); });
    run([&] { return POM_cache_for_session(&g_referencing_tasks_built); });
    run([&] { return POM_enquiry_set_tag_value(q, "attachment_tag", 1, &job, 1); });
    run([&] { return POM_enquiry_set_int_value(q, "attachment_type", 1, &reference, 0); });
    run([&] { return POM_enquiry_set_pseudo_calias(q, "EPMTask", "attachments", "class_attachments"); });
    run([&] { return POM_enquiry_set_pseudo_calias(q, "EPMTask", "attachment_types", "class_attachment_types"); });
    run([&] { return POM_enquiry_add_select_attrs(q, "EPMTask", 1, kSelect); });
    run([&] {
        return POM_enquiry_set_attr_expr(q, "attachment_tag_exp", "class_attachments", "pval", POM_enquiry_equal,
                                         "attachment_tag");
    });
    run([&] {
        return POM_enquiry_set_attr_expr(q, "attachment_type_exp", "class_attachment_types", "pval", POM_enquiry_equal,
                                         "attachment_type");
    });
    run([&] {
        return POM_enquiry_set_join_expr(q, "attachment_expr1", "class_attachments", "puid", POM_enquiry_equal,
                                         "class_attachment_types", "puid");
    });
    run([&] {
        return POM_enquiry_set_join_expr(q, "attachment_expr2", "class_attachments", "pseq", POM_enquiry_equal,
                                         "class_attachment_types", "pseq");
    });
    run([&] { return POM_enquiry_set_expr(q, "expr0", "attachment_tag_exp", POM_enquiry_and, "attachment_type_exp"); });
    run([&] { return POM_enquiry_set_expr(q, "expr1", "expr0", POM_enquiry_and, "attachment_expr1"); });
    run([&] { return POM_enquiry_set_expr(q, "expr2", "expr1", POM_enquiry_and, "attachment_expr2"); });
    // Only exactly completed tasks are left out: a completed task that was suspended
    // holds another state value.
    run([&] { return POM_enquiry_set_int_value(q, "task_state", 1, &completed, 0); });
    run([&] {
        return POM_enquiry_set_attr_expr(q, "task_state_exp", "EPMTask", "state_value", POM_enquiry_not_equal,
                                         "task_state");
    });
    run([&] { return POM_enquiry_set_expr(q, "expr3", "expr2", POM_enquiry_and, "task_state_exp"); });
    run([&] { return POM_enquiry_set_where_expr(q, "expr3"); });
    return code;
}

}  // namespace

int EPMJob::getTasksReferencingThisProcess(int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    const tag_t job = tag();
    int step = 0;
    int code = 0;
    if (g_referencing_tasks_built) {
        ++step;
        code = POM_enquiry_bind_value(kReferencingTasks, "attachment_tag", 1, &job);
    } else {
        code = build_referencing_tasks(job, &step);
    }
    g_referencing_tasks_built = code == 0;
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (code == 0) {
        ++step;
        code = POM_enquiry_execute(kReferencingTasks, &rows, &cols, &report);
    }
    if (code == 0 && rows > 0) {
        auto* found = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(rows) * sizeof(tag_t)));
        if (found == nullptr) {
            code = ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        } else {
            for (int r = 0; r < rows; ++r) found[r] = *static_cast<const tag_t*>(report[r][0]);
            *n = rows;
            *tasks = found;
        }
    }
    SM_free(report);
    if (code != 0) ERROR_lprintf("EPMJob::getTasksReferencingThisProcesses: enquiry failure %d.\n", step);
    return code;
}

// ---- assignment lists ----

#if !WF_RELEASE9
namespace {

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";

// A signoff result that names a reviewer the task has already is as good as done; its
// entry goes from the stack with it.
int counted_signoff_result(int code) {
    if (code != EPM_duplicate_reviewer) return code;
    if (ERROR_store_ask_last_ifail() == EPM_duplicate_reviewer) ERROR_store_forget_last_error(EPM_duplicate_reviewer);
    return 0;
}

// The resource as the task's responsible party: a pool as it is, a group member as its
// user.
status_t assign_responsible_resource(EPMTask& task, tag_t resource) {
    tag_t party = resource;
    if (!EPMTask::isResourcePoolResponsibleParty(resource)) {
        bool isMember = false;
        if (!EPM__is_group_member(resource, &isMember).ok()) return status_t::NOT_OK;
        if (isMember && SA_ask_groupmember_user(resource, &party) != 0) return status_t::NOT_OK;
    }
    return task.assignResponsibility(party);
}

// A signoff of the profile for the resource on the select-signoff task, unless one of
// its signoffs names the resource already. 0 or the code.
int assign_profile_signoff(EPMTask& select, tag_t profile, tag_t resource) {
    const EPMFailureScope scope;
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!select.attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) return scope.failureCode();
    bool held = false;
    for (int i = 0; !held && i < n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag(signoffs[i]).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object)
                                                                                  : nullptr;
        if (signoff == nullptr) {
            SM_free(signoffs);
            return scope.failureCode();
        }
        const signoff_type_e kind = signoff->signoffType();
        held = (kind == SIGNOFF_group_member || kind == SIGNOFF_resource_pool) &&
               signoff->signoffMemberTag() == resource;
    }
    SM_free(signoffs);
    if (held) return 0;
    POMObject* loaded = nullptr;
    if (!Tag(profile).object(EPMSignoffProfile::kClassName, &loaded).ok()) return scope.failureCode();
    tag_t made = 0;
    return counted_signoff_result(EPM_create_profile_signoff(select.tag(), resource, profile, &made));
}

// An ad-hoc signoff for the resource on the task. 0 or the code.
int assign_adhoc_signoff(EPMTask& task, tag_t resource) {
    int count = 0;
    tag_t* made = nullptr;
    const int code = EPM_create_adhoc_signoff(task.tag(), resource, &count, &made);
    SM_free(made);
    return counted_signoff_result(code);
}

// A reviewer's or acknowledger's signoff on a select-signoff task: under the entry's
// profile when it has one, else ad hoc.
status_t assign_signoff(EPMTask& select, const EPM_resource_list_s& list, int entry) {
    const tag_t profile = list.profiles != nullptr ? list.profiles[entry] : 0;
    const tag_t resource = list.resources[entry];
    const int code =
        profile != 0 ? assign_profile_signoff(select, profile, resource) : assign_adhoc_signoff(select, resource);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}

// The signoff quorum of a review or acknowledge task, through its property (which keeps
// it on the task's perform-signoff step).
status_t set_quorum(EPMTask& task, int quorum) {
    const bool tookLock = !task.isLocked();
    if (tookLock && !task.lock(0).ok()) return status_t::NOT_OK;
    status_t result = AOM_set_value_int(task.tag(), "signoff_quorum", quorum) == 0 ? status_t::OK : status_t::NOT_OK;
    if (tookLock && result.ok()) result = task.save();
    result = EPM__end_own_change(task, tookLock, result);
    return result;
}

status_t selection_done(EPMTask& select) {
    return EPM_set_adhoc_signoff_selection_done(select.tag(), true) == 0 ? status_t::OK : status_t::NOT_OK;
}

// The select-signoff step of a review or acknowledge task; NOT_OK when there is none.
status_t select_step(EPMTask& task, EPMTask*& select) {
    select = nullptr;
    return task.getSubTask(kSelectSignoffType, &select).ok() && select != nullptr ? status_t::OK : status_t::NOT_OK;
}

// A review or acknowledge task: its responsible party and the signoffs of its
// select-signoff step, then its quorum, then the step's selection is done.
status_t assign_signoff_task_resources(EPMTask& task, const EPM_resource_list_s& list) {
    EPMTask* select = nullptr;
    if (!select_step(task, select).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; i < list.count; ++i) {
        const int action = list.actions[i];
        if (action == EPM_resource_responsible_party) {
            // A party that cannot be given fails the list, but the signoffs still come.
            if (!assign_responsible_resource(task, list.resources[i]).ok()) result = status_t::NOT_OK;
        } else if (action == EPM_resource_reviewer || action == EPM_resource_acknowledger) {
            if (!assign_signoff(*select, list, i).ok()) {
                result = status_t::NOT_OK;
                break;
            }
        }
    }
    if (result.ok() && (list.rev_quorum > 0 || list.ack_quorum > 0))
        result = set_quorum(task, list.rev_quorum > 0 ? list.rev_quorum : list.ack_quorum);
    if (result.ok()) result = selection_done(*select);
    return result;
}

// A route task: its responsible party, the signoffs of its review and acknowledge steps,
// the notified users, then the two quorums, then both selections are done. An entry for
// a step the route task does not have fails the list: the resource would be dropped.
status_t assign_route_task_resources(EPMTask& task, const EPM_resource_list_s& list) {
    if (!task.isRouteTask()) return status_t::OK;
    EPMTask* review = nullptr;
    EPMTask* reviewSelect = nullptr;
    EPMTask* acknowledge = nullptr;
    EPMTask* acknowledgeSelect = nullptr;
    EPMTask* notify = nullptr;
    if (!task.getSubTask("EPMReviewTask", &review).ok()) return status_t::NOT_OK;
    if (review != nullptr && !select_step(*review, reviewSelect).ok()) return status_t::NOT_OK;
    if (!task.getSubTask("EPMAcknowledgeTask", &acknowledge).ok()) return status_t::NOT_OK;
    if (acknowledge != nullptr && !select_step(*acknowledge, acknowledgeSelect).ok()) return status_t::NOT_OK;
    if (!task.getSubTask("EPMNotifyTask", &notify).ok() || notify == nullptr) return status_t::NOT_OK;

    status_t result = status_t::OK;
    for (int i = 0; i < list.count; ++i) {
        switch (list.actions[i]) {
            case EPM_resource_responsible_party:
                if (!assign_responsible_resource(task, list.resources[i]).ok()) result = status_t::NOT_OK;
                continue;
            case EPM_resource_reviewer:
                if (reviewSelect == nullptr || !assign_signoff(*reviewSelect, list, i).ok()) result = status_t::NOT_OK;
                break;
            case EPM_resource_acknowledger:
                if (acknowledgeSelect == nullptr || !assign_signoff(*acknowledgeSelect, list, i).ok())
                    result = status_t::NOT_OK;
                break;
            case EPM_resource_notified:
                if (assign_adhoc_signoff(*notify, list.resources[i]) != 0) result = status_t::NOT_OK;
                break;
            default:
                continue;
        }
        if (!result.ok()) break;
    }
    if (result.ok() && list.rev_quorum > 0 && review != nullptr) result = set_quorum(*review, list.rev_quorum);
    if (result.ok() && list.ack_quorum > 0 && acknowledge != nullptr)
        result = set_quorum(*acknowledge, list.ack_quorum);
    if (result.ok() && reviewSelect != nullptr) result = selection_done(*reviewSelect);
    if (result.ok() && acknowledgeSelect != nullptr) result = selection_done(*acknowledgeSelect);
    return result;
}

// The list of one task, by the task's kind.
status_t assign_task_resources(EPMTask& task, const EPM_resource_list_s& list) {
    switch (task.askTaskType()) {
        case EPM_review_task:
        case EPM_acknowledge_task:
            return assign_signoff_task_resources(task, list);
        case EPM_route_task:
            return assign_route_task_resources(task, list);
        default:
            // Whom else a task's work goes to is only clear from a list of one.
            if (list.count != 1) return status_t::OK;
            if (!assign_responsible_resource(task, list.resources[0]).ok()) return status_t::NOT_OK;
            return task.changeState(EPM_pending);
    }
}

}  // namespace

status_t EPMJob::assignAllTasks(int n, tag_t* templates, EPM_resource_list_s* lists) {
    EPMMethodJournal journal("assignAllTasks");
    journal->in(n);
    journal->in(n > 0 ? n : 0, templates);
    journal->call();
    if (n <= 0) return journal.finish(status_t::OK);
    Collection* tasks = allTasks();
    if (tasks == nullptr) return journal.finish(status_t::NOT_OK);
    EPMMarkpoint mark;
    if (const int code = mark.place()) {
        delete tasks;
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
        return journal.finish(status_t::NOT_OK);
    }
    status_t result = status_t::OK;
    for (int t = 0; result.ok() && t < tasks->size(); ++t) {
        auto* task = static_cast<EPMTask*>(tasks->at(t));
        EPM_state_e state = EPM_unassigned;
        if (task->state(&state).ok() && (state == EPM_completed || state == EPM_aborted)) continue;
        Tag made;
        if (!task->getTaskTemplate(made).ok()) continue;
        int listed = -1;
        for (int i = 0; listed < 0 && i < n; ++i) {
            if (templates[i] == made) listed = i;
        }
        if (listed < 0) continue;
        const bool tookLock = !task->isLocked();
        result = tookLock ? task->lock(0) : status_t::OK;
        if (result.ok()) result = assign_task_resources(*task, lists[listed]);
        if (tookLock && result.ok()) result = task->save();
        if (tookLock && result.ok()) result = task->unlock();
        if (!result.ok()) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_resources_not_assigned, task->name());
            ERROR_note(__FILE__, __LINE__, "Failed to assign the resource for [%u] ", task->tag());
        }
    }
    delete tasks;
    if (result.ok() && mark.keep() == 0) return journal.finish(status_t::OK);
    mark.rollBack();
    return journal.finish(status_t::NOT_OK);
}
#endif
