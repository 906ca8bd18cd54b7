// The text form "x, y" of a template's diagram positions: two of its six location
// numbers read and written as one text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"
#include "template_fixture.h"

namespace {

namespace control = platform::control;

// Each test starts from a template whose six numbers are 10 to 60, all different, so a call that
// touches a wrong index shows up when the whole set is compared.
class XYLocationTest : public epm_test::TemplateTest {
protected:
    void SetUp() override {
        epm_test::TemplateTest::SetUp();
        tmpl = writeTemplate("Layout");
        ASSERT_NE(tmpl, nullptr);
        const int start[6] = {10, 20, 30, 40, 50, 60};
        ASSERT_TRUE(tmpl->setLocation(start).ok());
        // Setting up may leave codes behind. The tests compare the complete list of codes, so it
        // has to start empty.
        control::reset_errors();
    }

    // Reads the six numbers back through the template itself. getLocation hands over an array that
    // the caller releases with SM_free, so the numbers are copied into a vector first.
    std::vector<int> stored() const {
        int* six = nullptr;
        EXPECT_TRUE(tmpl->getLocation(&six).ok());
        std::vector<int> out(six, six + 6);
        SM_free(six);
        return out;
    }

    EPMTaskTemplate* tmpl = nullptr;
};

// A part that is missing or blank is stored as -1, and the four numbers not addressed keep their
// values. With "120," on indexes 0 and 1 the result is 120, -1, 30, 40, 50, 60.
TEST_F(XYLocationTest, TextIsParsedIntoTheTwoNumbers) {
    // Leading zeros make each part longer than 200 characters without changing its value, so a
    // parser that cut the text at a shorter length would lose the 120 or the 45.
    const std::string longZeros(200, '0');
    const struct {
        const char* label;
        int x;
        int y;
        std::string text;
        std::vector<int> expected;
    } cases[] = {
        {"a pair", 0, 1, "120, 45", {120, 45, 30, 40, 50, 60}},
        {"no y", 0, 1, "120,", {120, -1, 30, 40, 50, 60}},
        {"blanks only after the comma", 0, 1, "120,   ", {120, -1, 30, 40, 50, 60}},
        {"no x", 0, 1, ",45", {-1, 45, 30, 40, 50, 60}},
        {"no comma: x from the whole text", 0, 1, "120", {120, -1, 30, 40, 50, 60}},
        {"the missing marks read back", 0, 1, "-1, -1", {-1, -1, 30, 40, 50, 60}},
        {"long parts", 0, 1, longZeros + "120 and more," + longZeros + "45" + std::string(300, 'z'),
         {120, 45, 30, 40, 50, 60}},
        {"the ends of the 32-bit range", 0, 1, "2147483647, -2147483648", {INT32_MAX, INT32_MIN, 30, 40, 50, 60}},
        {"another pair of numbers", 4, 5, "7,8", {10, 20, 30, 40, 7, 8}},
        {"the y index before the x index", 3, 2, "1, 2", {10, 20, 2, 1, 50, 60}},
    };
    for (const auto& c : cases) {
        const int start[6] = {10, 20, 30, 40, 50, 60};
        // The numbers go back to 10 to 60 before each case, since the case before has overwritten
        // two of them.
        ASSERT_TRUE(tmpl->setLocation(start).ok());
        EXPECT_TRUE(tmpl->setXYLocation(c.x, c.y, c.text.c_str()).ok()) << c.label;
        EXPECT_EQ(stored(), c.expected) << c.label;
    }
    // Checked once after the loop: no case may leave a code, not even those with a missing part.
    EXPECT_TRUE(control::error_codes().empty());
}

// A valid x beside a bad y must not be stored either, so both numbers have to be checked before
// anything is written. In "1, -2147483649" the 1 is fine, yet index 0 still reads 10.
TEST_F(XYLocationTest, BadIndexesAndNumbersFailWith33001AndStoreNothing) {
    const struct {
        const char* label;
        int x;
        int y;
        const char* text;
    } cases[] = {
        {"x index 6", 6, 1, "1, 2"},
        {"y index -1", 0, -1, "1, 2"},
        {"x beyond the range", 0, 1, "2147483648, 2"},
        {"y beyond the range", 0, 1, "1, -2147483649"},
        {"many digits", 0, 1, "1, 99999999999999999999999999"},
        {"no text", 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        // Cleared per case, so that the comparison below demands exactly one code from this call.
        control::reset_errors();
        EXPECT_FALSE(tmpl->setXYLocation(c.x, c.y, c.text).ok()) << c.label;
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error}) << c.label;
        EXPECT_EQ(stored(), (std::vector<int>{10, 20, 30, 40, 50, 60})) << c.label;
    }
}

TEST_F(XYLocationTest, PairIsFormattedAsText) {
    // Puts 120 at index 2 and the missing mark -1 at index 3, so the pair {2, 3} reads "120, -1".
    // Indexes may come in any order: {5, 0} gives "60, 10".
    ASSERT_TRUE(tmpl->setXYLocation(2, 3, "120,").ok());
    const struct {
        int x;
        int y;
        const char* expected;  // null: fails with 33001
    } cases[] = {
        {0, 1, "10, 20"}, {2, 3, "120, -1"}, {5, 0, "60, 10"}, {6, 1, nullptr}, {0, -1, nullptr},
    };
    for (const auto& c : cases) {
        control::reset_errors();
        char sentinel = 0;
        // The pointer starts out non-null, so finding null after a failure proves that the call
        // itself cleared it.
        char* text = &sentinel;
        const status_t result = tmpl->getXYLocation(c.x, c.y, &text);
        const std::string label = std::to_string(c.x) + "," + std::to_string(c.y);
        if (c.expected == nullptr) {
            EXPECT_FALSE(result.ok()) << label;
            EXPECT_EQ(text, nullptr) << label;
            EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error}) << label;
            continue;
        }
        ASSERT_TRUE(result.ok()) << label;
        EXPECT_STREQ(text, c.expected) << label;
        SM_free(text);
    }
}

TEST_F(XYLocationTest, CallsAreJournalledWithTheTextAndAFailureCode) {
    // Switched on after SetUp, so the writes that prepare the template leave no records.
    control::set_journalling(true);
    char* text = nullptr;
    ASSERT_TRUE(tmpl->getXYLocation(0, 1, &text).ok());
    SM_free(text);
    EXPECT_FALSE(tmpl->setXYLocation(0, 6, "1, 2").ok());

    // Only the template's own records: the reads and writes below them journal too.
    std::vector<platform::journal::Record> records;
    for (const auto& record : control::journal_records())
        if (record.depth == 0) records.push_back(record);
    // The loop below uses the same index for records and expectations, so a different count must
    // stop the test here.
    ASSERT_EQ(records.size(), 2u);

    using platform::journal::Event;
    // A successful read journals its output before the return value 0. The failed write has no
    // output item and ends with its code, 33001, as the return value.
    const struct {
        const char* routine;
        std::vector<std::pair<Event, std::string>> items;  // (event, name or value)
    } expected[] = {
        {"EPMTaskTemplate::getXYLocation",
         {{Event::kInput, std::to_string(tmpl->tag())},
          {Event::kInput, "0"},
          {Event::kInput, "1"},
          {Event::kCall, ""},
          {Event::kOutput, "XYLocation=10, 20"},
          {Event::kReturnValue, "0"}}},
        {"EPMTaskTemplate::setXYLocation",
         {{Event::kInput, std::to_string(tmpl->tag())},
          {Event::kInput, "0"},
          {Event::kInput, "6"},
          {Event::kInput, "1, 2"},
          {Event::kCall, ""},
          {Event::kReturnValue, "33001"}}},
    };
    for (size_t r = 0; r < records.size(); ++r) {
        EXPECT_EQ(records[r].routine, expected[r].routine);
        EXPECT_TRUE(records[r].ended);
        ASSERT_EQ(records[r].items.size(), expected[r].items.size()) << expected[r].routine;
        for (size_t i = 0; i < records[r].items.size(); ++i) {
            const auto& item = records[r].items[i];
            EXPECT_EQ(item.event, expected[r].items[i].first) << expected[r].routine << " " << i;
            // The name is compared for outputs alone; for inputs and return values just the value
            // counts.
            const std::string seen = item.event == Event::kOutput ? item.name + "=" + item.value : item.value;
            EXPECT_EQ(seen, expected[r].items[i].second) << expected[r].routine << " " << i;
        }
    }
}

}  // namespace
