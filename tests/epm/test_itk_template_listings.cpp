// The listings of root templates through the exported functions: which templates each
// gives, with which stages, for whom, and the arrays a caller receives.

#include <utility>

#include "itk_templates_fixture.h"
#include "platform/control/store.h"
#include "platform/libstoreclasses/tag.h"

namespace {

using namespace epm_test;

using Listing = std::vector<std::pair<std::string, int>>;  // name and stage

// Listing is a vector, so comparing two of them checks the order of the templates as well as their
// names and stages. The expected rows therefore have to follow the order in which the exported
// calls return the templates.
class ItkTemplateListingTest : public ItkTemplatesTest {
protected:
    // Pairs entry i of both arrays and then frees them, so neither array may be read after this
    // call. A count of 0, or a count still at -1, gives an empty Listing, and both arrays are
    // freed all the same.
    static Listing listing(int count, int* stages, tag_t* templates) {
        Listing out;
        for (int i = 0; i < count; ++i) out.emplace_back(storedName(templates[i]), stages[i]);
        SM_free(stages);
        SM_free(templates);
        return out;
    }

    // Templates under construction that the current session, another session and nobody
    // hold the lock of.
    void writeDrafts() {
        ASSERT_NE(writeRoot("free", UNDER_CONSTRUCTION), nullptr);
        EPMTaskTemplate* mine = writeRoot("mine", UNDER_CONSTRUCTION);
        EPMTaskTemplate* theirs = writeRoot("theirs", UNDER_CONSTRUCTION);
        // Locked while the first session is current, which makes that session the holder.
        ASSERT_TRUE(mine->lock(0).ok());
        // The session is noted before the other one starts, because the next lock has to belong to
        // the other session and the test has to come back to this one.
        const int me = control::current_session();
        ASSERT_NE(control::start_session("other"), 0);
        POMObject* held = nullptr;
        // The object is fetched again through its tag under the other session; `theirs` was
        // obtained under the first one.
        ASSERT_TRUE(Tag(theirs->tag()).object(&held).ok());
        ASSERT_TRUE(held->lock(0).ok());
        // Without the switch back, the calls under test would run as the session that holds
        // "theirs", and "mine" would count as locked by somebody else.
        ASSERT_TRUE(control::switch_session(me));
        // Codes left by the set-up would otherwise fail a later check that the error stack is
        // empty.
        control::reset_errors();
    }
};

TEST_F(ItkTemplateListingTest, ReadyTemplatesLeaveOutTheBaseTemplates) {
    ASSERT_NE(writeRoot("Process", READY), nullptr);
    ASSERT_NE(writeRoot("Change", READY), nullptr);
    ASSERT_NE(writeRoot("Review Process", READY), nullptr);
    ASSERT_NE(writeRoot("Other kind", READY, OTHER_TEMPLATES), nullptr);
    writeDrafts();

    // "Process", "Review Process" and the OTHER_TEMPLATES root are READY too, yet appear in no
    // row. "mine" and "theirs" are missing from the last row because each has a lock holder, the
    // caller's own lock included.
    const struct {
        bool administrator;
        bool releasedOnly;
        Listing expected;
    } cases[] = {
        {false, false, {{"Change", READY}}},
        {true, true, {{"Change", READY}}},
        // Only the draft that nobody has locked is offered.
        {true, false, {{"Change", READY}, {"free", UNDER_CONSTRUCTION}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "administrator " << c.administrator << ", released only "
                                        << c.releasedOnly);
        // Nothing in the loop takes the administrator state back, so the rows for an ordinary user
        // have to stand before those for an administrator.
        if (c.administrator) becomeAdministrator();
        int count = -1;
        int* stages = nullptr;
        tag_t* templates = nullptr;
        ASSERT_EQ(EPM_extent_ready_template_and_stage(c.releasedOnly, &count, &stages, &templates), 0);
        EXPECT_EQ(listing(count, stages, templates), c.expected);
        // "Nobody holds the lock" is the answer looked for, not an error.
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(ItkTemplateListingTest, TemplatesAndStagesBySelector) {
    ASSERT_NE(writeRoot("released", READY), nullptr);
    ASSERT_NE(writeRoot("draft", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("other released", READY, OTHER_TEMPLATES), nullptr);
    ASSERT_NE(writeRoot("other draft", UNDER_CONSTRUCTION, OTHER_TEMPLATES), nullptr);
    // An OBSOLETE root appears in no expected row, not even for an administrator who selects both
    // kinds.
    ASSERT_NE(writeRoot("retired", OBSOLETE), nullptr);

    // Selector 0 gives process templates, 1 the other kind and 2 both, with the process templates
    // first. An ordinary user gets just the READY ones: selector 2 gives two rows for that user
    // and four for an administrator. Selector 7 matches nothing and still succeeds.
    const struct {
        bool administrator;
        int selector;
        Listing expected;
    } cases[] = {
        {false, 0, {{"released", READY}}},
        {false, 2, {{"released", READY}, {"other released", READY}}},
        {true, 0, {{"released", READY}, {"draft", UNDER_CONSTRUCTION}}},
        {true, 1, {{"other released", READY}, {"other draft", UNDER_CONSTRUCTION}}},
        {true,
         2,
         {{"released", READY},
          {"draft", UNDER_CONSTRUCTION},
          {"other released", READY},
          {"other draft", UNDER_CONSTRUCTION}}},
        {true, 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "administrator " << c.administrator << ", selector " << c.selector);
        // Stays in force for the remaining rows, so the ordinary user's rows come first here too.
        if (c.administrator) becomeAdministrator();
        int count = -1;
        int* stages = nullptr;
        tag_t* templates = nullptr;
        ASSERT_EQ(EPM_extent_template_and_stage(c.selector, &count, &stages, &templates), 0);
        // Both arrays are the caller's to free, also when empty.
        EXPECT_NE(stages, nullptr);
        EXPECT_NE(templates, nullptr);
        EXPECT_EQ(listing(count, stages, templates), c.expected);
    }
}

TEST_F(ItkTemplateListingTest, LockedAndModifiableDrafts) {
    writeDrafts();
    ASSERT_NE(writeRoot("other free", UNDER_CONSTRUCTION, OTHER_TEMPLATES), nullptr);
    int count = -1;
    tag_t* templates = nullptr;
    ASSERT_EQ(EPM_extent_locked_templates(&count, &templates), 0);
    EXPECT_EQ(namesOf(count, templates), (Names{"mine"}));
    ASSERT_EQ(EPM_extent_modifiable_templates(&count, &templates), 0);
    // The caller's own lock does not make a draft unmodifiable, so "mine" is listed beside the
    // unlocked ones. "theirs" is left out because another session holds it. Both kinds of template
    // are covered.
    EXPECT_EQ(namesOf(count, templates), (Names{"free", "mine", "other free"}));

    // One failing query is enough to fail the whole listing, and its code comes back unchanged.
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    count = -1;
    // Any non-null address will do: it makes the null check below prove that the failed call
    // cleared the pointer.
    templates = reinterpret_cast<tag_t*>(&count);
    EXPECT_EQ(EPM_extent_modifiable_templates(&count, &templates), kInjected);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(templates, nullptr);
}

TEST_F(ItkTemplateListingTest, RootTemplatesOfAStage) {
    ASSERT_NE(writeRoot("released", READY), nullptr);
    ASSERT_NE(writeRoot("draft", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("other released", READY, OTHER_TEMPLATES), nullptr);

    int count = -1;
    tag_t* templates = nullptr;
    ASSERT_EQ(EPM_ask_all_process_templates(READY, &count, &templates), 0);
    EXPECT_EQ(namesOf(count, templates), (Names{"released"}));
    ASSERT_EQ(EPM_ask_all_process_templates(OBSOLETE, &count, &templates), 0);
    // An empty result here is a null array, whereas the listing with stages hands out non-null
    // arrays even when they are empty.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(templates, nullptr);

    ASSERT_EQ(EPM_extent_template(READY, OTHER_TEMPLATES, &count, &templates), 0);
    EXPECT_EQ(namesOf(count, templates), (Names{"other released"}));
    ASSERT_EQ(EPM_extent_template(UNDER_CONSTRUCTION, PROCESS_TEMPLATES, &count, &templates), 0);
    EXPECT_EQ(namesOf(count, templates), (Names{"draft"}));
}

TEST_F(ItkTemplateListingTest, AssignedTemplatesOfAGroupAndType) {
    const tag_t group = control::create_group("Design");
    ASSERT_NE(group, tag_t{0});
    // The group has two procedures and its ItemRevision list just one. Both templates exist and
    // are READY, so the absence of "Review" from the result comes from the list for the type and
    // not from a missing template.
    control::set_group_release_procs("Design", {"Change", "Review"});
    control::set_group_type_release_procs("Design", "ItemRevision", {"Change"});
    ASSERT_NE(writeRoot("Change", READY), nullptr);
    ASSERT_NE(writeRoot("Review", READY), nullptr);

    int count = -1;
    tag_t* templates = nullptr;
    ASSERT_EQ(EPM_ask_assigned_templates(true, type_named("ItemRevision"), group, &count, &templates), 0);
    EXPECT_EQ(namesOf(count, templates), (Names{"Change"}));
    // A type or group that cannot be named ends the call with that service's code.
    EXPECT_NE(EPM_ask_assigned_templates(true, 0, group, &count, &templates), 0);
    // The successful call before left a count of 1 and an array, so 0 and null show that the
    // failing call reset both.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(templates, nullptr);
}

}  // namespace
