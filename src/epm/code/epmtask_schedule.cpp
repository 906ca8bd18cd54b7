// Scheduling data of a task (due date, duration, late flag, late-notification recipients,
// signoff quorum), the late-notification mail, overdue and conflicting tasks, the project
// properties pushed to a linked external project, and the recipient tokens of
// notifications.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epmjob_internal.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/aliaslist.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/codes.h"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/clock_functions.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelk/proxy.h"
#include "platform/libzelkcore/aom.h"

namespace {

// Stores the code on the error stack and hands back NOT_OK, so a method can record its reason and
// fail in one return statement.
status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A duration is five parts: years of 365 days, weeks of 7 days, days, hours, minutes.
constexpr int kDurationParts = 5;
// The year has no leap days and there is no month part, so a duration converts to and from plain
// minutes without a calendar: one year is 365 * 1440 = 525600 minutes.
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
    // The sign is remembered and applied at the end, after the digits are gathered as a positive
    // number. "-12x" gives -12, "abc" gives 0, and both count as success, because trailing text is
    // ignored.
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // Both the shift by ten and the added digit are checked, so a long run of digits is
        // reported as false and is not wrapped. The value stays 0 in that case.
        if (__builtin_mul_overflow(magnitude, 10, &magnitude) || __builtin_add_overflow(magnitude, *text - '0', &magnitude))
            return false;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

// A due date that is unset and one that cannot be read both give the empty date and isNull = true;
// the returned status tells the two apart. Either output pointer may be null when the caller does
// not need it.
status_t EPMTask::dueDate(date_s* date, bool* isNull) const {
    bool unset = true;
    date_s value{};
    const status_t read = due_date_.getValue(&value, &unset);
    if (date != nullptr) *date = read.ok() && !unset ? value : date_s{};
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    return read;
}

namespace {

constexpr const char* kProjectStatus = "project_status";
constexpr const char* kInProcess = "In Process";
constexpr const char* kLate = "Late";
constexpr const char* kExternalGuid = "ZELK_external_local_app_guid";

#if !WF_RELEASE9
// Pushes one property to the project task linked to the root task (its first project-task
// attachment). A refused push is written to the system log and taken off the stack (a
// failure of the store stays); the caller fails.
status_t push_to_project(EPMTask& root, const char* name, const char* type, const char* value) {
    int n = 0;
    tag_t* projectTasks = nullptr;
    if (!root.attachedObjects(EPM_project_task_attachment, &n, &projectTasks).ok()) return status_t::NOT_OK;
    // Without a project task there is nothing to push to, which counts as success. The tag is
    // copied out first, because the array is freed on the next line.
    const tag_t projectTask = n > 0 ? projectTasks[0] : 0;
    SM_free(projectTasks);
    if (projectTask == 0) return status_t::OK;
    tag_t job = 0;
    if (!root.parentProcess(&job).ok()) return status_t::NOT_OK;
    int mark = 0;
    // The depth is taken before the push, so that a refused push drops just the entries it added
    // and errors stored earlier stay for the caller. Printing has to come before dropping, or the
    // log would miss them.
    const int depth = EPM__error_depth();
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    const int code = Proxy::pushPropertiesToMaster(job, projectTask, name, type, value);
    if (code != 0) {
        ERROR_store_print(EIM_ask_system_log_stream());
        EPM__drop_errors_since(depth);
    }
    ERROR_store_clear_protect_mark(mark);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}

// The project status of the task's process, set through its root task.
status_t set_project_status(EPMTask& task, const char* status) {
    EPMTask* root = task.rootTask();
    if (root == nullptr) return status_t::OK;
    // updateProjectProperty takes writable char pointers, so the constants are copied into local
    // strings that live until the call returns.
    std::string name = kProjectStatus;
    std::string value = status;
    return root->updateProjectProperty(name.data(), value.data());
}
#endif

// Whether `date` lies after now.
bool in_future(date_s date) {
    date_s now{};
    // When the clock cannot be read the date counts as not in the future, so the callers leave a
    // late flag standing and do not clear it on a guess. A date equal to now is not in the future
    // either.
    if (CLOCK_local_decoded_time(&now) != 0) return false;
    return CLOCK_compare_dates(date, now) > 0;
}

// The class ids that recipient lists are sorted by, looked up once for the process; a
// rollback past the lookup makes the next use look them up again.
struct RecipientClasses {
    int aliasList = 0;
    int user = 0;
    int group = 0;
};
RecipientClasses recipient_classes;

status_t find_recipient_classes() {
    // The user class stands for all three: they are copied in together after every lookup has
    // succeeded, so a non-zero user id means the other two are filled as well.
    if (recipient_classes.user != 0) return status_t::OK;
    RecipientClasses found;
    if (POM_class_id_of_class(AliasList::kClassName, &found.aliasList) != 0 ||
        POM_class_id_of_class("User", &found.user) != 0 || POM_class_id_of_class("Group", &found.group) != 0)
        return status_t::NOT_OK;
    // The old bytes must be saved before they are overwritten. This is what lets a rollback put
    // the zeros back and so force a new lookup.
    UNDO_save_bytes(&recipient_classes, sizeof recipient_classes);
    recipient_classes = found;
    return status_t::OK;
}

// Whether the instance is of the class or a subclass; false when it cannot be told.
bool is_of_class(tag_t tag, int cls) {
    int own = 0;
    bool answer = false;
    return POM_class_of_instance(tag, &own) == 0 && POM_is_descendant(cls, own, &answer) == 0 && answer;
}

// The owning user of the task, read as its property; 0 when it cannot be read.
int owning_user(const EPMTask& task, tag_t* user) {
    *user = 0;
    tag_t property = 0;
    if (const int code = PROP_ask_property_by_name(task.tag(), "owning_user", &property)) return code;
    return PROP_ask_value_tag(property, user);
}

void append(TagList& list, int n, const tag_t* tags) {
    for (int i = 0; i < n; ++i) list.add(tags[i]);
}

}  // namespace

// Stores the date, then brings the late flag in line with it. A late task given a null or future
// date stops being late, a task whose flag was unset gets an explicit false, and a late task given
// a date already past stays late. Outside release 9 the linked project is told of the status, and
// for a root task of the new date too.
status_t EPMTask::dueDate(date_s date) {
    // The null date leaves the task without a due date.
    status_t result = date == POM_null_date() ? due_date_.setNull() : due_date_.assign(date);
    if (!result.ok()) return result;
    bool late = false;
    bool unset = true;
    // The flag is read after the date is stored but before anything changes it. A set flag and an
    // unset one exclude each other, so at most one of the two branches below applies.
    if (!OLD_late(&late, &unset).ok()) return status_t::NOT_OK;
    if (late && (date == POM_null_date() || in_future(date))) {
        // The task is no longer late.
#if WF_RELEASE9
        result = this->late(false);
#else
        if (AOM_set_value_logical(tag(), "late_flag", false) != 0) return status_t::NOT_OK;
        // The root's own flag setter has told the project already.
        if (!isRootTask()) result = set_project_status(*this, kInProcess);
#endif
    } else if (unset) {
        result = late_flag_.assign(false);
#if !WF_RELEASE9
        if (result.ok()) result = set_project_status(*this, kInProcess);
#endif
    }
#if !WF_RELEASE9
    // The due date belongs to the project as a whole, so a subtask stops here; its own date is not
    // pushed.
    if (!result.ok() || !isRootTask()) return result;
    bool linked = false;
    if (!EPM__external_project_linked(&linked).ok()) return status_t::NOT_OK;
    if (!linked) return status_t::OK;
    // The first ten characters of the date's text are sent, which cuts off whatever follows them.
    const std::string day = Date(date).dateAsString().substr(0, 10);
    result = push_to_project(*this, "due_date_project", "Date", day.c_str());
#endif
    return result;
}

// Follows the same rules for the date and the late flag as dueDate(date), but assigns the flag
// directly and pushes neither the status nor the date to the linked project.
status_t EPMTask::dueDateProject(date_s date) {
    status_t result = date == POM_null_date() ? due_date_.setNull() : due_date_.assign(date);
    if (!result.ok()) return result;
    bool late = false;
    bool unset = true;
    if (!OLD_late(&late, &unset).ok()) return status_t::NOT_OK;
    if ((late && (date == POM_null_date() || in_future(date))) || unset) result = late_flag_.assign(false);
    return result;
}

// Assigning the flag on a root task also sets the project status, "Late" or "In Process", outside
// release 9. On a subtask just the flag changes.
status_t EPMTask::late(bool late) {
    status_t result = late_flag_.assign(late);
#if !WF_RELEASE9
    if (result.ok() && isRootTask()) result = set_project_status(*this, late ? kLate : kInProcess);
#endif
    return result;
}

// The flag is set on this object, while the mail concerns the task named by the tag. If the flag
// cannot be stored no mail is made.
status_t EPMTask::late(bool late, Tag task) {
    status_t result = this->late(late);
    if (result.ok()) result = notifyRecipients(task);
    return result;
}

status_t EPMTask::notifyRecipients(Tag task) {
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] { return notifyLate(task); });
}

// Builds and sends the mail for the task behind the tag, not for this object. Recipients are
// gathered first, then lists and tokens among them are expanded, then the text and envelope are
// made. The returned status reports the gathering from the handler; trouble in the mail calls is
// not returned.
status_t EPMTask::notifyLate(tag_t task) {
    EIMObject* object = nullptr;
    // A tag that cannot be resolved, or that names something other than a task, ends quietly with
    // OK and no mail.
    auto* late = PROP_ask_object(task, &object) == 0 ? dynamic_cast<EPMTask*>(object) : nullptr;
    if (late == nullptr) return status_t::OK;
    // Who hears of it: the stored recipients, then those the late-notification handler
    // names; the gathering does not keep the mail from going out.
    TagList gathered;
    status_t result = status_t::OK;
    const bool stored = late->recipients(gathered).ok();
    if (stored) result = lateNotificationRecipients(late, gathered);
    // The unexpanded recipients are the fallback. They are replaced after getDListMember has
    // succeeded, so a failed expansion still leaves somebody to write to.
    TagList receivers = gathered;
    if (stored && result.ok() && gathered.size() > 0) {
        int n = 0;
        tag_t* expanded = nullptr;
        // getDListMember takes a writable array, so it gets a copy and the gathered list stays as
        // it was.
        std::vector<tag_t> given(gathered.tags().begin(), gathered.tags().end());
        if (late->getDListMember(static_cast<int>(given.size()), given.data(), &n, &expanded).ok()) {
            receivers.clear();
            append(receivers, n, expanded);
        }
        SM_free(expanded);
    }

    char name[EPM_NAME_BUFFER_SIZE] = "";
    (void)EPM_ask_name(late->tag(), name);
    date_s due{};
    (void)late->dueDate(&due);
    char* dueText = nullptr;
    // On failure the text is reset to null, and the formatting below prints an empty string for
    // it, as it does for a missing process id. A null must not reach the %s.
    if (CLOCK_get_date_string(due, false, &dueText) != 0) dueText = nullptr;
    const char* process = late->jobId();
    char* body = SM_sprintf("\n%s\n\nProcess \"%s\", Task \"%s\" has passed its due date of \"%s\".\n\n",
                            "Late Task Notification from Late Task Monitor", process != nullptr ? process : "",
                            name, dueText != nullptr ? dueText : "");
    SM_free(dueText);
    // What the mail layer makes of the mail is the mail layer's.
    EPM__quietly([&] {
        tag_t envelope = 0;
        if (body == nullptr || MAIL_create_envelope("Late Notification", body, &envelope) != 0) return;
        tag_t job = 0;
        // The envelope is attached to the process when there is one. A failure here, or for a
        // single receiver in the loop below, does not stop the mail; a failed save does, since
        // just a saved envelope is sent.
        if (late->parentProcess(&job).ok() && job != 0) (void)FL_insert(envelope, job, 0);
        for (const tag_t receiver : receivers.tags()) (void)MAIL_add_envelope_receiver(envelope, receiver);
        if (AOM_save(envelope) == 0) (void)MAIL_send_envelope(envelope);
        // The envelope was locked only for its making: the action leaves locked what its
        // caller held, and no more.
        (void)AOM_unlock(envelope);
    });
    SM_free(body);
    return result;
}

// Sorts the given tags. Users and groups are kept, an alias list named by a known token is
// replaced by the people it stands for on this task, other alias lists are kept as lists, and
// instances of further classes are dropped. Expanded people come last: a "$OWNER" list, user A and
// an ordinary list B give A, B, owner. The caller frees the result.
status_t EPMTask::getDListMember(int n, tag_t* tags, int* outN, tag_t** out) {
    *outN = 0;
    *out = nullptr;
    if (!find_recipient_classes().ok()) return status_t::NOT_OK;
    TagList kept;
    TagList added;
    for (int i = 0; i < n; ++i) {
        const tag_t tag = tags[i];
        // One zero tag refuses the whole call, with the outputs still empty; a tag of an
        // unsuitable class is merely left out.
        if (tag == 0) return status_t::NOT_OK;
        if (is_of_class(tag, recipient_classes.user) || is_of_class(tag, recipient_classes.group)) {
            kept.add(tag);
            continue;
        }
        // Reached by tags that are neither user nor group. Whatever is not an alias list is passed
        // over, and so is a list that cannot be loaded or has no name.
        if (!is_of_class(tag, recipient_classes.aliasList)) continue;
        if (AliasList::initializeClass() != 0) return status_t::NOT_OK;
        POMObject* object = nullptr;
        auto* list = Tag(tag).object(AliasList::kClassName, &object).ok() ? dynamic_cast<AliasList*>(object) : nullptr;
        if (list == nullptr) continue;
        // A list named by a token stands for the people the token names.
        const std::string name = list->name();
        if (name.empty()) continue;
        int m = 0;
        tag_t* users = nullptr;
        if (name == "$USER") {
            added.add(loginUser::currentUserTag());
        } else if (name == "$REVIEWERS" || name == "$UNDECIDED") {
            // A failing reviewer lookup fails the whole expansion, whereas a responsible party or
            // owner that cannot be read just adds nobody.
            const int code = name == "$REVIEWERS" ? getReviewersUsers(&m, &users) : getUndecidedReviewersUsers(&m, &users);
            if (code != 0) return status_t::NOT_OK;
            append(added, m, users);
            SM_free(users);
        } else if (name == "$RESPONSIBLE_PARTY") {
            tag_t party = 0;
            if (responsibleParty(&party).ok() && party != 0) added.add(party);
        } else if (name == "$OWNER") {
            tag_t owner = 0;
            if (owning_user(*this, &owner) == 0 && owner != 0) added.add(owner);
        } else {
            kept.add(tag);
        }
    }
    // Tokens were collected apart from the kept tags, so that appending them here puts them after
    // all directly named recipients, whatever their position in the input.
    kept.append(added);
    return kept.list(outN, out);
}

// Grows the caller's array by one slot per tag. The pointer and count are updated after the new
// block is in hand, so on failure they still describe the old list. A zero tag is skipped and
// counts as success.
status_t EPMTask::add_to_list(tag_t tag, int* n, tag_t** list) {
    if (tag == 0) return status_t::OK;
    auto* grown = static_cast<tag_t*>(SM_realloc_persistent(*list, static_cast<std::size_t>(*n + 1) * sizeof(tag_t)));
    if (grown == nullptr) return store_error(EPM_internal_error);
    grown[(*n)++] = tag;
    *list = grown;
    return status_t::OK;
}

status_t EPMTask::add_reviewer_members(tag_t tag, bool undecidedOnly, int* n, tag_t** list) {
    // The tag just switches the step on: any non-zero value will do, and the users come from this
    // task's reviewers, not from the tag.
    if (tag == 0) return status_t::OK;
    int m = 0;
    tag_t* users = nullptr;
    const int code = undecidedOnly ? getUndecidedReviewersUsers(&m, &users) : getReviewersUsers(&m, &users);
    status_t result = code == 0 ? status_t::OK : status_t::NOT_OK;
    // Stops at the first tag that cannot be added. Those added before remain in the caller's list,
    // which must be freed even after a failure.
    for (int i = 0; result.ok() && i < m; ++i) result = add_to_list(users[i], n, list);
    SM_free(users);
    return result;
}

status_t EPMTask::add_owner_to_list(int* n, tag_t** list) {
    tag_t owner = 0;
    // An owner that cannot be read is a failure, but one that reads as zero is skipped by
    // add_to_list without an error.
    if (owning_user(*this, &owner) != 0) return status_t::NOT_OK;
    return add_to_list(owner, n, list);
}

#if !WF_RELEASE9
// Callable on any task: one that is not the root, or a site with no linked external project, gives
// OK without a push. The value is sent with the type "String", so dates go through push_to_project
// directly.
status_t EPMTask::updateProjectProperty(char* name, char* value) {
    if (!isRootTask()) return status_t::OK;
    bool linked = false;
    if (!EPM__external_project_linked(&linked).ok()) return status_t::NOT_OK;
    if (!linked) return status_t::OK;
    return push_to_project(*this, name, "String", value);
}
#endif

// Replaces the stored list as a whole. A null array counts as no tags, whatever n says, and so
// empties the list.
status_t EPMTask::recipients(int n, tag_t* tags) {
    TagList list;
    for (int i = 0; i < n && tags != nullptr; ++i) list.add(tags[i]);
    return recipients_.assign(list);
}

status_t EPMTask::recipients(TagList& tags) const {
    tags.clear();
    return recipients_.getValues(tags);
}

// Splits the stored minutes into five texts, largest unit first. An unset duration gives OK with
// no texts, which differs from a zero duration with its five "0" texts. The caller frees each text
// and the array.
status_t EPMTask::duration(int* n, char*** texts) const {
    *n = 0;
    *texts = nullptr;
    int minutes = 0;
    bool unset = true;
    if (!task_duration_.getValue(&minutes, &unset).ok()) return status_t::NOT_OK;
    if (unset) return status_t::OK;
    const int days = minutes / kMinutesPerDay;
    // Each part is the remainder left by the larger one. 537245 minutes are 373 days, 2 hours and
    // 5 minutes; 373 days are 1 year with 8 days left, so the texts are 1, 1, 1, 2, 5. The 364
    // days short of a year come out as 52 weeks and 0 days.
    const int parts[kDurationParts] = {days / kDaysPerYear, (days % kDaysPerYear) / kDaysPerWeek,
                                       (days % kDaysPerYear) % kDaysPerWeek, (minutes / 60) % 24, minutes % 60};
    auto* out = static_cast<char**>(SM_alloc_persistent(kDurationParts * sizeof(char*)));
    if (out == nullptr) return store_error(EPM_internal_error);
    for (int i = 0; i < kDurationParts; ++i) {
        out[i] = SM_string_copy_persistent(std::to_string(parts[i]).c_str());
        if (out[i] != nullptr) continue;
        // Frees the copies already made before giving up, so a failure hands nothing to the
        // caller; the outputs still hold 0 and null.
        for (int k = 0; k < i; ++k) SM_free(out[k]);
        SM_free(out);
        return store_error(EPM_internal_error);
    }
    *n = kDurationParts;
    *texts = out;
    return status_t::OK;
}

status_t EPMTask::duration(int n, char** texts) {
    // Anything but exactly five parts clears the duration and is not an error, so passing no parts
    // is the way to unset it.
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
        // Each part is weighted and added with overflow checks. "1", "0", "2", "3", "30" gives
        // 525600 + 0 + 2880 + 180 + 30 = 528690 minutes.
        if (!leading_integer(texts[i], &part) || __builtin_mul_overflow(part, kWeights[i], &weighted) ||
            __builtin_add_overflow(total, weighted, &total))
            return store_error(EPM_duration_out_of_range);
    }
    // The limit applies to the total and not to single parts. 4085 years are 2147076000 minutes
    // and fit in 32 bits; 4086 years are 2147601600 and are refused, leaving the stored duration
    // unchanged.
    if (total < std::numeric_limits<int>::min() || total > std::numeric_limits<int>::max())
        return store_error(EPM_duration_out_of_range);
    return task_duration_.assign(static_cast<int>(total));
}

// Unset and unreadable both give 0 minutes, so a caller that must tell a real zero from no
// duration has to look at isNull.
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
    // A negative number is the request to clear the duration; zero is stored as a real value.
    return minutes < 0 ? task_duration_.setNull() : task_duration_.assign(minutes);
}

// The task's own quorum wins, then that of its template, then -1. isNull describes the task's own
// attribute, so it stays true when the number came from the template.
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

// Every negative number is folded into -1. That -1 is stored as a value, so the task then counts
// as having a quorum of its own and no longer follows its template.
status_t EPMTask::signoffQuorum(int quorum) { return signoff_quorum_.assign(quorum < 0 ? kNoQuorum : quorum); }

// Collects the tasks whose due dates contradict this one's: a parent or successor due before this
// task, and a predecessor or subtask due after it. The order of the two dates in each
// checkConflictDueDateTasks call carries that rule, with the date that ought not to be earlier
// first.
status_t EPMTask::getConflictDueDateTasks(Collection* tasks) {
    date_s due{};
    bool unset = true;
    // With no due date of its own, or one that cannot be read, the task conflicts with nothing and
    // the collection is left as it was.
    if (!dueDate(&due, &unset).ok() || unset) return status_t::OK;
    // A related task whose due date cannot be read is passed over.
    const auto dueOf = [](EPMTask* task, date_s* date) {
        bool none = true;
        return task != nullptr && task->dueDate(date, &none).ok() && !none;
    };
    date_s other{};
    EPMTask* parent = parentTask();
    if (dueOf(parent, &other) && !checkConflictDueDateTasks(parent, other, due, tasks).ok()) return status_t::NOT_OK;
    int nBefore = 0;
    tag_t* before = nullptr;
    int nAfter = 0;
    tag_t* after = nullptr;
    // If the first list fails the second is not asked for. Its pointer is still null then, and
    // both are freed on the common path below before the status is looked at.
    const bool listed = askDependencies(&nBefore, &before).ok() && getSuccessors(&nAfter, &after).ok();
    status_t result = listed ? status_t::OK : status_t::NOT_OK;
    for (int i = 0; result.ok() && i < nBefore; ++i) {
        EPMTask* predecessor = before[i] != 0 ? loadTask(before[i]) : nullptr;
        if (dueOf(predecessor, &other)) result = checkConflictDueDateTasks(predecessor, due, other, tasks);
    }
    for (int i = 0; result.ok() && i < nAfter; ++i) {
        EPMTask* successor = loadTask(after[i]);
        if (dueOf(successor, &other)) result = checkConflictDueDateTasks(successor, other, due, tasks);
    }
    SM_free(before);
    SM_free(after);
    if (!result.ok()) return result;
    Collection* children = subTasks();
    for (int i = 0; children != nullptr && result.ok() && i < children->size(); ++i) {
        auto* child = static_cast<EPMTask*>(children->at(i));
        if (dueOf(child, &other)) result = checkConflictDueDateTasks(child, due, other, tasks);
    }
    return result;
}

status_t EPMTask::checkConflictDueDateTasks(EPMTask* task, date_s a, date_s b, Collection* tasks) {
    if (task == nullptr || tasks == nullptr) return status_t::OK;
    // The comparison is strict, so equal due dates are no conflict. The membership test keeps a
    // task that is related in two ways, say as parent and as predecessor, from being listed twice.
    if (CLOCK_compare_dates(a, b) < 0 && !tasks->includes(task)) (void)tasks->add(task);
    return status_t::OK;
}

// Finds the started, pending or unassigned tasks whose due date is before the given one and whose
// late flag is not already true. Failures of the enquiry go out through ERROR_raise, since the
// return value is 0 in every case; if the result list cannot be made, the outputs are empty.
int EPMTask::getOverDueTasks(date_s date, int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    static constexpr const char* kQuery = "get all overdue tasks whose late flag is not set";
    // The enquiry lives in the session's cache; a dropped cache clears the flag.
    static bool built = false;
    static constexpr int kStates[] = {EPM_started, EPM_pending, EPM_unassigned};
    const auto raise = [](const char* format, int code) {
        char text[160];
        std::snprintf(text, sizeof text, format, kQuery);
        ERROR_raise(__FILE__, __LINE__, code, text);
    };
    // The enquiry is built once and then reused under its name; later calls bind new values to it
    // and execute.
    if (!built) {
        if (const int code = POM_cache_for_session(&built)) raise("Failed to create query [%s]\n", code);
        built = true;
        const char* cls = "EPMTASK";
        const char* puid = "puid";
        const bool lateFlag = true;
        const int on = lateFlag ? 1 : 0;
        int code = POM_enquiry_create(kQuery);
        if (code == 0) code = POM_enquiry_add_select_attrs(kQuery, cls, 1, &puid);
        if (code == 0) code = POM_enquiry_set_date_value(kQuery, "due", 1, &date, 1);
        if (code == 0) code = POM_enquiry_set_int_value(kQuery, "states", 3, kStates, 1);
        // The late value is the same for every call, so the reuse branch below binds just the date
        // and the states again.
        if (code == 0) code = POM_enquiry_set_int_value(kQuery, "late", 1, &on, 0);
        if (code == 0)
            code = POM_enquiry_set_attr_expr(kQuery, "before", cls, "due_date", POM_enquiry_less_than, "due");
        if (code == 0) code = POM_enquiry_set_attr_expr(kQuery, "open", cls, "state_value", POM_enquiry_in, "states");
        if (code == 0)
            code = POM_enquiry_set_attr_expr(kQuery, "not_late", cls, "late_flag", POM_enquiry_not_equal, "late");
        if (code == 0) code = POM_enquiry_set_attr_expr(kQuery, "dated", cls, "due_date", POM_enquiry_is_not_null, "");
        // Expressions combine two at a time, so the four conditions are joined in pairs and the
        // pairs joined into "all", which becomes the where clause.
        if (code == 0) code = POM_enquiry_set_expr(kQuery, "before_open", "before", POM_enquiry_and, "open");
        if (code == 0) code = POM_enquiry_set_expr(kQuery, "not_late_dated", "not_late", POM_enquiry_and, "dated");
        if (code == 0) code = POM_enquiry_set_expr(kQuery, "all", "before_open", POM_enquiry_and, "not_late_dated");
        if (code == 0) code = POM_enquiry_set_where_expr(kQuery, "all");
        if (code != 0) {
            // Reset ahead of the raise, so that a half-built enquiry is not taken for a finished
            // one and the next call builds it again, even if the raise does not come back here.
            built = false;
            raise("Failed to create query [%s]\n", code);
        }
    } else {
        int code = POM_enquiry_bind_value(kQuery, "due", 1, &date);
        if (code == 0) code = POM_enquiry_bind_value(kQuery, "states", 3, kStates);
        if (code != 0) raise("Failed to reset bind value for query [%s]\n", code);
    }
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (const int code = POM_enquiry_execute(kQuery, &rows, &cols, &report)) raise("Failed to execute query [%s]\n", code);
    TagList found;
    // The tags are copied out of the report rows before the report is freed.
    for (int r = 0; cols > 0 && r < rows; ++r) found.add(*static_cast<const tag_t*>(report[r][0]));
    SM_free(report);
    if (!found.list(n, tasks).ok()) {
        *n = 0;
        *tasks = nullptr;
    }
    return 0;
}

// An unset or unreadable flag reads as not late; isNull is true for both and the status separates
// them.
status_t EPMTask::OLD_late(bool* late, bool* isNull) const {
    *late = false;
    bool unset = true;
    bool value = false;
    const status_t read = late_flag_.getValue(&value, &unset);
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    if (read.ok() && !unset) *late = value;
    return read;
}

// Unlike the late and condition flags, an unset or unreadable done flag reads as true, so a caller
// that cares must check isNull.
status_t EPMTask::OLD_isDone(bool* done, bool* isNull) const {
    *done = true;
    bool unset = true;
    bool value = false;
    const status_t read = done_.getValue(&value, &unset);
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    if (read.ok() && !unset) *done = value;
    return read;
}

status_t EPMTask::OLD_conditionMet(bool* met, bool* isNull) const {
    *met = false;
    bool unset = true;
    bool value = false;
    const status_t read = condition_met_.getValue(&value, &unset);
    if (isNull != nullptr) *isNull = !read.ok() || unset;
    if (read.ok() && !unset) *met = value;
    return read;
}

// Folds the condition flag into one number: 1 for met, 0 for not met, 2 when it is unset or cannot
// be read.
status_t EPMTask::OLD_conditionResult(int* result) const {
    *result = 2;
    bool met = false;
    bool unset = true;
    const status_t read = OLD_conditionMet(&met, &unset);
    if (read.ok() && !unset) *result = met ? 1 : 0;
    return read;
}

// ---- recipient tokens ----

namespace {

// The class of the suite's users, looked up once for the process.
int user_class = 0;

// Whether the party is a user; NOT_OK (the lookup's code stored) when that cannot be told.
status_t is_user(tag_t party, bool* answer) {
    *answer = false;
    // A failed lookup leaves the cached id at 0, so the next call tries again. As with the
    // recipient classes, the old bytes are saved before the change for the sake of a rollback.
    if (user_class == 0) {
        int found = 0;
        if (POM_class_id_of_class("User", &found) != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&user_class, sizeof user_class);
        user_class = found;
    }
    // The class is compared for equality, so an instance of a subclass of User answers false here,
    // where is_of_class would accept it.
    int own = 0;
    if (POM_class_of_instance(party, &own) != 0) return status_t::NOT_OK;
    *answer = own == user_class;
    return status_t::OK;
}

// The users of the group members of a pool, or the users who subscribe to it, added to
// `users`; 0 or the failing look-up's code (what was added before stays).
int add_pool_users(tag_t pool, bool subscribers, std::vector<tag_t>& users) {
    int n = 0;
    tag_t* found = nullptr;
    if (subscribers) {
        if (const int code = EPM_ask_resource_pool_subscribers(pool, &n, &found)) return code;
        users.insert(users.end(), found, found + n);
        SM_free(found);
        return 0;
    }
    if (const int code = EPM__ask_groupmembers_for_resource_pool(pool, &n, &found)) return code;
    std::vector<tag_t> members(found, found + n);
    SM_free(found);
    // A member of two pools is one person.
    std::vector<tag_t> unique;
    for (const tag_t member : members) {
        if (std::find(unique.begin(), unique.end(), member) == unique.end()) unique.push_back(member);
    }
    // Members are unique by now, but two memberships can lead to the same user. Such repeats are
    // left in and removed at the end of expand_pools.
    for (const tag_t member : unique) {
        tag_t user = 0;
        if (const int code = SA_ask_groupmember_user(member, &user)) return code;
        users.push_back(user);
    }
    return 0;
}

// Whether the user's signoff on the task's review is still to decide; false without one.
bool undecided_on_review(EPMTask& task, tag_t user) {
    tag_t job = 0;
    char level[EPM_NAME_BUFFER_SIZE] = "";
    if (EPM_ask_job(task.tag(), &job) != 0 || EPM_ask_review_task_name(task.tag(), level) != 0) return false;
    int decision = 0;
    char comments[CR_COMMENTS_BUFFER_SIZE] = "";
    date_s decided{};
    // A null decision date is the mark of an open signoff; the decision value and the comments are
    // fetched but not looked at.
    return CR_ask_decision(job, level, user, &decision, comments, &decided) == 0 && decided == POM_null_date();
}

// The expansion of a resource-pool token over the pools the earlier tokens found: those
// among the reviewers, the responsible party when it is a pool, the reviewers' pools for
// the undecided reviewers. 0, or the code of the last failing look-up.
int expand_pools(EPMTask& task, const mail_attributes_s& flags, bool subscribers, TagList& list) {
    // The expansion carries on past a failing lookup to gather as many people as it can, so the
    // result may be an error code while the list has still grown.
    int result = 0;
    std::vector<tag_t> users;
    const auto reviewerPools = [&](bool undecidedOnly) {
        int n = 0;
        tag_t* pools = nullptr;
        if (const int code = CR_ask_task_reviewers_resource_pool(task.tag(), &n, &pools)) {
            result = code;
            return;
        }
        std::vector<tag_t> found;
        for (int i = 0; i < n; ++i) {
            if (const int code = add_pool_users(pools[i], subscribers, found)) result = code;
        }
        SM_free(pools);
        for (const tag_t user : found) {
            if (!undecidedOnly || undecided_on_review(task, user)) users.push_back(user);
        }
    };
    if (flags.reviewers) reviewerPools(false);
    // Whether the party is a pool is asked again here, because the flag comes from an earlier
    // token and the party is read afresh. A party that turns out to be a user adds nobody.
    if (flags.responsible_pool) {
        tag_t party = 0;
        bool user = false;
        if (!task.responsibleParty(&party).ok() || !is_user(party, &user).ok()) {
            result = ERROR_store_ask_last_ifail();
        } else if (!user && party != 0) {
            if (const int code = add_pool_users(party, subscribers, users)) result = code;
        }
    }
    if (flags.undecided) reviewerPools(true);
    for (const tag_t user : users) list.add(user);
    // Works on the whole list, so people added by earlier tokens are also reduced to one entry,
    // for instance a reviewer who is also a member of a reviewing pool.
    list.removeDuplicates();
    return result;
}

}  // namespace

// Adds the people one token stands for. Which kinds of pool may be involved is remembered in the
// mail attributes between calls, so order matters: "$REVIEWERS" followed by "$RESOURCE_POOL_ALL"
// expands the reviewers' pools, while the reverse order finds no flags set and adds no pool
// members. A null or unknown token adds nobody and returns 0.
int EPMTask::parse_recipient_token(const char* token, TagList& users) {
    if (token == nullptr) return 0;
    mail_attributes_s flags{};
    getMailAttributes(&flags);
    const std::string name = token;
    // Taken before this token changes the flags, so it speaks of earlier tokens.
    const bool poolsFound = flags.reviewers || flags.responsible_pool || flags.undecided;
    int result = 0;
    int n = 0;
    tag_t* found = nullptr;
    if (name == "$USER") {
        users.add(loginUser::currentUserTag());
    } else if (name == "$GROUP") {
        // Everybody of every group of the current group's name.
        char groupName[SA_name_size_c + 1] = "";
        int count = 0;
        tag_t* groups = nullptr;
        // Lookups for the group token are best effort: a group or member that fails is passed
        // over, the errors stored since this point are dropped, and the result stays 0.
        const int depth = EPM__error_depth();
        if (SA_ask_group_name(loginUser::currentGroupTag(), groupName) == 0 &&
            POM_find_h_groups(groupName, 0, &count, &groups) == 0) {
            for (int g = 0; g < count; ++g) {
                int m = 0;
                tag_t* members = nullptr;
                if (SA_find_groupmembers_by_group(groups[g], &m, &members) != 0) continue;
                for (int i = 0; i < m; ++i) {
                    tag_t user = 0;
                    if (SA_ask_groupmember_user(members[i], &user) == 0) users.add(user);
                }
                SM_free(members);
            }
        }
        SM_free(groups);
        EPM__drop_errors_since(depth);
    } else if (name == "$REVIEWERS") {
        flags.reviewers = true;
        result = getReviewersUsers(&n, &found);
        append(users, n, found);
    } else if (name == "$UNDECIDED") {
        result = getUndecidedReviewersUsers(&n, &found);
        if (result == 0) flags.undecided = true;
        append(users, n, found);
    } else if (name == "$RESPONSIBLE_PARTY") {
        tag_t party = 0;
        bool user = false;
        if (!responsibleParty(&party).ok()) {
            result = ERROR_store_ask_last_ifail();
        } else if (party != 0) {
            // A user is added at once. A party of another class is just noted as a pool, and its
            // people are added if a resource-pool token follows.
            const int depth = EPM__error_depth();
            if (!is_user(party, &user).ok())
                result = EPM__failure_code(depth);
            else if (user)
                users.add(party);
            else
                flags.responsible_pool = true;
        }
    } else if (name == "$OWNER") {
        tag_t owner = 0;
        result = owning_user(*this, &owner);
        if (result == 0 && owner != 0) users.add(owner);
    } else if (name == "$RESOURCE_POOL_ALL" || name == "$RESOURCE_POOL_SUBSCRIBED") {
        // Without an earlier token that set a pool flag there is nothing to expand, and the token
        // passes without effect or error.
        if (poolsFound) {
            flags.no_pool_recipients = true;
            result = expand_pools(*this, flags, name == "$RESOURCE_POOL_SUBSCRIBED", users);
        }
    } else if (name == "$RESOURCE_POOL_NONE") {
        if (poolsFound) flags.no_pool_recipients = true;
    }
    SM_free(found);
    // Written back on every path past the null check, including failures, so the next token sees
    // what this one found.
    setMailAttributes(flags);
    return result;
}

// Walks from the task's template to its start action, to the late-notification handler there, to
// that handler's arguments, each parsed as a token on the task itself. A missing template is a
// failure; a missing start action or handler just means no further recipients.
status_t lateNotificationRecipients(EPMTask* task, TagList& list) {
    EPMTaskTemplate* source = nullptr;
    if (!task->getTaskTemplate(source).ok() || source == nullptr) return status_t::NOT_OK;
    EPMAction* start = nullptr;
    if (!source->getAction(EPM_start_action, &start).ok()) return status_t::NOT_OK;
    if (start == nullptr) return status_t::OK;
    int n = 0;
    EPMHandler** handlers = nullptr;
    if (!source->findActionHandlers(start, String("late-notification"), &n, &handlers).ok()) return status_t::NOT_OK;
    // The first handler found decides and further ones are not read. Its pointer is taken out
    // before the array that held it is freed.
    EPMHandler* first = n > 0 ? handlers[0] : nullptr;
    SM_free(handlers);
    if (first == nullptr) return status_t::OK;
    ZELK_argument_list_s* arguments = nullptr;
    if (!first->getArgumentList(&arguments).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    // The arguments are parsed in their given order, which the resource-pool tokens depend on.
    for (int i = 0; arguments != nullptr && i < arguments->count; ++i) {
        const std::string argument = arguments->entries[i].text != nullptr ? arguments->entries[i].text : "";
        // The monitor is no recipient, nor is the group it runs in.
        if (argument == "$USER" || argument == "$GROUP") continue;
        // The first failing token ends the walk. Recipients added before it stay in the list, and
        // notifyLate then mails the gathered list unexpanded.
        if (task->parse_recipient_token(argument.c_str(), list) != 0) {
            result = status_t::NOT_OK;
            break;
        }
    }
    SM_free(arguments);
    return result;
}
