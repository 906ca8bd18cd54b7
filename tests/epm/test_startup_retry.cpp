// A start-up whose release-level enquiries cannot be built fails with the store's code,
// registers nothing, and is tried again in full by the next call.

#include <gtest/gtest.h>

#include "epm/include/epm_handlers.h"
#include "handler_registry_support.h"
#include "platform/codes.h"
#include "platform/control/control.h"

namespace {

int registrations_journalled() {
    int n = 0;
    for (const auto& record : platform::control::journal_records())
        n += record.routine == "EPM_register_action_handler" || record.routine == "EPM_register_rule_handler";
    return n;
}

void expect_nothing_registered() {
    for (const bool actions : {true, false}) {
        const auto listing = epm_test::list_registry(actions);
        EXPECT_TRUE(listing.ok);
        EXPECT_EQ(listing.count, 0);
        EXPECT_TRUE(listing.null);
    }
}

TEST(StartupRetry, FailedEnquiryBuildIsReturnedAndRetried) {
    platform::control::reset_world();
    platform::control::set_journalling(true);

    // Each attempt fails at a later step of the build: first the class is missing, then
    // its attribute. After each, the store gets a little further.
    struct Attempt {
        const char* label;
        int code;
        bool thenDeclareTarget;
    };
    const Attempt attempts[] = {
        {"no ReleaseLevel class", platform::codes::kUndefinedClass, false},
        {"no target_object attribute", platform::codes::kUndefinedAttr, true},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.label);
        platform::control::reset_errors();
        platform::control::clear_journal();

        EXPECT_EQ(EPM_init_module(), attempt.code);
        EXPECT_EQ(platform::control::error_codes(), std::vector<int>{attempt.code});
        EXPECT_EQ(registrations_journalled(), 0);
        expect_nothing_registered();

        epm_test::declare_release_level(attempt.thenDeclareTarget);
    }

    platform::control::reset_errors();
    EXPECT_EQ(EPM_init_module(), 0);
    EXPECT_EQ(epm_test::list_registry(true).names, epm_test::sorted(epm_test::builtin_action_names(false)));
    EXPECT_EQ(epm_test::list_registry(false).names, epm_test::sorted(epm_test::builtin_rule_names(false)));
}

}  // namespace
