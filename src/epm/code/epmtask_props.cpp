// The runtime properties of the task types: the rows clients of the suite read and write
// through the property framework instead of calling the task's methods, the property
// "the_task_duration", the pseudo-folder marks and the property-method map. The class's
// property initialiser, method maps and registration are the persistent-class pattern's.
//
// Each method finds its task from the property and answers 0 or the code of the failure;
// values handed out are new persistent arrays and texts that the caller frees. Set methods
// change the task in memory (the caller holds its lock and saves), except where a row
// changes other objects.

#include "epm/include/epmtask.h"

#include <cstdarg>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/signoff.h"
#include "platform/codes.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kDurationProperty = "the_task_duration";
constexpr const char* kWorkContextRelation = "VZ_WorkContext_Relation";
constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";
constexpr int kAllSignoffs = -1;

// ---- the task of a message ----

template <class Work>
int on_task(const METHOD_message_s* message, Work&& work) {
    return EPMTask::onObjectOfMessage(message, work);
}

// The task of the message, or null (the lookup's code on the stack).
EPMTask* task_of(const METHOD_message_s* message) {
    EPMTask* task = nullptr;
    (void)on_task(message, [&](EPMTask& found, const EPMFailureScope&) {
        task = &found;
        return 0;
    });
    return task;
}

// ---- values handed out ----

int hand_out(const TagList& tags, EPMPropListOutput<tag_t> out, const EPMFailureScope& scope) {
    return scope.resultCode(tags.list(out.n, out.values));
}

// The tags of the tasks of a collection, in its order.
TagList tags_of(const Collection& tasks) {
    TagList tags;
    for (int i = 0; i < tasks.size(); ++i) tags.append(static_cast<EPMTask*>(tasks.at(i))->tag());
    return tags;
}

tag_t tag_of(const POMObject* object) { return object != nullptr ? object->tag() : 0; }

bool has_type_name(const EPMTask& task, const char* name) {
    String typeName;
    return task.askTypeName(typeName).ok() && typeName == name;
}

// ---- responsible party, recipients, durations, dates ----

int ask_responsible_party(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_task(message,
                   [&](EPMTask& task, const EPMFailureScope&) { return EPM_ask_responsible_party(task.tag(), value); });
}

int set_responsible_party(METHOD_message_s* message, va_list args) {
    const tag_t party = EPM__prop_input<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) {
        return EPM_assign_responsible_party(task.tag(), party);
    });
}

int ask_recipients(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        TagList recipients;
        if (!task.recipients(recipients).ok()) return scope.failureCode();
        return hand_out(recipients, out, scope);
    });
}

int set_recipients(METHOD_message_s* message, va_list args) {
    const auto in = EPM__prop_list_input<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        if (!task.recipients(in.n, const_cast<tag_t*>(in.values)).ok()) return scope.failureCode();
        noteTaskChangedForClients(&task);
        return 0;
    });
}

int ask_task_duration(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        bool unset = true;
        return scope.resultCode(task.taskDuration(value, &unset));
    });
}

int set_task_duration(METHOD_message_s* message, va_list args) {
    const int minutes = EPM__prop_input<int>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.taskDuration(minutes));
    });
}

int ask_due_date(METHOD_message_s* message, va_list args) {
    date_s* value = EPM__prop_output<date_s>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        date_s due{};
        bool unset = true;
        if (!task.dueDate(&due, &unset).ok()) return scope.failureCode();
        // A task without a due date leaves the caller's value as it was.
        if (!unset) *value = due;
        return 0;
    });
}

int set_due_date(METHOD_message_s* message, va_list args) {
    const date_s date = EPM__prop_input<date_s>(args);
    return on_task(message,
                   [&](EPMTask& task, const EPMFailureScope& scope) { return scope.resultCode(task.dueDate(date)); });
}

#if !WF_RELEASE9
int set_due_date_project(METHOD_message_s* message, va_list args) {
    const date_s date = EPM__prop_input<date_s>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.dueDateProject(date));
    });
}
#endif

int ask_duration_texts(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.duration(out.n, out.values));
    });
}

int set_duration_texts(METHOD_message_s* message, va_list args) {
    const auto in = EPM__prop_list_input<const char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        // The texts are only read.
        return scope.resultCode(task.duration(in.n, const_cast<char**>(in.values)));
    });
}

// ---- signoff quorum ----

// The perform-signoff step that holds the quorum a task shows: the review task's own
// step, the select-signoff task's sibling, else the task itself. False when the search
// failed; `step` is null then, and also when the task has no such step.
bool quorum_step(EPMTask& task, EPMTask*& step) {
    step = nullptr;
    EPMTask* searched = nullptr;
    if (task.isReleaseLevel() != 0)
        searched = &task;
    else if (task.askTaskType() == EPM_select_signoff_task)
        searched = task.parentTask();
    else {
        step = &task;
        return true;
    }
    return searched != nullptr && searched->getSubTask(kPerformSignoffType, &step).ok();
}

// The site's rule for lowering a quorum: 2 keeps the template's quorum as the least. A
// setting that cannot be read counts as 1, and its read leaves nothing on the stack.
int adhoc_quorum_rule() {
    const EPMDroppedErrors dropped;
    int rule = 1;
    {
        const EPMSiteScope site;
        if (site.code() != 0 || PREF_ask_int_value("SIGNOFF_adhoc_quorum", 0, &rule) != 0) rule = 1;
    }
    return rule;
}

// Whether quorum `wanted` falls short of the template's quorum. Every signoff (-1) is
// never short; a template that asks for every signoff accepts nothing else.
bool below_template(int wanted, int fromTemplate) {
    if (fromTemplate == kAllSignoffs) return wanted != kAllSignoffs;
    return wanted != kAllSignoffs && wanted < fromTemplate;
}

int ask_signoff_quorum(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        *value = kAllSignoffs;
        EPMTask* step = nullptr;
        if (!quorum_step(task, step) || step == nullptr) return 0;
        bool unset = true;
        return scope.resultCode(step->signoffQuorum(value, &unset));
    });
}

int set_signoff_quorum(METHOD_message_s* message, va_list args) {
    const int quorum = EPM__prop_input<int>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMTask* step = nullptr;
        if (!quorum_step(task, step) || step == nullptr) return 0;

        // A template that cannot be read is reported, but does not stop the setting.
        int templateCode = 0;
        EPMTaskTemplate* source = nullptr;
        if (!step->getTaskTemplate(source).ok() || source == nullptr) {
            templateCode = scope.failureCode();
        } else if (source->isPerformSignoffTask() && adhoc_quorum_rule() == 2) {
            int fromTemplate = kAllSignoffs;
            if (!source->getSignoffQuorum(&fromTemplate).ok())
                templateCode = scope.failureCode();
            else if (below_template(quorum, fromTemplate))
                return ERROR_store(ERROR_SEVERITY_ERROR, EPM_signoffs_not_decided);
        }

        const bool tookLock = step != &task && !step->isLocked();
        if (tookLock && !step->lock(0).ok()) return scope.failureCode();
        status_t result = step->signoffQuorum(quorum);
        if (result.ok()) result = step->save();
        result = EPM__end_own_change(*step, tookLock, result);
        if (!result.ok()) return scope.failureCode();
        return templateCode;
    });
}

// ---- flags ----

int ask_condition_result(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    *value = 2;
    return on_task(
        message, [&](EPMTask& task, const EPMFailureScope& scope) { return scope.resultCode(task.getResult(*value)); });
}

int set_condition_result(METHOD_message_s* message, va_list args) {
    const int result = EPM__prop_input<int>(args);
    return on_task(
        message, [&](EPMTask& task, const EPMFailureScope& scope) { return scope.resultCode(task.setResult(result)); });
}

int ask_done(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) {
        *value = task.isDone();
        return 0;
    });
}

int set_done(METHOD_message_s* message, va_list args) {
    const bool done = EPM__prop_logical_input(args);
    return on_task(message,
                   [&](EPMTask& task, const EPMFailureScope& scope) { return scope.resultCode(task.setDone(done)); });
}

int ask_late_flag(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.OLD_late(value, nullptr));
    });
}

int set_late_flag(METHOD_message_s* message, va_list args) {
    const bool late = EPM__prop_logical_input(args);
    return on_task(message,
                   [&](EPMTask& task, const EPMFailureScope& scope) { return scope.resultCode(task.late(late)); });
}

int ask_viewed_by_me(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return task.isViewedByMe(loginUser::currentUserTag(), value).ok() ? 0 : scope.failureCode();
    });
}

int set_viewed_by_me(METHOD_message_s* message, va_list args) {
    const bool viewed = EPM__prop_logical_input(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        const tag_t user = loginUser::currentUserTag();
        if (!(viewed ? task.addViewedBy(user) : task.removeViewedBy(user)).ok()) return scope.failureCode();
        noteTaskChangedForClients(&task);
        return 0;
    });
}

// ---- the task tree ----

int ask_parent_process(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.parentProcess(value));
    });
}

int ask_child_tasks(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        // A task whose sub-tasks cannot be gathered shows none.
        const Collection* children = task.subTasks();
        return children != nullptr ? hand_out(tags_of(*children), out, scope) : 0;
    });
}

// A tag row of one related task, 0 when there is none.
template <EPMTask* (EPMTask::*Related)()>
int ask_related_task(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) {
        *value = tag_of((task.*Related)());
        return 0;
    });
}

int ask_state(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    *value = 0;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) { return EPM_ask_state(task.tag(), value); });
}

int ask_job_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        const EPMJob* job = task.parentProcess();
        return EPM__prop_hand_out_text(job != nullptr ? job->name() : "", value, scope);
    });
}

int ask_task_state(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        // Already a new persistent text: handed on as it comes.
        *value = task.stateOrDecisionAsString();
        return *value != nullptr ? 0 : scope.failureCode();
    });
}

int ask_real_state(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        const char* state = task.stateAsString();
        return state != nullptr ? EPM__prop_hand_out_text(state, value, scope) : scope.failureCode();
    });
}

int ask_resp_party(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return EPM__prop_hand_out_text(task.responsiblePartyAsString(0), value, scope);
    });
}

int ask_parent_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        const EPMTask* parent = task.parentTask();
        return EPM__prop_hand_out_text(parent != nullptr ? parent->name() : "", value, scope);
    });
}

int ask_task_type(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        String typeName;
        if (!task.askTypeName(typeName).ok()) return scope.failureCode();
        return EPM__prop_hand_out_text(typeName.c_str(), value, scope);
    });
}

int set_task_type(METHOD_message_s* message, va_list args) {
    const char* name = EPM__prop_input<const char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        tag_t type = 0;
        if (const int code = ZELKTYPE_ask_type(name, &type)) return code;
        return scope.resultCode(task.setType(type));
    });
}

int ask_task_definition(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        Tag made;
        const status_t read = task.getTaskTemplate(made);
        *value = made;
        return scope.resultCode(read);
    });
}

int ask_predecessors(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.askDependencies(out.n, out.values));
    });
}

int ask_successors(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.getSuccessors(out.n, out.values));
    });
}

int ask_conflict_tasks(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        Collection conflicts(32);
        if (!task.getConflictDueDateTasks(&conflicts).ok()) return scope.failureCode();
        return hand_out(tags_of(conflicts), out, scope);
    });
}

// ---- the template's location pairs ----

// The template keeps its coordinates as one list of integers; a row uses the pair at
// indexes X and Y. A task that cannot be found shows no value.
template <int X, int Y>
int ask_location(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    EPMTask* task = task_of(message);
    if (task == nullptr) return 0;
    const EPMFailureScope scope;
    EPMTaskTemplate* source = nullptr;
    if (!task->getTaskTemplate(source).ok() || source == nullptr) return scope.failureCode();
    return scope.resultCode(source->getXYLocation(X, Y, value));
}

template <int X, int Y>
int set_location(METHOD_message_s* message, va_list args) {
    const char* text = EPM__prop_input<const char*>(args);
    EPMTask* task = task_of(message);
    if (task == nullptr) return 0;
    const EPMFailureScope scope;
    EPMTaskTemplate* source = nullptr;
    if (!task->getTaskTemplate(source).ok() || source == nullptr) return scope.failureCode();
    noteTaskChangedForClients(task);
    return scope.resultCode(source->setXYLocation(X, Y, text));
}

// ---- attachments ----

// Whose attachments a row shows.
enum class Holder {
    kTask,        // the task itself
    kRoot,        // the root task of its process
    kSignoffTask  // the task, or for a perform-signoff step its select-signoff sibling
};

// The root task of the task's process, loaded.
int root_of(EPMTask& task, const EPMFailureScope& scope, EPMTask*& root) {
    root = nullptr;
    tag_t rootTag = 0;
    if (const int code = EPM_ask_root_task(task.tag(), &rootTag)) return code;
    POMObject* object = nullptr;
    if (!Tag(rootTag).object(EPMTask::kClassName, &object).ok()) return scope.failureCode();
    root = dynamic_cast<EPMTask*>(object);
    return root != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
}

// The signoffs of a review live on its select-signoff step; a perform-signoff step shows
// and changes those of its sibling. `holder` stays null when the sibling search failed,
// which answers nothing and changes nothing.
void signoff_holder(EPMTask& task, EPMTask*& holder) {
    holder = &task;
    EPMTask* review = task.parentTask();
    if (review == nullptr) return;
    EPMTask* select = nullptr;
    if (!review->getSubTask(kSelectSignoffType, &select).ok()) {
        holder = nullptr;
        return;
    }
    if (select != nullptr) holder = select;
}

int ask_holder(EPMTask& task, Holder which, const EPMFailureScope& scope, EPMTask*& holder) {
    holder = &task;
    if (which == Holder::kRoot) return root_of(task, scope, holder);
    if (which != Holder::kSignoffTask) return 0;
    EPMTaskTemplate* source = nullptr;
    if (!task.getTaskTemplate(source).ok() || source == nullptr) return scope.failureCode();
    if (source->isPerformSignoffTask()) signoff_holder(task, holder);
    return 0;
}

int set_holder(EPMTask& task, Holder which, const EPMFailureScope& scope, EPMTask*& holder) {
    holder = &task;
    if (which == Holder::kRoot) return root_of(task, scope, holder);
    if (which == Holder::kSignoffTask && has_type_name(task, kPerformSignoffType)) signoff_holder(task, holder);
    return 0;
}

// Makes the attachments of one type those given: the current ones not given are
// detached (a detach that fails is passed over and leaves nothing on the stack), then the
// given ones not yet attached are attached in their order, in one call. The current list
// again changes nothing.
int replace_attachments_of_type(EPMTask& task, int type, int n, const tag_t* tags, const EPMFailureScope& scope) {
    int count = 0;
    tag_t* attached = nullptr;
    if (!task.attachedObjects(type, &count, &attached).ok()) return scope.failureCode();
    const TagList current(count, attached);
    SM_free(attached);
    const TagList wanted(n, tags);

    EPM__quietly([&] {
        for (const tag_t object : current.tags())
            if (!wanted.contains(object)) (void)task.detachObject(object);
    });

    std::vector<tag_t> added;
    for (const tag_t object : wanted.tags())
        if (!current.contains(object)) added.push_back(object);
    if (added.empty()) return 0;
    const std::vector<int> types(added.size(), type);
    return scope.resultCode(task.attachObjects(static_cast<int>(added.size()), added.data(), types.data()));
}

template <int Type, Holder Which>
int ask_attachments(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMTask* holder = nullptr;
        if (const int code = ask_holder(task, Which, scope, holder)) return code;
        if (holder == nullptr) return 0;
        return scope.resultCode(holder->attachedObjects(Type, out.n, out.values));
    });
}

template <int Type, Holder Which>
int set_attachments(METHOD_message_s* message, va_list args) {
    const auto in = EPM__prop_list_input<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMTask* holder = nullptr;
        if (const int code = set_holder(task, Which, scope, holder)) return code;
        if (holder == nullptr) return 0;
        return replace_attachments_of_type(*holder, Type, in.n, in.values, scope);
    });
}

// ---- signoffs ----

int ask_my_signoff_completed(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) {
        *value = task.completedSignoff() != nullptr;
        return 0;
    });
}

// The valid signoffs; each that loads and knows no task yet learns that it is this
// task's, also when the list is reported as failed.
int ask_valid_signoffs(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        int n = 0;
        tag_t* signoffs = nullptr;
        const status_t listed = task.askValidSignoffs(&n, &signoffs);
        for (int i = 0; i < n && signoffs != nullptr; ++i) {
            POMObject* object = nullptr;
            if (!Tag(signoffs[i]).object(Signoff::kClassName, &object).ok()) continue;
            auto* signoff = dynamic_cast<Signoff*>(object);
            if (signoff != nullptr && signoff->task() == nullptr) signoff->task(&task);
        }
        if (!listed.ok()) {
            SM_free(signoffs);
            return scope.failureCode();
        }
        *out.n = n;
        *out.values = signoffs;
        return 0;
    });
}

int ask_signoff_profiles(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message,
                   [&](EPMTask& task, const EPMFailureScope&) { return task.get_signoff_profiles(out.n, out.values); });
}

// The profiles belong to the template: a task takes the value and keeps nothing of it.
int set_signoff_profiles(METHOD_message_s* /*message*/, va_list /*args*/) { return 0; }

int ask_user_all_signoffs(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        if (task.askResourceSignoffs(loginUser::currentUserTag(), out.n, out.values).ok()) return 0;
        SM_free(*out.values);
        *out.n = 0;
        *out.values = nullptr;
        return scope.failureCode();
    });
}

#if !WF_RELEASE9
// The code on top of the error stack stored again: the failure is this method's as well.
// An empty stack gives the engine's internal error.
int store_top_code_again() {
    const int top = ERROR_store_ask_last_ifail();
    return ERROR_store(ERROR_SEVERITY_ERROR, top != 0 ? top : int{EPM_internal_error});
}

// ---- work context ----

// The relation type of work contexts. 35004, not stored, when the database has none; the
// lookup's own code when it fails.
int work_context_type(tag_t* type) {
    *type = 0;
    if (const int code = GRM_find_relation_type(kWorkContextRelation, type)) return code;
    return *type != 0 ? 0 : int{EPM_relation_type_missing};
}

// The first object the object holds as work context; 0 when none.
int first_work_context(tag_t object, tag_t type, tag_t* found) {
    *found = 0;
    int n = 0;
    tag_t* contexts = nullptr;
    if (const int code = GRM_list_secondary_objects_only(object, type, &n, &contexts)) return code;
    if (n > 0) *found = contexts[0];
    SM_free(contexts);
    return 0;
}

// A task's own work context, else the first of its targets'.
int work_context_on_task(EPMTask& task, tag_t type, const EPMFailureScope& scope, tag_t* found) {
    if (const int code = first_work_context(task.tag(), type, found); code != 0 || *found != 0) return code;
    int n = 0;
    tag_t* targets = nullptr;
    if (!task.attachedObjects(EPM_target_attachment, &n, &targets).ok()) return scope.failureCode();
    int code = 0;
    for (int i = 0; code == 0 && *found == 0 && i < n; ++i) code = first_work_context(targets[i], type, found);
    SM_free(targets);
    return code;
}

// The work context of the task, of the nearest ancestor that has one, else of the
// process; 0 when none has one.
int ask_work_context(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        tag_t type = 0;
        if (const int code = work_context_type(&type)) return code;
        for (EPMTask* at = &task; at != nullptr; at = at->parentTask()) {
            if (const int code = work_context_on_task(*at, type, scope, value); code != 0 || *value != 0) return code;
        }
        tag_t job = 0;
        if (!task.parentProcess(&job).ok()) return scope.failureCode();
        return job != 0 ? first_work_context(job, type, value) : 0;
    });
}

int set_work_context(METHOD_message_s* message, va_list args) {
    const tag_t context = EPM__prop_input<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        tag_t type = 0;
        if (const int code = work_context_type(&type)) return code;
        if (context != 0) {
            ZelkRelation* relation = nullptr;
            if (!ZelkRelation::create(task.tag(), context, type, 0, &relation).ok() || !relation->save().ok() ||
                !relation->unlock().ok())
                return scope.failureCode();
            return 0;
        }
        tag_t current = 0;
        if (const int code = first_work_context(task.tag(), type, &current)) return code;
        if (current == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_work_context);
        ZelkRelation* relation = nullptr;
        if (!ZelkRelation::findRelation(task.tag(), current, type, &relation).ok()) return scope.failureCode();
        if (relation != nullptr && !relation->destroy().ok()) return scope.failureCode();
        return 0;
    });
}

// ---- sub-processes ----

int ask_subprocesses(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMJob* job = task.parentProcess();
        if (job == nullptr) return scope.failureCode();
        return scope.resultCode(job->getAllSubprocesses(out.n, out.values));
    });
}

// The sub-processes become those given: every current one goes, then each given one is
// linked in order. A failing step does not stop the next; the last failure is the answer.
int set_subprocesses(METHOD_message_s* message, va_list args) {
    const auto in = EPM__prop_list_input<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMJob* job = task.parentProcess();
        if (job == nullptr) return scope.failureCode();
        int code = 0;
        TagList current;
        if (!job->getAllSubprocesses(current).ok()) code = scope.failureCode();
        std::vector<tag_t> removed(current.tags());
        if (!removed.empty() && !job->removeSubprocesses(static_cast<int>(removed.size()), removed.data()).ok())
            code = scope.failureCode();
        for (int i = 0; i < in.n; ++i) {
            if (!job->attachSubprocess(in.values[i]).ok()) code = scope.failureCode();
        }
        return code;
    });
}

// ---- surrogates ----

int ask_active_surrogate(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) {
        if (task.activeSurrogate(value).ok()) return 0;
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_surrogate_not_read);
    });
}

int set_active_surrogate(METHOD_message_s* message, va_list args) {
    const tag_t surrogate = EPM__prop_input<tag_t>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        return scope.resultCode(task.assignActiveSurrogate(surrogate));
    });
}

// True when the task has an active surrogate; for a perform-signoff step also when the
// login user holds a signoff of it as a surrogate.
int ask_has_surrogate(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        tag_t surrogate = 0;
        if (!task.activeSurrogate(&surrogate).ok()) return scope.failureCode();
        if (surrogate != 0) {
            *value = true;
            return 0;
        }
        if (!has_type_name(task, kPerformSignoffType)) return 0;
        tag_t signoff = 0;
        return scope.resultCode(task.getUsersSignoff(0, &signoff, value));
    });
}

// Whether the login user may act for the task's responsible party: the party's own
// answer. Never for a perform-signoff step, whose work is its signoffs'; a pool, or no
// party at all, has nobody to act for.
int ask_is_valid_surrogate(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope&) {
        if (has_type_name(task, kPerformSignoffType)) return 0;
        tag_t party = 0;
        if (!task.responsibleParty(&party).ok()) return store_top_code_again();
        if (party == 0 || EPMTask::isResourcePoolResponsibleParty(party)) return 0;
        return AOM_ask_value_logical(party, "is_valid_surrogate", value);
    });
}

int ask_icon_key(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMTaskTemplate* source = nullptr;
        String key;
        if (!task.getTaskTemplate(source).ok() || source == nullptr || !source->getIconKey(key).ok())
            return scope.failureCode();
        return EPM__prop_hand_out_text(key.c_str(), value, scope);
    });
}
#endif

// ---- tables ----

constexpr PROPUTILS_method_s kResponsiblePartyMethods[] = {{"PROP_ask_value_tag", &ask_responsible_party, nullptr},
                                                           {"PROP_set_value_tag", &set_responsible_party, nullptr},
                                                           {}};
constexpr PROPUTILS_method_s kRecipientMethods[] = {
    {"PROP_ask_value_tags", &ask_recipients, nullptr}, {"PROP_set_value_tags", &set_recipients, nullptr}, {}};
constexpr PROPUTILS_method_s kTaskDurationMethods[] = {
    {"PROP_ask_value_int", &ask_task_duration, nullptr}, {"PROP_set_value_int", &set_task_duration, nullptr}, {}};
constexpr PROPUTILS_method_s kDueDateMethods[] = {
    {"PROP_ask_value_date", &ask_due_date, nullptr}, {"PROP_set_value_date", &set_due_date, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kDueDateProjectMethods[] = {{"PROP_set_value_date", &set_due_date_project, nullptr}, {}};
#endif
constexpr PROPUTILS_method_s kSignoffQuorumMethods[] = {
    {"PROP_ask_value_int", &ask_signoff_quorum, nullptr}, {"PROP_set_value_int", &set_signoff_quorum, nullptr}, {}};
constexpr PROPUTILS_method_s kConditionResultMethods[] = {
    {"PROP_ask_value_int", &ask_condition_result, nullptr}, {"PROP_set_value_int", &set_condition_result, nullptr}, {}};
constexpr PROPUTILS_method_s kDoneMethods[] = {
    {"PROP_ask_value_logical", &ask_done, nullptr}, {"PROP_set_value_logical", &set_done, nullptr}, {}};
constexpr PROPUTILS_method_s kLateFlagMethods[] = {
    {"PROP_ask_value_logical", &ask_late_flag, nullptr}, {"PROP_set_value_logical", &set_late_flag, nullptr}, {}};
constexpr PROPUTILS_method_s kParentProcessMethods[] = {{"PROP_ask_value_tag", &ask_parent_process, nullptr}, {}};
constexpr PROPUTILS_method_s kViewedByMeMethods[] = {
    {"PROP_ask_value_logical", &ask_viewed_by_me, nullptr}, {"PROP_set_value_logical", &set_viewed_by_me, nullptr}, {}};
constexpr PROPUTILS_method_s kChildTaskMethods[] = {{"PROP_ask_value_tags", &ask_child_tasks, nullptr}, {}};
constexpr PROPUTILS_method_s kRootTaskMethods[] = {
    {"PROP_ask_value_tag", &ask_related_task<&EPMTask::rootTask>, nullptr}, {}};
constexpr PROPUTILS_method_s kPreviousTaskMethods[] = {
    {"PROP_ask_value_tag", &ask_related_task<&EPMTask::previousTask>, nullptr}, {}};
constexpr PROPUTILS_method_s kNextTaskMethods[] = {
    {"PROP_ask_value_tag", &ask_related_task<&EPMTask::nextTask>, nullptr}, {}};
constexpr PROPUTILS_method_s kStateMethods[] = {{"PROP_ask_value_int", &ask_state, nullptr}, {}};
constexpr PROPUTILS_method_s kJobNameMethods[] = {{"PROP_ask_value_string", &ask_job_name, nullptr}, {}};
constexpr PROPUTILS_method_s kTaskStateMethods[] = {{"PROP_ask_value_string", &ask_task_state, nullptr}, {}};
constexpr PROPUTILS_method_s kRealStateMethods[] = {{"PROP_ask_value_string", &ask_real_state, nullptr}, {}};
constexpr PROPUTILS_method_s kRespPartyMethods[] = {{"PROP_ask_value_string", &ask_resp_party, nullptr}, {}};
constexpr PROPUTILS_method_s kParentNameMethods[] = {{"PROP_ask_value_string", &ask_parent_name, nullptr}, {}};
constexpr PROPUTILS_method_s kTaskTypeMethods[] = {
    {"PROP_ask_value_string", &ask_task_type, nullptr}, {"PROP_set_value_string", &set_task_type, nullptr}, {}};
constexpr PROPUTILS_method_s kLocationMethods[] = {{"PROP_ask_value_string", &ask_location<0, 1>, nullptr},
                                                   {"PROP_set_value_string", &set_location<0, 1>, nullptr},
                                                   {}};
constexpr PROPUTILS_method_s kStartNodeLocationMethods[] = {{"PROP_ask_value_string", &ask_location<2, 3>, nullptr},
                                                            {"PROP_set_value_string", &set_location<2, 3>, nullptr},
                                                            {}};
constexpr PROPUTILS_method_s kCompleteNodeLocationMethods[] = {{"PROP_ask_value_string", &ask_location<4, 5>, nullptr},
                                                               {"PROP_set_value_string", &set_location<4, 5>, nullptr},
                                                               {}};

template <int Type, Holder Which>
constexpr PROPUTILS_method_s kAttachmentMethods[] = {{"PROP_ask_value_tags", &ask_attachments<Type, Which>, nullptr},
                                                     {"PROP_set_value_tags", &set_attachments<Type, Which>, nullptr},
                                                     {}};

constexpr PROPUTILS_method_s kTaskDefinitionMethods[] = {{"PROP_ask_value_tag", &ask_task_definition, nullptr}, {}};
constexpr PROPUTILS_method_s kMySignoffCompletedMethods[] = {
    {"PROP_ask_value_logical", &ask_my_signoff_completed, nullptr}, {}};
constexpr PROPUTILS_method_s kValidSignoffMethods[] = {{"PROP_ask_value_tags", &ask_valid_signoffs, nullptr}, {}};
constexpr PROPUTILS_method_s kPredecessorMethods[] = {{"PROP_ask_value_tags", &ask_predecessors, nullptr}, {}};
constexpr PROPUTILS_method_s kSuccessorMethods[] = {{"PROP_ask_value_tags", &ask_successors, nullptr}, {}};
constexpr PROPUTILS_method_s kConflictTaskMethods[] = {{"PROP_ask_value_tags", &ask_conflict_tasks, nullptr}, {}};
constexpr PROPUTILS_method_s kSignoffProfileMethods[] = {{"PROP_ask_value_tags", &ask_signoff_profiles, nullptr},
                                                         {"PROP_set_value_tags", &set_signoff_profiles, nullptr},
                                                         {}};
constexpr PROPUTILS_method_s kUserAllSignoffMethods[] = {{"PROP_ask_value_tags", &ask_user_all_signoffs, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kWorkContextMethods[] = {
    {"PROP_ask_value_tag", &ask_work_context, nullptr}, {"PROP_set_value_tag", &set_work_context, nullptr}, {}};
constexpr PROPUTILS_method_s kSubprocessMethods[] = {
    {"PROP_ask_value_tags", &ask_subprocesses, nullptr}, {"PROP_set_value_tags", &set_subprocesses, nullptr}, {}};
constexpr PROPUTILS_method_s kIsValidSurrogateMethods[] = {{"PROP_ask_value_logical", &ask_is_valid_surrogate, nullptr},
                                                           {}};
constexpr PROPUTILS_method_s kHasSurrogateMethods[] = {{"PROP_ask_value_logical", &ask_has_surrogate, nullptr}, {}};
constexpr PROPUTILS_method_s kActiveSurrogateMethods[] = {
    {"PROP_ask_value_tag", &ask_active_surrogate, nullptr}, {"PROP_set_value_tag", &set_active_surrogate, nullptr}, {}};
constexpr PROPUTILS_method_s kIconKeyMethods[] = {{"PROP_ask_value_string", &ask_icon_key, nullptr}, {}};
#endif

// The two methods of "the_task_duration".
struct DurationMethod {
    const char* message;
    METHOD_function_t function;
};
constexpr DurationMethod kDurationMethods[] = {
    {"PROP_ask_value_strings", &ask_duration_texts},
    {"PROP_set_value_strings", &set_duration_texts},
};
#if !WF_RELEASE9
// Registered once per process: registrations outlive the worlds in which the types are
// initialised again.
bool duration_methods_registered = false;
#endif

// Properties that clients show as folders of objects.
constexpr const char* kPseudoFolders[] = {
    "root_target_attachments",
#if !WF_RELEASE9
    "interprocess_task_dependencies",
#endif
    "root_reference_attachments",
#if !WF_RELEASE9
    "epm_subprocesses",
#endif
};

status_t register_duration_methods(tag_t type, bool ownType) {
#if WF_RELEASE9
    // The earlier release registers them for each type it initialises.
    (void)ownType;
    std::string typeName;
    if (!ZelkType::askName(type, typeName).ok()) return status_t::NOT_OK;
#else
    // Subtypes inherit the methods of "EPMTask".
    (void)type;
    if (!ownType || duration_methods_registered) return status_t::OK;
    const std::string typeName = EPMTask::kClassName;
#endif
    for (const DurationMethod& method : kDurationMethods) {
        int id = 0;
        const int code = METHOD_register_prop_method(typeName.c_str(), kDurationProperty, method.message,
                                                     method.function, nullptr, &id);
        if (code == 0) continue;
        if (code != platform::codes::kMethodAlreadyRegistered) return status_t::NOT_OK;
        // Registered by an earlier world of this process: the methods are in place.
        ERROR_store_forget_last_error(code);
    }
#if !WF_RELEASE9
    duration_methods_registered = true;
#endif
    return status_t::OK;
}

// A task is secured when its template's perform action holds the handler
// "require-authentication": a plain perform then needs the user's password.
int ask_secure_task(METHOD_message_s* message, va_list arguments) {
    bool* secure = EPM__prop_output<bool>(arguments);
    *secure = false;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMTaskTemplate* taskTemplate = nullptr;
        if (!task.getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return scope.failureCode();
        EPMAction* perform = nullptr;
        if (!taskTemplate->getAction(EPM_perform_action, &perform).ok()) return scope.failureCode();
        if (perform == nullptr) return 0;
        EPMHandler* handler = nullptr;
        if (!taskTemplate->findFirstActionHandler(perform, String("require-authentication"), &handler).ok())
            return scope.failureCode();
        *secure = handler != nullptr;
        return 0;
    });
}

constexpr PROPUTILS_method_s kSecureTaskMethods[] = {{"PROP_ask_value_logical", &ask_secure_task, nullptr}, {}};

}  // namespace

// {name, methods, kind, value type, maximum}. Kind 0 rows stand for stored attributes and
// take their type and limits from them.
#if WF_RELEASE9
const PROPUTILS_prop_row_s EPMTask::kPropertyRows[41] = {
#else
const PROPUTILS_prop_row_s EPMTask::kPropertyRows[50] = {
#endif
    {"secure_task", kSecureTaskMethods, 5, 6, 1},
    {"responsible_party", kResponsiblePartyMethods, 0, 0, 0},
    {"recipients", kRecipientMethods, 0, 0, 0},
    {"task_duration", kTaskDurationMethods, 0, 0, 0},
    {"due_date", kDueDateMethods, 0, 0, 0},
#if !WF_RELEASE9
    {"due_date_project", kDueDateProjectMethods, 4, 2, 0},
#endif
    {"signoff_quorum", kSignoffQuorumMethods, 0, 0, 0},
    {"condition_result", kConditionResultMethods, 4, 5, 1},
    {"done", kDoneMethods, 0, 0, 0},
    {"late_flag", kLateFlagMethods, 0, 0, 0},
    {"parent_process", kParentProcessMethods, 0, 0, 0},
    {"viewed_by_me", kViewedByMeMethods, 4, 6, 1},
    {"child_tasks", kChildTaskMethods, 5, 10, -1},
    {"root_task", kRootTaskMethods, 5, 10, 1},
    {"previous_task", kPreviousTaskMethods, 5, 10, 1},
    {"next_task", kNextTaskMethods, 5, 10, 1},
    {"state", kStateMethods, 5, 5, 1},
    {"job_name", kJobNameMethods, 5, 8, 32},
    {"task_state", kTaskStateMethods, 5, 8, 32},
    {"real_state", kRealStateMethods, 5, 8, 32},
    {"resp_party", kRespPartyMethods, 5, 8, 32},
    {"parent_name", kParentNameMethods, 5, 8, 32},
    {"task_type", kTaskTypeMethods, 4, 8, 32},
    {"location", kLocationMethods, 4, 8, 32},
    {"start_node_location", kStartNodeLocationMethods, 4, 8, 32},
    {"complete_node_location", kCompleteNodeLocationMethods, 4, 8, 32},
    {"target_attachments", kAttachmentMethods<EPM_target_attachment, Holder::kTask>, 4, 10, -1},
    {"root_target_attachments", kAttachmentMethods<EPM_target_attachment, Holder::kRoot>, 4, 10, -1},
    {"reference_attachments", kAttachmentMethods<EPM_reference_attachment, Holder::kTask>, 4, 10, -1},
    {"root_reference_attachments", kAttachmentMethods<EPM_reference_attachment, Holder::kRoot>, 4, 10, -1},
#if !WF_RELEASE9
    {"project_task_attachments", kAttachmentMethods<EPM_project_task_attachment, Holder::kRoot>, 4, 10, -1},
#endif
    {"signoff_attachments", kAttachmentMethods<EPM_signoff_attachment, Holder::kSignoffTask>, 4, 10, -1},
    {"release_status_attachments", kAttachmentMethods<EPM_release_status_attachment, Holder::kRoot>, 4, 10, -1},
    {"comment_attachments", kAttachmentMethods<EPM_comment_attachment, Holder::kTask>, 4, 10, -1},
    {"instruction_attachments", kAttachmentMethods<EPM_instruction_attachment, Holder::kTask>, 4, 10, -1},
    {"task_definition", kTaskDefinitionMethods, 4, 10, 1},
    {"my_signoff_completed", kMySignoffCompletedMethods, 5, 6, 1},
    {"valid_signoffs", kValidSignoffMethods, 5, 10, -1},
    {"predecessors", kPredecessorMethods, 5, 10, -1},
    {"successors", kSuccessorMethods, 5, 10, -1},
    {"conflict_tasks", kConflictTaskMethods, 5, 10, -1},
    {"signoff_profiles", kSignoffProfileMethods, 4, 10, -1},
    {"user_all_signoffs", kUserAllSignoffMethods, 5, 10, -1},
#if !WF_RELEASE9
    {"work_context", kWorkContextMethods, 4, 10, 1},
    {"epm_subprocesses", kSubprocessMethods, 4, 10, -1},
    {"interprocess_task_dependencies", kAttachmentMethods<EPM_interprocess_task_attachment, Holder::kTask>, 4, 10, -1},
    {"is_valid_surrogate", kIsValidSurrogateMethods, 5, 6, 1},
    {"has_surrogate", kHasSurrogateMethods, 5, 6, 1},
    {"active_surrogate", kActiveSurrogateMethods, 0, 0, 0},
    {"iconKey", kIconKeyMethods, 4, 8, 32},
#endif
};

#if !WF_RELEASE9
const EPMPropMethodEntry EPMTask::kPropMethodEntries[17] = {
    {"PROP_ask_value_tag", "responsible_party", &ask_responsible_party},
    {"PROP_set_value_tag", "responsible_party", &set_responsible_party},
    {"PROP_ask_value_tags", "recipients", &ask_recipients},
    {"PROP_set_value_tags", "recipients", &set_recipients},
    {"PROP_ask_value_int", "task_duration", &ask_task_duration},
    {"PROP_set_value_int", "task_duration", &set_task_duration},
    {"PROP_ask_value_date", "due_date", &ask_due_date},
    {"PROP_set_value_date", "due_date", &set_due_date},
    {"PROP_ask_value_int", "signoff_quorum", &ask_signoff_quorum},
    {"PROP_set_value_int", "signoff_quorum", &set_signoff_quorum},
    {"PROP_ask_value_logical", "done", &ask_done},
    {"PROP_set_value_logical", "done", &set_done},
    {"PROP_ask_value_logical", "late_flag", &ask_late_flag},
    {"PROP_set_value_logical", "late_flag", &set_late_flag},
    {"PROP_ask_value_tag", "parent_process", &ask_parent_process},
    {"PROP_ask_value_tag", "active_surrogate", &ask_active_surrogate},
    {"PROP_set_value_tag", "active_surrogate", &set_active_surrogate},
};
#endif

status_t EPMTask::registerMoreProperties(tag_t type, bool ownType) {
    if (EPM__add_list_property(type, kDurationProperty, PROP_string) != 0) return status_t::NOT_OK;
    if (!register_duration_methods(type, ownType).ok()) return status_t::NOT_OK;

    std::vector<PropertyDescriptor*> all;
    if (!ZelkType::describe(type, all).ok()) return status_t::NOT_OK;
    for (PropertyDescriptor* each : all) {
        for (const char* folder : kPseudoFolders)
            if (std::string_view(each->name()) == folder) (void)each->setPseudoFolder(true);
    }
    return status_t::OK;
}

// Debugging entries that callers outside the engine may still name; they print nothing.
void EPMTask::dumpTaskTree() {}

void EPMTask::dumpTask(int /*depth*/) {}
