// An approving signoff decision on a perform-signoff step runs the step's object-property
// rules first and is refused while they say no.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_signoff_itk.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;

// Approves a signoff in the face of a property rule that says no, then checks what was kept. The
// process starts on an item without a description, and the decision read from its one signoff
// beforehand is compared with the one stored after the refusal. The same signoff is then rejected,
// which must succeed.
class SignoffPropertyCheckTest : public epm_test::ReviewTest {};

TEST_F(SignoffPropertyCheckTest, AnApprovalIsRefusedWhileATargetLacksAProperty) {
    setAdhocSignoffs(true);
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"ann", "$AUTO_COMPLETE"});
    addRule(level.perform, EPM_perform_action, "EPM-check-object-properties", {"-type=Item", "-props=object_desc"});
    const tag_t bare = epm_test::stored_instance("Item", {{"object_name", "P-1"}, {"item_id", "P-1"}});
    const tag_t process = createProcess(proc, "process", {{bare, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    const tag_t perform = tasksOf(process).at("perform-signoffs");
    const std::vector<tag_t> held = signoffsOf(perform);
    ASSERT_EQ(held.size(), 1u);
    // The checks below read the front of the error stack, so whatever the start of the process
    // left there has to go first.
    control::reset_errors();

    const int before = signoff(held[0])->decision();
    EXPECT_NE(CR_set_signoff_decision(held[0], SIGNOFF_approved, "looks fine"), 0);
    const auto stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.front().code, EPM_required_property_missing);
    // The first text is the object that fell short, the second the property it lacks.
    EXPECT_EQ(stack.front().texts, (std::vector<std::string>{"P-1", "object_desc"}));
    int decision = -1;
    char comments[CR_COMMENTS_BUFFER_SIZE] = "";
    date_s when{};
    EXPECT_EQ(CR_ask_signoff_decision(held[0], &decision, comments, &when), 0);
    EXPECT_EQ(decision, before) << "the refused decision is not recorded";

    // A rejection is not checked.
    control::reset_errors();
    // The item still has no object_desc, so success here shows that the rule is tied to approval.
    EXPECT_EQ(CR_set_signoff_decision(held[0], SIGNOFF_rejected, "not yet"), 0);
}

}  // namespace
