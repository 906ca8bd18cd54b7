#pragma once
// Shared by the tests of the user inbox: the inbox world of InboxTest (ann logged in, a
// designer of "eng"; bob, cat and dan designers of "eng"; carl a clerk of "ops") with a
// system administrator sam and an administrator of "eng", gil; and readers of a user's
// inbox and of what it holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbox_fixture.h"
#include "platform/control/control.h"

namespace epm_test {

class UserInboxTest : public InboxTest {
protected:
    void SetUp() override {
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(platform::control::create_group("dba"), tag_t{0});
        platform::control::set_system_administration_group("dba");
        users["sam"] = platform::control::create_user({"sam", "sam"});
        ASSERT_NE(platform::control::add_member("sam", "dba", "clerk", true), tag_t{0});
        users["gil"] = platform::control::create_user({"gil", "gil"});
        ASSERT_NE(platform::control::add_member("gil", "eng", "designer", true, true), tag_t{0});
        platform::control::reset_errors();
    }

    void logInAs(const char* id) { ASSERT_EQ(platform::control::log_in_as(id), 0) << id; }

    // The user's inbox, made when missing.
    static UserInbox* userInboxOf(tag_t user) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(user).object(&object).ok()) << user;
        auto* owner = dynamic_cast<User*>(object);
        UserInbox* inbox = nullptr;
        if (owner != nullptr) {
            EXPECT_TRUE(owner->userInbox(inbox, true).ok());
        }
        return inbox;
    }

    // What the folder holds, as stored.
    static std::vector<tag_t> contentsOf(UserInbox* inbox) {
        TagList contents;
        EXPECT_TRUE(inbox->visibleContents(contents).ok());
        return contents.tags();
    }

    // Puts any object into the folder, as a client of the folder would.
    static void putIntoFolder(UserInbox* inbox, tag_t object) {
        ASSERT_TRUE(inbox->lock(0).ok());
        ASSERT_GE(inbox->insert(object, 0, Folder::kEnd), 0);
        ASSERT_TRUE(inbox->save().ok());
        ASSERT_TRUE(inbox->unlock().ok());
    }

    // A date in UTC; the month counts from 1 here.
    static date_s day(int year, int month, int dayOfMonth, int hour = 0) {
        date_s d{};
        d.year = static_cast<short>(year);
        d.month = static_cast<unsigned char>(month - 1);
        d.day = static_cast<unsigned char>(dayOfMonth);
        d.hour = static_cast<unsigned char>(hour);
        return d;
    }
};

}  // namespace epm_test
