// Root templates: the lookups by name, the roots of a stage, the under-construction
// roots a user may edit, and the released templates assigned to a group.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libsysbase/sm.h"
#include "template_root_fixture.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

// Stores root templates in several stages and classifications, then checks which of them the
// static lookups of EPMTaskTemplate return. A test writes its roots with writeRoot, sets the
// conditions around them (checking level, injected failure, locks, sessions or the logged-in user)
// and then makes the call. Listings come back as a count and a tag array, which are turned into
// stored names for comparison, so order and duplicates matter as well as membership. Conditions,
// error codes and log text are held in platform::control rather than in the fixture, so the moment
// they are set or cleared relative to the call matters.
class TemplateRootsTest : public epm_test::RootTemplateTest {
protected:
    // The count starts at -1, so a listing that reports success without setting it does not pass
    // for an empty one. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    static Names allRoots(int stage, int classification) {
        int count = -1;
        tag_t* roots = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::getAllRootTemplates(stage, classification, &count, &roots).ok());
        return namesOf(count, roots);
    }
};

// ---- one root by name ----

TEST_F(TemplateRootsTest, NamesakesAreReportedOnlyInTheLiveStagesAndWhenChecking) {
    // Compared in full, including the newline, so a change to the wording of the message has to be
    // repeated here. Both placeholders take the same stage.
    constexpr const char* kWarning =
        "Found more than one entry for Task Template [Twin] with stage[%d]! There should exist only ONE copy with "
        "stage [%d].\n";
    struct Case {
        int stage;
        int checkingLevel;
        bool warned;
    };
    // The two READY rows differ only in checking level, so they show that level 0 silences the
    // warning. The OBSOLETE row keeps level 1 and shows that the stage alone can silence it too.
    const Case cases[] = {{READY, 0, false}, {READY, 1, true}, {UNDER_CONSTRUCTION, 1, true}, {OBSOLETE, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << ", checking level " << c.checkingLevel);
        // gtest has already run SetUp once before the body. It is run again for each row because
        // the first two rows both write READY twins, and the expected result is the pair written
        // in the row itself.
        SetUp();
        EPMTaskTemplate* first = writeRoot("Twin", c.stage);
        ASSERT_NE(writeRoot("Twin", c.stage), nullptr);
        // Neither a namesake of the other classification nor a sub-template counts.
        ASSERT_NE(writeRoot("Twin", c.stage, OTHER_TEMPLATES), nullptr);
        // The last argument is the parent's tag, which makes this a sub-template although its
        // name, stage and classification match the twins.
        ASSERT_NE(writeRoot("Twin", c.stage, PROCESS_TEMPLATES, first->tag()), nullptr);
        control::set_checking_level(c.checkingLevel);
        // The log is compared as a whole below, so whatever the writes above put there must go
        // first.
        control::clear_system_log();

        // The result is kept in a variable and checked only after the capture ends, so that
        // nothing but the lookup writes to the captured stream. gtest allows one stdout capture at
        // a time, so this one must be closed before the silent lookup starts another.
        testing::internal::CaptureStdout();
        EPMTaskTemplate* found = nullptr;
        const status_t result = EPMTaskTemplate::findRootTemplateByName("Twin", c.stage, PROCESS_TEMPLATES, found);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(result.ok());
        // Duplicates do not make the lookup fail: it returns the earlier of the two twins.
        EXPECT_EQ(found, first);
        char expected[256];
        std::snprintf(expected, sizeof expected, kWarning, c.stage, c.stage);
        EXPECT_EQ(printed, c.warned ? expected : "");
        EXPECT_EQ(control::system_log(), c.warned ? expected : "");

        // The silent lookup finds the same root and says nothing.
        control::clear_system_log();
        testing::internal::CaptureStdout();
        EPMTaskTemplate* silent = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::getTaskTemplate("Twin", c.stage, PROCESS_TEMPLATES, silent).ok());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(control::system_log(), "");
        EXPECT_EQ(silent, first);
        EXPECT_TRUE(control::error_codes().empty());
    }
}

// Each row misses the stored root in one respect: name, stage, classification, or the case of the
// first letter. A miss is a successful call with a null result, and it leaves no error code
// behind.
TEST_F(TemplateRootsTest, AMissingNameIsFoundAsNothing) {
    ASSERT_NE(writeRoot("Present", READY), nullptr);
    struct Case {
        const char* name;
        int stage;
        int classification;
    } cases[] = {{"Absent", READY, 0}, {"Present", UNDER_CONSTRUCTION, 0}, {"Present", READY, 1}, {"present", READY, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EPMTaskTemplate* found = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::findRootTemplateByName(c.name, c.stage, c.classification, found).ok());
        EXPECT_EQ(found, nullptr);
        found = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::getTaskTemplate(c.name, c.stage, c.classification, found).ok());
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TemplateRootsTest, AFailingEnquiryGivesNothing) {
    ASSERT_NE(writeRoot("Present", READY), nullptr);
    // Armed after the root is stored, so the one failing execution is the lookup's own. The status
    // must then report the failure, unlike a plain miss, which returns OK with the same null
    // result.
    control::fail_next_calls("enquiry_execute", 1, 515001);
    EPMTaskTemplate* found = nullptr;
    EXPECT_FALSE(EPMTaskTemplate::findRootTemplateByName("Present", READY, 0, found).ok());
    EXPECT_EQ(found, nullptr);
}

// ---- every root of a stage ----

TEST_F(TemplateRootsTest, EachCallListsItsOwnStageAndClassification) {
    EPMTaskTemplate* released = writeRoot("Released", READY);
    ASSERT_NE(writeRoot("Draft", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("Second draft", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("Other draft", UNDER_CONSTRUCTION, OTHER_TEMPLATES), nullptr);
    ASSERT_NE(writeRoot("Old", OBSOLETE), nullptr);
    // A sub-template is no root, whatever it stores.
    ASSERT_NE(writeRoot("Child", UNDER_CONSTRUCTION, PROCESS_TEMPLATES, released->tag()), nullptr);

    // The enquiry is prepared once; each call must read its own stage.
    EXPECT_EQ(allRoots(READY, 0), (Names{"Released"}));
    EXPECT_EQ(allRoots(UNDER_CONSTRUCTION, 0), (Names{"Draft", "Second draft"}));
    EXPECT_EQ(allRoots(UNDER_CONSTRUCTION, 1), (Names{"Other draft"}));
    EXPECT_EQ(allRoots(OBSOLETE, 0), (Names{"Old"}));
    // A stage and classification without roots is a successful listing of length zero.
    EXPECT_EQ(allRoots(READY, 1), (Names{}));
}

TEST_F(TemplateRootsTest, AFailedListingGivesNothingAndLeavesTheCode) {
    ASSERT_NE(writeRoot("Released", READY), nullptr);
    control::fail_next_calls("enquiry_execute", 1, 515001);
    int count = -1;
    // A deliberately wrong, non-null start value that is never dereferenced. Together with the
    // count of -1 it proves that the failing call resets both outputs instead of leaving them
    // alone.
    tag_t* roots = reinterpret_cast<tag_t*>(&count);
    EXPECT_FALSE(EPMTaskTemplate::getAllRootTemplates(READY, 0, &count, &roots).ok());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(roots, nullptr);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{515001}));
}

// ---- under construction ----

TEST_F(TemplateRootsTest, UnderConstructionListsFollowTheLockHolders) {
    ASSERT_NE(writeRoot("free", UNDER_CONSTRUCTION), nullptr);
    EPMTaskTemplate* theirs = writeRoot("theirs", UNDER_CONSTRUCTION);
    EPMTaskTemplate* mine = writeRoot("mine", UNDER_CONSTRUCTION);
    EPMTaskTemplate* mineOther = writeRoot("mine, other", UNDER_CONSTRUCTION, OTHER_TEMPLATES);
    ASSERT_NE(writeRoot("free, other", UNDER_CONSTRUCTION, OTHER_TEMPLATES), nullptr);
    EPMTaskTemplate* released = writeRoot("released", READY);
    ASSERT_NE(writeRoot("child", UNDER_CONSTRUCTION, PROCESS_TEMPLATES, mine->tag()), nullptr);

    ASSERT_TRUE(mine->lock(0).ok());
    ASSERT_TRUE(mineOther->lock(0).ok());
    // Locked by this session but already released, so it must stay out of the list of locked
    // templates under construction.
    ASSERT_TRUE(released->lock(0).ok());
    const int me = control::current_session();
    const int other = control::start_session("other");
    // The object is fetched through its tag and locked while the other session is current, which
    // makes that session the lock holder. Switching back afterwards lets the listings run as the
    // first session.
    POMObject* held = nullptr;
    ASSERT_TRUE(Tag(theirs->tag()).object(&held).ok());
    ASSERT_TRUE(held->lock(0).ok());
    ASSERT_TRUE(control::switch_session(me));
    control::reset_errors();

    int count = -1;
    tag_t* roots = nullptr;
    // Modifiable means free or locked by the calling session, so "theirs" drops out. There is no
    // classification argument: roots of both classifications are expected, while the sub-template
    // "child" is not.
    ASSERT_TRUE(EPMTaskTemplate::askAllModifiableUCTemplates(&count, &roots).ok());
    EXPECT_EQ(namesOf(count, roots), (Names{"free", "mine", "mine, other", "free, other"}));
    ASSERT_TRUE(EPMTaskTemplate::askAllLockedUCTemplates(&count, &roots).ok());
    EXPECT_EQ(namesOf(count, roots), (Names{"mine", "mine, other"}));
    // "Nobody holds it" is an answer, not an error.
    EXPECT_TRUE(control::error_codes().empty());
    ASSERT_TRUE(control::end_session(other));
}

TEST_F(TemplateRootsTest, UnderConstructionListsFailWithTheListing) {
    ASSERT_NE(writeRoot("free", UNDER_CONSTRUCTION), nullptr);
    control::fail_next_calls("enquiry_execute", 1, 515001);
    int count = -1;
    tag_t* roots = reinterpret_cast<tag_t*>(&count);
    EXPECT_FALSE(EPMTaskTemplate::askAllModifiableUCTemplates(&count, &roots).ok());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(roots, nullptr);
}

// ---- released templates of a group ----

TEST_F(TemplateRootsTest, AssignedTemplatesOfAGroup) {
    // The group lists a name of 41 characters, while the template bears only its first 32. Finding
    // it shows that a listed name is cut to 32 characters before the lookup.
    const std::string longName = std::string(32, 'L') + " and more";
    const std::string cutName(32, 'L');
    ASSERT_NE(control::create_group("Design"), tag_t{0});
    ASSERT_NE(control::create_group("dba"), tag_t{0});
    ASSERT_NE(control::create_role("Designer"), tag_t{0});
    ASSERT_NE(control::create_user({.id = "designer"}), tag_t{0});
    ASSERT_NE(control::create_user({.id = "admin"}), tag_t{0});
    ASSERT_NE(control::add_member("designer", "Design", "Designer", true), tag_t{0});
    ASSERT_NE(control::add_member("admin", "dba", "Designer", true), tag_t{0});
    // "Unknown" matches no template and must be skipped without failing the call. The separate
    // list for ItemRevision holds "Change" alone, which is why the rows with that type lose the
    // long name.
    control::set_group_release_procs("Design", {"Change", longName, "Unknown"});
    control::set_group_type_release_procs("Design", "ItemRevision", {"Change"});

    ASSERT_NE(writeRoot("Change", READY), nullptr);
    ASSERT_NE(writeRoot("Change", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("Change", READY, OTHER_TEMPLATES), nullptr);
    ASSERT_NE(writeRoot(cutName.c_str(), READY), nullptr);
    EPMTaskTemplate* lockedDraft = writeRoot(cutName.c_str(), UNDER_CONSTRUCTION);
    ASSERT_TRUE(lockedDraft->lock(0).ok());

    struct Case {
        const char* user;
        EPM_logical_t releasedOnly;
        std::vector<const char*> types;
        std::vector<std::pair<std::string, int>> expected;  // name and stage
    };
    // Drafts appear only where the user from dba asks with releasedOnly false; the designer gets
    // released templates even with false. A type without a list of its own, Dataset, yields
    // nothing rather than falling back to the group's general list.
    const Case cases[] = {
        {"designer", false, {}, {{"Change", READY}, {cutName, READY}}},
        {"admin", true, {}, {{"Change", READY}, {cutName, READY}}},
        // The locked draft is left out; the free one comes right after its released namesake.
        {"admin", false, {}, {{"Change", READY}, {"Change", UNDER_CONSTRUCTION}, {cutName, READY}}},
        {"admin", false, {"ItemRevision"}, {{"Change", READY}, {"Change", UNDER_CONSTRUCTION}}},
        {"admin", false, {"Dataset"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << ", released only " << int(c.releasedOnly) << ", "
                                        << c.types.size() << " types");
        ASSERT_EQ(control::log_in_as(c.user), 0);
        std::vector<char*> types;
        for (const char* type : c.types) types.push_back(const_cast<char*>(type));
        int count = -1;
        tag_t* found = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::getAssignedProcessTemplates(c.releasedOnly, static_cast<int>(types.size()),
                                                                 types.empty() ? nullptr : types.data(), "Design",
                                                                 &count, &found)
                        .ok());
        std::vector<std::pair<std::string, int>> got;
        // The stage is compared along with the name because "Change" can be listed twice, once
        // released and once as a draft.
        for (int i = 0; i < count; ++i) got.emplace_back(storedName(found[i]), storedInt(found[i], "stage"));
        SM_free(found);
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
