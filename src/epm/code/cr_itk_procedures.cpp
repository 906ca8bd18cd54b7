// The release-procedure functions over procedures and their levels by name, the
// protections procedures do not keep, and status types. A release procedure is a process
// template, a release level one of its direct sub-templates (at run time a review task).
// Lists of names go out as texts of 33 bytes, each name cut to 32 characters.

#include <cstring>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/releasestatus.h"
#include "epm/include/tasktype.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/group_rel_proc.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

using epm_itk::CallJournal;
using epm_itk::Failure;
using epm_itk::UnguardedJournal;

namespace {

// Answers questions about release procedures, their levels and status types by turning a name or
// tag into template, task or status objects and copying what they hold into the caller's outputs;
// a few functions also change the store, by detaching targets or making a status type. The work
// runs as a lambda inside epm_itk::run, run_query or run_may_write, and a step that fails leaves
// it through failed(). Journalled calls open their journal before the work and end it after, so
// the outputs are recorded as the caller will see them. Nothing is kept from one call to the next.
constexpr int kNameWidth = EPM_NAME_BUFFER_SIZE;

// The released stage of a template, and the one under construction.
constexpr int kReadyStage = 2;
constexpr int kUnderConstructionStage = 1;

// Takes the caller's own output pointers, either of which may be null: a call refused for a null
// output still reaches its journal end. A null n is recorded as count 0 and a null names as a null
// array.
void journal_names_out(const char* countName, const char* arrayName, const int* n, char** const* names) {
    const int count = n != nullptr ? *n : 0;
    JOURNAL_integer_out(countName, count);
    JOURNAL_string_array_out(arrayName, count, names != nullptr ? *names : nullptr);
}

}  // namespace

// The outputs are cleared before they are checked, so a caller that ignores the result finds no
// stale array. They are set again only after every name has been copied.
int CR_ask_group_release_procedures(const char* group, int* n, char*** names) {
    CallJournal journal("CR_ask_group_release_procedures", [&] { JOURNAL_string_in(group); });
    epm_itk::clear(n, names);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || names == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        Set* procedures = GroupRelProcEditor::allReleaseProcs(group);
        const int count = procedures != nullptr ? procedures->size() : 0;
        char** block = nullptr;
        const int code = ZELK_alloc_fixed_array(count, kNameWidth, &block);
        // The loop tests code as well, so that a failed allocation skips the copying and still
        // reaches the delete below.
        for (int i = 0; code == 0 && i < count; ++i) EPM__copy_cut(block[i], kNameWidth, procedures->at(i)->name());
        // The set belongs to this call and goes on success and failure alike, which is why the
        // allocation code is looked at only afterwards. The names must be copied by then, since
        // they are read through the set's members.
        delete procedures;
        if (code != 0) return failed(code);
        *names = block;
        *n = count;
        return 0;
    });
    return journal.end(result, [&] { journal_names_out("count", "release_procedure_names", n, names); });
}

// Looks for a root template of the name and lists its direct sub-templates in the order
// getSubTaskTemplates gives them. A null procedure is looked up as the empty name.
int CR_ask_procedure_release_levels(const char* procedure, int* n, char*** names) {
    CallJournal journal("CR_ask_procedure_release_levels", [&] { JOURNAL_string_in(procedure); });
    epm_itk::clear(n, names);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || names == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        const String name(procedure != nullptr ? procedure : "");
        EPMTaskTemplate* root = nullptr;
        // The ready stage is asked first and wins: with a template of the same name at both
        // stages, only the levels of the ready one are listed.
        if (!EPMTaskTemplate::findRootTemplateByName(name, kReadyStage, 0, root).ok()) return failed();
        if (root == nullptr &&
            !EPMTaskTemplate::findRootTemplateByName(name, kUnderConstructionStage, 0, root).ok())
            return failed();
        // A procedure found at neither stage is no error here: the call answers 0 with the cleared
        // outputs, so callers cannot tell it by the code from a failed name.
        if (root == nullptr) return 0;
        Collection levels(32);
        if (!root->getSubTaskTemplates(levels).ok()) return failed();
        char** block = nullptr;
        if (const int code = ZELK_alloc_fixed_array(levels.size(), kNameWidth, &block)) return failed(code);
        *names = block;
        *n = levels.size();
        // A name that cannot be read ends the copying; the texts after it stay empty.
        for (int i = 0; i < levels.size(); ++i) {
            String levelName;
            // The outputs are already set at this point, so the block is reachable through them
            // and is not freed here.
            if (!static_cast<EPMTaskTemplate*>(levels.at(i))->getName(levelName).ok()) return failed();
            EPM__copy_cut(block[i], kNameWidth, levelName.c_str());
        }
        return 0;
    });
    // Callers have always found 0 recorded as the result, whatever the call answered.
    journal.end(0, [&] { journal_names_out("count", "release_level_names", n, names); });
    return result;
}

// Answers CR_protections_not_kept for any input. The third argument is neither read nor written,
// so a caller may pass null and must not expect a list in it.
int CR_ask_protections(const char* procedure, const char* level, ZELK_access_control_list_s** /*protections*/) {
    CallJournal journal("CR_ask_protections", [&] {
        JOURNAL_string_in(procedure);
        JOURNAL_string_in(level);
    });
    return journal.end(CR_protections_not_kept);
}

// Gets its result from CR_ask_protections, so it is the same fixed code for any procedure and
// level. The four outputs are cleared, and the journal records them as empty.
int CR_ask_procedure_access(const char* procedure, const char* level, int* n, char*** group_names,
                            char*** role_names, int** access_codes) {
    UnguardedJournal journal("CR_ask_procedure_access", [&] {
        JOURNAL_string_in(procedure);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, group_names, role_names, access_codes);
    const int result = CR_ask_protections(procedure, level, nullptr);
    return journal.end(result, [&] {
        JOURNAL_integer_out("no_of_accessors", 0);
        JOURNAL_string_array_out("group_names", 0, nullptr);
        JOURNAL_string_array_out("role_names", 0, nullptr);
        JOURNAL_integer_array_out("access_codes", 0, nullptr);
    });
}

// Goes from the job to its root task and keeps those direct sub-tasks that are release levels. The
// names come from the tasks of the running job, not from the template.
int CR_ask_release_levels(tag_t job, int* n, char*** names) {
    UnguardedJournal journal("CR_ask_release_levels", [&] { JOURNAL_tag_in(job); });
    epm_itk::obsolete("CR_ask_release_levels", "EPM_ask_sub_tasks");
    const epm_itk::Outputs outputs(n, names);
    // A level changed by another session is read again, which saves and lets go of the
    // signoffs the session holds on it.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (n == nullptr || names == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(job, &root)) return failed(code);
        int count = 0;
        tag_t* tasks = nullptr;
        if (const int code = EPM_ask_sub_tasks(root, &count, &tasks)) return failed(code);
        const epm_itk::SmFree releaseTasks(tasks);
        char** block = nullptr;
        // Sized for all sub-tasks, because how many are release levels is known only after loading
        // each. With 5 sub-tasks of which 3 are levels, 5 texts are allocated, the first 3 filled
        // and n becomes 3.
        if (const int code = ZELK_alloc_fixed_array(count, kNameWidth, &block)) return failed(code);
        int levels = 0;
        int code = 0;
        for (int i = 0; code == 0 && i < count; ++i) {
            EPMTask* task = EPMTask::loadTask(tasks[i]);
            if (task == nullptr) {
                code = failed();
            } else if (task->isReleaseLevel()) {
                // The name is written straight into the next free text, and levels moves on only
                // once that worked, so the names stay packed without gaps for the sub-tasks passed
                // over.
                code = failed(EPM_ask_name(tasks[i], block[levels]));
                if (code == 0) ++levels;
            }
        }
        // The outputs do not hold the block yet, so this is the last chance to free it; a name
        // that fails gives up the whole list, unlike in CR_ask_procedure_release_levels.
        if (code != 0) {
            SM_free(block);
            return code;
        }
        *names = block;
        *n = levels;
        return 0;
    });
    return journal.end(result, [&] { journal_names_out("count", "release_level_names", n, names); });
}

// Detaches the objects in the given order and stops at the first failure. The loop sits inside one
// run, so the detachments form a single unit.
int CR__remove_target_objects(tag_t task, int n, const tag_t* objects) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // A null array or a count of 0 or less detaches nothing and succeeds, provided the task
        // itself loads.
        for (int i = 0; objects != nullptr && i < n; ++i) {
            if (!loaded->detachObjectFully(objects[i]).ok()) return failed();
        }
        return 0;
    });
}

// Creates the type, saves it, then unlocks it, and gives out the tag only after all three, so the
// caller does not receive the tag of a type that failed on the way.
int CR__create_status_type(const char* name, tag_t* type) {
    const epm_itk::Outputs outputs(type);
    return epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (type == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        TaskType* made = nullptr;
        if (!TaskType::createInstance(name, &made).ok() || made == nullptr) return failed();
        if (!made->save().ok()) {
            // The save's failure is the news: what dropping the unsaved type may store on
            // the way is cleared again.
            const int code = failed();
            EPM__quietly([&] { (void)made->unload(); });
            return code;
        }
        if (!made->unlock().ok()) return failed();
        *type = made->tag();
        return 0;
    });
}

// A type that does not exist is an error here, not an empty answer: found separates a failed
// look-up from one that worked and matched nothing.
int CR__find_status_type(const char* name, tag_t* type) {
    epm_itk::clear(type);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (type == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        bool found = false;
        if (!TaskType::find(name, &found, type).ok()) return failed();
        if (found) return 0;
        // The name goes into the stored error as its text; a null name is replaced by an empty
        // one.
        return ERROR_store_initial_error(ERROR_SEVERITY_ERROR, CR_status_type_not_found, name != nullptr ? name : "");
    });
}

// Loads the status and copies its release date by value, so the caller's date does not depend on
// the loaded object afterwards.
int CR__ask_status_release_date(tag_t status, date_s* date) {
    CallJournal journal("CR__ask_status_release_date", [&] {
        JOURNAL_tag_in(status);
        JOURNAL_output_argument("date_released");
    });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (date == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* loaded = nullptr;
        if (!epm_itk::load_as(status, loaded).ok()) return failed();
        *date = loaded->dateReleased().value();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_date_out("date_released", date != nullptr ? *date : date_s{}); });
}

// The caller supplies the buffer, which must have room for kNameWidth bytes; a longer type name is
// cut to fit. It is written only once the type has loaded.
int CR__ask_status_type(tag_t type, char* name) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        TaskType* loaded = nullptr;
        if (!epm_itk::load_as(type, loaded).ok()) return failed();
        EPM__copy_cut(name, kNameWidth, loaded->taskTypeName());
        return 0;
    });
}
