// The rules that hold a task back until its targets are in order: every target of the
// named types classified, and every target of a type carrying a related object of a type
// through a relation, optionally in a release state.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmtask.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/classify.h"
#include "platform/control/faults.h"
#include "platform/control/types.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990142;

class AttachmentRulesTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        for (const char* type : {"Document", "Drawing"}) (void)control::create_type(type, "Item", nullptr);
        control::reset_errors();
    }

    static tag_t typed_item(const char* id, const char* type) {
        return stored_instance("Item", {{"object_name", id}, {"item_id", id}, {"object_type", type}});
    }

    void start(const std::vector<tag_t>& targets) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        control::reset_errors();
    }

    HandlerRun rule(const char* name, const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_rule_handler(name, rule_message(tasks.at("work"), EPM_complete_action, arguments.get()));
    }

    static std::vector<int> codes(const HandlerRun& run) {
        std::vector<int> out;
        for (const auto& [code, severity] : run.stack) out.push_back(code);
        return out;
    }

    std::map<std::string, tag_t> tasks;
};

// ---- classification ----

TEST_F(AttachmentRulesTest, ClassificationOfTheNamedTypes) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        int decision;
        std::vector<int> stored;
    };
    const Case cases[] = {
        {"no argument", {}, EPM_go, {}},
        {"a class: one of its targets unclassified", {"-allowed_type=Item"}, EPM_nogo, {}},
        {"types with the unclassified one left out", {"-allowed_type=Document~Folder"}, EPM_go, {}},
        {"the unclassified type named", {"-allowed_type=Folder~Drawing"}, EPM_nogo, {}},
        {"two arguments", {"-allowed_type=Item", "-allowed_type=Item"}, EPM_nogo, {EPM_too_many_rule_arguments}},
        {"another name", {"-allowed=Item"}, EPM_nogo, {EPM_rule_argument_unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t classified = typed_item("D-1", "Document");
        const tag_t unclassified = typed_item("W-1", "Drawing");
        const tag_t later = typed_item("D-2", "Document");
        control::set_classified(classified, true);
        control::set_classified(later, true);
        start({unclassified, classified, later});
        const HandlerRun run = rule("EPM-assert-target-classified", c.arguments);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(codes(run), c.stored);
    }
}

TEST_F(AttachmentRulesTest, AFailedClassificationQueryRefusesWithItsCode) {
    const tag_t target = typed_item("D-1", "Document");
    control::set_classified(target, true);
    start({target});
    control::fail_next_calls("classify", 1, kInjected);
    const HandlerRun run = rule("EPM-assert-target-classified", {"-allowed_type=Document"});
    control::clear_faults();
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(codes(run), (std::vector<int>{kInjected}));
}

}  // namespace
