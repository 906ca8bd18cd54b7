// The upgrade of a site's legacy definitions to rule-based access, as an administrator
// runs it: the program upgrade_am on the site's file database (and, in both libraries,
// the upgrader's run in the test's own process). A site holds the shipped base
// definitions and a process "Protected" whose definitions protect the old way, and
// processes started from it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmjob.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/workflowupgrader.h"
#include "legacy_store_fixture.h"
#include "platform/control/control.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/am.h"
#include "platform/libossvc/process.h"
#include "platform/libsysbase/sm.h"
#include "process_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::attr_of;
using epm_test::change_stored;

constexpr const char* kPassword = "s3cret";

// "Protected" protects its targets with the legacy handlers: the process at its start,
// "work" at its start and completion, "open" without access arguments. A start's
// "set-protection" carries the release level first (0: none).
constexpr const char* kProtectedText = R"(
PROCESS "Protected" "A process protected the old way"
    {
     ACTION START "set-protection"
      (
        0
        "eng::designer:read,write"
      )

    TASK "work" "Started first"
        {
         ACTION START "set-protection"
          (
            0
            "eng::designer:read"
          )
         ACTION COMPLETE "EPM-set-object-protection"
          (
            "eng++::designer:read,write,delete"
          )
        }

    TASK "open" "A protection without access arguments"
        {
         ACTION START "set-protection"
          (
            0
          )
        }
    }
)";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string action_text(int action) {
    char text[EPM_DISPLAY_TEXT_SIZE] = "";
    EXPECT_EQ(EPM_ask_action_string(action, text), 0);
    return text;
}

// The named access-control list; 0 when there is none.
tag_t acl_named(const std::string& name) {
    tag_t acl = 0;
    return AM_find_acl(name.c_str(), &acl) == 0 ? acl : 0;
}

// The handlers of a definition as "ACTION name(arguments)" in list order.
std::vector<std::string> handlers_of(const EPMTaskDefinition* definition) {
    std::vector<std::string> out;
    for (const OLD_EPMHandler* h = definition->firstActionHandler(); h != nullptr; h = h->next()) {
        std::string line = std::string(EPM_action_name(h->action())) + " " + h->name() + "(";
        for (int i = 0; i < h->numberOfArguments(); ++i) line += (i > 0 ? "," : "") + std::string(h->arguments()[i]);
        out.push_back(line + ")");
    }
    return out;
}

// How a run reaches the upgrader: the earlier release has no program, so a site runs
// the class in its own process.
struct Mode {
    const char* name;
    bool asProgram;
};

// What a run printed and answered.
struct Outcome {
    int status = -1;
    std::string report;
};

class UpgradeAm : public epm_test::RunningProcessTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(work_.path().empty());
        store_ = work_.path() + "/site.db";
        control::reset_store_to_file(store_);
        ASSERT_EQ(::setenv("WF_STORE", store_.c_str(), 1), 0);
        // What a crash would lose is no question here.
        ASSERT_EQ(::setenv("WF_STORE_SYNC", "normal", 1), 0);
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        // The backups go to the working directory.
        ASSERT_EQ(::chdir(work_.path().c_str()), 0);
        declareSchema();
        ASSERT_EQ(EPM_init_module(), 0);
        ASSERT_EQ(EPM__init_classes(), 0);
        ASSERT_NE(control::create_group("dba"), tag_t{0});
        ASSERT_NE(control::add_member("ann", "dba", "designer"), tag_t{0});
        control::set_password("ann", kPassword);
        ASSERT_EQ(control::log_in_as("ann", "dba"), 0);

        // The release templates are no processes of their own.
        (void)site_.data().write("uninstantiable_templates.dat", "release-level-template\nrelease-procedure-template\n");
        ASSERT_EQ(EPM_load_process_def_file(), 0);
        (void)EPM_unlock_process_def_file();
        ZelkFile* stored = OLD_EPMFile::latestZelkFile();
        ASSERT_NE(stored, nullptr);
        file_ = stored->tag();
        original_ = textOf(file_);
        control::reset_errors();
    }
    void TearDown() override {
        control::reset_process();
        if (!cwd_.empty()) {
            EXPECT_EQ(::chdir(cwd_.c_str()), 0);
        }
        ::unsetenv("WF_STORE");
        ::unsetenv("WF_STORE_SYNC");
        RunningProcessTest::TearDown();
        control::reset_store_to_file("");
    }

    // What the suite's installer declares, as the program expects to find it.
    static void declareSchema() {
        using Define = void (*)();
        const Define steps[] = {
            defineEPMTaskStatus,   defineCR_approver,     defineCR_approver_role, defineCR_approver_group,
            defineCR_approver_rig, defineEPMInheritance,  defineReleaseLevel,     defineEPMSignoffProfile,
            defineSignoff,         defineSignoffList,     defineForm,             defineReleaseStatus,
            defineDistributionList,
#if !WF_RELEASE9
            defineEPMResourceList, defineEPMAssignmentList,
#endif
        };
        for (const Define step : steps) step();
    }

    // The stored text of the file object, as committed.
    std::string textOf(tag_t file) {
        drop_from_memory_quietly(file);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(file).object(ZelkFile::pomClassName(), &object).ok());
        auto* zelkFile = dynamic_cast<ZelkFile*>(object);
        return zelkFile != nullptr ? read_text(zelkFile->path()) : std::string();
    }
    static void drop_from_memory_quietly(tag_t tag) { (void)POM_unload_instances(1, &tag); }

    // A process of "Protected" started from the file, with `started` (or none) in the
    // started state and the access-control list `acl` as its current one; its task
    // "work" in `work` when asked.
    tag_t legacyProcess(tag_t file, const char* started, tag_t acl, tag_t* work = nullptr) {
        if (root_ == nullptr) {
            root_ = writeTemplate("Protected");
            writeTemplate("work", root_->tag());
            writeTemplate("open", root_->tag());
        }
        const std::map<std::string, tag_t> tasks = makeProcess(root_);
        const tag_t job = tasks.at("process");
        if (work != nullptr) *work = tasks.at("work");
        OLD_EPMFile* compiled = OLD_EPMFile::load(file);
        EXPECT_NE(compiled, nullptr);
        EPMTaskDefinition* definition = compiled != nullptr ? compiled->lookupProcess("Protected") : nullptr;
        EXPECT_NE(definition, nullptr);
        if (definition == nullptr) return job;
        for (const char* name : {"work", "open"}) {
            const tag_t task = tasks.at(name);
            const int id = definition->subTask(name)->id();
            const int state = started != nullptr && std::string(started) == name ? EPM_started : EPM_pending;
            change_stored(task, [&](POMObject& object) {
                const tag_t t = object.tag();
                ASSERT_EQ(POM_set_attr_int(1, &t, attr_of(EPMTask::kClassName, "sub_process_id"), id), 0);
                ASSERT_EQ(POM_set_attr_int(1, &t, attr_of(EPMTask::kClassName, "state_value"), state), 0);
            });
        }
        change_stored(job, [&](POMObject& object) {
            const tag_t j = object.tag();
            ASSERT_EQ(POM_set_attr_tag(1, &j, attr_of(EPMJob::kClassName, "def_file_tag"), file), 0);
            ASSERT_EQ(POM_set_attr_string(1, &j, attr_of(EPMJob::kClassName, "definition_name"), "Protected"), 0);
            ASSERT_EQ(POM_set_attr_tag(1, &j, attr_of(EPMJob::kClassName, "current_acl"), acl), 0);
        });
        epm_test::drop_from_memory({job, tasks.at("work"), tasks.at("open")});
        control::reset_errors();
        return job;
    }

    tag_t currentAcl(tag_t job) {
        drop_from_memory_quietly(job);
        tag_t acl = 0;
        EXPECT_EQ(POM_ask_attr_tag(job, attr_of(EPMJob::kClassName, "current_acl"), &acl), 0);
        return acl;
    }

    // The files of a folder whose names start so.
    static std::vector<std::string> filesStarting(const std::string& folder, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // upgrade_am as its own process, its standard error kept.
    Outcome runProgram(const std::vector<std::string>& arguments) {
        const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "upgrade_am").string();
        const std::string script = work_.write("capture.sh", "#!/bin/sh\nout=\"$1\"\nshift\nexec \"$@\" 2>\"$out\"\n");
        EXPECT_EQ(::chmod(script.c_str(), 0700), 0);
        const std::string report = work_.path() + "/report.txt";
        std::vector<std::string> argv{script, report, program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Outcome run;
        run.status = platform::process::run(argv);
        run.report = read_text(report);
        return run;
    }

    // The upgrader run in this process on the command line given, by the login user.
    Outcome runHere(const std::vector<std::string>& arguments) {
        std::vector<std::string> line{"upgrade_am"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        control::set_command_line(line);
        const std::string report = work_.path() + "/report.txt";
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int out = ::open(report.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(out, 0);
        ::dup2(out, 2);
        ::close(out);
        Outcome run;
        {
            WorkflowUpgraderV34V40 upgrader;
            run.status = upgrader.main();
        }
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        control::reset_process();
        run.report = read_text(report);
        return run;
    }

    Outcome runUpgrade(bool asProgram) {
        if (asProgram) return runProgram({"-u=ann", std::string("-p=") + kPassword, "-g=dba"});
        return runHere({});
    }

    // The stored file compiled afresh, for the test alone: the file the engine holds for
    // its running tasks stays theirs.
    OLD_EPMFile* compiledNow(tag_t file) {
        drop_from_memory_quietly(file);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(file).object(ZelkFile::pomClassName(), &object).ok());
        OLD_EPMFile* compiled = OLD_EPMFile::load(dynamic_cast<ZelkFile*>(object), 1);
        EXPECT_NE(compiled, nullptr);
        return compiled;
    }

    // The site's file directory, where the scratch files go too.
    static std::string filesFolder() { return std::getenv("ZELK_TMP_DIR"); }

    epm_test::LegacySite site_{epm_test::shipped_base_text() + kProtectedText};
    epm_test::ScratchFolder work_;
    std::string store_;
    std::string cwd_;
    tag_t file_ = 0;
    std::string original_;
    EPMTaskTemplate* root_ = nullptr;
};

TEST_F(UpgradeAm, HelpAndABadLoginChangeNothing) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string report;
    };
    const Case cases[] = {
        {{"-h"}, 0,
         "\nUsage is: upgrade_am [-h] -u=<username> -p=<password> -g=<groupname>\n"
         "           -h          displays detailed help information\n"
         "\nHelp information for upgrade_am:\n\n"
         "   This utility will upgrade the procedure definitions and the jobs\n"
         "   to use rules-based AM.\n"},
        {{"-u=ann", "-p=wrong", "-g=dba"}, 1, "upgrade_am: invalid user id or password\n"},
        {{"-u=nobody", std::string("-p=") + kPassword}, 1, "upgrade_am: invalid user id or password\n"},
        {{"-g=dba"}, 1, "\nUsage is: upgrade_am [-h] -u=<username> -p=<password> -g=<groupname>\n"
                        "           -h          displays detailed help information\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
#if WF_RELEASE9
        // The program is built on the later release; this release's upgrader answers
        // help alone.
        if (c.arguments.front() != "-h") continue;
        const Outcome run = runHere(c.arguments);
#else
        const Outcome run = runProgram(c.arguments);
#endif
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.report, c.report);
        EXPECT_EQ(textOf(file_), original_);
        EXPECT_TRUE(filesStarting(work_.path(), "bk").empty());
    }
}

TEST_F(UpgradeAm, ARunRewritesTheFilesAndSetsTheProcessesAccessAndASecondRunFindsNothingLeft) {
#if WF_RELEASE9
    const Mode modes[] = {{"in this process", false}};
#else
    const Mode modes[] = {{"as a program", true}};
#endif
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        tag_t before = 0;
        ASSERT_EQ(AM_create_acl("set before", &before), 0);
        ASSERT_EQ(AM_save_acl(before), 0);
        // "work" started; "open" started (its protection stays legacy: no list); none.
        const tag_t fromWork = legacyProcess(file_, "work", 0);
        const tag_t fromOpen = legacyProcess(file_, "open", before);
        const tag_t idle = legacyProcess(file_, nullptr, before);

        const Outcome first = runUpgrade(mode.asProgram);
        EXPECT_EQ(first.status, 0) << first.report;
        EXPECT_TRUE(first.report.ends_with("\nUpgrade completed successfully\n")) << first.report;
        EXPECT_NE(first.report.find("\n upgrade procedure definition file: \n "), std::string::npos);
        // The handler without access arguments is named and left as it is.
        EXPECT_NE(first.report.find("handler set-protection of task open in procedure Protected"), std::string::npos)
            << first.report;

        const std::string start = action_text(EPM_start_action);
        const std::string complete = action_text(EPM_complete_action);
        const std::string processAcl = "Protected_Protected_" + start + "0";
        const std::string workStartAcl = "Protected_work_" + start + "0";
        const std::string workCompleteAcl = "Protected_work_" + complete + "0";
        for (const std::string& name : {processAcl, workStartAcl, workCompleteAcl})
            EXPECT_NE(acl_named(name), tag_t{0}) << name;

        OLD_EPMFile* compiled = compiledNow(file_);
        ASSERT_NE(compiled, nullptr);
        EPMTaskDefinition* protectedRoot = compiled->lookupProcess("Protected");
        ASSERT_NE(protectedRoot, nullptr);
        EXPECT_EQ(handlers_of(protectedRoot),
                  (std::vector<std::string>{"START EPM-set-rule-based-protection(" + processAcl + ")",
                                            "START EPM-add-task-to-targets()"}));
        // Replacements are appended in the order of replacement.
        EXPECT_EQ(handlers_of(protectedRoot->subTask("work")),
                  (std::vector<std::string>{"START EPM-set-rule-based-protection(" + workStartAcl + ")",
                                            "COMPLETE EPM-set-rule-based-protection(" + workCompleteAcl + ")",
                                            "START EPM-add-task-to-targets()"}));
        EXPECT_EQ(handlers_of(protectedRoot->subTask("open")),
                  (std::vector<std::string>{"START set-protection()", "START EPM-add-task-to-targets()"}));
        // Every process is advertised with its first level; a release template alone.
        for (EPMTaskDefinition* root = compiled->firstProcess(); root != nullptr; root = root->next()) {
            EXPECT_TRUE(root->isAdvertised()) << root->EIMObject::name();
            const bool releaseTemplate = std::string(root->EIMObject::name()).starts_with("release-");
            for (EPMTaskDefinition* task = root->firstSubtask(); task != nullptr; task = task->next())
                EXPECT_EQ(static_cast<bool>(task->isAdvertised()), !releaseTemplate)
                    << root->EIMObject::name() << "/" << task->EIMObject::name();
        }
        epm_test::release_legacy_file(compiled);

        // The old text is kept in the working directory; no scratch file is left.
        const std::vector<std::string> backups = filesStarting(work_.path(), "bk");
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(read_text(work_.path() + "/" + backups[0]), original_);
        EXPECT_TRUE(filesStarting(filesFolder(), "nprocedure").empty());
        EXPECT_TRUE(filesStarting(filesFolder(), "t").empty());

        // A task's protection is its last rule-based protection handler.
        EXPECT_EQ(currentAcl(fromWork), acl_named(workCompleteAcl));
        EXPECT_EQ(currentAcl(fromOpen), tag_t{0});
        EXPECT_EQ(currentAcl(idle), before);

        // A second run visits the rewritten file again: nothing to replace, nothing to add.
        const std::string upgraded = textOf(file_);
        const Outcome second = runUpgrade(mode.asProgram);
        EXPECT_EQ(second.status, 0) << second.report;
        EXPECT_EQ(filesStarting(work_.path(), "bk").size(), 2u);
        EXPECT_EQ(acl_named(workStartAcl + "_0"), tag_t{0});
        compiled = compiledNow(file_);
        ASSERT_NE(compiled, nullptr);
        EXPECT_EQ(handlers_of(compiled->lookupProcess("Protected")->subTask("work")).size(), 3u);
        EXPECT_EQ(handlers_of(compiled->lookupProcess("Process")).size(), 1u);
        epm_test::release_legacy_file(compiled);
        EXPECT_EQ(currentAcl(fromWork), acl_named(workCompleteAcl));
    }
}

TEST_F(UpgradeAm, AFileMarkedAsUpgradedIsLeftAlone) {
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(file_).object(ZelkFile::pomClassName(), &object).ok());
    ZelkFile* marked = nullptr;
    int counter = 0;
    {
        WorkflowUpgraderV34V40 upgrader;
        ASSERT_TRUE(upgrader.upgradeProcedure(dynamic_cast<ZelkFile*>(object), &marked, counter).ok());
    }
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(counter, 1);
    const tag_t markedTag = marked->tag();
    const std::string markedText = textOf(markedTag);
    ASSERT_TRUE(markedText.starts_with(std::string(WorkflowUpgraderV34V40::kUpgradeMarker) + "\n"));
    // The copy's lists were made already: the rewrite of the stored file adds "_0".
    const std::string workStartAcl = "Protected_work_" + action_text(EPM_start_action) + "0";
    ASSERT_NE(acl_named(workStartAcl), tag_t{0});
    const tag_t job = legacyProcess(markedTag, "work", 0);

#if WF_RELEASE9
    const Outcome run = runHere({});
#else
    const Outcome run = runUpgrade(true);
#endif
    EXPECT_EQ(run.status, 0) << run.report;
    EXPECT_EQ(textOf(markedTag), markedText);
    EXPECT_NE(textOf(file_), original_);
    EXPECT_NE(acl_named(workStartAcl + "_0"), tag_t{0});
    // The process takes the list its marked definition names.
    EXPECT_EQ(currentAcl(job), acl_named("Protected_work_" + action_text(EPM_complete_action) + "0"));
}

TEST_F(UpgradeAm, AFailedRunSaysSoAndKeepsWhatItHadNotDone) {
    const tag_t job = legacyProcess(file_, "work", 0);
    // Another login holds the stored file: its rewrite is refused.
    const int here = control::current_session();
    const int other = control::start_session("bob");
    ASSERT_NE(other, 0);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(file_).object(ZelkFile::pomClassName(), &object).ok());
    ASSERT_TRUE(object->lock(0).ok());
    ASSERT_TRUE(control::switch_session(here));

#if WF_RELEASE9
    const Outcome run = runHere({});
#else
    const Outcome run = runUpgrade(true);
#endif
#if WF_RELEASE9
    EXPECT_NE(run.status, 0);
#else
    EXPECT_EQ(run.status, 1);
#endif
    EXPECT_TRUE(run.report.ends_with("\nERROR: Upgrade failed\n")) << run.report;
    EXPECT_EQ(run.report.find("Upgrade completed successfully"), std::string::npos);
    // The file and the lists made for it go together.
    EXPECT_EQ(textOf(file_), original_);
    EXPECT_EQ(acl_named("Protected_work_" + action_text(EPM_start_action) + "0"), tag_t{0});
    EXPECT_EQ(currentAcl(job), tag_t{0});
    EXPECT_TRUE(filesStarting(filesFolder(), "nprocedure").empty());
    ASSERT_TRUE(control::switch_session(other));
    ASSERT_TRUE(object->unlock().ok());
    ASSERT_TRUE(control::switch_session(here));
    ASSERT_TRUE(control::end_session(other));
}

// A text the compiler reads only in part (a process in it does not parse) is not rewritten
// from what was read, which would lose that process: the file is reported with the reason
// and line of the error and left as it was, and the run goes on.
TEST_F(UpgradeAm, AFileThatDoesNotParseIsLeftAsItWas) {
    const std::string broken = std::string(kProtectedText) +
                               "PROCESS \"Second\"\n    {\n     ACTION START \"set-protection\" (\"no level\")\n    }\n"
                               "PROCESS \"Third\" {}\n";
    // The line of the argument that the compiler meets where it wants the level.
    const auto errorLine =
        std::count(broken.begin(), broken.begin() + static_cast<std::ptrdiff_t>(broken.find("\"no level")), '\n') + 1;
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(file_).object(ZelkFile::pomClassName(), &object).ok());
    auto* file = dynamic_cast<ZelkFile*>(object);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->refresh(1).ok());
    ASSERT_TRUE(file->copyIn(work_.write("broken.txt", broken).c_str()).ok());
    ASSERT_TRUE(file->save().ok());
    ASSERT_TRUE(file->unlock().ok());
    const std::string before = textOf(file_);
    ASSERT_EQ(before, broken);

    // Nor is a copy made of it.
    ZelkFile* copy = nullptr;
    int counter = 0;
    {
        WorkflowUpgraderV34V40 upgrader;
        ASSERT_TRUE(Tag(file_).object(ZelkFile::pomClassName(), &object).ok());
        EXPECT_TRUE(upgrader.upgradeProcedure(dynamic_cast<ZelkFile*>(object), &copy, counter).ok());
    }
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(counter, 0);

    // The catalogue has no text of its own for the code: the report gives the one stored.
    const std::string reported = "error " + std::to_string(EPM_internal_error) +
                                 ": syntax error in the definition text at line " + std::to_string(errorLine) +
                                 "\n\n Cannot load procedure definition file: \n";
#if WF_RELEASE9
    const Mode modes[] = {{"in this process", false}};
#else
    const Mode modes[] = {{"in this process", false}, {"as a program", true}};
#endif
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        control::reset_errors();
        const Outcome run = runUpgrade(mode.asProgram);
        EXPECT_EQ(run.status, 0) << run.report;
        EXPECT_NE(run.report.find(reported), std::string::npos) << run.report;
        if (!mode.asProgram) {
            EXPECT_NE(control::system_log().find("EPM compiler: at line " + std::to_string(errorLine) +
                                                 " of the definition text\n"),
                      std::string::npos);
        }
        EXPECT_EQ(textOf(file_), before);
        EXPECT_TRUE(filesStarting(work_.path(), "bk").empty());
        EXPECT_EQ(acl_named("Protected_work_" + action_text(EPM_start_action) + "0"), tag_t{0});
    }
}

// The earlier release has no upgrade_am: a site runs the upgrader in a process of its own,
// which may have read the definitions of its processes before. The processes take the
// lists their definitions name in the rewritten text, and the definitions read afterwards
// are the rewritten ones.
TEST_F(UpgradeAm, DefinitionsReadBeforeTheRunAreReadAgainFromTheRewrittenText) {
    tag_t work = 0;
    const tag_t job = legacyProcess(file_, "work", 0, &work);
    tag_t definition = 0;
    ASSERT_EQ(EPM_ask_task_definition(work, &definition), 0);
    ASSERT_NE(definition, tag_t{0});

    const Outcome run = runHere({});
    EXPECT_EQ(run.status, 0) << run.report;
    const std::string completeAcl = "Protected_work_" + action_text(EPM_complete_action) + "0";
    ASSERT_NE(acl_named(completeAcl), tag_t{0});
    EXPECT_EQ(currentAcl(job), acl_named(completeAcl));

    ASSERT_EQ(EPM_ask_task_definition(work, &definition), 0);
    EIMObject* object = nullptr;
    ASSERT_EQ(PROP_ask_object(definition, &object), 0);
    const auto* read = dynamic_cast<const EPMTaskDefinition*>(object);
    ASSERT_NE(read, nullptr);
    const std::vector<std::string> handlers = handlers_of(read);
    const std::string rewritten = "COMPLETE EPM-set-rule-based-protection(" + completeAcl + ")";
    EXPECT_NE(std::find(handlers.begin(), handlers.end(), rewritten), handlers.end())
        << ::testing::PrintToString(handlers);
}

// The old text is kept before the new one is stored, and a backup never writes over a
// file of the same name: with the name taken the run fails, and the stored text, the
// file already there and the processes stay as they were.
TEST_F(UpgradeAm, ATakenBackupNameLeavesTheStoredTextAsItWas) {
    tag_t before = 0;
    ASSERT_EQ(AM_create_acl("set before", &before), 0);
    ASSERT_EQ(AM_save_acl(before), 0);
    const tag_t job = legacyProcess(file_, "work", before);
    // This process numbers its fresh names one after the other: the upgrader's is the next.
    char* name = nullptr;
    ASSERT_EQ(USER_new_file_name("procedure", "defs", "txt", 0, &name), 0);
    const std::string taken(name);
    SM_free(name);
    const std::string prefix = "procedure_defs_";
    ASSERT_TRUE(taken.starts_with(prefix) && taken.ends_with(".txt")) << taken;
    const unsigned long long number = std::stoull(taken.substr(prefix.size()));
    const std::string backup = "bk" + prefix + std::to_string(number + 1) + ".txt";
    (void)work_.write(backup, "kept by the administrator\n");

    const Outcome run = runHere({});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.report.ends_with("\nERROR: Upgrade failed\n")) << run.report;
    EXPECT_EQ(textOf(file_), original_);
    EXPECT_EQ(read_text(work_.path() + "/" + backup), "kept by the administrator\n");
    EXPECT_EQ(filesStarting(work_.path(), "bk"), std::vector<std::string>{backup});
    EXPECT_EQ(acl_named("Protected_work_" + action_text(EPM_start_action) + "0"), tag_t{0});
    EXPECT_EQ(currentAcl(job), before);
}

}  // namespace
