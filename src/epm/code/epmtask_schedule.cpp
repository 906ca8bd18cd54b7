// Scheduling data of a task (due date, duration, late flag, late-notification recipients,
// signoff quorum), the late-notification mail, overdue and conflicting tasks, the project
// properties pushed to a linked external project, and the recipient tokens of
// notifications. Not built yet: every operation is a placeholder.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"

namespace {

status_t not_built(const char* method) { return EPM__method_not_built_status(method); }

}  // namespace

status_t EPMTask::dueDate(date_s* /*date*/, bool* isNull) const {
    // PLACEHOLDER(epmtask_schedule)
    if (isNull != nullptr) *isNull = true;
    return not_built("EPMTask::dueDate");
}

status_t EPMTask::dueDate(date_s /*date*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::dueDate");
}

status_t EPMTask::dueDateProject(date_s /*date*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::dueDateProject");
}

status_t EPMTask::late(bool /*late*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::late");
}

status_t EPMTask::late(bool /*late*/, Tag /*task*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::late");
}

status_t EPMTask::notifyRecipients(Tag /*task*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::notifyRecipients");
}

status_t EPMTask::getDListMember(int /*n*/, tag_t* /*tags*/, int* outN, tag_t** out) {
    // PLACEHOLDER(epmtask_schedule)
    *outN = 0;
    *out = nullptr;
    return not_built("EPMTask::getDListMember");
}

status_t EPMTask::add_to_list(tag_t /*tag*/, int* /*n*/, tag_t** /*list*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::add_to_list");
}

status_t EPMTask::add_reviewer_members(tag_t /*tag*/, bool /*undecidedOnly*/, int* /*n*/, tag_t** /*list*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::add_reviewer_members");
}

status_t EPMTask::add_owner_to_list(int* /*n*/, tag_t** /*list*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::add_owner_to_list");
}

#if !WF_RELEASE9
status_t EPMTask::updateProjectProperty(char* /*name*/, char* /*value*/) {
    // PLACEHOLDER(epmtask_schedule): passes, pushing nothing, until the schedule unit is
    // built; the transitions that call it must get through.
    return status_t::OK;
}
#endif

status_t EPMTask::recipients(int /*n*/, tag_t* /*tags*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::recipients");
}

status_t EPMTask::recipients(TagList& tags) const {
    // PLACEHOLDER(epmtask_schedule)
    tags.clear();
    return not_built("EPMTask::recipients");
}

status_t EPMTask::duration(int* n, char*** texts) const {
    // PLACEHOLDER(epmtask_schedule)
    *n = 0;
    *texts = nullptr;
    return not_built("EPMTask::duration");
}

status_t EPMTask::duration(int /*n*/, char** /*texts*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::duration");
}

status_t EPMTask::taskDuration(int* minutes, bool* isNull) const {
    // PLACEHOLDER(epmtask_schedule)
    *minutes = 0;
    if (isNull != nullptr) *isNull = true;
    return not_built("EPMTask::taskDuration");
}

status_t EPMTask::taskDuration(int /*minutes*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::taskDuration");
}

status_t EPMTask::signoffQuorum(int* quorum, bool* isNull) {
    // PLACEHOLDER(epmtask_schedule)
    *quorum = -1;
    if (isNull != nullptr) *isNull = true;
    return not_built("EPMTask::signoffQuorum");
}

status_t EPMTask::signoffQuorum(int /*quorum*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::signoffQuorum");
}

status_t EPMTask::getConflictDueDateTasks(Collection* /*tasks*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::getConflictDueDateTasks");
}

status_t EPMTask::checkConflictDueDateTasks(EPMTask* /*task*/, date_s /*a*/, date_s /*b*/, Collection* /*tasks*/) {
    // PLACEHOLDER(epmtask_schedule)
    return not_built("EPMTask::checkConflictDueDateTasks");
}

int EPMTask::getOverDueTasks(date_s /*date*/, int* n, tag_t** tasks) {
    // PLACEHOLDER(epmtask_schedule)
    *n = 0;
    *tasks = nullptr;
    return EPM__method_not_built("EPMTask::getOverDueTasks");
}

status_t EPMTask::OLD_late(bool* late, bool* isNull) const {
    // PLACEHOLDER(epmtask_schedule)
    *late = false;
    if (isNull != nullptr) *isNull = true;
    return not_built("EPMTask::OLD_late");
}

status_t EPMTask::OLD_isDone(bool* done, bool* isNull) const {
    // PLACEHOLDER(epmtask_schedule)
    *done = false;
    if (isNull != nullptr) *isNull = true;
    return not_built("EPMTask::OLD_isDone");
}

status_t EPMTask::OLD_conditionMet(bool* met, bool* isNull) const {
    // PLACEHOLDER(epmtask_schedule)
    *met = false;
    if (isNull != nullptr) *isNull = true;
    return not_built("EPMTask::OLD_conditionMet");
}

status_t EPMTask::OLD_conditionResult(int* result) const {
    // PLACEHOLDER(epmtask_schedule)
    *result = 2;
    return not_built("EPMTask::OLD_conditionResult");
}

int EPMTask::parse_recipient_token(const char* /*token*/, TagList& /*users*/) {
    // PLACEHOLDER(epmtask_schedule)
    return EPM__method_not_built("EPMTask::parse_recipient_token");
}
