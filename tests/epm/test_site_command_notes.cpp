// Occurrence notes that a site command asks for: what the note executor makes of the
// current note and the text it is given, the note blocks of the result file, and that a
// note follows the store's transaction.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "platform/control/assembly.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libassembly/assembly.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990661;

class SiteCommandNotes : public SiteCommandTest {
protected:
    void SetUp() override {
        SiteCommandTest::SetUp();
        if (HasFatalFailure()) return;
        const StoredItem top = stored_item("ASM", {"A"});
        bvr_ = stored_bom_view_revision(top.item, top.revisions[0], "view");
        occ_ = stored_instance("PSOccurrence", {{"parent_bvr", nullptr, bvr_}});
        control::define_note_type("torque");
        ASSERT_EQ(PS_find_note_type("torque", &torque_), 0);
        bvrText_ = tag_string(bvr_);
        occText_ = tag_string(occ_);
        control::reset_errors();
    }
    void TearDown() override {
        discard_deferred_error_list(&deferred_errors);
        SiteCommandTest::TearDown();
    }

    // The occurrence's torque note; none when it holds none (nothing left on the stack).
    std::optional<std::string> note() const {
        char* text = nullptr;
        const int code = PS_ask_occurrence_note_text(bvr_, occ_, torque_, &text);
        std::optional<std::string> out;
        if (code == 0) out = text;
        SM_free(text);
        if (code == kNoOccurrenceNote) control::reset_errors();
        return out;
    }

    int deferredCount() const { return deferred_errors != nullptr ? deferred_errors->count : 0; }

    tag_t bvr_ = 0;
    tag_t occ_ = 0;
    tag_t torque_ = 0;
    std::string bvrText_;
    std::string occText_;
};

TEST_F(SiteCommandNotes, TheExecutorSetsReplacesDeletesOrLeavesTheNote) {
    const std::string long200 = std::string(200, 'x');
    const std::string setLong = "lbl: OccurrenceNoteType torque will be set to \"" + long200.substr(0, 160) + "\"\n";
    const std::string replace = "lbl: Warning: OccurrenceNoteType torque=\"5 Nm\" will be set to \"6 Nm\"\n";
    const struct {
        const char* what;
        std::optional<std::string> before;
        const char* type;
        const char* text;
        bool badObject;
        int fault;  // the note call that fails (1 the type lookup, 2 the read, 3 the set), or 0
        int code;
        std::optional<std::string> after;
        std::string line;  // the debug line that tells the change, or none
    } cases[] = {
        {"no note: set, trimmed", std::nullopt, "torque", " \t5 Nm\t ", false, 0, 0, "5 Nm",
         "lbl: OccurrenceNoteType torque will be set to \"5 Nm\"\n"},
        {"no note and an empty text: nothing", std::nullopt, "torque", "  ", false, 0, 0, std::nullopt, ""},
        {"a note and blanks only: deleted", "5 Nm", "torque", " \t ", false, 0, 0, std::nullopt,
         "lbl: Warning: OccurrenceNoteType torque=\"5 Nm\" will be deleted\n"},
        {"another text: replaced", "5 Nm", "torque", "6 Nm", false, 0, 0, "6 Nm", replace},
        {"the same text but for blanks: left", "5 Nm", "torque", " 5 Nm ", false, 0, 0, "5 Nm", ""},
        {"a long text is cut to 160", std::nullopt, "torque", long200.c_str(), false, 0, 0, long200.substr(0, 160),
         setLong},
        {"no text", "5 Nm", "torque", nullptr, false, 0, kHandlerBadInput, "5 Nm", ""},
        {"no such note type", std::nullopt, "colour", "red", false, 0, kHandlerBadInput, std::nullopt, ""},
        {"a tag string that names nothing", std::nullopt, "torque", "red", true, 0, kHandlerBadInput, std::nullopt, ""},
        {"the read fails: answered, not kept", "5 Nm", "torque", "6 Nm", false, 2, kInjected, "5 Nm", ""},
        {"the set fails", "5 Nm", "torque", "6 Nm", false, 3, kInjected, "5 Nm", replace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) {
            control::set_occurrence_note(occ_, "torque", *c.before);
        } else if (note()) {
            ASSERT_EQ(PS_delete_occurrence_note(bvr_, occ_, torque_), 0);
        }
        control::reset_errors();
        control::clear_system_log();
        discard_deferred_error_list(&deferred_errors);
        if (c.fault != 0) control::fail_calls_after("occurrence_notes", c.fault - 1, 1, kInjected);
        const std::string occ = c.badObject ? "nonsense" : occText_;
        EXPECT_EQ(set_occurrence_note(1, "lbl", bvrText_.c_str(), occ.c_str(), c.type, c.text), c.code);
        control::clear_faults();
        const std::string log = control::system_log();
        if (c.line.empty()) {
            EXPECT_EQ(log.find("OccurrenceNoteType"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        EXPECT_EQ(note(), c.after);
        // A failed change is deferred under the label; what the executor answers itself, a
        // failed read of the note, and the missing note it asked about leave nothing behind.
        EXPECT_EQ(deferredCount(), c.fault == 3 ? 1 : 0);
        EXPECT_TRUE(control::error_stack().empty() || c.fault != 0) << control::error_stack().size();
    }
}

// The trimming works in place: blanks and tabs at the end are overwritten, the answer
// points past those at the start.
TEST_F(SiteCommandNotes, TrimBlanksCutsTheEndInPlace) {
    const struct {
        const char* text;
        const char* trimmed;
        std::size_t offset;
    } cases[] = {
        {" \ta b\t ", "a b", 2}, {"a", "a", 0}, {" \t ", "", 0}, {"", "", 0},
    };
    for (const auto& c : cases) {
        std::string buffer = c.text;
        const char* answer = trim_blanks(buffer.data());
        EXPECT_STREQ(answer, c.trimmed) << c.text;
        EXPECT_EQ(answer - buffer.data(), static_cast<std::ptrdiff_t>(c.offset)) << c.text;
    }
    EXPECT_EQ(trim_blanks(nullptr), nullptr);
}

TEST_F(SiteCommandNotes, ANoteSetByARolledBackActionIsGone) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(set_occurrence_note(0, "lbl", bvrText_.c_str(), occText_.c_str(), "torque", "5 Nm"), 0);
    EXPECT_EQ(note(), "5 Nm");
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(note(), std::nullopt);
}

TEST_F(SiteCommandNotes, NoteBlocksTakeTheirKeysInAnyOrderAndStopAtAFailure) {
    control::define_note_type("finish");
    tag_t finish = 0;
    ASSERT_EQ(PS_find_note_type("finish", &finish), 0);
    const std::string block = "Workflow Occurrence Note\n";
    const std::string bvr = "bvr=" + bvrText_ + "\n";
    const std::string occ = "occ=" + occText_ + "\n";
    // Keys in another order; a block without "type=" (refused, and nothing after it is
    // applied); the finish note that would follow.
    answerWith(block + occ + bvr + "text=5 Nm\ntype=torque\n" + block + bvr + occ + "text=x\nnoise\n" + block + bvr +
               occ + "type=finish\ntext=matt\n");
    const SiteRun run = runAction({command(), "-add_occurrence_notes"});
    EXPECT_EQ(note(), "5 Nm");
    char* text = nullptr;
    EXPECT_EQ(PS_ask_occurrence_note_text(bvr_, occ_, finish, &text), kNoOccurrenceNote);
    SM_free(text);
    EXPECT_EQ(run.handler.result, EPM_handler_failed_silently);
    bool refused = false;
    for (const control::StoredError& entry : control::error_stack())
        for (const std::string& s : entry.texts) refused = refused || s.find("error 33020") != std::string::npos;
    EXPECT_TRUE(refused);
}

}  // namespace
