// Legacy definitions written as definition text: a file with every element of the text,
// its print read back to the same print, one process of a file, and the copy of a
// definition made through the text (and refused for a tree the text cannot carry).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "definition_text_fixture.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_types.h"
#include "epm/include/epmcompiler.h"
#include "legacy_definition_fixture.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/control/types.h"
#include "platform/libzelkcore/type.h"

namespace {

namespace control = platform::control;

// Optional parts appear both ways here: a rule with and without a number, handlers with and
// without arguments, tasks with and without a description. Any change to this text needs the
// matching change in kEveryElementPrinted, which is compared byte for byte.
const char* const kEveryElement =
    "/* every element of the text */\n"
    "PROCESS \"Change\" \"Two steps\" {\n"
    "  ACTION START \"set-protection\" (7 \"rw\" \"everyone\")\n"
    "  ACTION COMPLETE \"notify\" (\"-to=owner\")\n"
    "  BUSINESS-RULE START { \"check-a\" (\"x\") OVERRIDE NOT \"check-b\" () }\n"
    "  TASK \"Review\" \"first\" {\n"
    "    ACTION ASSIGN \"auto-assign\" ()\n"
    "    TASK \"select-signoff-team\" {}\n"
    "    TASK \"perform-signoffs\" {\n"
    "      BUSINESS-RULE PERFORM 2 { \"check-signoff\" () NOT \"check-c\" (\"1\" \"2\") OVERRIDE }\n"
    "    }\n"
    "  }\n"
    "  PROCESS \"Other\";\n"
    "  TASK \"Release\" {}\n"
    "}\n"
    "PROCESS \"Small\" {}\n";

// Ids run depth first and restart at 0 for each root: Change 0, Review 1, its two subtasks 2 and
// 3, the reference Other 4, Release 5, then Small 0 again. The print also fills in what the input
// left out: a missing description becomes "", and the START rule, written without a number, shows
// 2 for its two handlers. The input's own comment is not kept.
const char* const kEveryElementPrinted =
    "/* Processes defined in file: golden.txt */\n"
    "\nPROCESS \"Change\" /* id: 0 */ \"Two steps\"\n"
    "        {\n"
    "         ACTION START \"set-protection\"\n"
    "          (\n"
    " 7             \"rw\"\n"
    "            \"everyone\"\n"
    "          )\n"
    "         ACTION COMPLETE \"notify\"\n"
    "          (\n"
    "            \"-to=owner\"\n"
    "          )\n"
    "        BUSINESS-RULE START 2\n"
    "            {\n"
    "            \"check-a\"\n"
    "              (\n"
    "                \"x\"\n"
    "              )\n"
    " OVERRIDE NOT\n"
    "            \"check-b\"\n"
    "              (\n"
    "              )\n"
    "  \n"
    "            }\n"
    "\n        TASK \"Review\" /* id: 1 release - level */ \"first\"\n"
    "            {\n"
    "             ACTION ASSIGN \"auto-assign\"\n"
    "              (\n"
    "              )\n"
    "\n            TASK \"select-signoff-team\" /* id: 2  */ \"\"\n"
    "                {\n"
    "                }\n"
    "\n            TASK \"perform-signoffs\" /* id: 3  */ \"\"\n"
    "                {\n"
    "                BUSINESS-RULE PERFORM 2\n"
    "                    {\n"
    "                    \"check-signoff\"\n"
    "                      (\n"
    "                      )\n"
    "  NOT\n"
    "                    \"check-c\"\n"
    "                      (\n"
    "                        \"1\"\n"
    "                        \"2\"\n"
    "                      )\n"
    " OVERRIDE \n"
    "                    }\n"
    "                }\n"
    "    }\n"
    "        PROCESS \"Other\"; /* id: 4 */\n"
    "\n        TASK \"Release\" /* id: 5  */ \"\"\n"
    "            {\n"
    "            }\n"
    "}\n"
    "\nPROCESS \"Small\" /* id: 0 */ \"\"\n"
    "        {\n"
    "        }\n";

// The compiled files of one test, released at its end: their definitions first.
class DefinitionText : public testing::Test {
protected:
    // The name matters beyond the folder, because the print's first line repeats it. A failed
    // compile is recorded without stopping the test and returns null, so callers assert on the
    // result before they use it. A compiled file goes into files_, which makes the fixture
    // responsible for releasing it.
    OLD_EPMFile* compile(const std::string& name, const std::string& text) {
        const std::string path = folder_.write(name, text);
        OLD_EPMFile* file = EPM_compile_file(path.c_str(), nullptr, nullptr);
        EXPECT_NE(file, nullptr) << name;
        if (file != nullptr) files_.push_back(file);
        return file;
    }
    // The reference of the golden text names a root of the file compiled before it.
    OLD_EPMFile* everyElement() {
        (void)compile("other.txt", "PROCESS \"Other\" {}");
        // The file compiled first stays in files_ too, so the root "Other" remains available until
        // TearDown, even when a test releases the golden file early.
        return compile("golden.txt", kEveryElement);
    }
    // Taking the file off the list first keeps TearDown from releasing it a second time, and lets
    // its loop end. The roots have to go before the file, since firstProcess() is read from the
    // file.
    void release(OLD_EPMFile* file) {
        std::erase(files_, file);
        epm_test::destroy_roots(file->firstProcess());
        delete file;
    }
    // Files go newest first, so the golden file is released before the one its reference names.
    void TearDown() override {
        while (!files_.empty()) release(files_.back());
        control::reset_errors();
    }

    epm_test::ScratchFolder folder_;
    // In order of compilation. A test that deletes a file itself must erase its entry here first.
    std::vector<OLD_EPMFile*> files_;
};

TEST_F(DefinitionText, AFilePrintsEveryElement) {
    OLD_EPMFile* file = everyElement();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(epm_test::printed_text([file](FILE* stream) { file->printSelf(stream); }), kEveryElementPrinted);

    // Without a stream the print goes to standard output.
    testing::internal::CaptureStdout();
    file->printSelf(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kEveryElementPrinted);
}

TEST_F(DefinitionText, APrintReadsBackToTheSamePrint) {
    OLD_EPMFile* file = everyElement();
    ASSERT_NE(file, nullptr);
    // The text is taken as a string while the file still exists, so it can be compiled after the
    // file and its definitions are gone.
    const std::string printed = epm_test::printed_roots(file->firstProcess());
    // Released, the golden file leaves the list: the reference looks in the file before.
    EPMTaskDefinition* roots = file->firstProcess();
    // From here the test owns both the file and its roots. Deleting the file does not free the
    // definitions, which is why they are destroyed separately below, yet isAlive must already
    // answer 0 for them.
    std::erase(files_, file);
    delete file;
    EXPECT_EQ(EPMTaskDefinition::isAlive(roots), 0);
    epm_test::destroy_roots(roots);

    const epm_test::CompiledText again = epm_test::compile_text(printed);
    EXPECT_EQ(epm_test::without_ids(again.printed), epm_test::without_ids(printed));
    // Joining both outputs lets one check show that reading the print back caused no message in
    // either.
    EXPECT_EQ(again.out + again.log, "");
}

TEST_F(DefinitionText, OneProcessOfAFile) {
    OLD_EPMFile* file = everyElement();
    ASSERT_NE(file, nullptr);
    // Clears whatever compiling left, so the codes checked at the end come from the two prints
    // alone.
    control::reset_errors();
    EXPECT_EQ(epm_test::printed_text([file](FILE* stream) { EXPECT_TRUE(file->printOneProcessDef(stream, "Small").ok()); }),
              "/* Processes defined in file: golden.txt */\n\nPROCESS \"Small\" /* id: 0 */ \"\"\n        {\n        }\n");
    // The trailing space makes this a different name: the match is exact. The refused print must
    // write nothing at all, not even the header line.
    EXPECT_EQ(epm_test::printed_text(
                  [file](FILE* stream) { EXPECT_FALSE(file->printOneProcessDef(stream, "Small ").ok()); }),
              "");
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_legacy_definition_missing});
}

TEST_F(DefinitionText, ACopyIsANewRootOfTheSubTree) {
    // Task "a" has a parent, a following sibling and nested subtasks, so the checks below can tell
    // a detached copy from one that kept its links.
    OLD_EPMFile* file = compile("copy.txt",
                                "PROCESS \"P\" { TASK \"a\" \"the a\" { ACTION START \"set-protection\" (5 \"x\") "
                                "TASK \"a1\" {} TASK \"a2\" { BUSINESS-RULE COMPLETE { \"r\" () NOT } } } TASK \"b\" {} }");
    ASSERT_NE(file, nullptr);
    EPMTaskDefinition* a = file->firstProcess()->firstSubtask();
    // A fresh, empty directory, so that anything the copy left behind there would show.
    const std::string tmp = folder_.path() + "/tmp";
    std::filesystem::create_directory(tmp);
    ::setenv("ZELK_TMP_DIR", tmp.c_str(), 1);

    // Compiling may already have put tags on the client's list. Only tags added after this point
    // count against the copy.
    const std::vector<tag_t> changedBefore = control::client_changed_tags();
    EPMTaskDefinition* copy = a->copy();
    ::unsetenv("ZELK_TMP_DIR");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_FALSE(control::client_list_suspended());
    // The source was only read: the client hears nothing of it.
    for (tag_t tag : control::client_changed_tags()) {
        if (std::find(changedBefore.begin(), changedBefore.end(), tag) == changedBefore.end()) {
            EXPECT_NE(tag, a->objectTag());
        }
    }

    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->next(), nullptr);
    // The source is numbered 1 under P; the copy is numbered afresh as a root. The level 5 is the
    // number written before the set-protection argument.
    EXPECT_EQ(copy->id(), 0);
    EXPECT_EQ(copy->releaseLevelId(), 5);
    EXPECT_NE(copy->protectionHandler(), nullptr);
    // The source keeps its place in the tree, still under P and followed by "b".
    EXPECT_EQ(a->parent(), file->firstProcess());
    EXPECT_EQ(a->next(), file->lookupProcess("P")->subTask("b"));
    const epm_test::CompiledText expected =
        epm_test::compile_text("PROCESS \"a\" \"the a\" { ACTION START \"set-protection\" (5 \"x\") "
                               "TASK \"a1\" {} TASK \"a2\" { BUSINESS-RULE COMPLETE { \"r\" () NOT } } }");
    // The copy must print like the same subtree compiled directly as a PROCESS, its subtasks,
    // handlers and rule included.
    EXPECT_EQ(epm_test::printed_roots(copy), expected.printed);
    // The copy belongs to no file in files_, so the test deletes it itself.
    delete copy;

    // Made while the caller holds the client's list, the copy leaves it held.
    ASSERT_TRUE(ZelkType::suspendClientServerUpdateList(__FILE__, __LINE__));
    copy = a->copy();
    EXPECT_TRUE(control::client_list_suspended());
    (void)ZelkType::resumeClientServerUpdateList(__FILE__, __LINE__);
    delete copy;
}

TEST_F(DefinitionText, ATreeTheTextCannotCarryIsNotCopied) {
    // Handed to each spoiler as a parameter, because only lambdas without captures convert to the
    // plain function pointer in the table.
    const std::string long600(600, 'x');
    struct Spoiler {
        const char* what;
        void (*spoil)(EPMTaskDefinition& task, const std::string& long600);
    } const spoilers[] = {
        {"a quote in a description", [](EPMTaskDefinition& t, const std::string&) { t.description("say \"hi\""); }},
        {"a quote in a child's name",
         [](EPMTaskDefinition& t, const std::string&) { (void)t.firstSubtask()->name("a \"b\""); }},
        {"an action without a word",
         [](EPMTaskDefinition& t, const std::string&) {
             (void)epm_test::legacy_action_handler(t, 1000, "user-handler", {});
         }},
        {"an approver action",
         [](EPMTaskDefinition& t, const std::string&) {
             (void)epm_test::legacy_action_handler(t, EPM_assign_approver_action, "h", {});
         }},
        {"set-protection as an argument",
         [](EPMTaskDefinition& t, const std::string&) {
             (void)epm_test::legacy_action_handler(t, EPM_start_action, "h", {"set-protection"});
         }},
        {"set-protection as a rule handler",
         [](EPMTaskDefinition& t, const std::string&) {
             auto* h = new OLD_EPMBRHandler(EPM_start_action, "set-protection", 0, nullptr, 0, 0);
             t.appendRule(new OLD_EPMBusinessRule(EPM_start_action, 0, h));
         }},
        {"a string of 600 bytes",
         [](EPMTaskDefinition& t, const std::string& text) {
             (void)epm_test::legacy_action_handler(t, EPM_start_action, "h", {text});
         }},
        {"256 arguments",
         [](EPMTaskDefinition& t, const std::string&) {
             (void)epm_test::legacy_action_handler(t, EPM_start_action, "h", std::vector<std::string>(256, "a"));
         }},
    };
    for (const Spoiler& spoiler : spoilers) {
        // Each case starts from a newly compiled tree, since spoiling changes it for good. The
        // child "a1" is there for the case that renames a child.
        OLD_EPMFile* file = compile("spoilt.txt", "PROCESS \"P\" { TASK \"a\" { TASK \"a1\" {} } }");
        ASSERT_NE(file, nullptr);
        EPMTaskDefinition& a = *file->firstProcess()->firstSubtask();
        spoiler.spoil(a, long600);
        // Reset after the spoiling, so that the stack holds only what the copy reports.
        control::reset_errors();
        EXPECT_EQ(a.copy(), nullptr) << spoiler.what;
        const auto stack = control::error_stack();
        // Fatal on purpose: the lines below read stack[0], which an empty stack does not have.
        ASSERT_EQ(stack.size(), 1u) << spoiler.what;
        EXPECT_EQ(stack[0].code, EPM_internal_error);
        EXPECT_EQ(stack[0].severity, 3);
        EXPECT_TRUE(stack[0].chain_start);
        // The second text names the task being copied, not the element at fault: it is "a" even
        // when the quote sits in the child's name.
        EXPECT_EQ(stack[0].texts, (std::vector<std::string>{"cannot be written as definition text:", "a"}));
        // Released inside the loop, so the next case can compile the same file name anew. If an
        // assertion leaves early, TearDown does it instead.
        release(file);
    }
}

}  // namespace
