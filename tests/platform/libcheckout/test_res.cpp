/*
 * Follows an object's check-out through its states: free, held by one user, handed to another.
 * Holders are seeded through the control layer, and the calls under test then answer who holds the
 * object and whether it may be modified. Failures are injected by call name to see that the code
 * is returned, stored, and leaves the holder unchanged.
 */
#include "platform/libcheckout/res.h"

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class ResTest : public WorkspaceFixture {};

TEST_F(ResTest, CheckOutTransferAndModifiable) {
    tag_t object = make<WorkspaceObject>("part")->tag();
    EXPECT_EQ(RES__assert_object_modifiable(object), 0);
    // With no check-out there is nothing to hand over, so the transfer is refused even though the
    // object is modifiable.
    EXPECT_EQ(RES_transfer_checkout(object, bob_, 0), platform::codes::kNotCheckedOut);

    // The seeded change id has 50 characters, while the one read back must be exactly
    // RES_CHANGE_ID_SIZE long. The 7 is the group that is asked for after the transfer.
    platform::control::set_checked_out(object, {bob_, 7, std::string(50, 'c'), "rework"});
    EXPECT_EQ(RES__assert_object_modifiable(object), platform::codes::kCheckedOutByOther);
    tag_t reservation = 0, user = 0;
    ASSERT_EQ(RES_ask_reservation_object(object, &reservation), 0);
    ASSERT_NE(reservation, 0u);
    char* changeId = nullptr;
    ASSERT_EQ(RES_ask_change_id(reservation, &changeId), 0);
    EXPECT_EQ(std::string(changeId).size(), static_cast<size_t>(RES_CHANGE_ID_SIZE));
    SM_free(changeId);

    ASSERT_EQ(RES_transfer_checkout(object, ann_, 0), 0);
    tag_t group = 0;
    ASSERT_EQ(RES_who_checked_object_out(object, &user, &group), 0);
    EXPECT_EQ(user, ann_);
    // The transfer changes the user only; the group stays the 7 that was seeded with Bob's
    // check-out.
    EXPECT_EQ(group, 7u);
    EXPECT_EQ(RES__assert_object_modifiable(object), 0);
}

TEST_F(ResTest, AFailedTransferLeavesTheCheckOutWithItsHolder) {
    tag_t object = make<WorkspaceObject>("part")->tag();
    platform::control::set_checked_out(object, {bob_, 7, "", ""});
    // Just one call is made to fail. The code must come back to the caller and be stored once,
    // with Bob still the holder afterwards.
    platform::control::fail_next_calls("RES_transfer_checkout", 1, 4711);
    EXPECT_EQ(RES_transfer_checkout(object, ann_, 0), 4711);
    EXPECT_EQ(platform::control::error_codes(), std::vector<int>{4711});
    tag_t user = 0, group = 0;
    ASSERT_EQ(RES_who_checked_object_out(object, &user, &group), 0);
    EXPECT_EQ(user, bob_);
}

TEST_F(ResTest, AFailedCheckOutQuestionIsStored) {
    tag_t object = make<WorkspaceObject>("part")->tag();
    platform::control::fail_next_calls("RES_is_checked_out", 1, 4712);
    // Starts as true so that the final false must have been written by a call.
    bool out = true;
    EXPECT_EQ(RES_is_checked_out(object, &out), 4712);
    EXPECT_EQ(platform::control::error_codes(), std::vector<int>{4712});
    EXPECT_EQ(RES_is_checked_out(object, &out), 0);
    EXPECT_FALSE(out);
}

}  // namespace
