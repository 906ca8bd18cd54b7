// Running programs: quoting that keeps hostile data one literal word, exit status
// decoding, program names with %NAME% and .bat, the process service's codes and the
// recorder.
//
// The quoting and decoding tests run the real /bin/sh, because what they prove is what
// the shell sees; everything else runs in record-only mode.

#include "platform/libossvc/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/process.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

using platform::control::ChildCommand;
using platform::process::CommandLine;

// Commands go out by three routes: a CommandLine through run_shell, an argument vector through
// run, and SS_create_process on top of the service. Each test has its own scratch directory, to
// which ZELK_TMP_DIR and ZELK_BIN point, and programs that really run leave their results there as
// files for read_file. The recorder, its record-only mode and its canned status are shared by the
// whole process, so they are reset both before and after each test.
class Process : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_errors();
        platform::control::reset_process();
        platform::control::clear_faults();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/wf_process_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("ZELK_TMP_DIR", dir_.c_str(), 1);
        // The bin directory is only named here. Tests that run a script from it must create it
        // first.
        setenv("ZELK_BIN", (dir_ + "/bin").c_str(), 1);
        // Percent names match in any case, so another spelling of ZELK_BIN is removed to leave no
        // second candidate.
        unsetenv("Zelk_Bin");
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        platform::control::reset_process();
    }

    // A file that cannot be opened gives empty text, so comparing the result with expected output
    // also catches a program that wrote nothing.
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
};

// Hostile data: each must reach the program as one argument, byte for byte.
const std::vector<std::string> kHostileData = {
    "plain",
    "",
    "two words",
    "it's",
    "'';'",
    "\"double\" quotes",
    "$(touch PWNED)",
    "`touch PWNED`",
    "a; touch PWNED",
    "a && touch PWNED | cat > PWNED2",
    "line one\nline two\n",
    "$HOME ${PATH} %ZELK_BIN% \\ back\\slash",
    "* ? [a-z] ~ #comment",
    "-rf",
};

TEST_F(Process, QuotedDataReachesTheProgramAsOneLiteralArgument) {
    for (const std::string& datum : kHostileData) {
        const std::string out = dir_ + "/out";
        // Runs in the scratch directory so that a leak would create PWNED there.
        CommandLine line;
        // The datum becomes the shell's positional parameters, and printf writes their count and
        // the first one. Quoted properly, "two words" gives "1|two words"; split, it would give
        // "2|two". The empty datum must still count as one.
        line.text("cd ").datum(dir_).text(" && set -- ").datum(datum).text(" && printf '%s|%s' \"$#\" \"$1\" > ");
        line.datum(out);
        EXPECT_EQ(platform::process::run_shell(line), 0) << line.str();
        EXPECT_EQ(read_file(out), "1|" + datum) << "datum: " << datum;
        EXPECT_NE(access((dir_ + "/PWNED").c_str(), F_OK), 0) << "datum ran: " << datum;
        EXPECT_NE(access((dir_ + "/PWNED2").c_str(), F_OK), 0) << "datum ran: " << datum;
    }
}

TEST_F(Process, ShellQuoteTable) {
    struct Case {
        std::string datum;
        std::string quoted;
    };
    // Nothing can be escaped inside single quotes, so a quote in the data closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Empty data still needs '' or the
    // argument would vanish.
    const Case cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it'\\''s'"},
        {"$(x)", "'$(x)'"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::process::shell_quote(c.datum), c.quoted);
}

TEST_F(Process, ExitStatusIsDecoded) {
    struct Case {
        const char* script;
        int status;
        bool signalled = false;  // what the decoded status alone cannot tell
    };
    // Death by a signal is reported as 128 plus its number, so SIGTERM (15) gives 143. A script
    // that exits with 143 gives the same status, and only the signalled flag tells the two apart.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM, true},
        {"kill -KILL $$", 128 + SIGKILL, true},
        {"exit 143", 128 + SIGTERM},
        {"/no/such/program", 127},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::process::run_shell(CommandLine().text(c.script)), c.status) << c.script;
        // Starting from the opposite of the expected value proves that run() writes the flag in
        // both cases.
        bool signalled = !c.signalled;
        EXPECT_EQ(platform::process::run({"/bin/sh", "-c", c.script}, &signalled), c.status) << c.script;
        EXPECT_EQ(signalled, c.signalled) << c.script;
    }
}

TEST_F(Process, ArgumentVectorRunsWithoutAShell) {
    const std::string out = dir_ + "/argv";
    const std::string datum = "a b; $(touch PWNED) 'q'";
    // With sh -c, the word after the script becomes $0, so "sh" fills that place, the datum is $1
    // and the output path is $2. That is why the count is 2.
    EXPECT_EQ(platform::process::run({"/bin/sh", "-c", "printf '%s|%s' \"$#\" \"$1\" > \"$2\"", "sh", datum, out}), 0);
    EXPECT_EQ(read_file(out), "2|" + datum);
    EXPECT_NE(access((dir_ + "/PWNED").c_str(), F_OK), 0);
}

TEST_F(Process, AProgramThatCannotBeExecutedGives127) {
    EXPECT_EQ(platform::process::run({dir_ + "/missing"}), platform::process::kCannotExecute);
    EXPECT_EQ(platform::process::run({"no-such-program-in-path-xyz"}), platform::process::kCannotExecute);
    // With no program at all, the result is the same code as for a program that is not found.
    EXPECT_EQ(platform::process::run({}), platform::process::kCannotExecute);
}

TEST_F(Process, AFailedStartGivesMinusOne) {
    // The injected code is 0, yet the call still gives kCannotCreate: the switch decides the
    // failure, not its code. The second call runs normally.
    platform::control::fail_next_calls("process.start", 1, 0);
    EXPECT_EQ(platform::process::run({"/bin/true"}), platform::process::kCannotCreate);
    EXPECT_EQ(platform::process::run({"/bin/true"}), 0);
}

TEST_F(Process, BatProgramsBecomeShellScriptsInZelkBin) {
    struct Case {
        std::string program;
        std::string resolved;
    };
    const std::string bin = dir_ + "/bin";
    // A .bat name in any case loses its directory and becomes a .sh in ZELK_BIN, so
    // C:\tools\run.BAT gives bin/run.sh. Other names only have their percent names expanded and
    // the backslashes of those words turned.
    const Case cases[] = {
        {"%zelk_bin%\\zelk_tessellate_dataset_pl.bat", bin + "/zelk_tessellate_dataset_pl.sh"},
        {"C:\\tools\\run.BAT", bin + "/run.sh"},
        {"plain.bat", bin + "/plain.sh"},
        {"%ZELK_BIN%\\zelk_mail_smtp", bin + "/zelk_mail_smtp"},
        {"/usr/bin/env", "/usr/bin/env"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::process::resolve_program(c.program), c.resolved) << c.program;
}

TEST_F(Process, CommandLinesKeepTheSiteTextAndQuoteTheData) {
    const std::string bin = dir_ + "/bin";
    CommandLine mail;
    // text() expands percent names and keeps the double spaces, while datum() quotes its value, so
    // $USER stays literal.
    mail.text("%ZELK_BIN%\\zelk_mail_smtp  -to_list_file=").datum("/tmp/a b").text("  -subject=").datum("Hi $USER");
    EXPECT_EQ(mail.str(), bin + "/zelk_mail_smtp  -to_list_file='/tmp/a b'  -subject='Hi $USER'");

    // Values fill %1 and %2 as quoted data, so a value that reads %ZELK_BIN% is not expanded as
    // the template's own text is. %3 has no value and becomes an empty quoted argument.
    const auto site = platform::process::from_template("%zelk_bin%\\site.bat -job %1 -out=%2 %3", {"x;y", "%ZELK_BIN%"});
    EXPECT_EQ(site.str(), bin + "/site.sh -job 'x;y' -out='%ZELK_BIN%' ''");
}

TEST_F(Process, RecordOnlyRecordsEveryCommandAndGivesTheCannedStatus) {
    platform::control::set_record_only(true);
    platform::control::set_canned_exit_status(4);
    const std::string marker = dir_ + "/ran";
    EXPECT_EQ(platform::process::run_shell(CommandLine().text("touch ").datum(marker)), 4);
    EXPECT_EQ(platform::process::run({"%ZELK_BIN%\\job.bat", "-f=x"}), 4);
    // The missing marker shows that touch never ran, although the call returned a status.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    const auto commands = platform::control::child_commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, ChildCommand::Kind::shell);
    EXPECT_EQ(commands[0].command_line, "touch '" + marker + "'");
    EXPECT_EQ(commands[0].status, 4);
    EXPECT_EQ(commands[1].kind, ChildCommand::Kind::argv);
    // The recorder holds the resolved program, not the text the caller passed.
    EXPECT_EQ(commands[1].argv, (std::vector<std::string>{dir_ + "/bin/job.sh", "-f=x"}));

    // The reset ends record-only mode as well as emptying the list, so the next command gives its
    // real status 6 and not the canned 4.
    platform::control::reset_process();
    EXPECT_TRUE(platform::control::child_commands().empty());
    EXPECT_EQ(platform::process::run({"/bin/sh", "-c", "exit 6"}), 6);  // runs again
}

TEST_F(Process, CreateProcessStartsTheScriptWithItsArguments) {
    ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0755), 0);
    const std::string script = dir_ + "/bin/job_pl.sh";
    // Not executable: it still runs, through /bin/sh.
    std::ofstream(script) << "printf '%s|%s' \"$#\" \"$1\" > \"$ZELK_TMP_DIR/job_out\"\n";
    // The list ends with a null, and its first entry is the program, which the script does not
    // count. The leading space of the argument is dropped but the inner one is kept, so a single
    // argument arrives.
    const char* argv[] = {"%zelk_bin%\\job_pl.bat", " -f=/tmp/message file", nullptr};
    // Mode 2 waits for the program to end, so its output can be read straight away.
    EXPECT_EQ(SS_create_process(argv[0], argv, 2), 0);
    EXPECT_EQ(read_file(dir_ + "/job_out"), "1|-f=/tmp/message file");

    const auto commands = platform::control::child_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv, (std::vector<std::string>{script, "-f=/tmp/message file"}));
    EXPECT_TRUE(platform::control::error_codes().empty());
}

TEST_F(Process, CreateProcessInTheBackgroundDoesNotWait) {
    ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0755), 0);
    // The script waits for a file that the test makes only after the start returned;
    // a start that waited would leave it to time out. Its streams leave the test's.
    std::ofstream(dir_ + "/bin/waiter.sh") << "exec >/dev/null 2>&1 </dev/null\n"
                                              "cd \"$ZELK_TMP_DIR\"; i=0\n"
                                              "while [ ! -e go ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                                              "if [ -e go ]; then echo saw-go > done.tmp; else echo timeout > done.tmp; fi\n"
                                              "mv done.tmp done\n";
    const char* argv[] = {"%ZELK_BIN%\\waiter.bat", nullptr};
    // Mode 1 returns once the program has started, which lets the test create the file the script
    // is waiting for.
    EXPECT_EQ(SS_create_process(argv[0], argv, 1), 0);
    std::ofstream(dir_ + "/go") << "go";
    // Polls for up to 200 times 50 ms, about ten seconds. The script renames its finished file to
    // done, so once that name exists its content is complete.
    for (int i = 0; i < 200 && access((dir_ + "/done").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file(dir_ + "/done"), "saw-go\n");
    EXPECT_EQ(platform::control::child_commands().at(0).kind, ChildCommand::Kind::background);
}

TEST_F(Process, CreateProcessCodes) {
    namespace codes = platform::codes;
    struct Case {
        bool record_only;
        int canned;
        const char* program;
        int mode;
        int code;
    };
    // With recording on, the canned status stands in for the program's: 3 counts as a failed
    // program, while 127 and -1 mean it could not start. Mode 3 and an empty name are refused even
    // with a canned 0. The last two rows try to start a missing script for real.
    const Case cases[] = {
        {true, 0, "job.bat", 2, 0},
        {true, 3, "job.bat", 2, codes::kProgramFailed},
        {true, 127, "job.bat", 2, codes::kProgramCannotStart},
        {true, -1, "job.bat", 1, codes::kProgramCannotStart},
        {true, 0, "job.bat", 3, codes::kBadProcessMode},
        {true, 0, "", 2, codes::kProgramCannotStart},
        {false, 0, "/no/such/job.sh", 2, codes::kProgramCannotStart},
        {false, 0, "/no/such/job.sh", 1, codes::kProgramCannotStart},
    };
    for (const Case& c : cases) {
        // Clearing the store for each row ensures that the code read below was left by this call
        // and not by an earlier row.
        platform::control::reset_errors();
        platform::control::set_record_only(c.record_only);
        platform::control::set_canned_exit_status(c.canned);
        const char* argv[] = {c.program, nullptr};
        EXPECT_EQ(SS_create_process(c.program, argv, c.mode), c.code) << c.program << " canned " << c.canned;
        // The service stores what it returns.
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
    }
}

}  // namespace
