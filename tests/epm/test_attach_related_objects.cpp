// The attach-related-objects handler: objects reached from the targets through a
// relation, a tag property or the structure revisions of item revisions, filtered by type
// and release status, attached to the root task once each, none that is attached already.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "handler_message.h"
#include "platform/control/types.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "review_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// A case runs in a fixed order: the test makes its objects and labels them through named(),
// start() creates the process and remembers what is attached, attach() runs the handler on the
// "work" task, and added() compares the attachments with that memory. start() has to come before
// attach(), which looks "work" up in tasks_ and would throw on an empty map.
class AttachRelatedTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // An ASSERT returns only from the function it stands in, so a fatal failure in the base
        // set-up has to be asked for here, or the steps below would run on a half-made store.
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        for (const char* type : {"Document", "Drawing"}) (void)control::create_type(type, "Item", nullptr);
        ASSERT_EQ(control::create_relation_type("Specs", &specs_), 0);
        ASSERT_EQ(control::create_relation_type("Other", &other_), 0);
        control::reset_errors();
    }

    // Returns the tag it was given, so the call can be wrapped around the creation of an object. A
    // later label for the same tag replaces the earlier one.
    tag_t named(const char* label, tag_t tag) {
        labels_[tag] = label;
        return tag;
    }
    tag_t typed_item(const char* id, const char* type) {
        return named(id, stored_instance("Item", {{"object_name", id}, {"item_id", id}, {"object_type", type}}));
    }
    // Returns void because ASSERT needs it. A failure ends this helper but not the test that
    // called it.
    static void relate(tag_t primary, tag_t secondary, tag_t type) {
        tag_t relation = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    // The status is saved and unlocked before its tag is added to the object. The cast is to a
    // reference, so an object that is no WorkspaceObject throws instead of passing unnoticed.
    static void release(tag_t object) {
        change_stored(object, [&](POMObject& loaded) {
            auto& wso = dynamic_cast<WorkspaceObject&>(loaded);
            ReleaseStatus* status = new_status("Released");
            ASSERT_NE(status, nullptr);
            ASSERT_TRUE(status->save().ok());
            ASSERT_TRUE(status->unlock().ok());
            ASSERT_TRUE(wso.addStatus(status->tag(), true).ok());
        });
    }

    // Two revision targets; "A" (a Document) related to both, "B" (a released Drawing) to
    // the first, "C" (a Document) related to the first but a reference of the process
    // already; "X" only under the relation "Other".
    void build() {
        const StoredItem one = stored_item("I-1", {"R1"});
        const StoredItem two = stored_item("I-2", {"R2"});
        named("I-1", one.item);
        named("I-2", two.item);
        rev1_ = named("R1", one.revisions[0]);
        rev2_ = named("R2", two.revisions[0]);
        const tag_t a = typed_item("A", "Document");
        const tag_t b = typed_item("B", "Drawing");
        c_ = typed_item("C", "Document");
        const tag_t x = typed_item("X", "Document");
        // B is released before the process is created, so the status filters find it in that state
        // when the handler runs.
        release(b);
        relate(rev1_, a, specs_);
        // The second path to A: the search meets it from R1 and again from R2, yet a single
        // attachment is expected.
        relate(rev2_, a, specs_);
        relate(rev1_, b, specs_);
        relate(rev1_, c_, specs_);
        relate(rev1_, x, other_);
    }

    void start(const std::vector<std::pair<tag_t, int>>& attachments) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc, "process", attachments);
        // On failure this returns early and leaves tasks_, job_ and before_ as the previous case
        // set them.
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        job_ = process;
        // attached() reads job_, so the snapshot has to follow the line that sets it. It holds the
        // attachments given at creation, which added() then leaves out.
        before_ = attached();
        control::reset_errors();
    }

    // The attachments added since the start: "T:<label>" or "R:<label>", in order.
    std::vector<std::string> added() {
        // Duplicates are not folded: if A were listed twice the result would be "T:A", "T:A",
        // "T:B" and the comparison would fail. Kind counts as well as label, so C showing up as a
        // target would be reported as "T:C", because the snapshot holds only "R:C".
        std::vector<std::string> out;
        for (const std::string& entry : attached())
            if (std::find(before_.begin(), before_.end(), entry) == before_.end()) out.push_back(entry);
        return out;
    }
    std::vector<std::string> attached() {
        std::vector<std::string> out;
        // Targets are read before references, which fixes the order of the combined list.
        for (const int kind : {EPM_target_attachment, EPM_reference_attachment}) {
            int n = 0;
            tag_t* tags = nullptr;
            EXPECT_EQ(kind == EPM_target_attachment ? EPM__ask_target_objects(job_, &n, &tags)
                                                   : EPM__ask_reference_objects(job_, &n, &tags),
                      0);
            // An object nobody labelled gets an empty label from the map and appears as a bare
            // "T:" or "R:", so an unexpected attachment still breaks the comparison.
            for (int i = 0; i < n; ++i)
                out.push_back(std::string(kind == EPM_target_attachment ? "T:" : "R:") + labels_[tags[i]]);
            SM_free(tags);
        }
        return out;
    }

    HandlerRun attach(const std::vector<const char*>& texts) {
        // The message carries a pointer obtained from this local, which therefore has to live
        // until the handler has returned.
        Arguments arguments(texts);
        return run_action_handler("EPM-attach-related-objects",
                                  action_message(tasks_.at("work"), EPM_complete_action, arguments.get()));
    }

    tag_t specs_ = 0;
    tag_t other_ = 0;
    tag_t rev1_ = 0;
    tag_t rev2_ = 0;
    tag_t c_ = 0;
    tag_t job_ = 0;
    // Keeps the labels of earlier cases too, as the map is not cleared between builds.
    std::map<tag_t, std::string> labels_;
    std::map<std::string, tag_t> tasks_;
    std::vector<std::string> before_;
};

using Added = std::vector<std::string>;

TEST_F(AttachRelatedTest, RelationsPropertiesAndFilters) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        // The handler's return value. When it is not 0, the same code must also be the last one on
        // the error stack.
        int result;
        Added added;
    };
    // With "-relation=Specs" alone, R1 leads to A, B and C and R2 to A again; C is a reference
    // already, so A and B remain. Only B has a status, so "null" keeps A and "*" keeps B. The
    // attachment word is accepted as "target", "Target" and "Reference" but not as "REFERENCE". A
    // refused call must attach nothing, even when the refusal comes after the search.
    const Case cases[] = {
        {"reached twice, attached once; the reference skipped", {"-relation=Specs", "-att_type=target"}, 0,
         {"T:A", "T:B"}},
        {"only the first relation of a list", {"-relation=Specs,Other", "-att_type=Target"}, 0, {"T:A", "T:B"}},
        {"without status", {"-relation=Specs", "-status_allow=null", "-att_type=target"}, 0, {"T:A"}},
        {"with any status", {"-relation=Specs", "-status_allow=*", "-att_type=target"}, 0, {"T:B"}},
        {"disallowing any status", {"-relation=Specs", "-status_disallow=*", "-att_type=target"}, 0, {"T:A"}},
        {"an allow list wins over a later disallow",
         {"-relation=Specs", "-status_allow=Released", "-status_disallow=Released", "-att_type=target"}, 0,
         {"T:B"}},
        {"a type", {"-relation=Specs", "-type=Drawing", "-att_type=target"}, 0, {"T:B"}},
        {"excluding two types", {"-relation=Specs", "-exclude_type=Document,Drawing", "-att_type=target"}, 0, {}},
        {"exclude_type after type", {"-relation=Specs", "-type=Document", "-exclude_type=Drawing", "-att_type=target"},
         EPM_rule_argument_unknown, {}},
        {"as references", {"-relation=Specs", "-att_type=Reference"}, 0, {"R:A", "R:B"}},
        {"an unknown attachment word after the search", {"-relation=Specs", "-att_type=REFERENCE"},
         EPM_rule_argument_unknown, {}},
        {"a property the targets lack", {"-property=no_such_property", "-att_type=target"}, 0, {}},
        {"an unknown relation", {"-relation=Nothing", "-att_type=target"}, EPM_relation_type_missing, {}},
        {"neither relation nor property", {"-type=Document", "-att_type=target"}, EPM_rule_argument_unknown, {}},
        {"no att_type", {"-relation=Specs", "-type=Document"}, EPM_rule_argument_missing, {}},
        {"one argument", {"-att_type=target"}, EPM_too_many_rule_arguments, {}},
        {"an unknown name", {"-relation=Specs", "-att=target"}, EPM_rule_argument_unknown, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The handler changes the process, so each case gets new objects and a new process.
        build();
        start({{rev1_, EPM_target_attachment}, {rev2_, EPM_target_attachment}, {c_, EPM_reference_attachment}});
        const HandlerRun run = attach(c.arguments);
        EXPECT_EQ(run.result, c.result);
        if (c.result != 0) {
            // Has to be fatal, since back() on an empty vector is undefined.
            ASSERT_FALSE(run.stack.empty());
            EXPECT_EQ(run.stack.back().first, c.result);
        }
        EXPECT_EQ(added(), c.added);
    }
}

TEST_F(AttachRelatedTest, APropertyATargetLacksGivesNothingForIt) {
    const StoredItem one = stored_item("I-1", {"R1", "R2"});
    named("R1", one.revisions[0]);
    named("R2", one.revisions[1]);
    const tag_t folder = named("F", stored_instance("Folder", {{"object_name", "F"}}));
    // The folder, which has no revision_list, stands first: the search must pass over it without
    // an error and still reach the item's two revisions.
    start({{folder, EPM_target_attachment}, {named("I-1", one.item), EPM_target_attachment}});
    const HandlerRun run = attach({"-property=revision_list", "-att_type=reference"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(added(), (Added{"R:R1", "R:R2"}));
}

TEST_F(AttachRelatedTest, StructureRevisionsOfRevisionTargetsByTypePrefix) {
    struct Case {
        const char* label;
        const char* type;
        Added added;
    };
    // "PSBOM" is only the beginning of the type's name, and it is enough both to select V and to
    // exclude it.
    const Case cases[] = {
        {"the first letters of the type", "-type=PSBOM", {"T:V"}},
        {"another prefix", "-type=Zz", {}},
        {"excluding the prefix", "-exclude_type=PSBOM", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const StoredItem one = stored_item("I-1", {"R1"});
        named("V", stored_bom_view_revision(one.item, one.revisions[0], "view"));
        named("R1", one.revisions[0]);
        // An item target (no revision) contributes nothing.
        const tag_t item = typed_item("D", "Document");
        start({{one.revisions[0], EPM_target_attachment}, {item, EPM_target_attachment}});
        // No relate() call ties V to R1. With this relation name the handler reaches V as the
        // structure revision of the target.
        const HandlerRun run = attach({"-relation=PSBOMViewRevision", c.type, "-att_type=target"});
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(added(), c.added);
    }
}

}  // namespace
