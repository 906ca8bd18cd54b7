// Legacy definition files in memory: roots added, removed, replaced and moved with the
// chain and its first root kept right, release procedures found by name, and the names
// of the processes that may not be instantiated read from the data directory.

#include "epm/include/old_epmfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "definition_text_fixture.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmcompiler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

// Follows next() from the first root, so the result shows the order of the chain itself; a root
// that a faulty relink drops is missing here, and an empty file gives an empty list.
Names root_names(const OLD_EPMFile& file) {
    Names names;
    for (const EPMTaskDefinition* root = file.firstProcess(); root != nullptr; root = root->next())
        names.emplace_back(root->EIMObject::name());
    return names;
}

// The cast is unchecked: pass only collections whose items are CollectibleChars, such as the list
// filled by loadUninstantiableTemplateNames.
Names texts_of(Collection* collection) {
    Names texts;
    for (int i = 0; i < collection->size(); ++i)
        texts.emplace_back(static_cast<const CollectibleChars*>(collection->at(i))->asCharPointer());
    return texts;
}

// Keeps the collection's own order, so comparing the result also checks the sorting.
Names names_of(Collection* collection) {
    Names names;
    for (int i = 0; i < collection->size(); ++i) names.emplace_back(collection->at(i)->name());
    return names;
}

class LegacyFileRoots : public testing::Test {
protected:
    // A file of the roots compiled from the text, released at the end of the test.
    OLD_EPMFile* compile(const std::string& text) {
        // The count of files kept so far makes the name: defs0.txt, then defs1.txt, so files
        // compiled in one test do not overwrite each other.
        const std::string path = folder_.write("defs" + std::to_string(files_.size()) + ".txt", text);
        OLD_EPMFile* file = EPM_compile_file(path.c_str(), nullptr, nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(file, nullptr);
        // Null is never stored, so TearDown can use each entry without a check.
        if (file != nullptr) files_.push_back(file);
        return file;
    }
    OLD_EPMFile* abc() { return compile("PROCESS \"A\" {} PROCESS \"B\" {} PROCESS \"C\" {}"); }
    // The new root belongs to the caller until a file accepts it; from then on TearDown destroys
    // it with the rest of that file's chain.
    static EPMTaskDefinition* root(const char* name) { return new EPMTaskDefinition(0, name, "", 0); }

    void TearDown() override {
        for (OLD_EPMFile* file : files_) {
            // The chain is reached through the file, so the roots have to go before the file is
            // deleted.
            epm_test::destroy_roots(file->firstProcess());
            delete file;
        }
        ::unsetenv("ZELK_DATA");
        // The error state outlives the fixture, so it is cleared to keep one test's errors out of
        // the next.
        control::reset_errors();
    }

    epm_test::ScratchFolder folder_;
    std::vector<OLD_EPMFile*> files_;
};

TEST_F(LegacyFileRoots, RemovingAndReplacingKeepTheChainAndItsFirstRoot) {
    OLD_EPMFile* file = abc();
    // A is the first root, so the file must move its own start to B as well as unlink A.
    ASSERT_TRUE(file->removeProcess(file->lookupProcess("A")).ok());
    EXPECT_EQ(root_names(*file), (Names{"B", "C"}));
    ASSERT_TRUE(file->replaceProcess(file->lookupProcess("B"), root("X")).ok());
    EXPECT_EQ(root_names(*file), (Names{"X", "C"}));
    // C is the last root: its predecessor X must point to the replacement, and the chain must end
    // there.
    ASSERT_TRUE(file->replaceProcess(file->lookupProcess("C"), root("Y")).ok());
    EXPECT_EQ(root_names(*file), (Names{"X", "Y"}));
    // Removing null counts as success, not as an error.
    EXPECT_TRUE(file->removeProcess(nullptr).ok());

    OLD_EPMFile* middle = abc();
    ASSERT_TRUE(middle->replaceProcess(middle->lookupProcess("B"), root("M")).ok());
    EXPECT_EQ(root_names(*middle), (Names{"A", "M", "C"}));

    OLD_EPMFile* single = compile("PROCESS \"Only\" {}");
    // The only root is first and last at once, so replacing it changes the start of the chain with
    // no neighbour to relink.
    ASSERT_TRUE(single->replaceProcess(single->lookupProcess("Only"), root("New")).ok());
    EXPECT_EQ(root_names(*single), Names{"New"});
    ASSERT_TRUE(single->removeProcess(single->lookupProcess("New")).ok());
    EXPECT_EQ(single->firstProcess(), nullptr);
    // The chain is empty at this point, so the added root must become the first one; the next goes
    // to the end.
    ASSERT_TRUE(single->addProcess(root("First")).ok());
    ASSERT_TRUE(single->addProcess(root("Second")).ok());
    EXPECT_EQ(root_names(*single), (Names{"First", "Second"}));

    // The name is already in the file, so adding is refused, the chain stays as it was, and the
    // root remains the caller's to delete.
    EPMTaskDefinition* taken = root("First");
    EXPECT_FALSE(single->addProcess(taken).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(EPM_definition_name_taken));
    EXPECT_EQ(root_names(*single), (Names{"First", "Second"}));
    delete taken;
}

TEST_F(LegacyFileRoots, RootsMoveBeforeAndAfterOthers) {
    struct Case {
        bool before;
        const char* position;
        const char* moved;
        Names order;
    };
    // Starting from A, B, C, the cases move the first root away, put a new root in front and add
    // one at the end. For example, A moved before C gives B, A, C, so the first root becomes B.
    const Case cases[] = {
        {true, "A", "C", {"C", "A", "B"}},  {true, "C", "A", {"B", "A", "C"}},
        {true, "B", "C", {"A", "C", "B"}},  {false, "C", "A", {"B", "C", "A"}},
        {false, "A", "C", {"A", "C", "B"}}, {false, "B", "A", {"B", "A", "C"}},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh A, B, C, because a move changes the chain.
        OLD_EPMFile* file = abc();
        EPMTaskDefinition* position = file->lookupProcess(c.position);
        EPMTaskDefinition* moved = file->lookupProcess(c.moved);
        if (c.before)
            file->insertBefore(position, moved);
        else
            file->insertAfter(position, moved);
        EXPECT_EQ(root_names(*file), c.order) << (c.before ? "before " : "after ") << c.position << " " << c.moved;
        // The backward direction is checked too: whichever root ends up first must have no
        // predecessor.
        EXPECT_EQ(file->previous(file->firstProcess()), nullptr);
    }
    OLD_EPMFile* single = compile("PROCESS \"Only\" {}");
    // Position and moved root are the same here; the chain must neither lose its only root nor
    // link it to itself.
    single->insertAfter(single->firstProcess(), single->firstProcess());
    EXPECT_EQ(root_names(*single), Names{"Only"});
}

TEST_F(LegacyFileRoots, AReleaseProcedureStartsWithAReleaseLevel) {
    // Only the first process has a task that holds the two signoff tasks. Plain has a task without
    // them and Empty has no task, so both give null although the names exist.
    OLD_EPMFile* file = compile(
        "PROCESS \"Release\" { TASK \"Level 1\" { TASK \"select-signoff-team\" {} TASK \"perform-signoffs\" {} } }"
        "PROCESS \"Plain\" { TASK \"work\" {} } PROCESS \"Empty\" {}");
    EXPECT_EQ(file->lookupReleaseProcedure("Release"), file->lookupProcess("Release"));
    EXPECT_EQ(file->lookupReleaseProcedure("Plain"), nullptr);
    EXPECT_EQ(file->lookupReleaseProcedure("Empty"), nullptr);
    EXPECT_EQ(file->lookupReleaseProcedure("Missing"), nullptr);
}

TEST_F(LegacyFileRoots, UninstantiableNamesAreLeftOutOfTheSortedRoots) {
    OLD_EPMFile* file = compile(
        "PROCESS \"Zeta\" {} PROCESS \"Alpha\" {} PROCESS \"Hidden\" {} PROCESS \"Windows\" {} PROCESS \"Last\" {}");
    // A long name that matches no root; it must come back whole from the reader, not cut or split.
    const std::string longName(200, 'n');
    struct Case {
        const char* what;
        const char* names;  // null: no names file
        Names instantiable;
    };
    // Covers a comment, an empty line, a CRLF ending and a last line without a newline. Alpha
    // appears only in the comment and so stays instantiable, while Hidden, Windows and Last are
    // left out, leaving Alpha and Zeta.
    const std::string text = "# comment Alpha\n\nHidden\nWindows\r\n" + longName + "\nLast";
    const Case cases[] = {
        {"names", text.c_str(), {"Alpha", "Zeta"}},
        {"no file", nullptr, {"Alpha", "Hidden", "Last", "Windows", "Zeta"}},
    };
    for (const Case& c : cases) {
        ::setenv("ZELK_DATA", folder_.path().c_str(), 1);
        // Clears the file written by the previous case, which the "no file" case depends on.
        std::filesystem::remove(folder_.path() + "/uninstantiable_templates.dat");
        if (c.names != nullptr) (void)folder_.write("uninstantiable_templates.dat", c.names);
        Collection* names = nullptr;
        // A missing file is no failure: the result is still 0, with an empty collection.
        ASSERT_EQ(OLD_EPMFile::loadUninstantiableTemplateNames(&names), 0) << c.what;
        const Names read = c.names != nullptr ? Names{"Hidden", "Windows", longName, "Last"} : Names{};
        EXPECT_EQ(texts_of(names), read) << c.what;
        // The caller owns the names as well as the collection, and deletes the items first.
        for (int i = 0; i < names->size(); ++i) delete names->at(i);
        delete names;
        Collection* roots = nullptr;
        EXPECT_EQ(file->getInstantiableTemplates(&roots), 0) << c.what;
        ASSERT_NE(roots, nullptr);
        EXPECT_EQ(names_of(roots), c.instantiable) << c.what;
        // Only the collection is deleted: the roots in it still belong to the file and are needed
        // by the next case.
        delete roots;
    }

    ::unsetenv("ZELK_DATA");
    // Sets the count back so that the single internal error expected below can come only from the
    // call without ZELK_DATA, which still returns all five roots.
    control::reset_errors();
    Collection* roots = nullptr;
    EXPECT_EQ(file->getInstantiableTemplates(&roots), 0);
    EXPECT_EQ(roots->size(), 5);
    EXPECT_EQ(control::internal_error_count(), 1);
    delete roots;
    EXPECT_EQ(file->getInstantiableTemplates(nullptr), -1);
}

// Reading the names drops only the end of the file it met: what the caller stored before
// stays, and a file that cannot be read (a folder in its place) is the answer, above it.
TEST_F(LegacyFileRoots, ReadingTheNamesLeavesTheCallersErrorsAlone) {
    ::setenv("ZELK_DATA", folder_.path().c_str(), 1);
    const std::string path = folder_.path() + "/uninstantiable_templates.dat";
    const struct {
        const char* what;
        bool folder;  // a folder where the file should be
    } cases[] = {{"names", false}, {"a folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path may hold a file or a folder, so whatever is there is removed before the case
        // sets up its own.
        std::filesystem::remove_all(path);
        if (c.folder)
            std::filesystem::create_directory(path);
        else
            (void)folder_.write("uninstantiable_templates.dat", "Hidden\n");
        control::reset_errors();
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        Collection* names = nullptr;
        const int code = OLD_EPMFile::loadUninstantiableTemplateNames(&names);
        // The collection is used even after a failed read, so the loader has to set it in both
        // cases.
        for (int i = 0; i < names->size(); ++i) delete names->at(i);
        delete names;
        const std::vector<int> stack = control::error_codes();
        // Stops here on an empty stack, since front() and back() need at least one element.
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.front(), EPM_invalid_argument);
        if (c.folder) {
            EXPECT_NE(code, 0);
            // The stored error stays at the bottom and the read failure lies on top, with the same
            // code as the one returned.
            EXPECT_EQ(stack.back(), code);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(stack, std::vector<int>{EPM_invalid_argument});
        }
    }
    std::filesystem::remove_all(path);
    ::unsetenv("ZELK_DATA");
}

}  // namespace
