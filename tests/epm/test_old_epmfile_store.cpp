// The legacy definitions in the store: the first use that seeds the site's anchor from
// the base file (and takes itself back when it fails), stored texts compiled once per
// process or afresh, and the definitions saved as the anchor's next revision or one
// process as a file object of its own, with nothing left in the scratch folders.

#include "epm/include/old_epmfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "definition_text_fixture.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epmcompiler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/store.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/named_revision_anchor.h"
#include "platform/libdatasets/zelk_file.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

constexpr int kFault = 515077;

Names root_names(const OLD_EPMFile* file) {
    Names names;
    for (const EPMTaskDefinition* root = file->firstProcess(); root != nullptr; root = root->next())
        names.emplace_back(root->EIMObject::name());
    return names;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class StoredLegacyDefinitions : public testing::Test {
protected:
    void SetUp() override { epm_test::LegacySite::resetWorld(); }

    void TearDown() override {
        std::sort(files_.begin(), files_.end());
        files_.erase(std::unique(files_.begin(), files_.end()), files_.end());
        for (OLD_EPMFile* file : files_) epm_test::release_legacy_file(file);
        control::clear_faults();
    }

    // Keeps the file to release it at the end of the test.
    OLD_EPMFile* kept(OLD_EPMFile* file) {
        if (file != nullptr) files_.push_back(file);
        return file;
    }

    OLD_EPMFile* firstUse() {
        OLD_EPMFile* file = nullptr;
        EXPECT_TRUE(OLD_EPMFile::newDefaultProcedureDefsFile(&file).ok());
        return kept(file);
    }

    static int revision() {
        NamedRevisionAnchor* anchor = OLD_EPMFile::anchor();
        int number = -1;
        if (anchor != nullptr) {
            EXPECT_TRUE(anchor->revisionNumber(&number).ok());
        }
        return number;
    }

    static int compiles() { return count_of(control::system_log(), "compiling procedure definition file"); }

    // The roots of a compiled file printed, without the header naming the copy.
    static std::string printed(const OLD_EPMFile* file) {
        return epm_test::without_ids(epm_test::printed_roots(file->firstProcess()));
    }

    // What the file directory holds besides the stored texts.
    Names strayFiles() const {
        Names stray;
        for (const std::string& name : site_.files().files())
            if (name.rfind("procedure_defs_", 0) != 0) stray.push_back(name);
        return stray;
    }

    epm_test::LegacySite site_;
    std::vector<OLD_EPMFile*> files_;
};

TEST_F(StoredLegacyDefinitions, FirstUseSeedsTheAnchorFromTheShippedBaseFile) {
    EXPECT_EQ(OLD_EPMFile::anchor(), nullptr);
    EXPECT_TRUE(epm_test::list_registry(true).names.empty());

    OLD_EPMFile* file = firstUse();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(root_names(file), epm_test::shipped_root_names());
    EXPECT_EQ(revision(), 1);
    // The engine's module is started: its handlers are registered.
    EXPECT_FALSE(epm_test::list_registry(true).names.empty());
    // Success leaves its notice, and the shipped text compiled without a complaint.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_default_definitions_created});
    EXPECT_EQ(control::error_stack().back().severity, ERROR_SEVERITY_WARNING);
    EXPECT_EQ(control::internal_error_count(), 0);

    // The shipped release procedure starts with its release level, whose quorum is set.
    EPMTaskDefinition* procedure = file->lookupReleaseProcedure("release-procedure-template");
    ASSERT_NE(procedure, nullptr);
    EXPECT_NE(file->lookupProcess("Review Task")->protectionHandler(), nullptr);
    int quorum = 0;
    ASSERT_TRUE(procedure->firstSubtask()->subTask("perform-signoffs")->signoffQuorum(&quorum).ok());
    EXPECT_EQ(quorum, 1);

    // A fresh compile is nobody's: a load of the same revision compiles again, once.
    const int before = compiles();
    OLD_EPMFile* loaded = kept(OLD_EPMFile::latest(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, file);
    EXPECT_EQ(kept(OLD_EPMFile::latest(0)), loaded);
    EXPECT_EQ(compiles(), before + 1);
    EXPECT_EQ(strayFiles(), Names{});
}

TEST_F(StoredLegacyDefinitions, AFailedFirstUseLeavesNoAnchorAndTheNextCallStartsOver) {
    std::filesystem::remove(site_.data().path() + "/" + epm_test::kBaseFileName);
    OLD_EPMFile* file = reinterpret_cast<OLD_EPMFile*>(1);
    EXPECT_FALSE(OLD_EPMFile::newDefaultProcedureDefsFile(&file).ok());
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_default_definitions_failed);
    EXPECT_EQ(OLD_EPMFile::anchor(), nullptr);
    EXPECT_EQ(site_.files().files(), Names{});

    (void)site_.data().write(epm_test::kBaseFileName, epm_test::shipped_base_text());
    control::reset_errors();
    ASSERT_NE(firstUse(), nullptr);
    EXPECT_EQ(revision(), 1);

    // In a new database, an anchor that cannot be taken back says so.
    epm_test::LegacySite::resetWorld();
    std::filesystem::remove(site_.data().path() + "/" + epm_test::kBaseFileName);
    control::fail_next_calls("destroy", 1, kFault);
    EXPECT_FALSE(OLD_EPMFile::newDefaultProcedureDefsFile(&file).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_definition_anchor_not_destroyed);
    EXPECT_NE(OLD_EPMFile::anchor(), nullptr);
}

TEST_F(StoredLegacyDefinitions, AStoredTextCompilesOncePerProcessUnlessAskedAfresh) {
    ASSERT_NE(firstUse(), nullptr);
    ZelkFile* stored = OLD_EPMFile::latestZelkFile();
    ASSERT_NE(stored, nullptr);
    int before = compiles();

    OLD_EPMFile* byTag = kept(OLD_EPMFile::load(stored->tag()));
    ASSERT_NE(byTag, nullptr);
    EXPECT_EQ(OLD_EPMFile::load(stored->tag()), byTag);
    EXPECT_EQ(compiles(), before + 1);
    // The header of a printed file names the temporary copy it came from.
    const std::string name = byTag->fileName();
    EXPECT_TRUE(name.size() <= 32 && name[0] == 't' && name.ends_with(".tmp")) << name;

    before = compiles();
    OLD_EPMFile* fresh = kept(OLD_EPMFile::latest(1));
    OLD_EPMFile* again = kept(OLD_EPMFile::latest(1));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, again);
    EXPECT_NE(fresh, byTag);
    EXPECT_EQ(compiles(), before + 2);
    EXPECT_EQ(OLD_EPMFile::load(stored->tag()), byTag);
    EXPECT_EQ(find_epmfile(stored->fileName().c_str()), byTag);

    // A file leaves the registry with its destruction: the next load compiles again.
    files_.erase(std::remove(files_.begin(), files_.end(), byTag), files_.end());
    epm_test::release_legacy_file(byTag);
    EXPECT_EQ(find_epmfile(stored->fileName().c_str()), nullptr);

    // A tag that is no file object loads nothing.
    EXPECT_EQ(OLD_EPMFile::load(OLD_EPMFile::anchor()->tag()), nullptr);
    EXPECT_EQ(OLD_EPMFile::load(tag_t{0}), nullptr);
    EXPECT_EQ(strayFiles(), Names{});
}

TEST_F(StoredLegacyDefinitions, TheLoadingFlagIsUpOnlyWhileAStoredTextIsCopiedAndCompiled) {
    ASSERT_NE(firstUse(), nullptr);
    EPM_logical_t inside = false;
    control::at_store_call("file", 1, [&] { inside = OLD_EPMFile::beingLoaded(); });
    ASSERT_NE(kept(OLD_EPMFile::latest(1)), nullptr);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(OLD_EPMFile::beingLoaded());

    // The upgrader's load leaves the flag down.
    inside = true;
    control::at_store_call("file", 1, [&] { inside = OLD_EPMFile::beingLoaded(); });
    ASSERT_NE(kept(OLD_EPMFile::load_v5upgrade(OLD_EPMFile::latestZelkFile(), 1)), nullptr);
    EXPECT_FALSE(inside);
}

TEST_F(StoredLegacyDefinitions, ACopyThatFailsGivesNothingAndNotesAMissingTemporaryDirectory) {
    ASSERT_NE(firstUse(), nullptr);
    struct Case {
        const char* what;
        bool tmpDirSet;
    };
    for (const Case c : {Case{"ZELK_TMP_DIR set", true}, Case{"ZELK_TMP_DIR unset", false}}) {
        // TMPDIR still names the file directory, so the stored texts stay where they are.
        if (c.tmpDirSet)
            ::setenv("ZELK_TMP_DIR", site_.files().path().c_str(), 1);
        else
            ::unsetenv("ZELK_TMP_DIR");
        control::reset_errors();
        control::fail_next_calls("file", 1, kFault);
        EXPECT_EQ(OLD_EPMFile::latest(1), nullptr) << c.what;
        EXPECT_FALSE(OLD_EPMFile::beingLoaded());
        const std::string log = control::system_log();
        EXPECT_NE(log.find("failed to copy out procedure definitions file"), std::string::npos) << c.what;
        EXPECT_EQ(log.find("ZELK_TMP_DIR is undefined") != std::string::npos, !c.tmpDirSet) << c.what;
        EXPECT_EQ(strayFiles(), Names{}) << c.what;
    }
}

TEST_F(StoredLegacyDefinitions, ASaveAddsARevisionThatCompilesBackToTheSameDefinitions) {
    OLD_EPMFile* file = firstUse();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->addProcess(new EPMTaskDefinition(0, "Added", "one more", 0)).ok());
    ASSERT_TRUE(OLD_EPMFile::inUse().ok());
    EXPECT_EQ(file->save(), 0);
    ASSERT_TRUE(OLD_EPMFile::notInUse().ok());
    EXPECT_EQ(revision(), 2);

    OLD_EPMFile* reread = kept(OLD_EPMFile::latest(1));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(printed(reread), printed(file));
    EXPECT_EQ(root_names(reread).back(), "Added");
    EXPECT_EQ(strayFiles(), Names{});
    EXPECT_FALSE(std::filesystem::exists("zzprocessdefs"));

    // One process alone, as a file object outside the anchor.
    ZelkFile* alone = nullptr;
    ASSERT_TRUE(file->saveProcessDefAsNewFile("Review Task", alone).ok());
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(revision(), 2);
    OLD_EPMFile* one = kept(OLD_EPMFile::load(alone, 1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(root_names(one), Names{"Review Task"});
    EPMTaskDefinition* level = file->lookupProcess("Review Task");
    EXPECT_EQ(printed(one), epm_test::without_ids(epm_test::printed_text([&](FILE* s) { level->printSelf(s); })));
    EXPECT_FALSE(file->saveProcessDefAsNewFile("No such process", alone).ok());
    EXPECT_EQ(alone, nullptr);
    EXPECT_FALSE(file->saveProcessDefAsNewFile(nullptr, alone).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_no_process_template);
    EXPECT_EQ(strayFiles(), Names{});
}

TEST_F(StoredLegacyDefinitions, ASaveThatCannotBeWrittenAddsNoRevision) {
    OLD_EPMFile* file = firstUse();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(OLD_EPMFile::inUse().ok());
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
        const char* text;  // the text stored with the code, when there is one
    };
    EPMTaskDefinition* quoted = nullptr;
    const Case cases[] = {
        {"no scratch file", [] { control::fail_next_calls("tempfile.name", 1, kFault); }, [] {}, nullptr},
        {"a name the text cannot carry",
         [&] {
             quoted = new EPMTaskDefinition(0, "say \"when\"", "", 0);
             ASSERT_TRUE(file->addProcess(quoted).ok());
         },
         [&] { ASSERT_TRUE(file->removeProcess(quoted).ok()); }, "cannot be written as definition text:"},
        {"the anchor refuses the revision", [] { control::fail_next_calls("anchor.add_revision", 1, kFault); },
         [] {}, nullptr},
    };
    for (const Case& c : cases) {
        control::reset_errors();
        c.arrange();
        EXPECT_NE(file->save(), 0) << c.what;
        EXPECT_NE(ERROR_store_ask_last_ifail(), 0) << c.what;
        if (c.text != nullptr) {
            const auto stack = control::error_stack();
            ASSERT_FALSE(stack.empty());
            EXPECT_EQ(stack.back().code, EPM_internal_error) << c.what;
            EXPECT_EQ(stack.back().texts.front(), c.text) << c.what;
        }
        EXPECT_EQ(revision(), 1) << c.what;
        EXPECT_EQ(strayFiles().size(), 0u) << c.what;
        c.undo();
    }
    // Nothing stored on the way: the only file object is the base revision.
    EXPECT_EQ(site_.files().files().size(), 1u);
    EXPECT_EQ(file->save(), 0);
    EXPECT_EQ(revision(), 2);
    ASSERT_TRUE(OLD_EPMFile::notInUse().ok());
}

}  // namespace
