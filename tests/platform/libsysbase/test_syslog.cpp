// The system log and diagnostics: exact log text, raising, trace-back, guards.

#include "platform/libsysbase/syslog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/control/errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/exception.h"

namespace {

using platform::control::system_log;

// Pins down the exact text and bookkeeping left behind by the error calls. The tests write through
// the ERROR_, ZELK_ and LM_ calls or straight to the log's stream, then compare the whole of
// system_log(), so a stray space or line end fails them. Raised and stored errors go to a separate
// stack, read through error_stack() and error_codes(). Log, stack, counters, guard depth and
// checking level are process-wide, so SetUp resets them before each test.
class SystemLog : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_errors(); }
};

TEST_F(SystemLog, LprintfAppendsExactlyTheFormattedText) {
    // Nothing is added between writes: the second call has no line end, so the third one's text
    // continues on the same line.
    ERROR_lprintf("Error: [%d] %s\n", 1700, "text");
    ERROR_lprintf("no newline ");
    ZELK_write_syslog("File %s; Line # %d; given null value for %s", "h.cpp", 12, "subject");
    EXPECT_EQ(system_log(),
              "Error: [1700] text\n"
              "no newline File h.cpp; Line # 12; given null value for subject");
}

TEST_F(SystemLog, NotesAndInternalErrorsAreOneLineWithTheirPosition) {
    struct Case {
        // One signature for both calls, with a single format argument, lets captureless lambdas
        // sit in the table as plain function pointers.
        void (*write)(const char*, int, const char*, const char*);
        const char* text;
        std::string line;
    };
    // A line end is added only where the text lacks one: "Put at failed" gains one, while "ends\n"
    // does not get a second.
    const Case cases[] = {
        {[](const char* f, int l, const char* fmt, const char* a) { ERROR_note(f, l, fmt, a); }, "Put at failed",
         "NOTE unit.cpp:42: Put at failed\n"},
        {[](const char* f, int l, const char* fmt, const char* a) { ERROR_note(f, l, fmt, a); }, "ends\n",
         "NOTE unit.cpp:42: ends\n"},
        {[](const char* f, int l, const char* fmt, const char* a) { ERROR_internal(f, l, fmt, a); }, "bad",
         "INTERNAL ERROR unit.cpp:42: bad\n"},
    };
    for (const Case& c : cases) {
        // Clears the text only. The internal error count runs on through the loop, so the check
        // after it sees 1: the two notes add nothing.
        platform::control::clear_system_log();
        c.write("unit.cpp", 42, "%s", c.text);
        EXPECT_EQ(system_log(), c.line);
    }
    EXPECT_EQ(platform::control::internal_error_count(), 1);
}

TEST_F(SystemLog, NoteLeavesTheErrorStackAlone) {
    ERROR_store(3, 33001);
    ERROR_note(__FILE__, __LINE__, "a note");
    EXPECT_EQ(platform::control::error_codes(), (std::vector<int>{33001}));
}

TEST_F(SystemLog, RaisePushesThenThrows) {
    try {
        ERROR_raise("raiser.cpp", 7, 33080, "task not found");
        FAIL() << "ERROR_raise returned";
    } catch (const Halvet::Error::Exception& e) {
        EXPECT_EQ(e.code(), 33080);
        EXPECT_STREQ(e.text(), "task not found");
        EXPECT_STREQ(e.file(), "raiser.cpp");
        EXPECT_EQ(e.line(), 7);
    }
    // Catching the exception does not pop the entry that was pushed before the throw. Severity 3
    // comes from ERROR_raise itself, as the call passes none.
    const auto stack = platform::control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].severity, 3);
    EXPECT_EQ(stack[0].code, 33080);
    EXPECT_EQ(stack[0].texts, (std::vector<std::string>{"task not found"}));
}

TEST_F(SystemLog, TheStreamIsTheLogAndBothNamesGiveIt) {
    FILE* stream = ERROR_ask_system_log_stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream, EIM_ask_system_log_stream());
    ERROR_lprintf("one ");
    // Written with no fflush, so system_log() has to include text that stdio may still be
    // buffering, in order with the ERROR_lprintf writes.
    std::fprintf(stream, "two ");
    ERROR_lprintf("three");
    EXPECT_EQ(system_log(), "one two three");

    platform::control::clear_system_log();
    EXPECT_EQ(system_log(), "");
    // The pointer was fetched before the clear and must stay usable: clearing may not close or
    // replace the stream.
    std::fprintf(stream, "after");
    EXPECT_EQ(system_log(), "after");
}

TEST_F(SystemLog, TraceBackPrintsTheStackNewestFirst) {
    ERROR_store(3, 1700, "Mail_server_name");
    ERROR_store(3, 33001);
    // Numbering starts at the newest entry. Code 1700 has a message that takes in its stored text;
    // 33001 falls back to "error 33001".
    ERROR_trace_back(ERROR_ask_system_log_stream());
    EXPECT_EQ(system_log(),
              "Error trace back: 2 entries\n"
              "  #1 error 33001 (severity 3): error 33001\n"
              "  #2 error 1700 (severity 3): The preference Mail_server_name is not defined\n");
}

TEST_F(SystemLog, JournalExceptionIsLoggedAndHandedToTheHook) {
    // Static, so the lambda can use it without a capture. It outlives the test, hence the clear
    // before use.
    static std::vector<int> hooked;
    hooked.clear();
    platform::syslog::set_journal_exception_hook([](int code, const char*) { hooked.push_back(code); });
    LM_post_journal_exception("epm_access.cpp", 12, 515009, "attributes of User");
    // With the hook removed, the second exception is still logged but not collected. Its null text
    // prints as nothing after the colon.
    platform::syslog::set_journal_exception_hook(nullptr);
    LM_post_journal_exception("epm_access.cpp", 13, 1, nullptr);
    EXPECT_EQ(system_log(),
              "JOURNAL EXCEPTION epm_access.cpp:12: error 515009: attributes of User\n"
              "JOURNAL EXCEPTION epm_access.cpp:13: error 1: \n");
    EXPECT_EQ(hooked, (std::vector<int>{515009}));
}

TEST_F(SystemLog, CheckingLevelIsZeroUntilSet) {
    EXPECT_EQ(MACH__checking_level(), 0);
    platform::control::set_checking_level(1);
    EXPECT_EQ(MACH__checking_level(), 1);
    platform::control::reset_errors();
    EXPECT_EQ(MACH__checking_level(), 0);
}

TEST_F(SystemLog, GuardsCountTheirDepthAndBodiesFailThroughExceptions) {
    // The shape of an r9 guarded method: set, run the body in try/catch, cancel.
    auto guarded = [](bool fail) {
        ERROR_return_point_t point;
        EXPECT_EQ(ERROR_set_handler(ERROR__default_handler, point), 0);
        // The return point records the depth including its own guard: 2 here, when called under
        // the outer guard below.
        EXPECT_EQ(point.depth, platform::control::error_guard_depth());
        bool ok = true;
        try {
            if (fail) ERROR_raise(__FILE__, __LINE__, 33001, "lower layer");
        } catch (const Halvet::Error::Exception& e) {
            ERROR__default_handler(e.code());
            ERROR_acknowledge_handled();
            ok = false;
        }
        // Reached on both paths because the catch swallows the exception; leaving without it would
        // keep the depth one too high.
        ERROR_cancel_handler();
        return ok;
    };
    ERROR_return_point_t outer;
    ERROR_set_handler(ERROR__default_handler, outer);
    EXPECT_TRUE(guarded(false));
    EXPECT_FALSE(guarded(true));
    EXPECT_EQ(platform::control::error_guard_depth(), 1);
    ERROR_cancel_handler();
    EXPECT_EQ(platform::control::error_guard_depth(), 0);
    EXPECT_EQ(platform::control::acknowledged_error_count(), 1);
    EXPECT_EQ(platform::control::internal_error_count(), 0);

    // The depth is already 0, so this cancel has no guard to match and is counted as an internal
    // error.
    ERROR_cancel_handler();  // one cancel too many
    EXPECT_EQ(platform::control::internal_error_count(), 1);
}

}  // namespace
