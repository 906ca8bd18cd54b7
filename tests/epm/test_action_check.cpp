// Asking an action whether a proposed action may proceed: the slot of the proposed code,
// rules in order up to the first answer other than go, and the no-go lists handed out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_fixture.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"

namespace {

namespace control = platform::control;
using epm_test::ActionFixture;
using epm_test::kGo;
using epm_test::kNogo;
using epm_test::kUndecided;
using epm_test::Voter;

// The codes that reached the rule handlers, for the slot cases.
std::vector<int>& proposed() {
    static std::vector<int> codes;
    return codes;
}
EPM_decision_e record_and_refuse(EPM_rule_message_s message) {
    proposed().push_back(message.proposed_action);
    epm_test::asked().emplace_back(epm_test::label_of(message));
    return EPM_nogo;
}
constexpr const char* kRecord = "test-record-action";

class ActionCheckTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        const int registered =
            EPM_register_rule_handler(kRecord, "test", reinterpret_cast<const void*>(&record_and_refuse));
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
        proposed().clear();
        root_ = storedTemplate("root");
        control::reset_errors();
    }

    // A stored action of `code` on the root template holding one rule per entry.
    EPMAction* actionWith(int code, const std::vector<std::pair<int, std::vector<Voter>>>& rules) {
        EPMAction* action = storedAction(code, root_);
        if (action == nullptr) return nullptr;
        for (size_t i = 0; i < rules.size(); ++i) {
            EPMBusinessRule* rule = labelledRule("r" + std::to_string(i + 1), rules[i].first, rules[i].second);
            EXPECT_TRUE(action->appendRule(rule).ok());
        }
        epm_test::asked().clear();
        control::reset_errors();
        return action;
    }

    EPMTaskTemplate* root_ = nullptr;
};

TEST_F(ActionCheckTest, Decisions) {
    struct Case {
        const char* name;
        int stored;
        int proposedCode;
        std::vector<std::pair<int, std::vector<Voter>>> rules;
        EPM_decision_e decision;
        std::vector<std::string> asked;
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {"above 100 goes to the perform action", EPM_perform_action, EPM_approve_action, {{-1, {{kRecord}}}}, EPM_nogo,
         {"r1h1"}, {"r1h1"}},
        {"another slot asks nothing", EPM_start_action, EPM_complete_action, {{-1, {{kRecord}}}}, EPM_go, {}, {}},
        {"the first refusal ends it", EPM_start_action, EPM_start_action,
         {{-1, {{kGo}}}, {-1, {{kNogo}}}, {-1, {{kUndecided}}}}, EPM_nogo, {"r1h1", "r2h1"}, {"r2h1"}},
        {"undecided", EPM_start_action, EPM_start_action, {{-1, {{kGo}}}, {-1, {{kUndecided}}}}, EPM_undecided,
         {"r1h1", "r2h1"}, {}},
        {"no rules", EPM_start_action, EPM_start_action, {}, EPM_go, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EPMAction* action = actionWith(c.stored, c.rules);
        ASSERT_NE(action, nullptr);
        proposed().clear();
        int n = 0;
        tag_t* failed = nullptr;
        EXPECT_EQ(action->checkAction(c.proposedCode, 0, 0, &n, &failed), c.decision);
        EXPECT_EQ(epm_test::asked(), c.asked);
        EXPECT_EQ(labels(n, failed), c.failed);
        SM_free(failed);
        // The handlers are told the proposed code itself, not the slot that answers it.
        for (const int code : proposed()) EXPECT_EQ(code, c.proposedCode);
    }
}

TEST_F(ActionCheckTest, NoRulesLeavesTheOutputsAlone) {
    EPMAction* action = actionWith(EPM_start_action, {});
    int n = 7;
    tag_t sentinel = 0;
    tag_t* failed = &sentinel;
    EXPECT_EQ(action->checkAction(EPM_start_action, 0, 0, &n, &failed), EPM_go);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(failed, &sentinel);
}

// A rule that passes with a refusal among its handlers hands out a no-go list too; the
// next rule's list replaces it, and the replaced one is freed.
TEST_F(ActionCheckTest, OnlyTheLastNogoListIsLeftAndNoneLeaks) {
    EPMAction* action = actionWith(EPM_start_action, {{1, {{kNogo}, {kGo}}}, {-1, {{kNogo}}}});
    ASSERT_NE(action, nullptr);
    int n = 0;
    tag_t* failed = nullptr;
    // A first run builds what the process keeps for good (enquiries, caches).
    ASSERT_EQ(action->checkAction(EPM_start_action, 0, 0, &n, &failed), EPM_nogo);
    SM_free(failed);

    const long before = control::live_blocks();
    n = 0;
    failed = nullptr;
    EXPECT_EQ(action->checkAction(EPM_start_action, 0, 0, &n, &failed), EPM_nogo);
    EXPECT_EQ(labels(n, failed), (std::vector<std::string>{"r2h1"}));
    SM_free(failed);
    EXPECT_EQ(control::live_blocks(), before);
}

TEST_F(ActionCheckTest, ARuleThatCannotBeLoadedRefuses) {
    EPMAction* action = actionWith(EPM_start_action, {{-1, {{kGo}}}});
    ASSERT_NE(action, nullptr);
    EPMBusinessRule* gone = labelledRule("g", -1, {{kGo}});
    const tag_t goneTag = gone->tag();
    ASSERT_TRUE(Tag(goneTag).destroy().ok());
    storeRulesAsGiven(action, {goneTag});
    control::reset_errors();

    int n = 0;
    tag_t* failed = nullptr;
    EXPECT_EQ(action->checkAction(EPM_start_action, 0, 0, &n, &failed), EPM_nogo);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(failed, nullptr);
    EXPECT_FALSE(control::error_codes().empty());
    EXPECT_TRUE(epm_test::asked().empty());
}

}  // namespace
