// The task class: its stored attributes and transient members, creation from a template,
// the task kind, the plain queries, saving, the where-referenced entry and the client
// change notice. The task tree, dependencies, template link, flags and loading are in
// epmtask_tree.cpp.

#include "epm/include/epmtask.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libadmin/user.h"
#include "platform/libapikit/mem.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libchangemgmt/engineering_change.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/zelk_text.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_uil.h"
#include "platform/libzelkcore/workspace_where_ref.h"

namespace {

// The kinds by type name, compared in this order; "EPMOrTask" comes after the sync and
// add-status kinds although its value is 8.
struct TaskTypeRow {
    const char* name;
    EPMTaskType type;
};
constexpr TaskTypeRow kTaskTypes[] = {
    {"EPMDoTask", EPM_do_task},
    {"EPMReviewTask", EPM_review_task},
    {"EPMSelectSignoffTask", EPM_select_signoff_task},
    {"EPMPerformSignoffTask", EPM_perform_signoff_task},
    {"EPMAcknowledgeTask", EPM_acknowledge_task},
    {"EPMConditionTask", EPM_condition_task},
    {"EPMNotifyTask", EPM_notify_task},
    {"EPMRouteTask", EPM_route_task},
    {"EPMSyncTask", EPM_sync_task},
    {"EPMAddStatusTask", EPM_add_status_task},
    {"EPMOrTask", EPM_or_task},
    {"ECMImpactAnalysisTask", ECM_impact_analysis_task},
    {"ECMPrepareECOTask", ECM_prepare_eco_task},
    {"ECMChecklistTask", ECM_checklist_task},
};

// The type of a task of no particular kind.
constexpr const char* kPlainTaskType = "EPMTask";
// The legacy name field of every task made from a template.
constexpr const char* kObsoleteName = "__OBSOLETE__";
// The result of a new task: neither done (1) nor not done (0).
constexpr int kInitialResult = 2;
// Every template type name ends in this.
constexpr int kTemplateSuffixLength = 8;  // "Template"

// The localised text of `key`, or the key when the text service has none.
std::string localised(const char* key) {
    char* text = ZELK_text(key);
    std::string out = text != nullptr ? text : key;
    MEM_free(text);
    return out;
}

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

}  // namespace

// ---- construction ----

EPMTask::EPMTask() { (void)bindPomDefinition(); }

EPMTask::EPMTask(const EPMTask& other) : Pattern(other) { copyMembers(other); }

EPMTask& EPMTask::operator=(const EPMTask& other) {
    if (this == &other) return *this;
    Pattern::operator=(other);
    return copyMembers(other);
}

// A released task object tells nobody of a deletion: the object layer releases a task
// also when it is merely unloaded (a rollback, the end of a session), and the clients
// would hear of deletions that never happened. destroy() gives the deletion notice.
EPMTask::~EPMTask() = default;

EPMTask& EPMTask::copyMembers(const EPMTask& other) {
    for (const EPMAttributeBinding<EPMTask>& row : kAttributes) {
        POMAttribute& mine = row.holder(*this);
        mine = row.holder(const_cast<EPMTask&>(other));
        // The copied holders carry the values but belong to no object yet.
        (void)mine.pomInstance(this);
    }
    cachedJob = other.cachedJob;
    subTaskTags = other.subTaskTags;
    subTaskView.clear();
    subTaskViewAt = kViewNotFilled;
    subTasksLoaded = other.subTasksLoaded;
    subTasksStamp = other.subTasksStamp;
    cachedTaskDefinition = other.cachedTaskDefinition;
    cachedTaskDefinitionReplacements = other.cachedTaskDefinitionReplacements;
    first_profile_ = other.first_profile_;
    secured_call_ = other.secured_call_;
    action_comment_ = other.action_comment_;
    action_target_ = other.action_target_;
    mail_attributes_ = other.mail_attributes_;
    extra_recipients_ = other.extra_recipients_;
    legacy_name_ = other.legacy_name_;
    party_text_ = other.party_text_;
    return *this;
}

void EPMTask::forgetDerived() {
    cachedJob = {};
    // Marked only: a caller may be walking the list it was handed.
    subTasksLoaded = false;
    cachedTaskDefinition = nullptr;
}

// ---- class registration ----

int EPMTask::initializeClass() {
    const int result = Pattern::initializeClass();
#if WF_RELEASE9
    // With the stored class restored, a failure can only be the registration of the
    // property initialiser; the earlier release reports it for the administrator.
    if (result != 0 && pomClassDefinition != nullptr)
        ERROR_internal(__FILE_NAME__, __LINE__, "Unable to register type properties for '%s' ZELK type", kClassName);
#endif
    return result;
}

// ---- creation ----

status_t EPMTask::createInstance(EPMJob* job, tag_t taskTemplate, EPMTask** task) {
    EPMMethodJournal journal(kClassName, "createInstance");
    journal->in(job != nullptr ? job->tag() : tag_t{0});
    journal->in(taskTemplate);
    journal->call();
    const status_t result = createWith(task, [&](EPMTask& made) { return made.initialize(job, taskTemplate); });
    journal->out("newTask", *task != nullptr ? (*task)->tag() : tag_t{0});
    return journal.finish(result);
}

status_t EPMTask::initialize(EPMJob* job, tag_t taskTemplate) {
    EPMTaskTemplate* source = nullptr;
    if (!EPMTaskTemplate::loadTaskTemplate(taskTemplate, source).ok() || source == nullptr)
        return store_error(EPM_task_definition_missing);

    String name;
    String description;
    if (!source->getName(name).ok()) return status_t::NOT_OK;
    // A description that cannot be read leaves the task's empty.
    if (!source->getDescription(description).ok()) (void)description.assign("");
    if (!WorkspaceObject::initialize(name, description).ok()) return status_t::NOT_OK;
    if (!objectType(UIIL__pom_class_as_uil_string("Task")).ok()) return status_t::NOT_OK;
    if (!objectApplication(localised("gk_zelkstring_name").c_str()).ok()) return status_t::NOT_OK;

    // Null (no value) is distinct from 0 and false: what a new task leaves unset, its
    // readers see as never set.
    status_t result = status_t::OK;
    auto step = [&](auto&& assign) {
        if (result.ok()) result = assign();
    };
    step([&] { return job != nullptr ? parent_process_.assign(job->tag()) : parent_process_.setNull(); });
    step([&] { return state_value_.assign(EPM_unassigned); });
    step([&] { return priority_.assign(0); });
    step([&] { return sub_process_id_.assign(0); });
    step([&] { return task_name_.assign(kObsoleteName); });
    step([&] { return condition_met_.setNull(); });
    step([&] { return responsible_party_.setNull(); });
    step([&] { return parent_task_.setNull(); });
    step([&] { return late_flag_.assign(false); });
    step([&] { return due_date_.setNull(); });
    step([&] { return done_.setNull(); });
    step([&] { return signoff_quorum_.setNull(); });
    step([&] { return recipients_.clear(); });
    step([&] { return task_duration_.setNull(); });
    step([&] { return result_.assign(kInitialResult); });
    step([&] { return task_template_.assign(taskTemplate); });
    step([&] { return viewed_by_.clear(); });
#if !WF_RELEASE9
    step([&] { return active_surrogate_.setNull(); });
    step([&] { return named_acl_.setNull(); });
#endif
    if (!result.ok()) return result;
    cachedJob.set(job);

    if (!source->getName(name).ok() || !setName(name).ok()) return status_t::NOT_OK;
    tag_t parentTemplate = 0;
    if (!source->getParentTaskTemplate(parentTemplate).ok()) return status_t::NOT_OK;
    String typeName;
    if (!source->askTypeName(typeName).ok() || !setTypeByTemplateTypeName(typeName).ok()) return status_t::NOT_OK;

    if (parentTemplate == 0) {
        // The root task: no parent, and its ad-hoc settings are not copied here.
        (void)parentTask(tag_t{0});
        return status_t::OK;
    }
    // The parent is made before its children; when the process has no task of the
    // parent template, the task stays without parent.
    EPMTask* parent = nullptr;
    if (job != nullptr && !job->task(parentTemplate, parent).ok()) return status_t::NOT_OK;
    if (parent != nullptr && !parent_task_.assign(parent->tag()).ok()) return status_t::NOT_OK;
    return initAdhoc(true);
}

// ---- overrides ----

status_t EPMTask::save() {
    const status_t result = Pattern::save();
    if (result.ok()) noteTaskChangedForClients(this);
    return result;
}

status_t EPMTask::whereReferenced(int level, int maxLevel, Node* parent, bool flag) {
    if (maxLevel != -1 && level > maxLevel) return status_t::OK;
    EPMJob* job = parentProcess();
    if (job == nullptr) return store_error(EPM_process_not_found);
    Node* entry = nullptr;
    bool isNew = false;
    if (!WSOWhereRefEntry::createNewChild(job->tag(), parent, name(), &entry, &isNew).ok()) return status_t::NOT_OK;
    // An entry met before is not walked again, so objects that refer to each other end
    // the walk.
    if (!isNew) return status_t::OK;
    return job->whereReferenced(level + 1, maxLevel, entry, flag);
}

status_t EPMTask::setType(const char* typeName) { return WorkspaceObject::setType(typeName); }

status_t EPMTask::setType(tag_t type) {
    if (type == 0 && (!ZelkType::findType(kClassName, kClassName, &type).ok() || type == 0)) return status_t::NOT_OK;
    return WorkspaceObject::setType(type);
}

void EPMTask::changeNoticeParents(TagList& parents) {
    tag_t parent = 0;
    if (parent_task_.getValue(&parent).ok() && parent != 0) parents.add(parent);
}

void noteTaskChangedForClients(EPMTask* task) {
    if (task == nullptr || task->tag() == 0 || !ZELKTYPE_is_client_update_enabled()) return;
    (void)ZelkType::addToChangedTagList(task->tag());
    tag_t parent = 0;
    if (task->parent_task_.getValue(&parent).ok() && parent != 0) (void)ZelkType::addToChangedTagList(parent);
    tag_t job = 0;
    if (task->parent_process_.getValue(&job).ok() && job != 0)
        (void)EngineeringChange::refreshTaskToPerformFolder(task->tag());
}

void EPMTask::add_to_change_list(EPMTask* /*task*/) {}

// ---- queries ----

status_t EPMTask::state(EPM_state_e* state) const {
    int value = 0;
    if (!state_value_.getValue(&value).ok()) return status_t::NOT_OK;
    *state = (value & EPM_suspended) != 0 ? EPM_suspended : static_cast<EPM_state_e>(value);
    return status_t::OK;
}

EPM_state_e EPMTask::getState() const {
    int value = 0;
    (void)state_value_.getValue(&value);
    return static_cast<EPM_state_e>(value);
}

namespace {

// The kinds whose types every world has at a fixed tag, by that tag. A task's kind is asked
// many times in every step: its type tag, when it is one of these, names the kind without
// asking for the type's name.
struct FixedKind {
    tag_t type;
    EPMTaskType kind;
};

const std::vector<FixedKind>& fixed_kinds() {
    static const std::vector<FixedKind> kinds = [] {
        std::vector<FixedKind> rows;
        for (const TaskTypeRow& row : kTaskTypes)
            if (const tag_t type = ZelkType::fixedType(row.name); type != 0) rows.push_back({type, row.type});
        // The plain task type is of no kind; most tasks made from a plain template have it.
        if (const tag_t plain = ZelkType::fixedType(kPlainTaskType); plain != 0) rows.push_back({plain, EPM_other_task});
        return rows;
    }();
    return kinds;
}

}  // namespace

EPMTaskType EPMTask::askTaskType() const {
    if (const tag_t type = EIMObject::askType(); type != 0)
        for (const FixedKind& row : fixed_kinds())
            if (row.type == type) return row.kind;
    String typeName;
    if (!askTypeName(typeName).ok()) return EPM_other_task;
    for (const TaskTypeRow& row : kTaskTypes) {
        if (typeName == row.name) return row.type;
    }
    return EPM_other_task;
}

bool EPMTask::isSignoffTask() const {
    const EPMTaskType kind = askTaskType();
    return kind == EPM_select_signoff_task || kind == EPM_perform_signoff_task;
}

int EPMTask::isReleaseLevel() {
    Collection* children = subTasks();
    if (children == nullptr) return 0;
    for (int i = 0; i < children->size(); ++i) {
        if (static_cast<EPMTask*>(children->at(i))->isSignoffTask()) return 1;
    }
    return 0;
}

status_t EPMTask::getTaskName(String& name) const { return askName(name); }

const char* EPMTask::OLD_name() {
    (void)task_name_.getValue(legacy_name_);
    if (!legacy_name_.empty()) return legacy_name_.c_str();
    ERROR_lprintf("WFERROR EPMTask::name() zero length name.\n");
    if (EPMTaskDefinition* definition = OLD_taskDefinition())
        ERROR_lprintf("WFERROR EPMTask::name() - task def name: %s\n", std::as_const(*definition).name());
    else
        ERROR_lprintf("WFERROR EPMTask::name() - task definition is null.\n");
    (void)upgradeTask();
    (void)task_name_.getValue(legacy_name_);
    ERROR_lprintf("WFERROR EPMTask::name() - after upgradeTask(), name is %s\n", legacy_name_.c_str());
    return legacy_name_.c_str();
}

const char* EPMTask::OLD_name(const char* text) { return task_name_.assign(text).ok() ? text : nullptr; }

const char* EPMTask::jobId() {
    if (!cachedJob.isSet()) {
        tag_t job = 0;
        if (!parent_process_.getValue(&job).ok()) return nullptr;
        EPMJob* loaded = nullptr;
        if (!EPMJob::loadByTag(job, loaded).ok()) {
            (void)store_error(EPM_process_not_found);
            return nullptr;
        }
        cachedJob.set(loaded);
    }
    EPMJob* job = cachedJob.get();
    if (job == nullptr) {
        (void)store_error(EPM_process_not_found);
        return nullptr;
    }
    return job->name();
}

const char* EPMTask::ownerAsString() const {
    tag_t owner = 0;
    if (!askOwner(&owner).ok()) return nullptr;
    if (owner == 0) return "";
    POMObject* object = nullptr;
    if (!Tag(owner).object(POMUser::pomClassName(), &object).ok()) return nullptr;
    const auto* user = dynamic_cast<const POMUser*>(object);
    return user != nullptr ? user->id() : nullptr;
}

const char* EPMTask::responsiblePartyAsString(tag_t user) {
    party_text_.clear();
    tag_t party = 0;
    POMObject* partyObject = nullptr;
    if (responsible_party_.getValue(&party).ok() && party != 0 && Tag(party).object(&partyObject).ok()) {
        party_text_ = partyObject->name();
        if (!party_text_.empty()) return party_text_.c_str();
    }

    if (user == 0) user = cachedCurrentUserTag();
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) return party_text_.c_str();
    for (int i = 0; i < n; ++i) {
        POMObject* object = nullptr;
        if (!Tag(signoffs[i]).object(Signoff::kClassName, &object).ok()) continue;
        auto* signoff = dynamic_cast<Signoff*>(object);
        if (signoff == nullptr) continue;
        const signoff_type_e kind = signoff->signoffType();
        // A pool signoff's assignee is the pool itself, its only signoff member.
        POMObject* assignee = kind == SIGNOFF_group_member   ? static_cast<POMObject*>(signoff->signoffUser())
                              : kind == SIGNOFF_resource_pool ? signoff->signoffMember()
                                                              : nullptr;
        if (assignee != nullptr && assignee->tag() == user) {
            party_text_ = assignee->name();
            break;
        }
    }
    SM_free(signoffs);
    return party_text_.c_str();
}

tag_t EPMTask::responsiblePartyTag() const {
    tag_t party = 0;
    return responsible_party_.getValue(&party).ok() ? party : 0;
}

#if !WF_RELEASE9
tag_t EPMTask::surrogateTag() const {
    tag_t surrogate = 0;
    return active_surrogate_.getValue(&surrogate).ok() ? surrogate : 0;
}
#endif

ReviewTeamDefinition* EPMTask::firstProfile() const { return first_profile_; }
void EPMTask::firstProfile(ReviewTeamDefinition* profile) { first_profile_ = profile; }
const char* EPMTask::getActionComment() const { return action_comment_.empty() ? nullptr : action_comment_.c_str(); }
tag_t EPMTask::getActionTarget() const { return action_target_; }
void EPMTask::setMailAttributes(mail_attributes_s attributes) { mail_attributes_ = attributes; }
void EPMTask::getMailAttributes(mail_attributes_s* attributes) const { *attributes = mail_attributes_; }
void EPMTask::setRecipients(counted_list_s recipients) { extra_recipients_ = recipients; }
void EPMTask::getRecipients(counted_list_s* recipients) const { *recipients = extra_recipients_; }

status_t EPMTask::setTypeByTemplateTypeName(String& templateTypeName) {
    const std::string full = templateTypeName.c_str();
    const std::size_t keep = full.size() > kTemplateSuffixLength ? full.size() - kTemplateSuffixLength : 0;
    (void)templateTypeName.assign(full.substr(0, keep).c_str());
    tag_t type = 0;
    // A template type without a task type of that name leaves the task's type as it is.
    if (ZelkType::findType(templateTypeName, kClassName, &type).ok() && type != 0) (void)setType(type);
    return status_t::OK;
}

status_t EPMTask::saveState() { return save(); }
