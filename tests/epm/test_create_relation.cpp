// "EPM-create-relation": every primary of a type among the targets or references is
// related to every candidate of the secondary type, where the login user may write the
// primary. One expectation for both libraries.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "handler_message.h"
#include "platform/control/types.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

using Pairs = std::vector<std::string>;

// The handler's answer, and for a failure the same code on top of the stack (severity 3);
// for success an untouched stack.
void expect_outcome(const HandlerRun& run, int code) {
    EXPECT_EQ(run.result, code);
    if (code != 0) {
        // back() on an empty stack would be undefined, so this must stay an ASSERT. It leaves only
        // this helper, and the calling test goes on to its checks of the relations.
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back(), std::make_pair(code, 3));
    } else {
        EXPECT_TRUE(run.stack.empty()) << run.stack.size();
    }
}

// Each test makes labelled items with typed(), attaches them to a process with start(), runs the
// handler on the root task with relate() and reads back what was made with related(). The handler
// is called directly with a message for the root task, so no template here has it attached.
class CreateRelationTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the setup would go on over a half-made fixture.
        if (HasFatalFailure()) return;
        for (const char* type : {"Document", "Drawing"}) (void)control::create_type(type, "Item", nullptr);
        ASSERT_EQ(control::create_relation_type("Attaches", &attaches_), 0);
        proc_ = writeTemplate("proc");
        addRule(writeTemplate("work", proc_->tag()), EPM_complete_action, "test-wait");
        control::reset_errors();
    }

    // Makes an item whose id is unique within the test program but whose label may repeat. If the
    // counter starts at 0, the first table case makes A-1, B-2 and R-3 and the second A-4, B-5 and
    // R-6, while labels_ maps them back to plain A, B and R. The expected pairs can therefore be
    // written the same way for each case.
    tag_t typed(const char* label, const char* type) {
        static int next = 0;
        const std::string id = std::string(label) + "-" + std::to_string(++next);
        // The instance is of class Item whatever the type asked for; the type is carried by
        // object_type. The string id must outlive this call because the attribute list holds
        // pointers into it.
        const tag_t made = stored_instance("Item", {{"object_name", id.c_str()}, {"item_id", id.c_str()},
                                                    {"object_type", type}});
        labels_[made] = label;
        return made;
    }
    // Takes the write privilege from World, then saves the access list with that change in it. An
    // ASSERT that fails here ends this function but not the test that called it.
    static void denyWrite(tag_t object) {
        tag_t world = 0;
        ASSERT_EQ(AM_find_named_tag("World", &world), 0);
        ASSERT_EQ(AM_revoke_privilege(object, world, AM_write_priv), 0);
        ASSERT_EQ(AM_save_acl(object), 0);
    }

    // A process over the targets and references; its root task.
    tag_t start(const std::vector<tag_t>& targets, const std::vector<tag_t>& references = {}) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        for (const tag_t r : references) attachments.emplace_back(r, EPM_reference_attachment);
        const tag_t process = createProcess(proc_, "process", attachments);
        EXPECT_NE(process, tag_t{0});
        // Making the process may leave errors behind, and expect_outcome wants an empty stack
        // after a successful run, so they are dropped before the handler is called.
        control::reset_errors();
        return tasksOf(process).at("proc");
    }
    static HandlerRun relate(tag_t root, std::vector<const char*> texts) {
        // The message is built from what get() hands out, so the arguments stay in a local that
        // lives until the handler has returned.
        Arguments arguments(std::move(texts));
        return run_action_handler("EPM-create-relation", action_message(root, EPM_complete_action, arguments.get()));
    }

    // "<primary>-<secondary>" for every relation of the type from the objects given.
    Pairs related(const std::vector<tag_t>& primaries) {
        // Pairs follow the order of the primaries passed in, then the order in which the relations
        // are listed. An object without relations adds nothing, so an empty result means that none
        // of the objects given has one.
        Pairs out;
        for (const tag_t primary : primaries) {
            int n = 0;
            tag_t* secondaries = nullptr;
            EXPECT_EQ(GRM_list_secondary_objects_only(primary, attaches_, &n, &secondaries), 0);
            // An object not made by typed() has no entry in labels_ and would show as an empty
            // name, such as "A-", which makes the comparison fail.
            for (int i = 0; i < n; ++i) out.push_back(labels_[primary] + "-" + labels_[secondaries[i]]);
            SM_free(secondaries);
        }
        return out;
    }

    EPMTaskTemplate* proc_ = nullptr;
    tag_t attaches_ = 0;
    std::map<tag_t, std::string> labels_;
};

// The five arguments that the handler needs. "Target" is capitalised for the secondary and not for
// the primary, so both spellings are exercised.
const std::vector<const char*> kTargetsToTargets = {"-relation=Attaches", "-primary=target", "-primary_type=Document",
                                                    "-secondary=Target", "-secondary_type=Document"};

TEST_F(CreateRelationTest, RelatesEveryPrimaryToEveryCandidateOnce) {
    const tag_t a = typed("A", "Document");
    const tag_t b = typed("B", "Document");
    // X is a target of the wrong type, placed between the two documents. Three targets thus give 2
    // x 2 = 4 pairs, and X appears in none of them.
    const tag_t x = typed("X", "Drawing");
    const tag_t root = start({a, x, b});
    expect_outcome(relate(root, kTargetsToTargets), 0);
    // Each of the type is related to each of the type, itself included.
    const Pairs made = {"A-A", "A-B", "B-A", "B-B"};
    EXPECT_EQ(related({a, b, x}), made);

    // A second run stops at the first pair related already; nothing is taken back.
    expect_outcome(relate(root, kTargetsToTargets), EPM_relation_exists);
    EXPECT_EQ(related({a, b, x}), made);
}

TEST_F(CreateRelationTest, PrimariesAndCandidatesFromTargetsAndReferences) {
    // One run of the handler: what it is given, whether R is attached as a reference, whether B is
    // write-protected, and the answer and exact list of pairs expected.
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        bool withReferences;
        bool denyB;
        int result;
        Pairs made;
    };
    // Names and the kinds target and reference match in either case, and "Attaches,x" still
    // relates by Attaches. Five different names are needed: four arguments, or five with a repeat,
    // give EPM_too_many_rule_arguments although one is missing, while six with a repeat pass and
    // the last value counts. An unknown kind is an error for primaries, but for candidates it
    // gives success with no pairs.
    const Case cases[] = {
        {"targets to references",
         {"-Relation=Attaches,x", "-Primary=target", "-Primary_type=Document", "-Secondary=reference",
          "-Secondary_type=Drawing"},
         true, false, 0, {"A-R", "B-R"}},
        {"references to targets",
         {"-relation=Attaches", "-primary=Reference", "-primary_type=Drawing", "-secondary=target",
          "-secondary_type=Document"},
         true, false, 0, {"R-A", "R-B"}},
        {"a primary the user may not write is passed over", kTargetsToTargets, false, true, 0, {"A-A", "A-B"}},
        {"a later argument replaces an earlier one",
         {"-relation=Attaches", "-primary=target", "-primary_type=Drawing", "-secondary=target",
          "-secondary_type=Document", "-primary_type=Document"},
         false, false, 0, {"A-A", "A-B", "B-A", "B-B"}},
        {"candidates of no known kind", {"-relation=Attaches", "-primary=target", "-primary_type=Document",
                                         "-secondary=Targets", "-secondary_type=Document"},
         false, false, 0, {}},
        {"references asked for, none there", {"-relation=Attaches", "-primary=reference", "-primary_type=Document",
                                              "-secondary=target", "-secondary_type=Document"},
         false, false, EPM_rule_argument_unknown, {}},
        {"primaries of no known kind", {"-relation=Attaches", "-primary=all", "-primary_type=Document",
                                        "-secondary=target", "-secondary_type=Document"},
         false, false, EPM_rule_argument_unknown, {}},
        {"an argument without value", {"-relation=", "-primary=target", "-primary_type=Document",
                                       "-secondary=target", "-secondary_type=Document"},
         false, false, EPM_rule_argument_unknown, {}},
        {"four arguments", {"-relation=Attaches", "-primary=target", "-primary_type=Document", "-secondary=target"},
         false, false, EPM_too_many_rule_arguments, {}},
        {"five with one given twice", {"-relation=Attaches", "-primary=target", "-primary_type=Document",
                                       "-secondary=target", "-secondary=target"},
         false, false, EPM_too_many_rule_arguments, {}},
        {"no such relation type", {"-relation=Holds", "-primary=target", "-primary_type=Document",
                                   "-secondary=target", "-secondary_type=Document"},
         false, false, EPM_relation_type_missing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh items and a fresh process for each case keep relations made by one case out of the
        // next one's result.
        const tag_t a = typed("A", "Document");
        const tag_t b = typed("B", "Document");
        const tag_t r = typed("R", "Drawing");
        // Write access matters for the primary alone: with B denied, A-B is still made, while B-A
        // and B-B are not.
        if (c.denyB) denyWrite(b);
        const tag_t root = c.withReferences ? start({a, b}, {r}) : start({a, b});
        const HandlerRun run = relate(root, c.arguments);
        expect_outcome(run, c.result);
        // R is asked about even where it was not attached, so a relation made from it by mistake
        // would show up as an extra pair.
        EXPECT_EQ(related({a, b, r}), c.made);
    }
}

// A name the handler does not take ends it with 33020 left off the stack.
TEST_F(CreateRelationTest, AnUnknownNameEndsTheRunUnstored) {
    const tag_t a = typed("A", "Document");
    const tag_t root = start({a});
    // The five needed arguments are complete and valid, so the sixth name alone causes the
    // failure.
    const HandlerRun run = relate(root, {"-relation=Attaches", "-primary=target", "-primary_type=Document",
                                         "-secondary=target", "-secondary_type=Document", "-colour=red"});
    EXPECT_EQ(run.result, EPM_rule_argument_unknown);
    // expect_outcome cannot be used here, since for a code other than 0 it demands an entry on the
    // stack. The same code is stored when a known argument has a bad value, as with "-primary=all"
    // above.
    EXPECT_TRUE(run.stack.empty());
    EXPECT_EQ(related({a}), Pairs{});
}

}  // namespace
