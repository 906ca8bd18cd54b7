// Reading a site's list of values as lines: skipped values, labels, continuations, a
// continuation left open at the end, and a list that is not there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handler_utils.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

// The error code a read must return, and leave on the error stack, when no list has the requested
// name.
constexpr int kLovNotFound = 54003;
// The tests look for this number as literal text in the log too, so a change here must also be
// made in the "Error: [990131]" string.
constexpr int kInjected = 990131;

// One call's outcome, copied into C++ values so that a test can inspect it after the C memory has
// been freed.
struct Read {
    int code = 0;
    int count = 0;
    // Records only whether the call handed back an array; the pointer itself is already freed when
    // a test sees this.
    bool array = false;
    std::vector<std::string> lines;
};

// Calls the reader and takes ownership of its output: each line is copied and freed, then the
// array, so a block count taken before and after shows only what the reader itself kept.
Read read(const char* name) {
    Read result;
    char** lines = nullptr;
    // Starts at -1 so that a count of 0 seen by a test was really written by the call; if it stays
    // -1, the loop below does not run.
    result.count = -1;
    result.code = EPM__lov_read_lov(name, &result.count, &lines);
    result.array = lines != nullptr;
    for (int i = 0; i < result.count; ++i) {
        result.lines.emplace_back(lines[i]);
        SM_free(lines[i]);
    }
    SM_free(lines);
    return result;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
int occurrences(const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class LovReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::reset_errors();
    }
    void TearDown() override { control::clear_faults(); }
};

TEST_F(LovReadingTest, ValuesBecomeLines) {
    struct Case {
        const char* what;
        std::vector<std::string> values;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"comments and empty values skipped", {"a", "#x", "", "b"}, {"a", "b"}},
        {"a continuation joins without a blank", {"path1\\", " path2"}, {"path1path2"}},
        {"a label dropped", {"[Label] $TARGET.Item"}, {"$TARGET.Item"}},
        {"an unclosed label skips the value", {"[Label", "x"}, {"x"}},
        {"a backslash that is not the first stays", {"C:\\dir\\"}, {"C:\\dir\\"}},
        {"blanks around a line stripped", {"  spaced  "}, {"spaced"}},
        {"a continuation survives skipped values", {"first\\", "#note", "", "[Unclosed", "second"}, {"firstsecond"}},
        {"three values, one line", {"x\\", "y\\", "z", "w"}, {"xyz", "w"}},
        {"an open continuation at the end is not a line", {"a", "tail\\"}, {"a"}},
        {"an empty list", {}, {}},
    };
    for (const Case& c : cases) {
        // The lists of earlier cases stay defined during the loop, so each case needs a name of
        // its own.
        const std::string name = std::string("lov ") + c.what;
        ASSERT_NE(control::define_lov(name, c.values), tag_t{0});
        const Read got = read(name.c_str());
        EXPECT_EQ(got.code, 0) << c.what;
        EXPECT_EQ(got.lines, c.lines) << c.what;
    }
}

// A continuation with nothing after it: the pending text is freed, the caller gets only
// the completed lines, and a list of nothing but that gets no array at all.
TEST_F(LovReadingTest, AnOpenContinuationIsNeitherCountedNorKept) {
    ASSERT_NE(control::define_lov("open", {"done", "open\\"}), tag_t{0});
    // The "#" value is skipped and does not complete the pending "open", which leaves zero lines.
    ASSERT_NE(control::define_lov("only open", {"open\\", "#"}), tag_t{0});
    (void)read("open");  // first use settles the trace switch and the log
    // Taken after the warm-up read, so blocks allocated once on first use do not count as a leak.
    const long before = control::live_blocks();
    const Read open = read("open");
    EXPECT_EQ(open.count, 1);
    EXPECT_EQ(open.lines, std::vector<std::string>{"done"});
    const Read onlyOpen = read("only open");
    EXPECT_EQ(onlyOpen.code, 0);
    EXPECT_EQ(onlyOpen.count, 0);
    EXPECT_FALSE(onlyOpen.array);
    EXPECT_EQ(control::live_blocks(), before);
}

TEST_F(LovReadingTest, AMissingListIsStoredAndLoggedOnce) {
    const Read got = read("Nowhere");
    EXPECT_EQ(got.code, kLovNotFound);
    EXPECT_EQ(got.count, 0);
    EXPECT_FALSE(got.array);
    const std::vector<control::StoredError> stack = control::error_stack();
    // Must stop the test on a mismatch, because the next lines index the first entry.
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, kLovNotFound);
    EXPECT_EQ(stack[0].severity, 3);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"Nowhere"});
    EXPECT_EQ(occurrences(control::system_log(), "EPM__lov_read_lov: Could not find the LOV [Nowhere]!\n"), 1);
}

TEST_F(LovReadingTest, AFailingLookupIsAnsweredAndReported) {
    ASSERT_NE(control::define_lov("there", {"a"}), tag_t{0});
    for (const char* call : {"LOV_find", "LOV_ask_values_string"}) {
        // Both rounds expect exactly one "Error: [990131]", so the first round's entry must be
        // gone before the second.
        control::reset_errors();
        // Only the next call of that function fails, which lets the read after the loop succeed.
        control::fail_next_calls(call, 1, kInjected);
        const Read got = read("there");
        EXPECT_EQ(got.code, kInjected) << call;
        EXPECT_FALSE(got.array) << call;
        const std::string log = control::system_log();
        EXPECT_EQ(occurrences(log, "Error: [990131]"), 1) << call;
        // The closing "(" ties the match to the whole function name, not to a longer one that
        // begins the same way.
        EXPECT_EQ(occurrences(log, std::string("In   : Function [") + call + "("), 1) << log;
    }
    EXPECT_EQ(read("there").lines, std::vector<std::string>{"a"});
}

}  // namespace
