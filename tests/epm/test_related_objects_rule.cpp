// The related-objects rule: every target of a type needs a related object of a type
// through a relation type, optionally in a release state, or, negated, must have none;
// assemblies and components can be examined alone; "::" asks for change revisions by
// change type.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/errors.h"
#include "platform/control/recorders.h"
#include "platform/control/types.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "review_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;
using Texts = std::vector<std::string>;

#if WF_RELEASE9
// A constant beside the preprocessor switch lets a test branch with a plain if, so both branches
// are compiled in either build and the names they use have to exist in both.
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

// A test first makes objects with typed(), relate() and release(), then calls start() once with
// the targets, then check() as often as it likes. check() looks up the task "proc" that start()
// recorded, so calling it earlier throws std::out_of_range from the map.
class RelatedObjectsRuleTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // A fatal assertion in the base SetUp() returns only from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        for (const char* type : {"Document", "Drawing", "Spec"}) (void)control::create_type(type, "Item", nullptr);
        // Both types share the class ItemRevision, which lets a test tell a match by type name
        // from a match by class.
        for (const char* type : {"EngChange Revision", "Part Revision"})
            (void)control::create_type(type, "ItemRevision", nullptr);
        ASSERT_EQ(control::create_relation_type("Attaches", &attaches_), 0);
        control::reset_errors();
    }

    // Stores an object of class cls whose object_type is type. An Item also gets its id as
    // item_id; any other class gets the id as object_name only, so "ECN-1" is a name and not an
    // item id.
    static tag_t typed(const char* cls, const char* id, const char* type) {
        if (std::string(cls) == "Item")
            return stored_instance(cls, {{"object_name", id}, {"item_id", id}, {"object_type", type}});
        return stored_instance(cls, {{"object_name", id}, {"object_type", type}});
    }

    // The order of the arguments matters: the rule looks for a secondary or a primary object
    // depending on its argument, and a relation made one way does not satisfy the other. The
    // relation is created and then saved as a separate step.
    void relate(tag_t primary, tag_t secondary) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, attaches_, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }

    // The assertions inside the lambda leave only the lambda, so a failure is recorded but the
    // calling test runs on. The object has to be a WorkspaceObject, or the reference cast throws
    // std::bad_cast.
    static void release(tag_t object, const char* name) {
        change_stored(object, [&](POMObject& loaded) {
            ReleaseStatus* status = saved_status(name);
            ASSERT_NE(status, nullptr);
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status->tag(), false).ok());
        });
    }

    // Targets are attached in the order given, and the tests that name the first failing object
    // rely on it. The assertion on the process returns only from here, and tasks_ then stays as it
    // was.
    void start(const std::vector<tag_t>& targets) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }

    // Runs the rule directly on a message for the root task instead of triggering the action, so
    // one started process serves a whole table of cases. The arguments live in a named local
    // because the message is built from what get() hands out and has to be usable until the
    // handler returns.
    HandlerRun check(std::vector<const char*> texts) {
        Arguments arguments(std::move(texts));
        return run_rule_handler("EPM-check-related-objects",
                                rule_message(tasks_.at("proc"), EPM_complete_action, arguments.get()));
    }

    tag_t attaches_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// An empty texts list means "not compared", not "expected to be empty"; a test that needs the
// latter has to assert it itself.
struct Case {
    const char* label;
    std::vector<const char*> arguments;
    int decision;
    int code;     // the last code stored, 0 for none
    Texts texts;  // its texts, checked when not empty
};

// With code 0 the error stack must be empty. Otherwise only its last entry is compared, so entries
// below it go unnoticed here. The texts come from last_error() and not from run, so this has to be
// called before another check() replaces them.
void expect_case(const Case& c, const HandlerRun& run) {
    EXPECT_EQ(run.result, c.decision);
    if (c.code == 0) {
        EXPECT_TRUE(run.stack.empty()) << run.stack.size() << " first " << (run.stack.empty() ? 0 : run.stack[0].first);
        return;
    }
    ASSERT_FALSE(run.stack.empty());
    EXPECT_EQ(run.stack.back(), std::make_pair(c.code, 3));
    if (!c.texts.empty()) {
        EXPECT_EQ(last_error().texts, c.texts);
    }
}

// DOC-1 is the primary object of two relations: to DRW-1, which has the status Released, and to
// ECN-1, which has none.
TEST_F(RelatedObjectsRuleTest, TargetsNeedARelatedObjectOfTheType) {
    const tag_t doc = typed("Item", "DOC-1", "Document");
    const tag_t drawing = typed("Item", "DRW-1", "Drawing");
    release(drawing, "Released");
    relate(doc, drawing);
    const tag_t change = typed("ItemRevision", "ECN-1", "EngChange Revision");
    relate(doc, change);
    start({doc});
    // Two cases look alike but differ. Asking for a Spec passes because DRW-1, though a Drawing,
    // is of the same class Item. Asking for a Part Revision fails although ECN-1 is also an
    // ItemRevision, so a change revision counts only under its own type name. Note too that the
    // missing-status error starts with the target type "Document", while the others start with the
    // object "DOC-1".
    const Case cases[] = {
        {"the type itself", {"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing"}, EPM_go, 0, {}},
        {"in the release state", {"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                                  "-status=Released"}, EPM_go, 0, {}},
        {"in another release state", {"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                                       "-status=Approved"}, EPM_nogo, EPM_related_object_in_status_missing,
         {"Document", "Drawing", "Approved", "Attaches"}},
        {"without status", {"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                            "-status=NONE"}, EPM_nogo, EPM_related_object_without_status_missing,
         {"DOC-1", "Drawing", "Attaches"}},
        {"a type of the same class", {"-target_type=Document", "-relation=Attaches", "-secondary_type=Spec"}, EPM_go,
         0, {}},
        {"a change revision by its name", {"-target_type=Document", "-relation=Attaches",
                                           "-secondary_type=EngChange Revision"}, EPM_go, 0, {}},
        {"a change revision is no other revision", {"-target_type=Document", "-relation=Attaches",
                                                     "-secondary_type=Part Revision"}, EPM_nogo,
         EPM_related_object_missing, {"DOC-1", "Part Revision", "Attaches"}},
        {"the other direction", {"-target_type=Document", "-relation=Attaches", "-primary_type=Drawing"}, EPM_nogo,
         EPM_related_object_missing, {"DOC-1", "Drawing", "Attaches"}},
        {"no target of the type", {"-target_type=Drawing", "-relation=Attaches", "-secondary_type=Spec"}, EPM_go, 0,
         {}},
        {"an unknown relation", {"-target_type=Document", "-relation=Nothing", "-secondary_type=Drawing"}, EPM_nogo,
         EPM_rule_argument_missing, {}},
        {"no target type", {"-relation=Attaches", "-secondary_type=Drawing"}, EPM_nogo, EPM_rule_argument_missing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_case(c, check(c.arguments));
    }
    // The table compares only the last error, so the unknown relation is run again to check the
    // one beneath it: first the argument that names nothing, then the missing argument.
    const HandlerRun unknown = check({"-target_type=Document", "-relation=Nothing", "-secondary_type=Drawing"});
    ASSERT_EQ(unknown.stack.size(), 2u);
    EXPECT_EQ(unknown.stack.front(), std::make_pair(int{EPM_rule_argument_names_nothing}, 3));
}

TEST_F(RelatedObjectsRuleTest, ConflictingArguments) {
    // The document has no relation at all, so a check that got past its arguments would answer
    // EPM_related_object_missing. Any other code below shows that the arguments were refused
    // first.
    start({typed("Item", "DOC-1", "Document")});
    expect_case({"", {}, EPM_nogo, EPM_rule_arguments_conflict,
                 kEarlierRelease ? Texts{} : Texts{"primary_type", "secondary_type"}},
                check({"-target_type=Document", "-relation=Attaches", "-primary_type=Drawing",
                       "-secondary_type=Drawing"}));
    if (kEarlierRelease) {
        // expect_case skips an empty texts list, so the absence of texts is asserted here, before
        // the next check() changes the last error.
        EXPECT_TRUE(last_error().texts.empty());
        // The options are unknown names there: the rule checks as without them.
        expect_case({"", {}, EPM_nogo, EPM_related_object_missing, {}},
                    check({"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                           "-ignore_empty_bom"}));
        return;
    }
    // The option is refused when given without the assembly option it qualifies, even though the
    // document lacks a drawing as well.
    expect_case({"", {}, EPM_nogo, EPM_rule_option_needs_another, {"ignore_empty_bom", "check_only_assembly"}},
                check({"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                       "-ignore_empty_bom"}));
    expect_case({"", {}, EPM_nogo, EPM_rule_arguments_conflict,
                 {"check_only_for_assembly", "check_only_for_component"}},
                check({"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                       "-check_only_for_assembly", "-check_only_for_component"}));
}

#if !WF_RELEASE9
// DOC-2 comes first and has no drawing, so it satisfies the negated rule. The error naming DOC-1
// shows that the rule goes on to the later target and reports the one that breaks it.
TEST_F(RelatedObjectsRuleTest, NegatedTheRelatedObjectIsForbidden) {
    const tag_t doc = typed("Item", "DOC-1", "Document");
    const tag_t bare = typed("Item", "DOC-2", "Document");
    relate(doc, typed("Item", "DRW-1", "Drawing"));
    start({bare, doc});
    expect_case({"", {}, EPM_nogo, EPM_related_object_forbidden, {"DOC-1", "Drawing", "Attaches"}},
                check({"-target_type=Document", "-relation=Attaches", "-secondary_type=Drawing",
                       "-negate_return_result"}));
}

TEST_F(RelatedObjectsRuleTest, AssembliesAndComponentsAlone) {
    // An assembly revision (a structure, no occurrence) and a component revision, neither
    // with a related drawing: the first one examined fails, and names itself.
    const StoredItem assembly = stored_item("ASM", {"A"});
    (void)stored_bom_view_revision(assembly.item, assembly.revisions[0], "view");
    const StoredItem component = stored_item("CMP", {"A"});
    // The assembly goes first, which is why the case without options expects "ASM".
    start({assembly.revisions[0], component.revisions[0]});
    const struct {
        const char* label;
        std::vector<const char*> options;
        const char* examined;  // null: none
    } cases[] = {
        {"assemblies only", {"-check_only_for_assembly"}, "ASM"},
        {"components only", {"-check_only_for_component"}, "CMP"},
        {"an empty structure is passed over", {"-check_only_for_assembly", "-ignore_empty_bom"}, nullptr},
        {"both kinds", {}, "ASM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const char*> arguments = {"-target_type=ItemRevision", "-relation=Attaches",
                                              "-secondary_type=Drawing"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const HandlerRun run = check(arguments);
        // A passing run leaves no error, so this case has to end before the texts are read.
        if (c.examined == nullptr) {
            expect_case({"", {}, EPM_go, 0, {}}, run);
            continue;
        }
        expect_case({"", {}, EPM_nogo, EPM_related_object_missing, {}}, run);
        // Guards the index below: expect_case was given no texts and so has not shown that there
        // are any.
        ASSERT_FALSE(last_error().texts.empty());
        EXPECT_NE(last_error().texts[0].find(c.examined), std::string::npos) << last_error().texts[0];
    }
}
#endif

// What follows "::" is a comma-separated list of change types, of which one match is enough. ECN-1
// is set to change type ECN, so "ECR,ECN" passes and "ECR" alone fails, with the change type "ECR"
// in the error where the other cases have the object type.
TEST_F(RelatedObjectsRuleTest, ChangeModeAsksForChangeTypes) {
    const tag_t doc = typed("Item", "DOC-1", "Document");
    const tag_t change = typed("ItemRevision", "ECN-1", "EngChange Revision");
    control::set_ec(change, "ECN", {"Problems"});
    relate(doc, change);
    start({doc});
    expect_case({"", {}, EPM_go, 0, {}}, check({"-target_type=Document", "-relation=Attaches",
                                              "-secondary_type=EngChange Revision::ECR,ECN"}));
    expect_case({"", {}, EPM_nogo, EPM_related_object_missing, {"DOC-1", "ECR", "Attaches"}},
                check({"-target_type=Document", "-relation=Attaches", "-secondary_type=EngChange Revision::ECR"}));
}

}  // namespace
