// Revision rules: found by name, and the revision each configures for an item.

#include "platform/librevrules/cfm.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/saved_instance.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// Both tests define a rule named "Working", so each one starts from a reset world and an empty
// error store. A code read back later then comes from the test's own calls.
class RevisionRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        ERROR_store_clear();
    }
    // A switch armed but not used up, say because a test ended early, must not fail a call in a
    // later test.
    void TearDown() override { control::clear_faults(); }

    // hasHow keeps a null text apart from an empty one, since how is an empty string in both
    // cases.
    struct Configured {
        int code = 0;
        tag_t revision = 0;
        std::string how;
        bool hasHow = false;
    };
    // Copies the text before freeing the buffer, so callers own nothing. When no text was handed
    // out, SM_free gets null.
    static Configured configured(tag_t rule, tag_t item) {
        Configured result;
        char* how = nullptr;
        result.code = CFM_item_ask_configured(rule, item, &result.revision, &how);
        result.hasHow = how != nullptr;
        if (how != nullptr) result.how = how;
        SM_free(how);
        return result;
    }
};

TEST_F(RevisionRuleTest, ARuleConfiguresWhatItWasToldPerItem) {
    const tag_t rule = control::define_revision_rule("Working", "Working(Any)");
    ASSERT_NE(rule, tag_t{0});
    const tag_t item = saved_instance("Item");
    const tag_t other = saved_instance("Item");
    const tag_t first = saved_instance("ItemRevision");
    const tag_t second = saved_instance("ItemRevision");

    // Starts at 1 so that the zero after the failed lookup shows that CFM_find cleared it.
    tag_t found = 1;
    EXPECT_EQ(CFM_find("Working", &found), 0);
    EXPECT_EQ(found, rule);
    EXPECT_EQ(CFM_find("Released", &found), codes::kUnknownRevisionRule);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kUnknownRevisionRule);

    // An item the rule has no revision for is a success: code 0, a zero revision and a null text.
    const Configured none = configured(rule, item);
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.revision, tag_t{0});
    EXPECT_FALSE(none.hasHow);

    ASSERT_EQ(control::configure_revision(rule, item, first), 0);
    ASSERT_EQ(control::configure_revision(rule, item, second), 0);
    const Configured some = configured(rule, item);
    EXPECT_EQ(some.revision, second) << "the last word for an item counts";
    EXPECT_EQ(some.how, "Working(Any)");
    EXPECT_EQ(configured(rule, other).revision, tag_t{0});
}

TEST_F(RevisionRuleTest, WhatIsNoRuleAndTheFaultSwitchesFail) {
    const tag_t item = saved_instance("Item");
    tag_t revision = 1;
    char* how = nullptr;
    // An item's tag in the place of the rule is refused by class, and the revision preset to 1 is
    // zeroed.
    EXPECT_EQ(CFM_item_ask_configured(item, item, &revision, &how), codes::kWrongClass);
    EXPECT_EQ(revision, tag_t{0});
    const tag_t rule = control::define_revision_rule("Working", "");
    // The rule exists, so only the armed switch can make this lookup fail.
    control::fail_next_calls("CFM_find", 1, 990131);
    tag_t found = 1;
    EXPECT_EQ(CFM_find("Working", &found), 990131);
    EXPECT_EQ(found, tag_t{0});
    control::fail_next_calls("CFM_item_ask_configured", 1, 990132);
    EXPECT_EQ(CFM_item_ask_configured(rule, item, &revision, &how), 990132);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 990132);
}

}  // namespace
