#pragma once
// WorkflowUpgraderV34V40: the engine of the `upgrade_am` command, which moves a site from
// the protection handlers of its legacy process definitions to rule-based access.
//
// A run rewrites every legacy definition file in place: each "set-protection" and
// "EPM-set-object-protection" handler becomes an "EPM-set-rule-based-protection" handler
// naming a new access-control list made from the old handler's access arguments, and the
// instantiable processes, their first-level tasks and the two release templates gain an
// "EPM-add-task-to-targets" handler at their start. Then every process started from a
// legacy file takes as its current list the one of its first started first-level task.
//
// The caller logs in first; the upgrader reads only "-h" of the command line. Everything
// it reports goes to the standard error stream. Each file rewrite and each process update
// is kept on its own, so that a run that fails leaves what it finished done, and a later
// run goes on with the rest.

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/eim_object.h"

class EPMJob;
class EPMTaskDefinition;
class OLD_EPMFile;
class ZelkFile;

class WorkflowUpgraderV34V40 : public EIMObject {
public:
    // The first line of a definition file written by the second upgradeProcedure.
    static constexpr const char* kUpgradeMarker = "/* Upgraded to rules-based */";

    WorkflowUpgraderV34V40() = default;
    // Frees both tag lists (SM_free).
    ~WorkflowUpgraderV34V40() override;
    WorkflowUpgraderV34V40(const WorkflowUpgraderV34V40&) = delete;
    WorkflowUpgraderV34V40& operator=(const WorkflowUpgraderV34V40&) = delete;

    const char* className() const override { return "WorkflowUpgraderV34V40"; }

    // The whole run, under the bypass privilege: 0 on success, else the code reported;
    // "-h" prints usage and help and changes nothing. A run that fails with nothing
    // stored answers 33001, never 0.
    int main();
    void displayUsage();
    void displayHelpInfo();

    // Rewrites the file object in place (its old text kept in the working directory as
    // "bk" + the new name), with the access-control lists made for it all or nothing; a
    // text that does not compile is reported and skipped (OK).
    // `counter` ends every access-control list name made for the file and grows by one
    // once its protection handlers are replaced.
    [[nodiscard]] status_t upgradeProcedure(ZelkFile* file, int& counter);
    // Writes the upgraded text, marked as upgraded, to a new file object (*upgraded; null
    // when the text does not compile); the file object given is not changed.
    [[nodiscard]] status_t upgradeProcedure(ZelkFile* file, ZelkFile** upgraded, int& counter);

protected:
    // The file objects of legacy definitions: the revisions of the site's anchor, oldest
    // first, then every other file a stored process was started from; and every process
    // started from a legacy file, in creation order.
    [[nodiscard]] status_t initTags();
    [[nodiscard]] status_t upgradeProcedures();
    EPM_logical_t alreadyUpgraded(ZelkFile* file);
    [[nodiscard]] status_t replaceProtHandler(OLD_EPMFile* file, int counter);
    [[nodiscard]] status_t replaceProtHandler(EPMTaskDefinition* definition, int counter);
    [[nodiscard]] status_t addShowTaskHandler(OLD_EPMFile* file);
    [[nodiscard]] status_t upgradeJobs();
    [[nodiscard]] status_t setJobCurrentACL(EPMJob* job);

    int procedureFileCount = 0;
    int processCount = 0;
    tag_t* procedureFileTags = nullptr;
    tag_t* processTags = nullptr;

private:
    // The protection handlers replaced, then (the counter moved on) the show-task
    // handlers added.
    [[nodiscard]] status_t upgradeCompiled(OLD_EPMFile* compiled, int& counter);
    // The compiled text written back into the file object, under a fresh name.
    [[nodiscard]] status_t writeBack(ZelkFile* file, const OLD_EPMFile& compiled);
};
