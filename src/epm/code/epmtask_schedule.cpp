// Scheduling data of a task (due date, duration, late flag, late-notification recipients,
// signoff quorum), the late-notification mail, overdue and conflicting tasks, the project
// properties pushed to a linked external project, and the recipient tokens of
// notifications. So far the plain accessors are built: the due date, the duration, the
// quorum and the recipients; the rest are placeholders.

#include "epm/include/epmtask.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

status_t not_built(const char* method) { return EPM__method_not_built_status(method); }

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A duration is five parts: years of 365 days, weeks of 7 days, days, hours, minutes.
constexpr int kDurationParts = 5;
constexpr int kMinutesPerDay = 1440;
constexpr int kDaysPerYear = 365;
constexpr int kDaysPerWeek = 7;
// A quorum of -1: every reviewer.
constexpr int kNoQuorum = -1;

// The leading decimal integer of a text as atoi reads it (blanks, a sign, digits; none
// gives 0; a null text is 0). False when it does not fit 64 bits.
bool leading_integer(const char* text, std::int64_t* value) {
    *value = 0;
    if (text == nullptr) return true;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        if (__builtin_mul_overflow(magnitude, 10, &magnitude) || __builtin_add_overflow(magnitude, *text - '0', &magnitude))
            return false;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

status_t EPMTask::dueDate(date_s* date, bool* isNull) const {
    bool unset = true;
    date_s value{};
    const status_t read = due_date_.getValue(&value, &unset);
    if (date != nullptr) *date = read.ok() && !unset ? value : date_s{};
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    return read;
}

status_t EPMTask::dueDate(date_s date) {
    // The null date leaves the task without a due date.
    const status_t stored = date == date_s{} ? due_date_.setNull() : due_date_.assign(date);
    // PLACEHOLDER(epmtask_schedule): the late flag following the new date and the due
    // date of a linked project come with the late notification; so far the date alone is
    // stored.
    return stored;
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

status_t EPMTask::recipients(int n, tag_t* tags) {
    TagList list;
    for (int i = 0; i < n && tags != nullptr; ++i) list.add(tags[i]);
    return recipients_.assign(list);
}

status_t EPMTask::recipients(TagList& tags) const {
    tags.clear();
    return recipients_.getValues(tags);
}

status_t EPMTask::duration(int* n, char*** texts) const {
    *n = 0;
    *texts = nullptr;
    int minutes = 0;
    bool unset = true;
    if (!task_duration_.getValue(&minutes, &unset).ok()) return status_t::NOT_OK;
    if (unset) return status_t::OK;
    const int days = minutes / kMinutesPerDay;
    const int parts[kDurationParts] = {days / kDaysPerYear, (days % kDaysPerYear) / kDaysPerWeek,
                                       (days % kDaysPerYear) % kDaysPerWeek, (minutes / 60) % 24, minutes % 60};
    auto* out = static_cast<char**>(SM_alloc_persistent(kDurationParts * sizeof(char*)));
    if (out == nullptr) return store_error(EPM_internal_error);
    for (int i = 0; i < kDurationParts; ++i) {
        out[i] = SM_string_copy_persistent(std::to_string(parts[i]).c_str());
        if (out[i] != nullptr) continue;
        for (int k = 0; k < i; ++k) SM_free(out[k]);
        SM_free(out);
        return store_error(EPM_internal_error);
    }
    *n = kDurationParts;
    *texts = out;
    return status_t::OK;
}

status_t EPMTask::duration(int n, char** texts) {
    if (n != kDurationParts || texts == nullptr) return task_duration_.setNull();
    // Years, weeks, days, hours and minutes, each read as a leading decimal integer (a
    // missing text is 0). The total is worked out in 64 bits: one that the stored 32-bit
    // minutes cannot hold is refused, never stored wrapped.
    static constexpr std::int64_t kWeights[kDurationParts] = {
        std::int64_t{kMinutesPerDay} * kDaysPerYear, std::int64_t{kMinutesPerDay} * kDaysPerWeek, kMinutesPerDay, 60,
        1};
    std::int64_t total = 0;
    for (int i = 0; i < kDurationParts; ++i) {
        std::int64_t part = 0;
        std::int64_t weighted = 0;
        if (!leading_integer(texts[i], &part) || __builtin_mul_overflow(part, kWeights[i], &weighted) ||
            __builtin_add_overflow(total, weighted, &total))
            return store_error(EPM_duration_out_of_range);
    }
    if (total < std::numeric_limits<int>::min() || total > std::numeric_limits<int>::max())
        return store_error(EPM_duration_out_of_range);
    return task_duration_.assign(static_cast<int>(total));
}

status_t EPMTask::taskDuration(int* minutes, bool* isNull) const {
    *minutes = 0;
    bool unset = true;
    int value = 0;
    const status_t read = task_duration_.getValue(&value, &unset);
    if (read.ok() && !unset) *minutes = value;
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    return read;
}

status_t EPMTask::taskDuration(int minutes) {
    return minutes < 0 ? task_duration_.setNull() : task_duration_.assign(minutes);
}

status_t EPMTask::signoffQuorum(int* quorum, bool* isNull) {
    *quorum = kNoQuorum;
    bool unset = true;
    int value = 0;
    const status_t read = signoff_quorum_.getValue(&value, &unset);
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    if (!read.ok()) return read;
    if (!unset) {
        *quorum = value;
        return status_t::OK;
    }
    // A perform-signoff task without a quorum of its own follows its template.
    EPMTaskTemplate* source = nullptr;
    if (!getTaskTemplate(source).ok()) return status_t::NOT_OK;
    if (source == nullptr || !source->isPerformSignoffTask()) return status_t::OK;
    int fromTemplate = kNoQuorum;
    if (!source->getSignoffQuorum(&fromTemplate).ok()) return status_t::NOT_OK;
    *quorum = fromTemplate;
    return status_t::OK;
}

status_t EPMTask::signoffQuorum(int quorum) { return signoff_quorum_.assign(quorum < 0 ? kNoQuorum : quorum); }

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
