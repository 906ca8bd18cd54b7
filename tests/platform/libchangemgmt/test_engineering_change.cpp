/*
 * Checks the engineering change calls against data seeded through the control layer: refreshed
 * tasks are recorded in call order, and the type, folder names and folder contents read back as
 * they were set. Results come back through out parameters, and the caller releases them with
 * SM_free.
 */
#include "platform/libchangemgmt/engineering_change.h"

#include <gtest/gtest.h>

#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

class EngineeringChangeTest : public ::testing::Test {
protected:
    // Clears the seeded changes and recorded refreshes, as the test compares the whole list of
    // refreshed tasks.
    void SetUp() override { platform::control::reset_world(); }
};

TEST_F(EngineeringChangeTest, RefreshesAreRecordedAndSeededDataReadBack) {
    ASSERT_TRUE(EngineeringChange::refreshTaskToPerformFolder(11).ok());
    ASSERT_TRUE(EngineeringChange::refreshTaskToPerformFolder(12).ok());
    EXPECT_EQ(platform::control::ec_refreshed_tasks(), (std::vector<tag_t>{11, 12}));

    platform::control::set_ec(20, "ECN", {"Problems", "Solutions"});
    platform::control::set_ec_contents(20, "Solutions", {31, 32});
    char* type = nullptr;
    ASSERT_EQ(ECM_get_ec_type(20, &type), 0);
    EXPECT_STREQ(type, "ECN");
    SM_free(type);

    int n = 0;
    char** names = nullptr;
    char** display = nullptr;
    ASSERT_EQ(ECM_get_ec_pseudofolder_names(20, &n, &names, &display), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[1], "Solutions");
    SM_free(names);  // one block each
    SM_free(display);

    tag_t* objects = nullptr;
    ASSERT_EQ(ECM_get_contents(20, "Solutions", &n, &objects), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(objects[1], 32u);
    SM_free(objects);
    // "Problems" was seeded as a folder but given no contents. That is a success with count 0 and
    // a null list, and both variables still hold values from the previous call, so the call must
    // overwrite them.
    ASSERT_EQ(ECM_get_contents(20, "Problems", &n, &objects), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(objects, nullptr);
}

}  // namespace
