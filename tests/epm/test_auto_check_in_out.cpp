// "EPM-auto-check-in-out": the targets are checked out to the first reviewer or the
// responsible party, or checked back in, under the bypass privilege; dataset targets of
// one type bring the structure views of their revisions along. One expectation for both
// libraries.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "handler_message.h"
#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/control/queries.h"
#include "platform/control/recorders.h"
#include "platform/control/types.h"
#include "platform/libcheckout/res.h"
#include "platform/libdatasets/ae.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 919047;

// The handler's answer, and for a failure the same code on top of the stack (severity 3);
// for success an untouched stack.
void expect_outcome(const HandlerRun& run, int code) {
    EXPECT_EQ(run.result, code);
    if (code != 0) {
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back(), std::make_pair(code, 3));
    } else {
        EXPECT_TRUE(run.stack.empty()) << run.stack.size();
    }
}

bool bypass_held() {
    bool held = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
    return held;
}

class AutoCheckInOutTest : public ReviewTest {
protected:
    // proc (root) - review (select-signoff-team, perform-signoffs); the handler runs on
    // the team step: bob its reviewer, carl its responsible party, ann the login.
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        profile_ = wantDesigners(level_.select, 1);
        ASSERT_NE(control::define_dataset_type("UGMASTER", {{"UGPART", "BINARY"}}, "", {}), tag_t{0});
        (void)control::create_type("UGMASTER", "Dataset", nullptr);
        for (const char* type : {"Shape View", "Other View"}) (void)control::create_type(type, "PSBOMViewRevision", nullptr);
        ASSERT_EQ(control::create_relation_type("Holds", &holds_), 0);
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        (void)ITK_set_bypass(0);
        ReviewTest::TearDown();
    }

    tag_t target(const char* label) {
        static int next = 0;
        const tag_t made = item((std::string(label) + "-" + std::to_string(++next)).c_str());
        labels_[made] = label;
        return made;
    }
    // Who holds the object checked out: a user's name, or "" when nobody.
    std::string holder(tag_t object) {
        tag_t user = 0;
        tag_t group = 0;
        EXPECT_EQ(RES_who_checked_object_out(object, &user, &group), 0);
        for (const auto& [name, tag] : users) {
            if (tag == user && user != 0) return name;
        }
        return user == 0 ? "" : "?";
    }
    void checkOut(tag_t object, const char* user) {
        control::Checkout held;
        held.user = users[user];
        held.group = eng;
        control::set_checked_out(object, held);
    }

    // A process over the targets whose team step has bob as reviewer (unless told not to)
    // and carl as responsible party; the team step.
    tag_t start(const std::vector<tag_t>& targets, bool reviewer = true) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        const tag_t process = createProcess(proc_, "process", attachments);
        EXPECT_NE(process, tag_t{0});
        const tag_t team = tasksOf(process).at("select-signoff-team");
        if (reviewer) {
            tag_t signoff = 0;
            EXPECT_EQ(EPM_create_profile_signoff(team, members["bob"], profile_, &signoff), 0);
        }
        EXPECT_EQ(EPM_assign_responsible_party(team, users["carl"]), 0);
        control::reset_errors();
        return team;
    }
    static HandlerRun run(tag_t team, std::vector<const char*> texts) {
        Arguments arguments(std::move(texts));
        return run_action_handler("EPM-auto-check-in-out", action_message(team, EPM_complete_action, arguments.get()));
    }

    // A dataset of "UGMASTER" held by the revision, which carries one structure view of
    // each of the two view types; the views by type.
    tag_t datasetOf(const char* name, tag_t item, tag_t revision, std::map<std::string, tag_t>& views) {
        tag_t type = 0;
        EXPECT_EQ(AE_find_datasettype("UGMASTER", &type), 0);
        tag_t made = 0;
        EXPECT_EQ(AE_create_dataset_with_id(type, name, "", name, nullptr, &made), 0);
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        tag_t relation = 0;
        EXPECT_EQ(GRM_create_relation(revision, made, holds_, 0, &relation), 0);
        EXPECT_EQ(GRM_save_relation(relation), 0);
        for (const char* viewType : {"Shape View", "Other View"}) {
            const tag_t view = stored_bom_view_revision(item, revision, viewType);
            change_stored(view, [&](POMObject& loaded) {
                ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).setType(viewType).ok());
            });
            views[viewType] = view;
        }
        return made;
    }

    EPMTaskTemplate* proc_ = nullptr;
    ReviewTemplates level_;
    tag_t profile_ = 0;
    tag_t holds_ = 0;
    std::map<tag_t, std::string> labels_;
};

// Four targets: free, held by the chosen user, by the login user, by a third user.
TEST_F(AutoCheckInOutTest, ChecksOutToTheChosenUserOrBackIn) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        int result;
        std::vector<std::string> after;  // the holders of the four targets afterwards
        bool bypassBefore = false;
        bool noReviewer = false;
    };
    const Case cases[] = {
        {"to the reviewer", {"-user=reviewer", "-action=check-out"}, 0, {"bob", "bob", "bob", "dan"}},
        {"to the responsible party", {"-User=responsible_party", "-Action=check-out,later"}, 0,
         {"carl", "bob", "carl", "dan"}},
        {"bypass held before stays held", {"-user=reviewer", "-action=check-out"}, 0, {"bob", "bob", "bob", "dan"},
         true},
        {"back in", {"-user=reviewer", "-action=check-in"}, 0, {"", "", "", ""}},
        {"an action of another spelling does nothing", {"-user=reviewer", "-action=check_out"}, 0,
         {"", "bob", "ann", "dan"}},
        {"no reviewer does nothing", {"-user=reviewer", "-action=check-out"}, 0, {"", "bob", "ann", "dan"}, false,
         true},
        {"too few arguments", {"-user=reviewer"}, EPM_too_many_rule_arguments, {"", "bob", "ann", "dan"}},
        {"no such user kind", {"-user=owner", "-action=check-out"}, EPM_rule_argument_unknown,
         {"", "bob", "ann", "dan"}},
        {"no action", {"-user=reviewer", "-colour=red"}, EPM_rule_argument_unknown, {"", "bob", "ann", "dan"}},
        {"an argument without value", {"-user=", "-action=check-out"}, EPM_rule_argument_unknown,
         {"", "bob", "ann", "dan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<tag_t> targets = {target("free"), target("chosen"), target("login"), target("third")};
        const tag_t team = start(targets, !c.noReviewer);
        checkOut(targets[1], "bob");
        checkOut(targets[2], "ann");
        checkOut(targets[3], "dan");
        if (c.bypassBefore) {
            ASSERT_EQ(ITK_set_bypass(1), 0);
        }
        const HandlerRun result = run(team, c.arguments);
        expect_outcome(result, c.result);
        EXPECT_EQ(bypass_held(), c.bypassBefore);
        (void)ITK_set_bypass(0);
        std::vector<std::string> after;
        for (const tag_t t : targets) after.push_back(holder(t));
        EXPECT_EQ(after, c.after);
        for (const tag_t t : targets) control::clear_checked_out(t);
    }
}

TEST_F(AutoCheckInOutTest, NoTargetsNothingToDo) {
    const tag_t team = start({});
    expect_outcome(run(team, {"-user=reviewer", "-action=check-out"}), 0);
}

TEST_F(AutoCheckInOutTest, FailedCheckInsAndCheckOuts) {
    struct Case {
        const char* label;
        const char* action;
        const char* operation;
        int code;
        int result;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        // Checked in meanwhile is what was wanted: the run goes on to the second.
        {"check-in finds it checked in", "-action=check-in", "RES_checkin", platform::codes::kCheckinNotCheckedOut, 0,
         {"ann", ""}},
        {"check-in fails", "-action=check-in", "RES_checkin", kInjected, kInjected, {"ann", "ann"}},
        {"check-out fails", "-action=check-out", "RES_checkout", kInjected, kInjected, {"", ""}},
        {"hand-over fails", "-action=check-out", "RES_transfer_checkout", kInjected, kInjected, {"ann", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<tag_t> targets = {target("first"), target("second")};
        const tag_t team = start(targets);
        if (std::string(c.action) == "-action=check-in") {
            for (const tag_t t : targets) checkOut(t, "ann");
        }
        control::fail_next_calls(c.operation, 1, c.code);
        const HandlerRun result = run(team, {"-user=reviewer", c.action});
        control::clear_faults();
        expect_outcome(result, c.result);
        EXPECT_FALSE(bypass_held());
        std::vector<std::string> after;
        for (const tag_t t : targets) after.push_back(holder(t));
        EXPECT_EQ(after, c.after);
        for (const tag_t t : targets) control::clear_checked_out(t);
    }
}

// Dataset targets of the type bring the views of their revisions whose type begins with
// the given letters; the views are checked out, not attached.
TEST_F(AutoCheckInOutTest, StructureViewsOfDatasetOwners) {
    struct Case {
        const char* label;
        int targets;  // the first dataset, or both
        const char* includeType;
        int result;
        std::vector<std::string> viewHolders;  // Shape and Other of ONE, then of TWO
    };
    const Case cases[] = {
        {"one dataset", 1, "-include_type=UGMASTER::Shape", 0, {"bob", "", "", ""}},
        {"two datasets of two revisions", 2, "-include_type=UGMASTER::Shape", 0, {"bob", "", "bob", ""}},
        {"no view type: no views", 1, "-include_type=UGMASTER", 0, {"", "", "", ""}},
        {"no such dataset type", 1, "-include_type=JT::Shape", EPM_no_such_dataset_type, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        static int next = 0;
        const std::string stem = std::to_string(++next);
        const StoredItem one = stored_item(("ONE-" + stem).c_str(), {"A"});
        const StoredItem two = stored_item(("TWO-" + stem).c_str(), {"A"});
        std::map<std::string, tag_t> viewsOne;
        std::map<std::string, tag_t> viewsTwo;
        std::vector<tag_t> targets = {datasetOf(("d1-" + stem).c_str(), one.item, one.revisions[0], viewsOne)};
        const tag_t d2 = datasetOf(("d2-" + stem).c_str(), two.item, two.revisions[0], viewsTwo);
        if (c.targets == 2) targets.push_back(d2);
        const tag_t team = start(targets);
        const HandlerRun result = run(team, {"-user=reviewer", "-action=check-out", c.includeType});
        expect_outcome(result, c.result);
        EXPECT_EQ((std::vector<std::string>{holder(viewsOne["Shape View"]), holder(viewsOne["Other View"]),
                                            holder(viewsTwo["Shape View"]), holder(viewsTwo["Other View"])}),
                  c.viewHolders);
        int n = 0;
        tag_t* attached = nullptr;
        ASSERT_EQ(EPM__ask_target_objects(team, &n, &attached), 0);
        EXPECT_EQ(std::vector<tag_t>(attached, attached + n), targets);
        SM_free(attached);
        for (const auto& views : {viewsOne, viewsTwo}) {
            for (const auto& [type, view] : views) control::clear_checked_out(view);
        }
        for (const tag_t t : targets) control::clear_checked_out(t);
    }
}

}  // namespace
