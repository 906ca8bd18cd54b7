// Exported functions over a task's schedule and the recipients of its notices: the due
// date (its setter is with the task functions in epm_itk), the late flag, the duration,
// a user's late tasks, the late-notification recipients, the recipients a token names
// and the resource-pool recipients the site asks for.

#include "epm/include/epm_itk.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

constexpr int kDurationParts = 5;

// A task setting changed under the task's lock unless the caller holds it (the caller
// saves then). 0 or the failure code.
template <class Change>
int change_task(tag_t task, Change&& change) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return epm_itk::change_or_return(*loaded, failed, [&] { return change(*loaded); });
    });
}

// The tags of a list as a new array for the caller; nothing for an empty list.
int give_list(const TagList& list, const Failure& failed, int* count, tag_t** tags) {
    if (list.size() == 0) return 0;
    if (!list.list(count, tags).ok()) return failed();
    return 0;
}

}  // namespace

// ---- due date ----

int EPM_reset_task_due_date(tag_t task) {
    CallJournal journal("EPM_reset_task_due_date", [&] { JOURNAL_tag_in(task); });
    // The task keeps no due date afterwards; a task that had one is saved without it.
    return journal.end(change_task(task, [](EPMTask& t) { return t.dueDate(POM_null_date()); }));
}

int EPM_ask_task_due_date(tag_t task, date_s* due_date) {
    CallJournal journal("EPM_ask_task_due_date", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (due_date == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        date_s value{};
        bool none = true;
        if (!loaded->dueDate(&value, &none).ok()) return failed();
        // Without a due date the caller's value stands.
        if (!none) *due_date = value;
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_date_out("dueDate", due_date != nullptr ? *due_date : date_s{}); });
}

// ---- late flag ----

int EPM_set_task_late(tag_t task, EPM_logical_t late) {
    CallJournal journal("EPM_set_task_late", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_logical_in(late != 0);
    });
    // Setting the flag also sends the late notice about the task.
    return journal.end(change_task(task, [&](EPMTask& t) { return t.late(late != 0, Tag(task)); }));
}

int EPM_ask_task_late(tag_t task, EPM_logical_t* late) {
    CallJournal journal("EPM_ask_task_late", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (late == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        bool value = false;
        bool unset = true;
        if (!loaded->OLD_late(&value, &unset).ok()) return failed();
        // A flag never set leaves the caller's value.
        if (!unset) *late = value;
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_logical_out("lateFlag", late != nullptr && *late != 0); });
}

// ---- duration ----

int EPM_set_task_duration(tag_t task, int years, int weeks, int days, int hours, int minutes) {
    CallJournal journal("EPM_set_task_duration", [&] {
        JOURNAL_tag_in(task);
        for (const int part : {years, weeks, days, hours, minutes}) JOURNAL_integer_in(part);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        const int parts[kDurationParts] = {years, weeks, days, hours, minutes};
        char* texts[kDurationParts] = {};
        int code = 0;
        for (int i = 0; code == 0 && i < kDurationParts; ++i) {
            texts[i] = SM_string_copy_persistent(std::to_string(parts[i]).c_str());
            if (texts[i] == nullptr) code = epm_itk::internal_failure();
        }
        if (code == 0) code = change_task(task, [&](EPMTask& t) { return t.duration(kDurationParts, texts); });
        for (char* text : texts) SM_free(text);
        return code != 0 ? failed(code) : 0;
    });
    return journal.end(result);
}

int EPM_ask_task_duration(tag_t task, int* years, int* weeks, int* days, int* hours, int* minutes) {
    CallJournal journal("EPM_ask_task_duration", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(years, weeks, days, hours, minutes);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        int n = 0;
        char** texts = nullptr;
        if (!loaded->duration(&n, &texts).ok()) return failed();
        // Only the full five parts are a duration; anything else reads as none.
        int* outputs[kDurationParts] = {years, weeks, days, hours, minutes};
        for (int i = 0; n == kDurationParts && i < kDurationParts; ++i) {
            if (outputs[i] != nullptr && texts[i] != nullptr) *outputs[i] = std::atoi(texts[i]);
        }
        for (int i = 0; texts != nullptr && i < n; ++i) SM_free(texts[i]);
        SM_free(texts);
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("years", years != nullptr ? *years : 0);
        JOURNAL_integer_out("weeks", weeks != nullptr ? *weeks : 0);
        JOURNAL_integer_out("days", days != nullptr ? *days : 0);
        JOURNAL_integer_out("hours", hours != nullptr ? *hours : 0);
        JOURNAL_integer_out("minutes", minutes != nullptr ? *minutes : 0);
    });
}

// ---- late tasks ----

int EPM_ask_users_late_tasks(tag_t user, int* count, tag_t** late_tasks) {
    CallJournal journal("EPM_ask_users_late_tasks", [&] { JOURNAL_tag_in(user); });
    epm_itk::clear(count, late_tasks);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || late_tasks == nullptr) return epm_itk::internal_failure();
        int n = 0;
        tag_t* tasks = nullptr;
        if (EPMTask::getAssignments(user, &n, &tasks, 1) != 0) return failed();
        const epm_itk::SmFree releaseTasks(tasks);
        if (n <= 0) return 0;
        *late_tasks = static_cast<tag_t*>(SM_alloc(static_cast<size_t>(n) * sizeof(tag_t)));
        if (*late_tasks == nullptr) return epm_itk::internal_failure();
        // Every task is asked, and the late ones found are handed out; a task whose flag
        // cannot be read is not counted, and the first such failure is the answer.
        int firstFailure = 0;
        for (int i = 0; i < n; ++i) {
            EPM_logical_t late = false;
            const int code = EPM_ask_task_late(tasks[i], &late);
            if (code != 0) {
                if (firstFailure == 0) firstFailure = code;
                continue;
            }
            if (late) (*late_tasks)[(*count)++] = tasks[i];
        }
        return firstFailure;
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "lateTasks", count, late_tasks); });
}

// ---- recipients ----

int EPM_set_late_task_recipients(tag_t task, int count, tag_t* recipients) {
    CallJournal journal("EPM_set_late_task_recipients", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(recipients != nullptr && count > 0 ? count : 0, recipients);
    });
    return journal.end(change_task(task, [&](EPMTask& t) { return t.recipients(count, recipients); }));
}

int EPM_ask_late_task_recipients(tag_t task, int* count, tag_t** recipients) {
    CallJournal journal("EPM_ask_late_task_recipients", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || recipients == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        TagList list;
        if (!loaded->recipients(list).ok()) return failed();
        if (list.size() == 0) {
            *count = 0;
            return 0;
        }
        return give_list(list, failed, count, recipients);
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "recipients", count, recipients); });
}

int EPM_ask_recipients_for_token(tag_t task, const char* token, int* count, tag_t** recipients) {
    CallJournal journal("EPM_ask_recipients_for_token", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_string_in(token);
    });
    epm_itk::clear(count, recipients);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || recipients == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        TagList list;
        // The token's own answer is the function's.
        if (const int code = loaded->parse_recipient_token(token, list)) return code;
        return give_list(list, failed, count, recipients);
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "recipient_tags", count, recipients); });
}

int EPM_add_resource_pool_recipients_for_preference(tag_t task, int* count, tag_t** recipients) {
    epm_itk::clear(count, recipients);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || recipients == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // A notification whose own tokens already decided the pools' recipients adds none.
        mail_attributes_s mail{};
        loaded->getMailAttributes(&mail);
        if (mail.no_pool_recipients) return 0;
        char* value = nullptr;
        if (const int code = ask_resource_pool_preference(&value)) return code;
        const bool unset = value == nullptr;
        const std::string chosen = unset ? "" : value;
        SM_free(value);
        // Exactly "all" or "subscribed" (the default); any other text, "none" among them,
        // adds nobody.
        const char* token = nullptr;
        if (chosen == "all")
            token = "$RESOURCE_POOL_ALL";
        else if (unset || chosen == "subscribed")
            token = "$RESOURCE_POOL_SUBSCRIBED";
        if (token == nullptr) return 0;
        return EPM_ask_recipients_for_token(task, token, count, recipients);
    });
}
