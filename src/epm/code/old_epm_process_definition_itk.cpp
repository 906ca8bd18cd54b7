// The exported functions over the legacy process definitions: the site's definition file
// kept as the process-wide current file (loaded, brought up to date when another process
// stored a newer revision, locked, saved and let go), processes found by name in it, and
// the status names of release procedures.

#include "epm/include/old_epm_process_definition_itk.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/named_revision_anchor.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kUnit = "old_epm_process_definition_itk";

// The file the legacy functions work on, and the anchor's revision number it was compiled
// at (-1: none held).
OLD_EPMFile* current_proc_def_file = nullptr;
int loaded_proc_def_revision = -1;

constexpr int kStartAction = 2;
// A status name has at most 32 characters; the caller's buffer holds 33.
constexpr std::size_t kStatusNameLength = 32;

// Destroys the file's definitions (each with its sub-tree, handlers and rules), then the
// file, which leaves the registry of loaded files and the list of compiled files.
void EPM__release_proc_def_file(OLD_EPMFile* file) {
    if (file == nullptr) return;
    Collection* roots = file->rootTasks();
    if (roots != nullptr && roots->size() > 0) {
        const bool suspended = ZelkType::suspendClientServerUpdateList(kUnit, __LINE__);
        for (int i = 0; i < roots->size(); ++i) {
            auto* root = static_cast<EPMTaskDefinition*>(roots->at(i));
            // The roots go one by one: none may take the next one with it.
            root->next(nullptr);
            delete root;
        }
        if (suspended) (void)ZelkType::resumeClientServerUpdateList(kUnit, __LINE__);
    }
    delete roots;
    delete file;
}

// The process holds no current file any more; the one it held is not destroyed.
void forget_current_file() {
    current_proc_def_file = nullptr;
    loaded_proc_def_revision = -1;
}

int no_definition_file() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_file); }

// The steps of EPM_load_process_def_file.
int load_current_file(const epm_itk::Failure& failed) {
    NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
    if (anchor == nullptr) {
        // First use in this database. The seeding's own status is not the answer: what
        // counts is whether the site now has its definitions. A file held before is only
        // replaced by one that was made.
        OLD_EPMFile* seeded = nullptr;
        (void)OLD_EPMFile::newDefaultProcedureDefsFile(&seeded);
        if (seeded != nullptr) {
            anchor = OLD_EPMFile::anchor();
            EPM__release_proc_def_file(current_proc_def_file);
            current_proc_def_file = seeded;
            loaded_proc_def_revision = OLD_EPM__revision_of(anchor);
        }
    } else {
        // The number is read before the text is compiled: a revision stored in between
        // makes the file look stale, and the next call compiles it again, never the
        // other way round.
        const int revision = OLD_EPM__revision_of(anchor);
        if (current_proc_def_file == nullptr || revision > loaded_proc_def_revision) {
            if (OLD_EPMFile* latest = OLD_EPMFile::latest(1)) {
                OLD_EPMFile* previous = current_proc_def_file;
                current_proc_def_file = latest;
                loaded_proc_def_revision = revision;
                EPM__release_proc_def_file(previous);
            }
        }
    }
    if (anchor == nullptr) {
        loaded_proc_def_revision = -1;
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_anchor);
        ERROR_note(kUnit, __LINE__, "Unable to find named revision anchor.");
        return EPM_no_definition_anchor;
    }
    return current_proc_def_file != nullptr ? 0 : failed();
}

// Locks the loaded file for editing: 0; a lock another process holds answers 33053,
// stored as a warning; any other failure of the store stays the answer. Only the other
// process's lock code is dropped: the warning is stored after its question has ended.
int lock_current_file() {
    int failure = 0;
    {
        EPMDroppedErrors heldElsewhere(platform::codes::kLockedByOther);
        if (OLD_EPMFile::inUse().ok()) return 0;
        failure = heldElsewhere.storeFailure();
    }
    if (failure != 0) return failure;
    return ERROR_store(ERROR_SEVERITY_WARNING, EPM_definition_file_not_locked);
}

}  // namespace

int OLD_EPM__revision_of(NamedRevisionAnchor* anchor) {
    int number = -1;
    if (anchor == nullptr || !anchor->revisionNumber(&number).ok()) return -1;
    return number;
}

OLD_EPMFile* OLD_EPM__current_file() { return current_proc_def_file; }

int EPM_load_process_def_file() {
    epm_itk::CallJournal journal("EPM_load_process_def_file");
    // A first use stores the anchor and its first revision: one action of the store.
    const int result = epm_itk::run(__FILE__, __LINE__, load_current_file);
    return journal.end(result);
}

int EPM_is_process_def_file_loaded(int* loaded) {
    epm_itk::CallJournal journal("EPM_is_process_def_file_loaded");
    epm_itk::clear(loaded);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (loaded == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        if (current_proc_def_file == nullptr) return 0;
        NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
        *loaded = anchor != nullptr && OLD_EPM__revision_of(anchor) == loaded_proc_def_revision ? 1 : 0;
        return 0;
    });
    return journal.end(result);
}

int EPM_lock_proc_def_file() {
    epm_itk::CallJournal journal("EPM_lock_proc_def_file");
    ERROR_store_clear();
    const int result = epm_itk::run(__FILE__, __LINE__, [](const epm_itk::Failure&) {
        if (!loginUser::isSystemAdministrator())
            return ERROR_store_initial_error(ERROR_SEVERITY_WARNING, EPM_definition_file_not_locked);
        // The file is brought up to the newest revision before it is locked.
        const int loaded = EPM_load_process_def_file();
        if (current_proc_def_file == nullptr) return loaded;
        if (const int code = lock_current_file(); code != 0) return code;
        return loaded;
    });
    return journal.end(result);
}

int EPM_save_proc_def_file(EPM_logical_t save) {
    epm_itk::CallJournal journal("EPM_save_proc_def_file");
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (current_proc_def_file == nullptr) return no_definition_file();
        int saved = 0;
        if (save) {
            NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
            if (anchor == nullptr || !anchor->isLocked())
                return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotLockedForModify);
            saved = current_proc_def_file->save();
        }
        // Saved or not, the editing ends here: the definitions stay alive for the tags
        // handed out, and the next load compiles the newest revision afresh. A call that
        // fails ends nothing: the file stays current, with its edits.
        (void)OLD_EPMFile::notInUse();
        UNDO_save_bytes(&current_proc_def_file, sizeof current_proc_def_file);
        UNDO_save_bytes(&loaded_proc_def_revision, sizeof loaded_proc_def_revision);
        forget_current_file();
        return saved;
    });
    return journal.end(result);
}

int EPM_save_process_def_file() {
    epm_itk::CallJournal journal("EPM_save_process_def_file");
    const int result = epm_itk::run(__FILE__, __LINE__, [](const epm_itk::Failure&) {
        if (current_proc_def_file == nullptr) return no_definition_file();
        NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
        if (anchor == nullptr || !anchor->isLocked())
            return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotLockedForModify);
        const int saved = current_proc_def_file->save();
        // The file is the revision just stored: it counts as up to date, unless the call
        // fails and stores no revision after all.
        UNDO_save_bytes(&loaded_proc_def_revision, sizeof loaded_proc_def_revision);
        loaded_proc_def_revision = OLD_EPM__revision_of(anchor);
        return saved;
    });
    return journal.end(result);
}

int EPM_unlock_process_def_file() {
    epm_itk::CallJournal journal("EPM_unlock_process_def_file");
    const int result = epm_itk::run(__FILE__, __LINE__, [](const epm_itk::Failure& failed) {
        if (current_proc_def_file == nullptr) return no_definition_file();
        loaded_proc_def_revision = -1;
        const int unlocked = OLD_EPMFile::notInUse().ok() ? 0 : failed();
        EPM__release_proc_def_file(current_proc_def_file);
        forget_current_file();
        return unlocked;
    });
    return journal.end(result);
}

int EPM_find_process_def(const char* name, tag_t* process_def) {
    epm_itk::CallJournal journal("EPM_find_process_def", [&] { JOURNAL_string_in(name); });
    epm_itk::clear(process_def);
    // Every way out ends the routine: a refused call is journalled like any other.
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (process_def == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        if (current_proc_def_file == nullptr) return no_definition_file();
        if (EPMTaskDefinition* found = current_proc_def_file->lookupProcess(name)) {
            found->setProcessDefinitionTypeTag();
            *process_def = found->objectTag();
        }
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("process_task_definition", process_def != nullptr ? *process_def : tag_t{0});
    });
}

int CR_ask_process_def_status_name(tag_t process_def, char* status_name) {
    epm_itk::CallJournal journal("CR_ask_process_def_status_name", [&] { JOURNAL_tag_in(process_def); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (status_name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        status_name[0] = '\0';
        EPMTaskDefinition* procedure = nullptr;
        if (const int code = epm_itk::fetch_as(process_def, procedure); code != 0) return code;
        const OLD_EPMHandler* handler = procedure->findActionHandler(kStartAction, OLD_EPM__kCreateStatus);
        if (const char* status = handler != nullptr ? handler->firstArgument() : nullptr) {
            std::strncpy(status_name, status, kStatusNameLength);
            status_name[kStatusNameLength] = '\0';
        }
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("status_name",
                           status_name != nullptr ? epm_itk::buffer_text(status_name, kStatusNameLength + 1).c_str()
                                                  : "");
    });
}
