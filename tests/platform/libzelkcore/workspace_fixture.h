#pragma once
// A fresh world with a small organisation (group "eng" with users ann and bob, ann
// logged in) and helpers that make saved workspace objects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelkcore/workspace_object.h"

class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        platform::control::create_group("eng");
        platform::control::create_role("designer");
        ann_ = platform::control::create_user({"ann", "Ann", "ann@example.com"});
        bob_ = platform::control::create_user({"bob", "Bob", "bob@example.com"});
        platform::control::add_member("ann", "eng", "designer", true);
        platform::control::add_member("bob", "eng", "designer", true);
        ASSERT_EQ(platform::control::log_in_as("ann"), 0);
        ERROR_store_clear();
    }

    // A new object of the class (made by T's constructor), initialised, saved and, unless
    // asked to keep it, unlocked.
    template <class T>
    T* make(const char* name, bool keepLock = false) {
        auto* object = new T;
        EXPECT_TRUE(object->create().ok());
        CXPOM::registerObject(object);
        EXPECT_TRUE(object->initialize(name, "").ok());
        EXPECT_TRUE(object->save().ok());
        if (!keepLock) {
            EXPECT_TRUE(object->unlock().ok());
        }
        return object;
    }

    static int top_code() { return ERROR_store_ask_last_ifail(); }

    tag_t ann_ = 0;
    tag_t bob_ = 0;
};
