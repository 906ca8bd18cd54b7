// The upgrader from the protection handlers of legacy definitions to rule-based access:
// the run, the rewrite of each definition file and the current access-control list of
// each process started from one.

#include "epm/include/workflowupgrader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epmcompiler_internal.h"
#include "epm/include/epm_access_control.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/named_revision_anchor.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"

namespace {

// Replaced in this order.
constexpr const char* kProtectionHandlers[] = {"set-protection", "EPM-set-object-protection"};
constexpr const char* kRuleBasedProtection = "EPM-set-rule-based-protection";
constexpr const char* kShowTask = "EPM-add-task-to-targets";
constexpr const char* kReleaseTemplates[] = {"release-level-template", "release-procedure-template"};
constexpr int kFileKind = 4096;

const char* or_text(const std::string& text, const char* missing) { return text.empty() ? missing : text.c_str(); }

// The text stored with the latest error of the code; "" when there is none.
std::string stored_text(int code) {
    int n = 0;
    const int* severities = nullptr;
    const int* codes = nullptr;
    const char** texts = nullptr;
    if (EMH_ask_errors(&n, &severities, &codes, &texts) != 0 || codes == nullptr) return {};
    for (int i = n - 1; i >= 0; --i)
        if (codes[i] == code) return texts != nullptr && texts[i] != nullptr ? texts[i] : "";
    return {};
}

// The text of the code as the catalogue gives it, followed by `after`; nothing without
// one. What was stored with the error (the reason and line of a syntax error) follows
// the catalogue's text unless that holds it already: the administrator reads the report
// and nothing else.
void print_error_text(int code, const char* after) {
    char* text = nullptr;
    std::string report;
    if (EMH_ask_error_text(code, &text) == 0 && text != nullptr) report = text;
    SM_free(text);
    const std::string stored = stored_text(code);
    if (!report.empty() && !stored.empty() && report.find(stored) == std::string::npos) report += ": " + stored;
    if (!report.empty()) std::fprintf(stderr, "%s%s", report.c_str(), after);
}

// The definitions of a compiled file go with it: the file does not own them.
void release_compiled(OLD_EPMFile* compiled) {
    if (compiled == nullptr) return;
    EPMTaskDefinition* next = compiled->firstProcess();
    while (EPMTaskDefinition* root = next) {
        next = root->next();
        root->next(nullptr);
        delete root;
    }
    delete compiled;
}

// A fresh name of the site's file directory: "" with the code stored when none is had.
std::string fresh_file_name() {
    char* name = nullptr;
    if (USER_new_file_name("procedure", "defs", "txt", 0, &name) != 0 || name == nullptr) return {};
    std::string out = name;
    SM_free(name);
    return out;
}

// The compiled text, after `header` when given, in a scratch file of this process that
// goes with the object.
class PrintedText {
public:
    PrintedText(const std::string& prefix, const OLD_EPMFile& compiled, const char* header) {
        path_ = platform::tempfile::name(nullptr, prefix.c_str());
        std::FILE* stream = path_ != nullptr ? std::fopen(path_, "w") : nullptr;
        if (stream == nullptr) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, "cannot write the upgraded text");
            return;
        }
        if (header != nullptr) std::fprintf(stream, "%s\n", header);
        compiled.printSelf(stream);
        const bool written = std::ferror(stream) == 0;
        ok_ = std::fclose(stream) == 0 && written;
        if (!ok_) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, "cannot write the upgraded text", path_);
    }
    ~PrintedText() {
        if (path_ != nullptr) (void)SS_delete(path_, 2);
        std::free(path_);
    }
    PrintedText(const PrintedText&) = delete;
    PrintedText& operator=(const PrintedText&) = delete;

    bool ok() const { return ok_; }
    const char* path() const { return path_; }

private:
    char* path_ = nullptr;
    bool ok_ = false;
};

// Keeps the work of one step for good when it succeeded, and takes it back otherwise.
status_t kept(EPMMarkpoint& mark, status_t status) {
    if (status.ok() && mark.keep() != 0) return status_t::NOT_OK;
    if (!status.ok()) mark.rollBack();
    return status;
}

// The handlers of the definition named exactly so, as they are now: the replacement
// changes the list while it is walked.
std::vector<OLD_EPMHandler*> handlers_named(const EPMTaskDefinition& definition, const char* name) {
    std::vector<OLD_EPMHandler*> found;
    for (OLD_EPMHandler* h = definition.firstActionHandler(); h != nullptr; h = h->next())
        if (std::strcmp(h->name(), name) == 0) found.push_back(h);
    return found;
}

void left_in_place(const char* why, const OLD_EPMHandler& handler, const char* task, const char* process) {
    std::fprintf(stderr, "\n handler %s of task %s in procedure %s %s: left in place\n", handler.name(), task, process,
                 why);
}

void append_show_task_handler(EPMTaskDefinition* definition) {
    definition->appendHandler(new OLD_EPMHandler(EPM_start_action, kShowTask, 0, nullptr));
}

}  // namespace

WorkflowUpgraderV34V40::~WorkflowUpgraderV34V40() {
    SM_free(procedureFileTags);
    SM_free(processTags);
}

// ---- the run ----

void WorkflowUpgraderV34V40::displayUsage() {
    std::fprintf(stderr, "\nUsage is: upgrade_am [-h] -u=<username> -p=<password> -g=<groupname>\n");
    std::fprintf(stderr, "           -h          displays detailed help information\n");
}

void WorkflowUpgraderV34V40::displayHelpInfo() {
    std::fprintf(stderr, "\nHelp information for upgrade_am:\n\n");
    std::fprintf(stderr, "   This utility will upgrade the procedure definitions and the jobs\n");
    std::fprintf(stderr, "   to use rules-based AM.\n");
}

int WorkflowUpgraderV34V40::main() {
    char* help = nullptr;
    if (ITK_ask_cli_argument("-h", &help) == 0 && help != nullptr) {
        SM_free(help);
        displayUsage();
        displayHelpInfo();
        return 0;
    }
    status_t status = status_t::OK;
    int result = loginUser::grantByPassPrivilege();
    if (result == 0) {
        status = initTags();
        if (status.ok()) status = upgradeProcedures();
        if (status.ok()) status = upgradeJobs();
        const int revoked = loginUser::revokeByPassPrivilege();
        if (status.ok()) result = revoked;
    }
    if (!status.ok() && result == 0) result = ERROR_store_ask_last_ifail();
    // A failed run never reads as a success, whatever its steps left on the stack.
    if (!status.ok() && result == 0) result = ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    if (result != 0) {
        print_error_text(result, "");
        std::fprintf(stderr, "\nERROR: Upgrade failed\n");
    } else {
        std::fprintf(stderr, "\nUpgrade completed successfully\n");
    }
    return result;
}

status_t WorkflowUpgraderV34V40::initTags() {
    TagList files;
    if (NamedRevisionAnchor* anchor = OLD_EPMFile::anchor()) {
        if (!anchor->revisions(files).ok()) return status_t::NOT_OK;
    }
    int jobClass = 0;
    int fileAttr = 0;
    int count = 0;
    tag_t* jobs = nullptr;
    if (POM_class_id_of_class(EPMJob::kClassName, &jobClass) != 0 ||
        POM_attr_id_of_attr("def_file_tag", EPMJob::kClassName, &fileAttr) != 0 ||
        POM_instances_of_class(jobClass, 1, &count, &jobs) != 0)
        return status_t::NOT_OK;
    // Tags are handed out in creation order.
    std::sort(jobs, jobs + count);
    TagList legacyJobs;
    status_t status = status_t::OK;
    for (int i = 0; i < count && status.ok(); ++i) {
        tag_t file = 0;
        bool exists = false;
        if (POM_ask_attr_tag(jobs[i], fileAttr, &file) != 0 || (file != 0 && POM_instance_exists(file, &exists) != 0)) {
            status = status_t::NOT_OK;
            break;
        }
        if (file == 0) continue;
        legacyJobs.add(jobs[i]);
        // A process whose file went has nothing to upgrade its definitions from, yet
        // its list is still set (cleared) from what its tasks find.
        if (exists && !files.contains(file)) files.add(file);
    }
    SM_free(jobs);
    if (!status.ok()) return status;
    SM_free(procedureFileTags);
    SM_free(processTags);
    procedureFileTags = nullptr;
    processTags = nullptr;
    procedureFileCount = 0;
    processCount = 0;
    if (!files.list(&procedureFileCount, &procedureFileTags).ok()) return status_t::NOT_OK;
    return legacyJobs.list(&processCount, &processTags);
}

// ---- the definition files ----

namespace {

// The file compiled for its rewrite, or null. A text the compiler read only in part is
// refused: the processes around its errors were dropped, and a rewrite from what was read
// would lose them for good. With `stored`, the refusal is stored with the line of the
// first error (the compiler's report in the system log says the same).
OLD_EPMFile* compiled_whole(ZelkFile* file, bool stored) {
    OLD_EPMFile* compiled = OLD_EPMFile::load_v5upgrade(file, 1);
    const int line = compiled != nullptr ? EPM__last_compile_error_line() : 0;
    if (line == 0) return compiled;
    release_compiled(compiled);
    if (stored) {
        const std::string reason = "syntax error in the definition text at line " + std::to_string(line);
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_internal_error, reason.c_str());
    }
    return nullptr;
}

}  // namespace

status_t WorkflowUpgraderV34V40::upgradeProcedures() {
    status_t status = status_t::OK;
    for (int i = 0; i < procedureFileCount && status.ok(); ++i) {
        if (procedureFileTags[i] == 0) continue;
        POMObject* object = nullptr;
        status = Tag(procedureFileTags[i]).object(ZelkFile::pomClassName(), &object);
        auto* file = dynamic_cast<ZelkFile*>(object);
        if (!status.ok() || file == nullptr || alreadyUpgraded(file)) continue;
        int counter = 0;
        status = upgradeProcedure(file, counter);
    }
    return status;
}

EPM_logical_t WorkflowUpgraderV34V40::alreadyUpgraded(ZelkFile* file) {
    if (file == nullptr || !file->open(ZelkFile::kRead).ok()) return false;
    char line[ZelkFile::kLineSize] = "";
    // The line comes without its line end.
    const bool marked = file->readLine(line).ok() && std::strcmp(line, kUpgradeMarker) == 0;
    (void)file->close();
    return marked;
}

status_t WorkflowUpgraderV34V40::upgradeProcedure(ZelkFile* file, int& counter) {
    if (file == nullptr) return status_t::NOT_OK;
    const std::string path = file->path();
    const std::string name = file->fileName();
    OLD_EPMFile* compiled = compiled_whole(file, true);
    if (compiled == nullptr) {
        if (const int code = ERROR_store_ask_last_ifail(); code != 0) print_error_text(code, "\n");
        std::fprintf(stderr, "\n Cannot load procedure definition file: \n %s %s\n", or_text(path, "?path?"),
                     or_text(name, "?fname?"));
        return status_t::OK;
    }
    std::fprintf(stderr, "\n upgrade procedure definition file: \n %s %s", or_text(path, "?path?"),
                 or_text(name, "?fname?"));
    // The lists made for the file go with its rewrite, or go back with it.
    EPMMarkpoint mark;
    status_t status = mark.place() == 0 ? upgradeCompiled(compiled, counter) : status_t::NOT_OK;
    const bool rewriting = status.ok();
    if (rewriting) status = writeBack(file, *compiled);
    if (mark.placed()) status = kept(mark, status);
    // Definitions this process found in the file's text before are found again in the
    // text as it now is (the site may run the upgrader in a process of its own).
    if (rewriting) OLD_EPMFile::textReplaced();
    release_compiled(compiled);
    return status;
}

status_t WorkflowUpgraderV34V40::upgradeCompiled(OLD_EPMFile* compiled, int& counter) {
    status_t status = replaceProtHandler(compiled, counter);
    if (!status.ok()) return status;
    ++counter;
    return addShowTaskHandler(compiled);
}

status_t WorkflowUpgraderV34V40::writeBack(ZelkFile* file, const OLD_EPMFile& compiled) {
    const std::string name = fresh_file_name();
    if (name.empty()) return status_t::NOT_OK;
    const PrintedText text("n" + name, compiled, nullptr);
    if (!text.ok()) return status_t::NOT_OK;
    status_t status = file->refresh(1);
    // The text being replaced is the administrator's record of the run: without it the
    // file is not rewritten. A file of that name already there is never written over.
    const std::string backup = "bk" + name;
    if (status.ok()) status = file->copyOut(backup.c_str(), ZelkFile::kNewOnly);
    if (status.ok()) status = file->fileName(name.c_str());
    if (status.ok()) status = file->copyIn(text.path());
    if (status.ok()) status = file->save();
    if (status.ok()) {
        status = file->unlock();
    } else {
        (void)file->unlock();
    }
    return status;
}

status_t WorkflowUpgraderV34V40::upgradeProcedure(ZelkFile* file, ZelkFile** upgraded, int& counter) {
    if (upgraded != nullptr) *upgraded = nullptr;
    if (file == nullptr || upgraded == nullptr) return status_t::NOT_OK;
    OLD_EPMFile* compiled = compiled_whole(file, false);
    if (compiled == nullptr) return status_t::OK;
    EPMMarkpoint mark;
    status_t status = mark.place() == 0 ? upgradeCompiled(compiled, counter) : status_t::NOT_OK;
    std::string name;
    if (status.ok()) {
        name = fresh_file_name();
        if (name.empty()) status = status_t::NOT_OK;
    }
    ZelkFile* made = nullptr;
    if (status.ok()) {
        const PrintedText text(name, *compiled, kUpgradeMarker);
        if (!text.ok()) status = status_t::NOT_OK;
        if (status.ok()) status = ZelkFile::createInstance(kFileKind, name.c_str(), &made);
        if (status.ok() && made != nullptr) {
            status = made->copyIn(text.path());
            if (status.ok()) status = made->save();
            if (status.ok()) {
                status = made->unlock();
            } else {
                (void)made->unlock();
            }
        }
    }
    if (mark.placed()) status = kept(mark, status);
    if (status.ok()) *upgraded = made;
    release_compiled(compiled);
    return status;
}

// ---- the handlers ----

status_t WorkflowUpgraderV34V40::replaceProtHandler(OLD_EPMFile* file, int counter) {
    if (file == nullptr) return status_t::NOT_OK;
    Collection* roots = file->rootTasks();
    status_t status = status_t::OK;
    for (int i = 0; roots != nullptr && i < roots->size() && status.ok(); ++i)
        status = replaceProtHandler(static_cast<EPMTaskDefinition*>(roots->at(i)), counter);
    delete roots;
    return status;
}

status_t WorkflowUpgraderV34V40::replaceProtHandler(EPMTaskDefinition* definition, int counter) {
    if (definition == nullptr) return status_t::NOT_OK;
    status_t status = status_t::OK;
    // Children before their parent.
    for (EPMTaskDefinition* child = definition->firstSubtask(); child != nullptr && status.ok(); child = child->next())
        status = replaceProtHandler(child, counter);
    if (!status.ok()) return status;

    const EPMTaskDefinition& view = *definition;
    const EPMTaskDefinition* root = definition->rootTask();
    const char* processName = root != nullptr ? static_cast<const EPMTaskDefinition*>(root)->name() : "";
    const char* taskName = view.name();
    const std::string number = std::to_string(counter);
    int code = 0;
    for (const char* legacy : kProtectionHandlers) {
        for (OLD_EPMHandler* handler : handlers_named(view, legacy)) {
            ZELK_access_control_list_s* list = handler->oldArgumentsAsACL();
            if (list == nullptr) {
                left_in_place("has no access arguments", *handler, taskName, processName);
                continue;
            }
            char action[EPM_DISPLAY_TEXT_SIZE] = "";
            code = EPM_ask_action_string(handler->action(), action);
            char* aclName = nullptr;
            tag_t acl = 0;
            if (code == 0)
                code = EPM__createACLFromOldACL(list, processName, taskName, action, number.c_str(), &aclName, &acl);
            OLD_EPM__free_access_control_list(list);
            if (code != 0) break;
            if (acl == 0) {
                SM_free(aclName);
                left_in_place("gave no access-control list", *handler, taskName, processName);
                continue;
            }
            char* arguments[] = {aclName};
            definition->appendHandler(new OLD_EPMHandler(handler->action(), kRuleBasedProtection, 1, arguments));
            definition->removeHandler(handler, true);
            SM_free(aclName);
        }
        if (code != 0) break;
    }
    return code != 0 ? status_t::NOT_OK : status;
}

status_t WorkflowUpgraderV34V40::addShowTaskHandler(OLD_EPMFile* file) {
    if (file == nullptr) return status_t::OK;
    Collection* processes = nullptr;
    (void)file->getInstantiableTemplates(&processes);
    for (int i = 0; processes != nullptr && i < processes->size(); ++i) {
        auto* process = static_cast<EPMTaskDefinition*>(processes->at(i));
        if (!process->isAdvertised()) append_show_task_handler(process);
        for (EPMTaskDefinition* task = process->firstSubtask(); task != nullptr && !task->isAdvertised();
             task = task->next())
            append_show_task_handler(task);
    }
    delete processes;
    for (const char* name : kReleaseTemplates) {
        EPMTaskDefinition* process = file->lookupProcess(name);
        if (process != nullptr && !process->isAdvertised()) append_show_task_handler(process);
    }
    return status_t::OK;
}

// ---- the processes ----

status_t WorkflowUpgraderV34V40::upgradeJobs() {
    for (int i = 0; i < processCount; ++i) {
        const Tag tag(processTags[i]);
        POMObject* object = nullptr;
        auto* job = tag.object(EPMJob::kClassName, &object).ok() ? dynamic_cast<EPMJob*>(object) : nullptr;
        if (job == nullptr) continue;
        EPMMarkpoint mark;
        status_t status = mark.place() == 0 ? setJobCurrentACL(job) : status_t::NOT_OK;
        if (mark.placed()) status = kept(mark, status);
        (void)tag.unload();
        if (!status.ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t WorkflowUpgraderV34V40::setJobCurrentACL(EPMJob* job) {
    if (job == nullptr) return status_t::NOT_OK;
    const bool wasLocked = job->isLocked();
    status_t status = wasLocked ? status_t::OK : job->refresh(1, 0);
    EPMTask* root = status.ok() ? job->rootTask() : nullptr;
    Collection* tasks = root != nullptr ? root->subTasks() : nullptr;
    for (int i = 0; tasks != nullptr && i < tasks->size() && status.ok(); ++i) {
        auto* task = dynamic_cast<EPMTask*>(tasks->at(i));
        // Only a started task without a completed signoff.
        if (task == nullptr || task->stateOrDecision() != 0) continue;
        EPMTaskDefinition* definition = task->OLD_taskDefinition();
        if (definition == nullptr) continue;
        tag_t acl = 0;
        status = definition->getTaskDefinitionACL(&acl);
        if (status.ok()) status = job->setCurrentACL(acl);
        if (status.ok()) status = job->save();
        break;
    }
    if (!wasLocked) {
        const status_t released = job->refresh(0, 0);
        if (status.ok()) status = released;
    }
    return status;
}
