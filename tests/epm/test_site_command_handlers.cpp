// "invoke-system-action" and "invoke-system-rule": the site's command, a real script, run
// on a temporary job description file from an argument vector; its exit status steering
// both handlers; the options with their traces and usage text; the failures before the
// command; nested runs; and the store left free for others while the command runs.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "concurrent_store_fixture.h"
#include "epm/code/epm_canned_handlers.h"
#include "epm/include/cr_itk.h"
#include "platform/control/control.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/preferences.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990136;
const std::string kAction = "invoke-system-action(proc:work.Complete)";
const std::string kRule = "invoke-system-rule(proc:work.Complete)";
// The earlier release describes a process by its current release level, whose function
// says at each call that it is obsolete.
#if WF_RELEASE9
const std::string kLevelNotice =
    "NOTICE: CR_ask_current_release_level is obsolete since V9.1 and will be removed in V11.0; use "
    "EPM_ask_review_task_name instead.\n";
#else
const std::string kLevelNotice;
#endif

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SiteCommandHandlers : public SiteCommandTest {
protected:
    // After every run: nothing left of it in the process or the temporary folder.
    void expectNothingLeft() {
        EXPECT_EQ(deferred_errors, nullptr);
        EXPECT_EQ(deferred_errors_owned, 0);
        EXPECT_EQ(handler_recursion_counter("invoke_system_handler"), 0);
        EXPECT_EQ(leftFiles(), Words{});
    }
};

TEST_F(SiteCommandHandlers, TheExitStatusSteersBothHandlers) {
    struct Case {
        const char* what;
        const char* status;  // what the script exits with
        Words more = {};
        const char* fault = nullptr;
        int faultCode = kInjected;
        bool errorBefore = false;
        // As the engine traces it, then what the two handlers answer.
        int outcome = 0;
        int action = 0;
        EPM_decision_e rule = EPM_go;
        bool ran = true;
    };
    const Case cases[] = {
        {"exit 0", "0"},
        {"exit 1", "1", {}, nullptr, 0, false, 1, EPM_handler_failed_silently, EPM_nogo},
        {"exit 2", "2", {}, nullptr, 0, false, 2, EPM_handler_failed_silently, EPM_undecided},
        {"exit 3", "3", {}, nullptr, 0, false, 3, EPM_handler_failed_silently, EPM_nogo},
        {"ended by SIGTERM", "TERM", {}, nullptr, 0, false, 143, EPM_handler_failed_silently, EPM_nogo},
        {"a command that does not exist", "0", {"-system=/nonexistent/site-command"}, nullptr, 0, false, 127,
         EPM_handler_failed_silently, EPM_nogo, false},
        {"no child process", "0", {}, "process.start", 1, false, -1, EPM_handler_failed_silently, EPM_nogo, false},
        {"exit 0 after an error deferred during the run", "0", {"-depth=x"}, nullptr, 0, false, 0,
         EPM_handler_failed_silently, EPM_nogo},
        {"exit 0 after an error forgiven during the run", "0", {}, "PREF_ask_char_value", 7028, false, 0,
         EPM_handler_failed_silently, EPM_nogo},
        {"exit 0 with an error on the stack before the run", "0", {}, nullptr, 0, true, 0, 0, EPM_go},
    };
    const auto engineTrace = [](const std::string& label, int outcome) {
        const char* names[] = {"EPM_go", "EPM_nogo", "EPM_undecided"};
        return label + "(0): decision is " +
               (outcome >= 0 && outcome <= 2 ? names[outcome] : std::to_string(outcome)) + "\n";
    };
    const std::string go = ": decision is EPM_go\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exitWith(c.status);
        for (const bool rule : {false, true}) {
            SCOPED_TRACE(rule ? "rule" : "action");
            control::reset_errors();
            if (c.errorBefore) EMH_store_error(3, kHandlerCode);
            if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, c.faultCode);
            Words arguments = {"-debug", command()};
            arguments.insert(arguments.end(), c.more.begin(), c.more.end());
            const SiteRun run = rule ? runRule(arguments) : runAction(arguments);
            control::clear_faults();
            const std::string& label = rule ? kRule : kAction;
            if (rule) {
                EXPECT_EQ(run.handler.result, c.rule);
                const char* names[] = {"EPM_nogo", "EPM_undecided", "EPM_go"};
                EXPECT_TRUE(holds(run.handler.log, label + ": decision is " + names[c.rule] + "\n")) << run.handler.log;
            } else {
                EXPECT_EQ(run.handler.result, c.action);
                const std::string decision = c.action == 0 ? "ITK_ok" : std::to_string(c.action);
                EXPECT_TRUE(holds(run.handler.log, label + ": decision is " + decision + "\n")) << run.handler.log;
            }
            EXPECT_TRUE(holds(run.handler.log, engineTrace(label, c.outcome))) << run.handler.log;
            EXPECT_EQ(run.argv.has_value(), c.ran);
            if (c.errorBefore) {
                EXPECT_EQ(control::error_codes().at(0), kHandlerCode) << "the caller's error stays";
            }
            if (c.faultCode == 7028) {
                EXPECT_TRUE(holds(run.handler.log, label + ": Ignoring Error 7028\n")) << run.handler.log;
            }
            // 22115 is the handler's answer, never stored.
            for (const auto& [code, severity] : run.handler.stack) EXPECT_NE(code, EPM_handler_failed_silently);
            expectNothingLeft();
        }
    }
}

// A process with a release status and a target is described with its last signoff; what
// a read of it that succeeded left behind is no failure of the run: a command that exits
// with 0 is a go, for the handlers and for the action they run in.
TEST_F(SiteCommandHandlers, AProcessWithAStatusAndATargetGoesWhenTheCommandExitsZero) {
    const auto released = [&](const char* name, const std::optional<Words>& handler) {
        const tag_t task = waitingTask(name, handler, {item(name)}, EPM_target_attachment);
        tag_t job = 0;
        EXPECT_EQ(EPM_ask_job(task, &job), 0);
        EXPECT_EQ(CR_add_release_status(job, saved_status("Released")->tag()), 0);
        return task;
    };
    const tag_t task = released("proc", std::nullopt);
    for (const bool rule : {false, true}) {
        SCOPED_TRACE(rule ? "rule" : "action");
        control::reset_errors();
        const SiteRun run = rule ? runRule({command()}, task) : runAction({command()}, task);
        EXPECT_TRUE(holds(run.document, "<zELK_Proc_XML_ProcLastSignoffObj>")) << run.document;
        EXPECT_EQ(run.handler.result, rule ? static_cast<int>(EPM_go) : 0);
        EXPECT_EQ(run.handler.stack, Stack{});
        expectNothingLeft();
    }
    const tag_t completing = released("flow", Words{command()});
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(completing, EPM_complete_action, ""), 0);
    EXPECT_EQ(control::error_codes(), std::vector<int>{});
}

TEST_F(SiteCommandHandlers, ArgumentsReachTheCommandAsWordsOfTheirOwnAndNoShellReadsThem) {
    const std::string pwned = dir_ + "/pwned";
    ASSERT_EQ(::setenv("WF_SITE_SCRIPT", script_.c_str(), 1), 0);
    struct Case {
        const char* what;
        Words arguments;
        Words passed;  // the arguments before "-f" and the file
    };
    const Words shellTexts = {"'", "\"", "$(touch " + pwned + ")", "`touch " + pwned + "`", "; touch " + pwned,
                              "a  b\tc", "$HOME", "%PATH%"};
    Words withShellTexts = {command()};
    withShellTexts.insert(withShellTexts.end(), shellTexts.begin(), shellTexts.end());
    const Case cases[] = {
        {"an unmatched argument after the command", {command(), "-x"}, {"-x"}},
        {"one before the command is lost", {"-x", command()}, {}},
        {"a second command replaces the first and what was added to it",
         {"-system=sh /nonexistent", "-y", command(), "-x"}, {"-x"}},
        {"texts that a shell would read", withShellTexts, shellTexts},
        {"whole-text options with something more", {command(), "-debugX", "-skip_unreadable_objs=YES"},
         {"-debugX", "-skip_unreadable_objs=YES"}},
        {"a variable named in the command", {"-system=sh %WF_SITE_SCRIPT%", "-x"}, {"-x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control::reset_errors();
        const SiteRun run = runAction(c.arguments);
        EXPECT_EQ(run.handler.result, 0);
        EXPECT_EQ(run.handler.stack, Stack{});
        ASSERT_TRUE(run.argv.has_value());
        Words expected = c.passed;
        expected.push_back("-f");
        expected.push_back(run.fileName);
        EXPECT_EQ(*run.argv, expected);
        // The file is new, exists while the command runs and is gone after it.
        EXPECT_EQ(run.fileName.rfind(dir_ + "/TM", 0), 0u) << run.fileName;
        EXPECT_TRUE(run.fileExisted);
        EXPECT_FALSE(std::filesystem::exists(run.fileName));
        EXPECT_FALSE(std::filesystem::exists(pwned));
        expectNothingLeft();
    }
    ::unsetenv("WF_SITE_SCRIPT");

    // Without "-system=" the first unmatched argument is the program.
    control::clear_child_commands();
    const SiteRun none = runAction({"-x"});
    EXPECT_EQ(none.handler.result, EPM_handler_failed_silently);
    EXPECT_FALSE(none.argv.has_value());
    const auto commands = control::child_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, control::ChildCommand::Kind::argv);
    ASSERT_EQ(commands[0].argv.size(), 3u);
    EXPECT_EQ(Words(commands[0].argv.begin(), commands[0].argv.begin() + 2), (Words{"-x", "-f"}));
    EXPECT_EQ(commands[0].status, 127);

    // A temporary folder with a blank in its name: the file is still one argument.
    const std::string blank = dir_ + "/tmp dir";
    std::filesystem::create_directory(blank);
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", blank.c_str(), 1), 0);
    const SiteRun spaced = runAction({command()});
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", dir_.c_str(), 1), 0);
    EXPECT_EQ(spaced.handler.result, 0);
    ASSERT_TRUE(spaced.argv.has_value());
    EXPECT_EQ(spaced.argv->size(), 2u);
    EXPECT_EQ(spaced.fileName.rfind(blank + "/TM", 0), 0u) << spaced.fileName;
    EXPECT_TRUE(spaced.fileExisted);
    EXPECT_EQ(leftFiles(blank), Words{});
}

// The command finds the login in HTTP_COOKIE when the login keeps a credential.
TEST_F(SiteCommandHandlers, TheCommandInheritsTheLoginCookie) {
    const SiteRun without = runAction({command()});
    EXPECT_EQ(without.cookie, "<unset>");
    control::set_login_credential("secret");
    const SiteRun with = runAction({command()});
    EXPECT_EQ(with.cookie.rfind("ZELK=\"", 0), 0u) << with.cookie;
    EXPECT_TRUE(holds(with.cookie, "ann")) << with.cookie;
    EXPECT_FALSE(holds(with.cookie, "secret")) << "the credential is scrambled";
    control::set_login_credential("");
}

// Every option with its trace, in argument order, after the usage text of "-debug".
TEST_F(SiteCommandHandlers, OptionsAreTracedInArgumentOrderAfterTheUsage) {
    const SiteRun run = runAction({"-debug", command(), "-change_status_on_go=Old:New", "-change_status_on_nogo=",
                                   "-change_status_on_nodecision=:New", "-trigger_on_go=review:START",
                                   "-trigger_on_nogo=ABORT", "-trigger_on_nodecision=SUSPEND", "-depth=3",
                                   "-list_sibling_processes", "-where_used", "-expand=ItemRevision",
                                   "-add_occurrence_notes", "-signoff=ok", "-responsible_party=ann",
                                   "-reviewer=bob", "-send_mail=ann,bob", "-initiate_process=",
                                   "-skip_unreadable_objs"});
    const std::string e = kAction + "(0)";
    const std::string h = kAction;
    const std::string commandText = "sh \"" + script_ + "\"";
    const std::string expected =
        e + ": debug=1\n" +
        "USAGE: " + h + "\n"
        "\t-system=COMMAND\n"
        "\t[-change_status_on_go=[[OLD_STATUS]:[NEW_STATUS]]]\n"
        "\t[-change_status_on_nogo=[[OLD_STATUS]:[NEW_STATUS]]]\n"
        "\t[-change_status_on_nodecision=[[OLD_STATUS]:[NEW_STATUS]]]\n"
        "\t[-trigger_on_go=ACTION]\n"
        "\t[-trigger_on_nogo=ACTION]\n"
        "\t[-trigger_on_nodecision=ACTION]\n"
        "\t[-where_used[=ITEMREVTYPE]]\n"
        "\t[-expand[=ITEMREVTYPE]]\n"
        "\t[-signoff[=SIGNOFF_COMMENT]]\n"
        "\t[-responsible_party[=RESPONSIBLE_PARRTY]]\n"
        "\t[-reviewer[=REVIEWER]]\n"
        "\t[-send_mail[=USERIDS]]\n"
        "\t[-initiate_process]\n"
        "\t[-list_sibling_processes[=WILDCARDED_PROCNAME]\n"
        "\t[-depth=1]\n"
        "\t[-add_occurrence_notes (adds Occurrence Notes)]\n"
        "\t[-debug (turns on debugging)]\n" +
        e + ": cmd=" + commandText + "\n" +
        e + ": status_on_go=Old:New\n" +
        e + ": status_on_nogo=\n" +
        e + ": status_on_nodec=:New\n" +
        e + ": trigger_on_go=review:START\n" +
        e + ": trigger_on_nogo=ABORT\n" +
        e + ": trigger_on_nodec=SUSPEND\n" +
        e + ": max_depth=3\n" +
        e + ": write_sister_jobs=*\n" +
        e + ": where_used\n" +
        e + ": expand=ItemRevision\n" +
        e + ": add_occ_notes\n" +
        e + ": signoff_comment=ok\n" +
        e + ": resp_party_arg=ann\n" +
        e + ": reviewer_arg=bob\n" +
        e + ": send_mail_arg=ann,bob\n" +
        e + ": initiate_job_arg\n" +
        h + ": skip_unreadable_objs=-skip_unreadable_objs\n" +
        e + ": Command is >" + commandText + "<\n" +
        e + ": Command is set to >" + commandText + " -f " + run.fileName + "<\n" + kLevelNotice;
    ASSERT_GE(run.handler.log.size(), expected.size());
    EXPECT_EQ(run.handler.log.substr(0, expected.size()), expected);
    // Each result clause that an option switched on opens with its line, in the order
    // they run; what the clauses then do (here: fail on users and tasks not there) aside.
    std::string opened;
    std::istringstream lines(run.handler.log.substr(expected.size()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(e + ": processing ", 0) == 0 || holds(line, ": decision is ")) opened += line + "\n";
    EXPECT_EQ(opened,
        e + ": processing initiate job clause\n" +
        e + ": processing send mail clause >ann,bob<\n" +
        e + ": processing responsible party clause >ann<\n" +
        e + ": processing reviewer clause >bob<\n" +
        e + ": processing sign-off clause >ok<\n" +
        // The earlier release fails to record the login's decision on a task that is no
        // review, which stops the later clauses.
        (kRelease9 ? std::string()
                   : e + ": processing change status clause >Old:New<\n" +
                         e + ": processing trigger clause >review:START<\n" +
                         e + ": processing add occurrence notes clause ><\n") +
        e + ": decision is EPM_go\n" +
        h + ": decision is 22115\n");

    // Without "-debug" nothing is traced.
    const SiteRun quiet = runAction({command(), "-where_used=Part", "-depth=2"});
    EXPECT_EQ(quiet.handler.log, kLevelNotice);
}

TEST_F(SiteCommandHandlers, DepthBoundsNestedRunsAndAMalformedDepthIsReportedAndIgnored) {
    for (const char* depth : {"-depth=x", "-depth=2x", "-depth=", "-depth=1 "}) {
        SCOPED_TRACE(depth);
        control::reset_errors();
        const SiteRun run = runAction({command(), depth});
        EXPECT_TRUE(run.argv.has_value()) << "the run goes on";
        EXPECT_EQ(run.handler.result, EPM_handler_failed_silently);
        const auto stack = control::error_stack();
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack[0].code, 22100);
        EXPECT_EQ(stack[0].texts, (Words{kAction + "(0)", depth}));
        expectNothingLeft();
    }
    // Traced under the engine label, stored under the handler's.
    const SiteRun traced = runAction({"-debug", command(), "-depth=x"});
    EXPECT_TRUE(holds(traced.handler.log, kAction + "(0): malformatted argument: -depth=x\n" + kAction +
                                              ": storing error 22100: >" + kAction + "(0)< >-depth=x<: Line "))
        << traced.handler.log;
    EXPECT_TRUE(holds(traced.handler.log, kAction + "(0): max_depth=1\n"));

    // No run at all may be under way: nothing runs, and the handlers let the action go.
    for (const bool rule : {false, true}) {
        control::reset_errors();
        control::clear_child_commands();
        const SiteRun refused = rule ? runRule({"-debug", command(), "-depth=0"}) : runAction({command(), "-depth=0"});
        EXPECT_EQ(refused.handler.result, rule ? EPM_go : 0);
        EXPECT_TRUE(control::child_commands().empty());
        EXPECT_EQ(control::error_stack().size(), 0u);
        expectNothingLeft();
        if (rule) {
            EXPECT_TRUE(holds(refused.handler.log,
                              kRule + "(0): exceeding maximum recursion depth of 0 (infinite loop)\n" + kRule +
                                  "(0): Use -depth= to change maximum level if you know what you're doing\n"))
                << refused.handler.log;
        }
    }
}

// A failure before the command keeps it from running. A set-up or preference failure is
// no decision (the file is still made and removed); a file that cannot be had is a no.
TEST_F(SiteCommandHandlers, FailuresBeforeTheCommand) {
    struct Case {
        const char* what;
        const char* fault;
        const char* tempDir;  // relative to the test's folder; null for the test's folder
        bool notATask;
        EPM_decision_e rule;
        // The handler's and the engine's labels of the 22100 entries, with the start of
        // their message ("" for the plain handler name).
        std::vector<std::pair<std::string, std::string>> deferred;
        std::string logged;  // a line printed whatever the debug level
        Words extra = {};
        bool ran = false;
    };
    const std::string e = kAction + "(0)";
    const Case cases[] = {
        {"a task tag that is no task", nullptr, nullptr, true, EPM_undecided,
         {{"invoke-system-action", ": error "}, {"invoke-system-action", ": error "}}, ""},
        {"a temporary folder that does not exist", nullptr, "missing", false, EPM_nogo,
         {{e, ": Cannot obtain temporary file name for job XML file, errno=2"}},
         e + ": Cannot obtain temporary file name for job XML file\n"},
        {"no temporary name", "tempfile.name", nullptr, false, EPM_nogo,
         {{e, ": Cannot obtain temporary file name for job XML file, errno=5"}}, ""},
        {"the file cannot be opened", "SS_fopen", nullptr, false, EPM_nogo,
         {{e, ": Cannot create temporary job XML file " + dir_ + "/TM"}},
         e + ": Cannot create temporary job XML file " + dir_ + "/TM"},
        // The source file by its base name, whatever machine built the library.
        {"the search scope cannot be read", "PREF_ask_search_scope", nullptr, false, EPM_undecided,
         {{kAction, ": error 990136 in epm_canned_handlers_site.cpp, line "}}, ""},
        {"the preference cannot be read", "PREF_ask_char_value", nullptr, false, EPM_undecided,
         {{kAction, ": error 990136 in epm_canned_handlers_site.cpp, line "}}, ""},
        // (The earlier release reads the site's rule for a process without one.)
        {"the option spares the preference", "PREF_ask_search_scope", nullptr, false, EPM_go, {}, "",
         {"-skip_unreadable_objs", "-revision_rule=Latest Working"}, true},
    };
    const tag_t notATask = item("I-1");
    ASSERT_NE(control::define_revision_rule("Latest Working", "the latest working revision"), tag_t{0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control::reset_errors();
        if (c.tempDir != nullptr) {
            ASSERT_EQ(::setenv("ZELK_TMP_DIR", (dir_ + "/" + c.tempDir).c_str(), 1), 0);
        }
        ASSERT_EQ(PREF_set_search_scope(1), 0);
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, kInjected);
        Words arguments = {command()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const SiteRun run = runAction(arguments, c.notATask ? notATask : 0);
        control::clear_faults();
        ASSERT_EQ(::setenv("ZELK_TMP_DIR", dir_.c_str(), 1), 0);
        EXPECT_EQ(run.handler.result, c.rule == EPM_go ? 0 : EPM_handler_failed_silently);
        EXPECT_EQ(run.argv.has_value(), c.ran);
        std::vector<std::pair<std::string, std::string>> deferred;
        for (const auto& entry : control::error_stack()) {
            if (entry.code != 22100) continue;
            ASSERT_EQ(entry.texts.size(), 2u);
            deferred.emplace_back(entry.texts[0], entry.texts[1]);
        }
        ASSERT_EQ(deferred.size(), c.deferred.size());
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            EXPECT_EQ(deferred[i].first, c.deferred[i].first);
            EXPECT_EQ(deferred[i].second.rfind(c.deferred[i].second, 0), 0u) << deferred[i].second;
        }
        EXPECT_TRUE(holds(run.handler.log, c.logged)) << run.handler.log;
        int scope = 0;
        EXPECT_EQ(PREF_ask_search_scope(&scope), 0);
        EXPECT_EQ(scope, 1) << "the caller's scope is back";
        expectNothingLeft();

        // The rule handler meets the same failure.
        control::reset_errors();
        if (c.tempDir != nullptr) {
            ASSERT_EQ(::setenv("ZELK_TMP_DIR", (dir_ + "/" + c.tempDir).c_str(), 1), 0);
        }
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, kInjected);
        EXPECT_EQ(runRule(arguments, c.notATask ? notATask : 0).handler.result, c.rule);
        control::clear_faults();
        ASSERT_EQ(::setenv("ZELK_TMP_DIR", dir_.c_str(), 1), 0);
        ASSERT_EQ(PREF_set_search_scope(0), 0);
        expectNothingLeft();
    }
}

// A run nested in another owner's run defers its errors for the owner, which replays
// every record in the order they arose when it ends.
TEST_F(SiteCommandHandlers, ANestedRunLeavesItsErrorsToTheOutermostOwner) {
    const tag_t shared = item("X");
    EPMTaskTemplate* inner = writeTemplate("Inner");
    EPMTaskTemplate* innerWork = writeTemplate("work", inner->tag());
    addRule(innerWork, EPM_complete_action, "test-hold");
    addHandler(innerWork, EPM_complete_action, "invoke-system-action", {command(), "-depth=x"});
    hold_released() = false;
    tag_t innerProcess = 0;
    const int reference = EPM_reference_attachment;
    ASSERT_EQ(EPM_create_process("inner", "", inner->tag(), 1, &shared, &reference, &innerProcess), 0);
    tag_t outerProcess = 0;
    const int target = EPM_target_attachment;
    ASSERT_EQ(EPM_create_process("outer", "", writeTemplate("Outer")->tag(), 1, &shared, &target, &outerProcess), 0);
    hold_released() = true;
    control::reset_errors();

    Arguments arguments({"-bogus", "-task=work", "-action=COMPLETE"});
    const HandlerRun run = run_action_handler(
        "trigger-action-on-related-process-task",
        action_message(tasksOf(outerProcess).at("Outer"), EPM_complete_action, arguments.get()));
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(std::filesystem::exists(capture_ + "/args")) << "the inner command ran";
    EXPECT_EQ(loadTask(tasksOf(innerProcess).at("work"))->getState(), EPM_completed)
        << "the inner run let its action go: its errors were not its to replay";
    std::vector<Words> deferred;
    for (const auto& entry : control::error_stack())
        if (entry.code == 22100) deferred.push_back(entry.texts);
    ASSERT_EQ(deferred.size(), 2u);
    EXPECT_EQ(deferred[0].at(1), "-bogus");
    EXPECT_EQ(deferred[1], (Words{"invoke-system-action(Inner:work.Complete)(0)", "-depth=x"}));
    expectNothingLeft();
}

// While the command runs, another process can take the store's write lock: the action's
// work was committed before the wait.
class SiteCommandOnFile : public SiteCommandTest {
protected:
    StoreFile file_;
};

TEST_F(SiteCommandOnFile, TheStoreIsFreeWhileTheCommandRuns) {
    const std::string started = dir_ + "/started";
    const std::string go = dir_ + "/go";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    const std::string waiting = capture_ + "/wait.sh";
    std::ofstream(waiting) << "#!/bin/sh\necho started > '" << started << "'\nread answer < '" << go << "'\n";
    const tag_t work = waitingTask("waiting", Words{"-system=sh \"" + waiting + "\""});

    // Another connection on the file stands for another process that wants to write.
    std::string seen = "the command did not start";
    std::atomic<bool> done = false;
    std::thread other([&] {
        std::string word;
        std::ifstream(started) >> word;
        if (word == "started") {
            sqlite3* db = nullptr;
            const bool free = sqlite3_open(file_.path().c_str(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(db);
            seen = free ? "free" : "held";
            std::ofstream(go) << "go\n";
        }
        done = true;
    });
    const int result = EPM_trigger_action(work, EPM_complete_action, "");
    // A command that never opened its end leaves the thread waiting for a writer.
    while (!done) {
        const int fd = ::open(started.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::yield();
    }
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, "free");
    EXPECT_EQ(loadTask(work)->getState(), EPM_completed);
}

}  // namespace
