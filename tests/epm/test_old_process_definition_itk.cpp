// The exported functions over the legacy process definitions, seen from a caller: a call
// that is refused is journalled to its end like one that succeeds.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "epm/include/epm_errors.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "platform/control/control.h"
#include "platform/control/journal.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;

// First in this file: no definition file has been loaded in this process yet.
TEST(LegacyDefinitionFunctions, ARefusedCallStillRecordsItsResultAndEndsItsRoutine) {
    control::reset_world();
    control::set_journalling(true);
    tag_t found = 4711;
    char status[33] = "junk";
    const struct {
        const char* routine;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"EPM_find_process_def", [&] { return EPM_find_process_def("Change Order", &found); },
         EPM_no_definition_file},
        {"EPM_find_process_def", [&] { return EPM_find_process_def("Change Order", nullptr); }, EPM_invalid_argument},
        {"CR_ask_process_def_status_name", [&] { return CR_ask_process_def_status_name(4711, status); },
         EPM_invalid_tag},
        {"CR_ask_process_def_status_name", [&] { return CR_ask_process_def_status_name(4711, nullptr); },
         EPM_invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        control::clear_journal();
        EXPECT_EQ(c.call(), c.code);
        const auto& records = control::journal_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().routine, c.routine);
        EXPECT_TRUE(records.front().ended);
        bool resultRecorded = false;
        for (const auto& item : records.front().items)
            if (item.event == Event::kReturnValue) resultRecorded = item.value == std::to_string(c.code);
        EXPECT_TRUE(resultRecorded);
    }
    EXPECT_EQ(found, tag_t{0});
    EXPECT_STREQ(status, "");
    control::set_journalling(false);
}

}  // namespace
