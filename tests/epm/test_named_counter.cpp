// Named counters in the store: made at first use, advanced and padded, wrapping past the
// maximum, never taken by an instance without a name, refused while another login holds
// the counter, and a range that is not three numbers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/faults.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

struct Drawn {
    int code = -1;
    std::string text;
};

Drawn draw(const char* range, const char* name) {
    Drawn drawn;
    char* text = nullptr;
    drawn.code = next_counter_value(range, name, &text);
    drawn.text = text != nullptr ? text : "<null>";
    SM_free(text);
    return drawn;
}

class NamedCounter : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::reset_errors();
        ASSERT_EQ(POM_class_id_of_class("ZelkNextId", &class_), 0);
        ASSERT_EQ(POM_attr_id_of_attr("name", "ZelkNextId", &name_), 0);
        ASSERT_EQ(POM_attr_id_of_attr("next_id", "ZelkNextId", &next_), 0);
    }

    std::vector<tag_t> counters() {
        int n = 0;
        tag_t* all = nullptr;
        EXPECT_EQ(POM_instances_of_class(class_, 0, &n, &all), 0);
        std::vector<tag_t> list(all, all + n);
        SM_free(all);
        return list;
    }
    int stored(tag_t counter) {
        int value = -1;
        EXPECT_EQ(POM_refresh_instances_any_class(1, &counter, 0), 0);
        EXPECT_EQ(POM_ask_attr_int(counter, next_, &value), 0);
        return value;
    }
    tag_t counter(const char* name, int next) {
        tag_t made = 0;
        EXPECT_EQ(POM_create_instance(class_, &made), 0);
        EXPECT_EQ(POM_set_attr_string(1, &made, name_, name), 0);
        EXPECT_EQ(POM_set_attr_int(1, &made, next_, next), 0);
        EXPECT_EQ(POM_save_instances(1, &made, 0), 0);
        return made;
    }

    int class_ = 0;
    int name_ = 0;
    int next_ = 0;
};

TEST_F(NamedCounter, HandsOutPaddedValuesAndWrapsPastTheMaximum) {
    const struct {
        const char* name;
        const char* range;
        std::vector<std::string> texts;
    } cases[] = {
        {"VZOMFG1", "1,1,999999", {"000001", "000002", "000003"}},
        {"tens", "5,10,50", {"05", "15", "25", "35", "45", "55", "15"}},
        {"narrow", "7,3,9", {"7", "10", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& expected : c.texts) {
            const Drawn drawn = draw(c.range, c.name);
            EXPECT_EQ(drawn.code, 0);
            EXPECT_EQ(drawn.text, expected);
        }
    }
    // One stored counter per name, standing at the value handed out last.
    ASSERT_EQ(counters().size(), 3u);
    EXPECT_EQ(stored(counters()[0]), 3);
    EXPECT_EQ(stored(counters()[1]), 15);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(NamedCounter, ACounterAtTheMaximumStartsAgainOneStepAfterTheStart) {
    const tag_t full = counter("VZOMFG1", 999999);

    EXPECT_EQ(draw("1,1,999999", "VZOMFG1").text, "000002");
    EXPECT_EQ(stored(full), 2);
}

TEST_F(NamedCounter, AnInstanceWithoutANameIsNeverTaken) {
    counter("", 40);

    const Drawn drawn = draw("1,1,99", "");

    EXPECT_EQ(drawn.code, 0);
    EXPECT_EQ(drawn.text, "01");
    const std::vector<tag_t> all = counters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(stored(all[0]), 40);
    EXPECT_EQ(stored(all[1]), 1);
}

// Another login holding the counter's lock: the advance is refused with the store's code
// and hands out 0, and the counter stays where it was.
TEST_F(NamedCounter, ACounterLockedByAnotherLoginIsRefused) {
    tag_t held = counter("VZOMFG1", 41);
    const int mine = control::current_session();
    const int other = control::start_session("bob");
    ASSERT_NE(other, 0);
    ASSERT_EQ(POM_refresh_instances_any_class(1, &held, 1), 0);
    ASSERT_TRUE(control::switch_session(mine));

    const Drawn refused = draw("1,1,999999", "VZOMFG1");

    EXPECT_EQ(refused.code, platform::codes::kLockedByOther);
    EXPECT_EQ(refused.text, "000000");
    ASSERT_TRUE(control::end_session(other));
    EXPECT_EQ(stored(held), 41);
    EXPECT_EQ(draw("1,1,999999", "VZOMFG1").text, "000042");
}

// The login that made a counter keeps no lock on it: another login advances it next.
TEST_F(NamedCounter, ANewCounterIsLeftFreeForOtherLogins) {
    EXPECT_EQ(draw("1,1,999999", "VZOMFG1").text, "000001");
    const int mine = control::current_session();
    const int other = control::start_session("bob");
    ASSERT_NE(other, 0);

    const Drawn next = draw("1,1,999999", "VZOMFG1");

    EXPECT_EQ(next.code, 0);
    EXPECT_EQ(next.text, "000002");
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));
}

// A draw from a stored counter whose reads fail one after another: each answers the
// store's failure, never a second counter of the name (which its key would refuse); with
// none failing the draw goes on from where the counter stands.
TEST_F(NamedCounter, ADrawWhoseReadFailsAnswersTheStoresFailure) {
    const tag_t kept = counter("VZOMFG1", 41);
    int failed = 0;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("read " + std::to_string(skip + 1));
        ASSERT_LT(skip, 2000) << "the reads never ran out";
        control::reset_errors();
        control::fail_calls_after("read_statement", skip, 1, SQLITE_IOERR);
        const Drawn drawn = draw("1,1,999999", "VZOMFG1");
        control::clear_faults();
        if (drawn.code == 0) {
            char expected[8] = "";
            std::snprintf(expected, sizeof expected, "%06d", stored(kept));
            EXPECT_EQ(drawn.text, expected);
            break;
        }
        ++failed;
        EXPECT_EQ(drawn.code, platform::codes::kStoreFailure) << drawn.text;
        EXPECT_EQ(counters(), std::vector<tag_t>{kept});
    }
    EXPECT_GE(failed, 1);
    EXPECT_EQ(counters(), std::vector<tag_t>{kept});
}

TEST_F(NamedCounter, ARangeThatIsNotThreeNumbersIsRefused) {
    for (const char* range : {"1,1", "1,1,9,9", "a,1,9", "1,1,99999999999999999999", ""}) {
        SCOPED_TRACE(range);
        control::reset_errors();
        const Drawn drawn = draw(range, "VZOMFG1");
        EXPECT_EQ(drawn.code, 33020);
        EXPECT_EQ(drawn.text, "0");
        EXPECT_EQ(control::error_codes(), std::vector<int>{33020});
    }
    EXPECT_TRUE(counters().empty());
}

}  // namespace
