// The definition compiler: what each grammar feature and quirk of the text compiles to
// (the trees printed back, the warnings on standard output and the reports in the
// system log), the bounds that no text passes, EPM_compile_file's names and refusals,
// and what a process remembers between compiles (references, release-level numbers).

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "definition_text_fixture.h"
#include "epm/code/epmcompiler_internal.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmcompiler.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "handler_message.h"
#include "platform/control/control.h"

namespace {

namespace control = platform::control;
using epm_test::compile_text;

// The printed root "A" without description, up to its opening brace, and the close of
// a body without sub-tasks at depth 0.
const std::string kRootA = "\nPROCESS \"A\" /* id: 0 */ \"\"\n        {\n";
// A root that has sub-tasks closes with a brace at the left margin instead, so the cases with a
// TASK in them spell out their own last line.
const std::string kEnd = "        }\n";

// A report of the text names the line the token it was met at starts on.
std::string at_line(int line) { return "EPM compiler: at line " + std::to_string(line) + " of the definition text\n"; }
// One report is two lines of the log, so a text with several errors is expected as several of
// these joined in the order the errors were met. The token is given as it stands in the text: a
// string with its opening quote, the end of the text as nothing at all.
std::string syntax_error(const std::string& near, int line = 1) {
    return "EPM compiler: syntax error near " + near + "\n" + at_line(line);
}

// One text and what its compile must leave behind. The tree, the warnings and the reports are kept
// apart, so a message that moves from standard output to the system log fails its case. An empty
// tree means that no root survived.
struct CompileCase {
    const char* what;
    std::string text;
    std::string printed;
    std::string out;
    std::string log;
};

// A root with an error in it is dropped whole while the complete roots around it stay. In the case
// with roots A, B and C, the bad ACTION in B costs B alone, and A and C are still printed.
TEST(EpmCompilerCases, TextsCompileToTheirTrees) {
    // An ACTION with nothing after it is reported at the closing brace, the first token that does
    // not fit, and not at the ACTION itself.
    const std::string badSecond = syntax_error("}");
    const CompileCase cases[] = {
        {"one empty process", "PROCESS \"A\" {}", kRootA + kEnd, "", ""},
        {"comments, blanks and line ends only", "/* one */\n\t /* two ** three **/  \n", "", "", ""},
        {"keywords inside words, lower case read as nothing",
         "process PROCESS \"A\" { task XTASKY \"t\" \"d\" {} }",
         kRootA + "\n        TASK \"t\" /* id: 1  */ \"d\"\n            {\n            }\n}\n", "", ""},
        {"protection with its level", "PROCESS \"A\" { ACTION START \"set-protection\" (3 \"x\" \"y\") }",
         kRootA + "         ACTION START \"set-protection\"\n          (\n 3             \"x\"\n"
                  "            \"y\"\n          )\n" + kEnd,
         "", ""},
        {"protection without its level", "PROCESS \"A\" { ACTION START \"set-protection\" (\"x\") }", "", "",
         syntax_error("\"x\"")},
        {"set-protection at another action is a handler",
         "PROCESS \"A\" { ACTION COMPLETE \"set-protection\" (\"x\") }",
         kRootA + "         ACTION COMPLETE \"set-protection\"\n          (\n            \"x\"\n          )\n" + kEnd,
         "", ""},
        {"OVERRIDE NOT", "PROCESS \"A\" { BUSINESS-RULE SKIP 1 { \"r\" () OVERRIDE NOT \"s\" () NOT } }",
         kRootA + "        BUSINESS-RULE SKIP 1\n            {\n"
                  "            \"r\"\n              (\n              )\n OVERRIDE NOT\n"
                  "            \"s\"\n              (\n              )\n  NOT\n            }\n" + kEnd,
         "", ""},
        // Tokens are dropped up to the rule's brace; the root's brace is one more error.
        {"NOT OVERRIDE", "PROCESS \"A\" { BUSINESS-RULE SKIP { \"r\" () NOT OVERRIDE } }", "", "",
         syntax_error("OVERRIDE") + badSecond},
        {"a rule without quorum counts its handlers",
         "PROCESS \"A\" { BUSINESS-RULE PERFORM { \"r\" (\"a\") } BUSINESS-RULE UNDO {} }",
         kRootA + "        BUSINESS-RULE PERFORM 1\n            {\n            \"r\"\n              (\n"
                  "                \"a\"\n              )\n  \n            }\n"
                  "        BUSINESS-RULE UNDO 0\n            {}\n" + kEnd,
         "", ""},
        {"argument separators", "PROCESS \"A\" { ACTION ABORT \"h\" (\"a\", \"b\"\"c\"\n = \"d\") }",
         kRootA + "         ACTION ABORT \"h\"\n          (\n            \"a\"\n            \"b\"\n"
                  "            \"c\"\n            \"d\"\n          )\n" + kEnd,
         "", ""},
        {"a root name taken", "PROCESS \"A\" {} PROCESS \"A\" \"again\" { ACTION START \"h\" () }", kRootA + kEnd,
         "Warning: Redefinition of process \"A\" is being ignored.\n", ""},
        {"an error in the second root, closed by its brace",
         "PROCESS \"A\" {} PROCESS \"B\" { ACTION } PROCESS \"C\" {}",
         kRootA + kEnd + "\nPROCESS \"C\" /* id: 0 */ \"\"\n        {\n" + kEnd, "", badSecond},
        {"an error in the second root, closed by a task's brace",
         "PROCESS \"A\" {} PROCESS \"B\" { TASK \"t\" { ACTION } TASK \"u\" {} } PROCESS \"C\" {}",
         kRootA + kEnd + "\nPROCESS \"C\" /* id: 0 */ \"\"\n        {\n" + kEnd, "",
         badSecond + syntax_error("TASK") + badSecond},
        {"CR LF line ends", "PROCESS \"A\"\r\n{\r\n ACTION SUSPEND \"h\"\r\n (\"a\")\r\n}\r\n",
         kRootA + "         ACTION SUSPEND \"h\"\n          (\n            \"a\"\n          )\n" + kEnd, "", ""},
        {"a quote never closed is skipped", "PROCESS \"A\" { ACTION RESUME \"h\" (\"a) }",
         kRootA + "         ACTION RESUME \"h\"\n          (\n          )\n" + kEnd, "", ""},
        {"a zero byte ends the text", std::string("PROCESS \"A\" {}\0PROCESS \"B\" {}", 29), kRootA + kEnd, "", ""},
        {"the end of the text inside a comment", "PROCESS \"A\" {} /* PROCESS \"B\" {}", kRootA + kEnd, "", ""},
        {"the end of the text inside a root", "PROCESS \"A\" {} PROCESS \"B\" { TASK \"t\" {", kRootA + kEnd,
         "", syntax_error("")},
        // Line ends inside comments and strings count; a CR LF pair is one line end.
        {"errors on later lines", "/* one\n two */ PROCESS \"A\" {}\r\nPROCESS \"B\" \"x\ny\" {\n  ACTION }\n"
                                  "PROCESS \"C\" { TASK \"t\" {\n\n ACTION START } } }\nPROCESS \"D\" {",
         kRootA + kEnd, "", syntax_error("}", 5) + syntax_error("}", 8) + syntax_error("}", 8) + syntax_error("}", 8) +
             syntax_error("", 9)},
    };
    // The checks do not stop the loop, so one run shows the outcome of the whole table; the label
    // tells which text a mismatch belongs to.
    for (const CompileCase& c : cases) {
        const epm_test::CompiledText compiled = compile_text(c.text);
        EXPECT_EQ(compiled.printed, c.printed) << c.what;
        EXPECT_EQ(compiled.out, c.out) << c.what;
        EXPECT_EQ(compiled.log, c.log) << c.what;
    }
}

// A task is numbered before its sub-tasks, and those before its next sibling. Here t1 is 1, t2
// inside it is 2 and t3 after it is 3, while the roots themselves are 0.
TEST(EpmCompilerCases, IdsFollowTheTextInPreOrder) {
    // The numbers in the comments are not read; each root counts from 1 again.
    const epm_test::CompiledText compiled = compile_text(
        "PROCESS \"A\" /* id: 7 */ { TASK \"t1\" /* id: 9 */ { TASK \"t2\" {} } TASK \"t3\" {} }"
        "PROCESS \"B\" { TASK \"u\" {} }");
    // The closing brace depends on what the body holds. t2 has no sub-tasks and closes at column
    // 16, in line with its opening brace; t1 has one and closes at column 4, eight to the left of
    // its opening brace at 12. The root moves in the same way from 8 to 0.
    EXPECT_EQ(compiled.printed, kRootA +
                                    "\n        TASK \"t1\" /* id: 1  */ \"\"\n            {\n"
                                    "\n            TASK \"t2\" /* id: 2  */ \"\"\n                {\n"
                                    "                }\n    }\n"
                                    "\n        TASK \"t3\" /* id: 3  */ \"\"\n            {\n            }\n}\n"
                                    "\nPROCESS \"B\" /* id: 0 */ \"\"\n        {\n"
                                    "\n        TASK \"u\" /* id: 1  */ \"\"\n            {\n            }\n}\n");
}

// ---- bounds ----

TEST(EpmCompilerBounds, LongTextsAreCut) {
    // A string keeps 511 bytes; a report shows 79 bytes of its token.
    const std::string name(600, 'n');
    // The same long string is used twice: as the name of a root, where it is cut and accepted, and
    // as a bare string inside the body of B, where no string may stand and a report is made.
    epm_test::CompiledText compiled = compile_text("PROCESS \"" + name + "\" {} PROCESS \"B\" { \"" + name + "\" }");
    EXPECT_EQ(compiled.printed, "\nPROCESS \"" + name.substr(0, 511) + "\" /* id: 0 */ \"\"\n        {\n" + kEnd);
    // The opening quote counts as a byte of the token, so 78 of the letters follow it to make 79.
    EXPECT_EQ(compiled.log, syntax_error("\"" + name.substr(0, 78)));

    // 256 arguments: one warning, 255 kept.
    std::string arguments;
    // The arguments run from a0 to a255, which makes 256, one more than is kept. The last one is
    // therefore the one that has to be missing.
    for (int i = 0; i < 256; ++i) arguments += " \"a" + std::to_string(i) + "\"";
    compiled = compile_text("PROCESS \"A\" { ACTION START \"h\" (" + arguments + ") }");
    EXPECT_EQ(compiled.out, "Warning: Number of arguments exceeds current max. of 255\n");
    // The quotes are part of what is searched for, so the match is the whole argument and not the
    // start of a longer one.
    EXPECT_NE(compiled.printed.find("\"a254\""), std::string::npos);
    EXPECT_EQ(compiled.printed.find("\"a255\""), std::string::npos);

    // A number beyond the int range is no number.
    const std::string digits(30, '9');
    // The number is well formed but too large, and the report shows its digits as the token.
    // Reading resumes behind the braces of the rule, which leaves the root's own brace as a second
    // error, and the root is lost.
    compiled = compile_text("PROCESS \"A\" { BUSINESS-RULE START " + digits + " {} }");
    EXPECT_EQ(compiled.roots, 0);
    EXPECT_EQ(compiled.log, syntax_error(digits) + syntax_error("}"));
    // This is the largest value of a 32-bit int and must still be taken, so the limit is held from
    // both sides.
    compiled = compile_text("PROCESS \"A\" { BUSINESS-RULE START 2147483647 {} }");
    EXPECT_EQ(compiled.log, "");
}

TEST(EpmCompilerBounds, NestingEndsTheParseAndKeepsTheCompleteRoots) {
    // The count is compared with its own earlier value and not with zero, so definitions left
    // alive by other tests do not matter.
    const int before = OLD_EPM__live_definition_count();
    std::string text = "PROCESS \"A\" {} PROCESS \"B\" {";
    // Not one of these bodies is closed, so the parser has to keep them open together until its
    // stack can grow no further.
    for (int i = 0; i < 20000; ++i) text += "TASK \"t\" { ACTION START \"h\" () ";
    const epm_test::CompiledText compiled = compile_text(text);
    EXPECT_EQ(compiled.printed, kRootA + kEnd);
    // The overflow is met at an opening brace and ends the parse at once: one report, with no
    // syntax errors after it for the bodies still open.
    EXPECT_EQ(compiled.log, "EPM compiler: yacc stack overflow near {\n" + at_line(1));
    // Root B and the tasks already built below it must be freed when the parse is given up. Root A
    // is complete and is returned, and it too is gone by now.
    EXPECT_EQ(OLD_EPM__live_definition_count(), before);

    // The stack's first allocation fails: nothing is read.
    std::string input = "PROCESS \"A\" {}";
    // The stream reads straight from the string's buffer, so the string has to outlive it.
    FILE* stream = fmemopen(input.data(), input.size(), "r");
    control::clear_system_log();
    // Armed after the stream is open and the log is cleared, so that the allocation that fails
    // belongs to the compile. The call with 0 below disarms it again before the results are
    // checked.
    control::fail_nth_allocation(1);
    EPMTaskDefinition* roots = EPM__compile_stream(stream);
    control::fail_nth_allocation(0);
    std::fclose(stream);
    EXPECT_EQ(roots, nullptr);
    // No token had been read yet, so the report names none, and no line number follows it.
    EXPECT_EQ(control::system_log(), "EPM compiler: out of memory near \n");
}

// The counterpart of the overflow above: a depth that must still work. Code that walks the tree by
// recursion has to manage 10 000 levels, in printing as well as in destruction.
TEST(EpmCompilerBounds, TheDeepestTreeIsBuiltPrintedAndDestroyed) {
    // 10 000 bodies open at once: the root and 9 999 tasks, each in the one before.
    std::string text = "PROCESS \"B\" {";
    // With the root these are 10 000 open bodies, which the same number of braces closes below.
    for (int i = 0; i < 9999; ++i) text += "TASK \"t\" {";
    text += std::string(10000, '}');
    const epm_test::CompiledText compiled = compile_text(text);
    EXPECT_EQ(compiled.roots, 1);
    EXPECT_EQ(compiled.log, "");
    // The root has id 0, so the innermost of the 9 999 tasks has id 9999. Finding it shows that
    // printing went down to the last level.
    EXPECT_NE(compiled.printed.find("/* id: 9999  */"), std::string::npos);
}

// The error comes late on purpose. By then nested tasks, an action with its level, a finished rule
// and a reference have been read, and the rule being read already has a handler. Losing the root
// has to free the finished parts as well as those still in the parser's hands.
TEST(EpmCompilerBounds, ALostRootLeavesNothingAlive) {
    const int before = OLD_EPM__live_definition_count();
    const epm_test::CompiledText compiled = compile_text(
        "PROCESS \"B\" { TASK \"t\" { TASK \"u\" { ACTION START \"set-protection\" (4 \"a\") } "
        "BUSINESS-RULE START { \"r\" (\"x\") NOT } } PROCESS \"B\"; BUSINESS-RULE COMPLETE { \"s\" () ACTION }");
    EXPECT_EQ(compiled.roots, 0);
    EXPECT_EQ(compiled.log, syntax_error("ACTION"));
    EXPECT_EQ(OLD_EPM__live_definition_count(), before);
}

// ---- EPM_compile_file ----

struct StackEntry {
    // A copy of the parts of a stored error that the tests compare. Whether an error starts a
    // chain is left out here and asked separately where it matters.
    int code;
    int severity;
    std::vector<std::string> texts;
    // Compares member by member, which lets a whole stack be checked against a literal list: an
    // extra or missing error fails as much as a wrong one.
    bool operator==(const StackEntry&) const = default;
};

// Copies the stack in its own order, so the expected lists depend on the order of the errors too.
std::vector<StackEntry> stack_entries() {
    std::vector<StackEntry> entries;
    for (const control::StoredError& e : control::error_stack()) entries.push_back({e.code, e.severity, e.texts});
    return entries;
}

TEST(EpmCompileFile, NamesTheFileAfterThePathsLastPart) {
    const epm_test::ScratchFolder folder;
    const std::string text = "PROCESS \"A\" {}";
    const std::string name32(32, 'f');
    const std::string name33(33, 'f');
    // The limit applies to the last part of the path, and a backslash ends a part. "sub\" with 32
    // characters behind it is 36 long and still compiles under the 32-character name; one
    // character more is refused with or without the folder.
    const struct {
        std::string part;
        bool compiles;
    } parts[] = {{name32, true}, {"sub\\" + name32, true}, {name33, false}, {"sub\\" + name33, false}};
    for (const auto& [part, compiles] : parts) {
        // The checks below compare the entire log and the entire error stack, so nothing may be
        // left from the part before.
        control::reset_errors();
        const std::string path = folder.write(part, text);
        testing::internal::CaptureStdout();
        OLD_EPMFile* file = EPM_compile_file(path.c_str(), nullptr, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        if (compiles) {
            ASSERT_NE(file, nullptr) << part;
            EXPECT_STREQ(file->fileName(), name32.c_str());
            // The file compiled last stands at the head of the list of compiled files.
            EXPECT_EQ(OLD_EPMFile::compiledFiles(), file);
            EXPECT_EQ(out, "");
            // The roots are destroyed through the file while it still exists, and the file is
            // deleted after them.
            epm_test::destroy_roots(file->firstProcess());
            delete file;
            continue;
        }
        EXPECT_EQ(file, nullptr) << part;
        // The same sentence goes to standard output and to the system log; the error stack gets
        // the name as a text of its own.
        const std::string line = "Error: the input definition file name " + name33 + " is longer than 32 characters.\n";
        EXPECT_EQ(out, line);
        EXPECT_EQ(control::system_log(), line);
        EXPECT_EQ(stack_entries(), (std::vector<StackEntry>{
                                       {EPM_internal_error, 3, {"longer than 32 characters in file name:", name33}}}));
        EXPECT_TRUE(control::error_stack().back().chain_start);
    }
}

TEST(EpmCompileFile, RefusesWhatCannotBeOpened) {
    const epm_test::ScratchFolder folder;
    const std::string text = folder.write("t.txt", "PROCESS \"A\" {}");
    // A path of 300 bytes to a file that exists.
    std::string longPath = folder.path() + "/";
    while (longPath.size() < 300 - 5) longPath += "./";
    longPath.resize(300 - 5, '/');
    longPath += "t.txt";
    ASSERT_EQ(longPath.size(), 300u);
    const std::string missing = folder.path() + "/missing.txt";

    control::reset_errors();
    // Without a path there is nothing to name, so the stored error has no text, unlike the two
    // below.
    EXPECT_EQ(EPM_compile_file(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(stack_entries(), (std::vector<StackEntry>{{EPM_definition_text_not_opened, 3, {}}}));

    // Both paths are refused in the same way: the error and the log line carry the path in full,
    // however long it is.
    for (const std::string& path : {longPath, missing}) {
        control::reset_errors();
        EXPECT_EQ(EPM_compile_file(path.c_str(), nullptr, nullptr), nullptr) << path;
        EXPECT_EQ(stack_entries(), (std::vector<StackEntry>{{EPM_definition_text_not_opened, 3, {path}}}));
        EXPECT_EQ(control::system_log(), "EPM: Unable to open file \"" + path + "\"\n");
    }

    // A text without a complete root gives no file, and nothing is stored.
    control::reset_errors();
    const std::string empty = folder.write("empty.txt", "/* nothing */");
    // A null result does not always come with a stored error, so a caller cannot tell this outcome
    // from the error stack.
    EXPECT_EQ(EPM_compile_file(empty.c_str(), nullptr, nullptr), nullptr);
    EXPECT_TRUE(control::error_stack().empty());
}

TEST(EpmCompileFile, CreatesTheListingEmpty) {
    const epm_test::ScratchFolder folder;
    const std::string text = folder.write("t.txt", "PROCESS \"A\" {} PROCESS \"B\" {}");
    const std::string listing = folder.path() + "/listing.txt";
    // The listing starts with nine bytes in it, so a size of zero afterwards shows that the old
    // content was cut off and not merely left alone.
    folder.write("listing.txt", "old lines");
    OLD_EPMFile* file = EPM_compile_file(text.c_str(), listing.c_str(), "unused");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::filesystem::file_size(listing), 0u);
    EXPECT_STREQ(file->fileName(), "t.txt");
    // The roots are chained in the order of the text, so B is the one after the first.
    EXPECT_EQ(file->lookupProcess("B"), file->firstProcess()->next());
    epm_test::destroy_roots(file->firstProcess());
    delete file;
    // Deleting a file takes it off the list of compiled files. This holds only while the tests
    // before it have deleted theirs as well.
    EXPECT_EQ(OLD_EPMFile::compiledFiles(), nullptr);
}

// ---- what a process remembers between compiles ----

TEST(EpmCompilerProcess, AReferenceNamesARootOfTheFileCompiledLast) {
    // The first text refers to a root B that it does not define itself; the second text defines
    // it. Whether the reference holds depends on which file was compiled before.
    const epm_test::ScratchFolder folder;
    const std::string referring = folder.write("refer.txt", "PROCESS \"A\" { TASK \"t\" {} PROCESS \"B\"; }");
    const std::string holding = folder.write("hold.txt", "PROCESS \"B\" {}");
    // The file compiled last is remembered for the life of the process, so the test needs a
    // process in which nothing has been compiled yet.
    epm_test::in_fresh_process(
        nullptr,
        [&](epm_test::FreshRun& run) {
            // The first compile of the process has no file to look in.
            OLD_EPMFile* first = EPM_compile_file(referring.c_str(), nullptr, nullptr);
            // The unknown reference is left out of the tree, so t has no sibling, but the compile
            // still gives a file.
            run.expect(first != nullptr && first->firstProcess()->firstSubtask()->next() == nullptr,
                       "first: a reference");

            // The file with B must be compiled directly before the referring one, as references
            // are looked up in the file compiled last.
            OLD_EPMFile* holder = EPM_compile_file(holding.c_str(), nullptr, nullptr);
            OLD_EPMFile* second = EPM_compile_file(referring.c_str(), nullptr, nullptr);
            EPMTaskDefinition* reference = second->firstProcess()->firstSubtask()->next();
            // A reference takes a number like a task does: t is 1 and the reference after it is 2.
            run.expect(reference != nullptr && std::string(reference->referencedProcess()) == "B" &&
                           reference->id() == 2,
                       "second: no reference");
            // The newest file comes first, and the earlier ones follow in reverse order of
            // compiling.
            run.expect(OLD_EPMFile::compiledFiles() == second && second->next() == holder && holder->next() == first,
                       "the list of compiled files");
        },
        [](epm_test::FreshRun& run) {
            // One line for three compiles: the first one printed it, and the later two added
            // nothing.
            run.expect(run.out == "Error: Invalid declaration of an undefined root task (process) \"B\"\n", run.out);
        });
}

TEST(EpmCompilerProcess, ReleaseLevelsNumberOnFromTheHighest) {
    // The highest level seen belongs to the process as well, so levels read by other tests would
    // change the numbers expected here.
    epm_test::in_fresh_process(nullptr, [](epm_test::FreshRun& run) {
        // The higher level comes first and the lower one second, which shows that a later, smaller
        // number does not pull the count back.
        EPMTaskDefinition* roots = epm_test::compile_in_memory(
            "PROCESS \"A\" { TASK \"t\" { ACTION START \"set-protection\" (7) } "
            "TASK \"u\" { ACTION START \"set-protection\" (2) } }");
        run.expect(roots != nullptr && roots->firstSubtask()->releaseLevelId() == 7, "level 7");
        // The highest level read is 7, so the next numbers are 8 and 9; a number once given is not
        // given again.
        const int first = EPM_next_release_level_id();
        const int second = EPM_next_release_level_id();
        run.expect(first == 8 && second == 9, std::to_string(first) + " " + std::to_string(second));

        // The numbers end instead of wrapping round.
        (void)epm_test::compile_in_memory("PROCESS \"B\" { ACTION START \"set-protection\" (2147483647) }");
        // Cleared after the compile, so the one code expected below comes from the request for a
        // number. The largest int is now taken and there is no next one, which the call answers
        // with -1 and an error.
        control::reset_errors();
        run.expect(EPM_next_release_level_id() == -1, "not -1 at the end");
        run.expect(control::error_codes() == std::vector<int>{EPM_internal_error}, "no 33001");
    });
}

}  // namespace
