// What the site command writes back into its file, as the engine reads it after the
// command: titles and lines (pieces of a long line, line ends), the error blocks that
// become the handler's errors, and the passes of the result clauses with their
// conditions, each reporting a file it cannot open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "platform/control/control.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

const std::string kAction = "invoke-system-action(proc:work.Complete)";
const std::string kEngine = kAction + "(0)";

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An error as the handler's caller finds it: "<code>/<severity>: <string> <string>...".
std::vector<std::string> errors_on_stack() {
    std::vector<std::string> out;
    for (const control::StoredError& entry : control::error_stack()) {
        std::string text = std::to_string(entry.code) + "/" + std::to_string(entry.severity) + ":";
        for (const std::string& s : entry.texts) text += " " + s;
        out.push_back(text);
    }
    return out;
}

class SiteCommandResults : public SiteCommandTest {
protected:
    void TearDown() override {
        answerWith(std::nullopt);
        removeFile(false);
        SiteCommandTest::TearDown();
    }

    // A run whose command exits with `status` after adding `results` to its file.
    SiteRun answered(const std::string& results, const Words& more = {}, const char* status = "0", bool rule = false) {
        control::reset_errors();
        exitWith(status);
        answerWith(results);
        Words arguments = {command()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return rule ? runRule(arguments) : runAction(arguments);
    }
};

const std::string kTitle = "Workflow Error Message\n";

TEST_F(SiteCommandResults, ErrorBlocksBecomeTheHandlersErrors) {
    const std::string announced7 = kTitle + "severity=2 error=919001 strings=7\n1\n2\n3\n4\n5\n" + kTitle +
                                   "severity=3 error=919002 strings=0\n";
    const struct {
        const char* what;
        std::string results;
        std::vector<std::string> errors;
    } cases[] = {
        {"three strings", kTitle + "severity=3 error=919001 strings=3\none\ntwo words\n  three  \n",
         {"919001/3: one two words   three  "}},
        {"a severity and code of the site's own, no strings", kTitle + "severity=1 error=-5 strings=0\n",
         {"-5/1:"}},
        {"seven announced: five kept, the further lines read and no title", announced7,
         {"919001/2: 1 2 3 4 5"}},
        {"cut short by the end of the file", kTitle + "severity=3 error=919003 strings=4\nfirst\nsecond",
         {"919003/3: first second"}},
        {"a count line ending in a blank", kTitle + "severity=3 error=919004 strings=1 \nx\n", {}},
        {"a count line that is the last line without a line end", kTitle + "severity=3 error=919004 strings=0", {}},
        {"a count line of another form", kTitle + "severity=3 code=919004 strings=0\n", {}},
        {"a count that does not fit", kTitle + "severity=3 error=99999999999 strings=0\n", {}},
        {"a title as count line", kTitle + kTitle + "severity=3 error=919004 strings=0\n", {}},
        {"two blocks in file order",
         kTitle + "severity=3 error=919005 strings=1\nfirst\nnoise\n" + kTitle + "severity=3 error=919006 strings=1\nsecond\n",
         {"919005/3: first", "919006/3: second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SiteRun run = answered(c.results);
        EXPECT_EQ(errors_on_stack(), c.errors);
        // An error the command reported turns its go into a failure.
        EXPECT_EQ(run.handler.result, c.errors.empty() ? 0 : EPM_handler_failed_silently);
    }
    // The rule handler says no-go for the same answer.
    EXPECT_EQ(answered(kTitle + "severity=3 error=919007 strings=0\n", {}, "0", true).handler.result, EPM_nogo);
    EXPECT_EQ(answered("", {}, "0", true).handler.result, EPM_go);

    // Errors deferred during the run come first; each block's storing trace names the
    // handler.
    const SiteRun traced =
        answered(kTitle + "severity=3 error=919008 strings=2\nA\nB\n", {"-debug", "-depth=x"});
    EXPECT_EQ(errors_on_stack(),
              (std::vector<std::string>{"22100/3: " + kEngine + " -depth=x", "919008/3: A B"}));
    EXPECT_TRUE(holds(traced.handler.log, kAction + ": storing error 919008: >A< >B<: Line ")) << traced.handler.log;
}

// A title is a whole line, as written, however long the lines around it are.
TEST_F(SiteCommandResults, TitlesAreWholeLines) {
    const std::string block = "severity=3 error=919010 strings=1\nfound\n";
    const struct {
        const char* what;
        std::string results;
        bool found;
    } cases[] = {
        {"the title", kTitle + block, true},
        {"ended by CR LF", "Workflow Error Message\r\n" + block, true},
        {"with a trailing blank", "Workflow Error Message \n" + block, false},
        {"in other case", "workflow error message\n" + block, false},
        {"indented", " Workflow Error Message\n" + block, false},
        {"after a carriage return that stays", "Workflow Error Message\r\r\n" + block, false},
        {"the second piece of a long line", std::string(511, 'x') + kTitle + block, true},
        {"not a piece boundary", std::string(510, 'x') + kTitle + block, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)answered(c.results);
        EXPECT_EQ(errors_on_stack(), c.found ? std::vector<std::string>{"919010/3: found"} : std::vector<std::string>{});
    }
    // A string line ended by CR LF loses both; a longer one comes in pieces.
    (void)answered(kTitle + "severity=3 error=919011 strings=2\r\nend\r\n" + std::string(515, 'y') + "\n");
    EXPECT_EQ(errors_on_stack(), (std::vector<std::string>{"919011/3: end " + std::string(511, 'y')}));
}

// With the file gone, each clause that runs and reads the file says so, in the order the
// clauses run; the error pass says nothing.
TEST_F(SiteCommandResults, EachClausePassRunsUnderItsCondition) {
    // The sign-off clause on a task that is no review fails and keeps the later clauses
    // from running: it has a case of its own. The trigger names a task that is not there.
    const Words all = {"-initiate_process", "-send_mail",   "-responsible_party",         "-reviewer",
                       "-change_status_on_go=", "-trigger_on_go=nothere:COMPLETE", "-add_occurrence_notes"};
    const struct {
        const char* what;
        Words options;
        const char* status;
        std::vector<std::string> words;
    } cases[] = {
        {"every clause, exit 0", all, "0",
         {"job definition", "mail block", "responsible party", "reviewer", "new status", "comment",
          "occurrence notes"}},
        {"exit 3: no follow-up", all, "3",
         {"job definition", "mail block", "responsible party", "reviewer", "occurrence notes"}},
        // The earlier release records the login's decision on a task that is no review and
        // fails there, which stops the later clauses; the later release finds no signoff.
        {"the sign-off clause", {"-signoff", "-add_occurrence_notes"}, "0",
         kRelease9 ? std::vector<std::string>{"signoff comment"}
                   : std::vector<std::string>{"signoff comment", "occurrence notes"}},
        {"follow-up options for another exit status", {"-change_status_on_nogo=", "-trigger_on_nodecision=SKIP"}, "0",
         {}},
        {"exit 1 with the no-go options", {"-change_status_on_nogo=", "-trigger_on_nogo=x:SKIP"}, "1",
         {"new status", "comment"}},
        {"options with values read no block",
         {"-send_mail=u1", "-responsible_party=User:ann", "-reviewer=:ann;:eng;:designer", "-signoff=ok",
          "-change_status_on_go=Old:New"},
         "0", {}},
        {"options ending in an empty value read blocks", {"-send_mail=", "-signoff="}, "0",
         {"mail block", "signoff comment"}},
        {"no option", {}, "0", {}},
    };
    removeFile(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Words more = {"-debug"};
        more.insert(more.end(), c.options.begin(), c.options.end());
        const SiteRun run = answered("", more, c.status);
        ASSERT_TRUE(run.argv.has_value());
        std::vector<std::string> logged;
        std::vector<std::string> deferred;
        const std::string prefix = kEngine + ": Cannot open temporary file " + run.fileName + " to read ";
        std::size_t at = 0;
        while ((at = run.handler.log.find(prefix, at)) != std::string::npos) {
            at += prefix.size();
            logged.push_back(run.handler.log.substr(at, run.handler.log.find('\n', at) - at));
        }
        // The clauses' own failures (a recipient, a reviewer, a task not there) aside.
        bool ownFailures = false;
        for (const control::StoredError& entry : control::error_stack()) {
            const std::string message = ": Cannot open temporary file " + run.fileName + " to read ";
            if (entry.code != 22100 || entry.texts.size() < 2 || entry.texts[1].rfind(message, 0) != 0) {
                ownFailures = true;
                continue;
            }
            EXPECT_EQ(entry.texts[0], kEngine);
            const std::string rest = entry.texts[1].substr(message.size());
            const std::size_t comma = rest.rfind(", errno=2");
            ASSERT_NE(comma, std::string::npos) << rest;
            deferred.push_back(rest.substr(0, comma));
        }
        EXPECT_EQ(logged, c.words);
        EXPECT_EQ(deferred, c.words);
        EXPECT_EQ(run.handler.result,
                  c.words.empty() && !ownFailures && std::string(c.status) == "0" ? 0 : EPM_handler_failed_silently);
        // Each clause that ran opened with its trace, whether it read the file or not.
        EXPECT_EQ(holds(run.handler.log, kEngine + ": processing send mail clause >u1<\n"),
                  std::string(c.what) == "options with values read no block");
        if (c.words.size() == 7) {
            EXPECT_TRUE(holds(run.handler.log, kEngine + ": processing initiate job clause\n" + kEngine +
                                                   ": Cannot open temporary file "))
                << run.handler.log;
            EXPECT_TRUE(holds(run.handler.log, kEngine + ": processing trigger clause >nothere:COMPLETE<\n"));
        }
    }
    // A file that is there is read by every pass without a word.
    removeFile(false);
    const SiteRun read = answered("Workflow Send Mail\nobjects=0\n",
                                  {"-initiate_process", "-send_mail", "-responsible_party", "-reviewer",
                                   "-change_status_on_go=", "-add_occurrence_notes"});
    EXPECT_EQ(read.handler.result, 0);
    EXPECT_EQ(errors_on_stack(), std::vector<std::string>{});
}

}  // namespace
