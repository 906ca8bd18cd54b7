/*
 * Drives the routine journal through its C macros and its scoped Journal object, then reads back
 * the records to check what was kept and in which order. The fixture starts each test with an
 * emptied journal and the switch on. A test then opens one or more routines, and items_of flattens
 * a record's items into short strings that are compared with a literal list. The journal is state
 * shared by the whole process, so the tests also cover what happens to open routines when it is
 * switched or cleared under them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/control/journal.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/syslog.h"

namespace {

using platform::journal::Event;
using platform::journal::Item;
using platform::journal::Record;
using platform::journal::Type;

// One item as "event name=value", so that a whole record reads as one list.
std::vector<std::string> items_of(const Record& record) {
    // Indexed by the numeric value of Event, so the words must stay in the order of its
    // enumerators; one added or moved there has to be matched here.
    static const char* const kWords[] = {"in", "call", "announce", "out", "return", "exception"};
    std::vector<std::string> lines;
    for (const Item& item : record.items) {
        std::string line = kWords[static_cast<int>(item.event)];
        // Inputs carry no name and a call carries neither name nor value, which gives "in=17",
        // "call" and "out count=2" as the three shapes of line.
        if (!item.name.empty()) line += " " + item.name;
        if (item.type != Type::kNone) line += "=" + item.value;
        lines.push_back(line);
    }
    return lines;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come first because it also turns the switch off; in the other order
        // nothing would be recorded.
        platform::control::reset_journal();
        platform::control::set_journalling(true);
    }
    void TearDown() override { platform::control::reset_journal(); }

    const std::vector<Record>& records() const { return platform::control::journal_records(); }
};

// The guarded C style of an exported function, with a tag array output.
int journalled_c_function(tag_t task, const char* comment, int* count, tag_t** tags) {
    // Static because the caller receives a pointer to it through tags and may use it after the
    // return.
    static tag_t found[] = {31, 32};
    JOURNAL_routine_start("EPM_example");
    JOURNAL_tag_in(task);
    JOURNAL_string_in(comment);
    JOURNAL_logical_in(true);
    date_s due{};
    due.year = 2024;
    // Months count from 0 in date_s, so 11 is December and the record reads 2024/12/24; the day
    // counts from 1.
    due.month = 11;
    due.day = 24;
    JOURNAL_date_in(due);
    const char* names[] = {"a", "b"};
    JOURNAL_string_array_in(2, names);
    JOURNAL_routine_call();
    *count = 2;
    *tags = found;
    JOURNAL_integer_out("count", *count);
    JOURNAL_tag_array_out("tags", *count, *tags);
    JOURNAL_return_value(0);
    JOURNAL_routine_end();
    return 0;
}

TEST_F(JournalTest, CFormRecordsStartInputsCallOutputsResultEnd) {
    int count = 0;
    tag_t* tags = nullptr;
    journalled_c_function(17, "why", &count, &tags);

    // An assertion that stops the test, since the next line indexes the list.
    ASSERT_EQ(records().size(), 1u);
    const Record& record = records()[0];
    EXPECT_EQ(record.routine, "EPM_example");
    EXPECT_EQ(record.module, 0);
    EXPECT_TRUE(record.ended);
    const std::vector<std::string> expected = {
        "in=17",   "in=why",  "in=true", "in=2024/12/24 00:00:00", "in=[a, b]",
        "call",    "out count=2", "out tags=[31, 32]", "return=0",
    };
    EXPECT_EQ(items_of(record), expected);
}

TEST_F(JournalTest, ClassFormRecordsTheSameOrderAndEndsOnDestruction) {
    const tag_t members[] = {5, 6, 7};
    {
        // The block bounds the routine's life: the destructor ends the record, so ended is false
        // inside the braces and true after them.
        Journal journal(12, "EPMTask::example");
        journal.in(tag_t{42});
        journal.in(3);
        journal.in(false);
        journal.in("text");
        journal.in(3, members);
        // The cast selects the form that records just the address, not the elements as the call
        // above does.
        journal.in(static_cast<const void*>(members));
        journal.call();
        journal.out("state", 4);
        journal.out("owner", tag_t{9});
        journal.returnValue(33001);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_FALSE(records()[0].ended) << "the routine is still running";
    }
    const Record& record = records()[0];
    EXPECT_EQ(record.module, 12);
    EXPECT_EQ(record.routine, "EPMTask::example");
    EXPECT_TRUE(record.ended);
    std::vector<std::string> lines = items_of(record);
    ASSERT_EQ(lines.size(), 10u);
    // Item 5 is the address, whose text can differ from run to run, so the comparison covers items
    // 0 to 4 and 6 to 9 and checks item 5 by its type.
    const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"in=42", "in=3", "in=false", "in=text", "in=[5, 6, 7]"}));
    EXPECT_EQ(record.items[5].type, Type::kAddress) << "an array by its address alone";
    const std::vector<std::string> tail(lines.begin() + 6, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"call", "out state=4", "out owner=9", "return=33001"}));
}

TEST_F(JournalTest, NothingIsRecordedWhileTheSwitchIsOff) {
    platform::control::set_journalling(false);
    EXPECT_FALSE(Velorater::journalling());

    int count = 0;
    tag_t* tags = nullptr;
    journalled_c_function(17, "unguarded", &count, &tags);
    {
        // Begun with the switch off, this object has no record, and turning the switch on later
        // does not create one for it.
        Journal journal(12, "EPM_object_style");
        journal.in(1);
        journal.call();
        platform::control::set_journalling(true);  // switched on mid-routine: still nothing of it
        journal.out("late", 2);
        journal.returnValue(0);
    }
    EXPECT_TRUE(records().empty());
}

TEST_F(JournalTest, ReturnValueFirstIsKeptInCallOrder) {
    JOURNAL_routine_start("EPM_ask_audit_file");
    JOURNAL_tag_in(8);
    JOURNAL_routine_call();
    JOURNAL_return_value(0);
    // Recorded after the return value and expected there too: items stay in the order of the calls
    // and are not regrouped by kind.
    JOURNAL_tag_out("audit_file", 99);
    JOURNAL_routine_end();

    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(items_of(records()[0]),
              (std::vector<std::string>{"in=8", "call", "return=0", "out audit_file=99"}));
}

TEST_F(JournalTest, NestedRoutinesKeepTheirOwnItems) {
    {
        Journal outer(12, "outer");
        outer.in(tag_t{1});
        outer.call();
        // A callee in the C form that fails early and never ends its routine.
        JOURNAL_routine_start("EPM_failing_callee");
        // The macros write to the innermost open routine, here the callee, while the outer object
        // below still writes to its own record.
        JOURNAL_integer_in(5);
        outer.out("result", tag_t{2});
        outer.returnValue(0);
    }
    JOURNAL_routine_start("after");
    JOURNAL_routine_end();

    ASSERT_EQ(records().size(), 3u);
    // References into the vector are taken only once all three routines have begun, as a new
    // record could move the earlier ones.
    const Record& outer = records()[0];
    const Record& callee = records()[1];
    const Record& after = records()[2];
    EXPECT_EQ(items_of(outer), (std::vector<std::string>{"in=1", "call", "out result=2", "return=0"}));
    EXPECT_TRUE(outer.ended);
    // Depth is the number of routines open around this one at its start: 1 inside outer, 0 for
    // outer's successor.
    EXPECT_EQ(callee.depth, 1);
    EXPECT_EQ(items_of(callee), (std::vector<std::string>{"in=5"}));
    // Being closed by the outer routine is not the same as ending: the callee no longer adds to
    // the depth, but its record still shows that it never reached its own end.
    EXPECT_FALSE(callee.ended);
    // Ending the outer routine closed what was left open inside it.
    EXPECT_EQ(after.depth, 0);
    EXPECT_TRUE(after.ended);
}

TEST_F(JournalTest, ClearEmptiesTheListAndOldRoutinesStayInert) {
    {
        Journal journal(12, "before_clear");
        // Clears while the routine is open, so the object outlives its record; both the later
        // output and the destructor must then do nothing.
        platform::control::clear_journal();
        journal.out("lost", 1);
    }
    JOURNAL_routine_start("after_clear");
    JOURNAL_routine_end();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].routine, "after_clear");
    EXPECT_TRUE(records()[0].items.empty());
    // The macro form gives no module, hence 0, and with no items the text goes straight from the
    // heading to the end.
    EXPECT_EQ(platform::control::journal_text(), "routine after_clear (module 0)\nend\n");
}

// A journal exception posted to the system log must also reach the journal: inside the
// routine that was running, or as a record of its own outside every routine; with the
// switch off only the log line remains.
TEST_F(JournalTest, JournalExceptionsPostedToTheLogAreRecorded) {
    {
        Journal journal(12, "EPM_example");
        journal.in(tag_t{7});
        journal.call();
        LM_post_journal_exception("epm_access.cpp", 12, 515009, "attributes of User");
        journal.returnValue(515009);
    }
    // A null text is accepted and leaves nothing after the colon: "error 1: ".
    LM_post_journal_exception("epm_access.cpp", 13, 1, nullptr);
    platform::control::set_journalling(false);
    LM_post_journal_exception("epm_access.cpp", 14, 2, "not recorded");

    // Switching off stops new records but keeps the old ones, so the two made before it remain and
    // the third call adds none.
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(items_of(records()[0]),
              (std::vector<std::string>{"in=7", "call", "exception=error 515009: attributes of User",
                                        "return=515009"}));
    EXPECT_EQ(records()[1].routine, "LM_post_journal_exception");
    EXPECT_EQ(items_of(records()[1]), (std::vector<std::string>{"exception=error 1: "}));
    EXPECT_TRUE(records()[1].ended);
}

TEST_F(JournalTest, ModuleInitialisedSwitch) {
    EXPECT_TRUE(Velorater::initialized());
    platform::control::set_module_initialized(false);
    EXPECT_FALSE(Velorater::initialized());
    // The reset restores both switches to their defaults, module initialised and journalling off,
    // although SetUp had turned journalling on.
    platform::control::reset_journal();
    EXPECT_TRUE(Velorater::initialized());
    EXPECT_FALSE(Velorater::journalling());
}

}  // namespace
