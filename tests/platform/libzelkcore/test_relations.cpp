/*
 * Checks that relations between objects can be created, listed, found, rolled back, deleted and
 * read again after a reopen, through both the GRM calls and the ZelkRelation class. The fixture
 * looks up two relation types and makes three gizmos before each test; tests link objects with one
 * helper and read the links back with another. Calls answer a code, 0 for success, and give
 * results through output parameters. Several outputs start at 99 so that a written 0 can be told
 * from an output left alone.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"
#include "platform/libzelkcore/object_services_fixture.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

class RelationsTest : public ObjectServicesTest {
protected:
    void SetUp() override {
        // The base set-up comes first, as the type lookups and the gizmos below need the world it
        // prepares.
        ObjectServicesTest::SetUp();
        ASSERT_EQ(GRM_find_relation_type("ZELK_reference", &ref_), 0);
        ASSERT_EQ(GRM_find_relation_type("ZELK_specification", &spec_), 0);
        // A lookup that finds no type also answers 0, so the code alone proves nothing; the tags
        // must be checked too.
        ASSERT_NE(ref_, 0u);
        ASSERT_NE(spec_, 0u);
        a_ = gizmo("a");
        b_ = gizmo("b");
        c_ = gizmo("c");
    }

    // Creates a relation and saves it in one step. The checks are EXPECT because gtest's ASSERT
    // cannot be used in a function that returns a value; after a failed creation the result may be
    // 0.
    static tag_t relate(tag_t p, tag_t s, tag_t type, tag_t data = 0) {
        tag_t r = 0;
        EXPECT_EQ(GRM_create_relation(p, s, type, data, &r), 0);
        EXPECT_EQ(GRM_save_relation(r), 0);
        return r;
    }

    // Lists the relations that match all four filters, where 0 leaves a filter open.
    static std::vector<tag_t> listed(tag_t p, tag_t s, tag_t type, tag_t data) {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(GRM_list_relations(p, s, type, data, &n, &tags), 0);
        return take_items(n, tags);
    }

    tag_t ref_ = 0, spec_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(RelationsTest, ListingsKeepCreationOrderAndZeroMatchesAny) {
    tag_t r1 = relate(a_, b_, ref_);
    tag_t r2 = relate(a_, c_, spec_, b_);
    tag_t r3 = relate(b_, c_, ref_);
    tag_t r4 = relate(a_, b_, ref_);  // a duplicate is allowed
    struct Case {
        tag_t p, s, type, data;
        std::vector<tag_t> expected;
    };
    // Each row gives the filters and the relations expected, oldest first. For example, c_ as
    // secondary matches r2 (from a_) and r3 (from b_), and b_ as user data matches r2 alone, the
    // one relation made with data.
    const Case cases[] = {
        {0, 0, 0, 0, {r1, r2, r3, r4}}, {a_, 0, 0, 0, {r1, r2, r4}}, {0, c_, 0, 0, {r2, r3}},
        {0, 0, ref_, 0, {r1, r3, r4}},  {a_, b_, ref_, 0, {r1, r4}}, {0, 0, 0, b_, {r2}},
        {c_, 0, 0, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.p, c.s, c.type, c.data), c.expected);

    int n = 0;
    tag_t* secondaries = nullptr;
    // One entry comes back per relation, not per object: r1, r2 and r4 lead from a_ to b_, c_ and
    // b_, so b_ appears twice.
    ASSERT_EQ(GRM_list_secondary_objects_only(a_, 0, &n, &secondaries), 0);
    EXPECT_EQ(std::vector<tag_t>(secondaries, secondaries + n), (std::vector<tag_t>{b_, c_, b_}));
    SM_free(secondaries);

    GRM_relation_t* records = nullptr;
    ASSERT_EQ(GRM_list_primary_objects(c_, 0, &n, &records), 0);
    // Must stop the test on a wrong count, since the lines below index two records.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(records[0].the_relation, r2);
    EXPECT_EQ(records[0].primary, a_);
    EXPECT_EQ(records[0].relation_type, spec_);
    EXPECT_EQ(records[0].user_data, b_);
    EXPECT_EQ(records[1].primary, b_);
    SM_free(records);

    tag_t* primaries = nullptr;
    ASSERT_EQ(GRM_list_primary_objects_only(b_, ref_, &n, &primaries), 0);
    EXPECT_EQ(std::vector<tag_t>(primaries, primaries + n), (std::vector<tag_t>{a_, a_}));
    SM_free(primaries);
}

TEST_F(RelationsTest, MarkpointRollbackUndoesCreationAndDeletion) {
    // Made before the mark, so the rollback must bring it back after its deletion, while the
    // relation added after the mark must vanish.
    tag_t kept = relate(a_, b_, ref_);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t added = relate(a_, c_, ref_);
    ASSERT_EQ(GRM_delete_relation(kept), 0);
    EXPECT_EQ(listed(a_, 0, 0, 0), (std::vector<tag_t>{added}));
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(listed(a_, 0, 0, 0), (std::vector<tag_t>{kept}));
    tag_t found = 0;
    ASSERT_EQ(GRM_find_relation(a_, b_, ref_, &found), 0);
    // The restored relation has its old tag; it is not a new one in its place.
    EXPECT_EQ(found, kept);
}

TEST_F(RelationsTest, LookupsThatFindNothingAreNoErrors) {
    tag_t found = 99;
    EXPECT_EQ(GRM_find_relation(a_, b_, ref_, &found), 0);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(GRM_find_relation_type("NoSuchRelation", &found), 0);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(GRM_find_relation_type("Folder", &found), 0) << "a type, but of no relation";
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(top_code(), 0);
}

TEST_F(RelationsTest, SwitchedOffLookupAnswersAsForAMissingType) {
    // Both forms, one armed call each; the armed code is never stored.
    control::fail_next_calls("find_relation_type", 2, 515001);
    tag_t found = 99;
    EXPECT_EQ(GRM_find_relation_type("ZELK_reference", &found), 0);
    EXPECT_EQ(found, 0u);
    // Set again because the first form left 0 here, which would hide a second form that writes
    // nothing.
    found = 99;
    EXPECT_TRUE(ZelkRelation::findRelationType("ZELK_reference", &found).ok());
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(top_code(), 0);
    // Spent: the type is there again.
    EXPECT_EQ(GRM_find_relation_type("ZELK_reference", &found), 0);
    EXPECT_EQ(found, ref_);
}

TEST_F(RelationsTest, BadArgumentsAreRefusedWithNothingMade) {
    // Destroyed below, so its tag is nonzero but names no living object. That is refused with
    // another code than a tag of 0.
    tag_t folderType = 0, gone = gizmo("gone");
    ASSERT_EQ(ZELKTYPE_ask_type("Folder", &folderType), 0);
    ASSERT_EQ(Tag(gone).destroy().ok(), true);
    struct Case {
        tag_t p, s, type;
        int code;
    };
    // Each row spoils one argument and leaves the others usable, so the code expected belongs to
    // that argument.
    const Case cases[] = {
        {a_, b_, folderType, codes::kNotARelationType},
        {0, b_, ref_, codes::kBadArgument},
        {a_, gone, ref_, codes::kInstanceGone},
        {a_, b_, 0, codes::kUnknownType},
    };
    for (const Case& c : cases) {
        tag_t r = 99;
        EXPECT_EQ(GRM_create_relation(c.p, c.s, c.type, 0, &r), c.code);
        EXPECT_EQ(r, 99u) << "untouched on failure";
    }
    // With every filter open this covers all relations, so a refused call that still left one
    // behind would show.
    EXPECT_TRUE(listed(0, 0, 0, 0).empty());
}

TEST_F(RelationsTest, SavingHandsTheLockBackSoAnotherSessionCanDelete) {
    tag_t r = relate(a_, b_, ref_);
    int locked = 1;
    ASSERT_EQ(POM_ask_instance_lock(r, &locked), 0);
    EXPECT_EQ(locked, 0);
    // The deletion runs in this second session. Session 1 is made current again before the other
    // one is ended.
    int other = control::start_session("other");
    ASSERT_EQ(GRM_delete_relation(r), 0);
    ASSERT_TRUE(control::switch_session(1));
    ASSERT_TRUE(control::end_session(other));
    EXPECT_TRUE(listed(0, 0, 0, 0).empty());
}

TEST_F(RelationsTest, TheClassFormCreatesFindsListsAndDestroys) {
    ZelkRelation* rel = nullptr;
    // Unlike the relate helper, this form leaves locking, saving and unlocking to the caller.
    ASSERT_TRUE(ZelkRelation::create(a_, b_, spec_, 0, &rel).ok());
    ASSERT_TRUE(rel->lock().ok());
    ASSERT_TRUE(rel->save().ok());
    ASSERT_TRUE(rel->unlock().ok());
    TagList relations;
    ASSERT_TRUE(ZelkRelation::listPrimaryRelations(a_, spec_, relations).ok());
    EXPECT_EQ(relations.tags(), (std::vector<tag_t>{rel->tag()}));
    ZelkRelation* found = nullptr;
    ASSERT_TRUE(ZelkRelation::findRelation(a_, b_, 0, &found).ok());
    // The lookup gives the very object that create returned, so destroying it through one pointer
    // ends the use of both.
    ASSERT_EQ(found, rel);
    EXPECT_EQ(found->secondary(), b_);
    ASSERT_TRUE(found->destroy().ok()) << "takes the lock it needs";
    ASSERT_TRUE(ZelkRelation::findRelation(a_, b_, 0, &found).ok());
    EXPECT_EQ(found, nullptr);
}

TEST_F(RelationsTest, RelationsAndTheirTypesSurviveAReopen) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time from sharing a store file.
    fs::path file = fs::temp_directory_path() / ("wf_relations_" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    fs::remove(file.string() + "-locks");
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    // The newly opened store needs the gizmo class defined again, and the test makes its own
    // objects and looks up its own type there instead of using the fixture's tags.
    define_gizmo();
    tag_t p = gizmo("p");
    tag_t s = gizmo("s");
    tag_t type = 0;
    ASSERT_EQ(GRM_find_relation_type("EPM_subprocess", &type), 0);
    tag_t r = relate(p, s, type);
    ASSERT_EQ(control::reopen_store(), 0);
    tag_t typeAgain = 0, found = 0;
    ASSERT_EQ(GRM_find_relation_type("EPM_subprocess", &typeAgain), 0);
    EXPECT_EQ(typeAgain, type);
    ASSERT_EQ(GRM_find_relation(p, s, typeAgain, &found), 0);
    EXPECT_EQ(found, r);
    // The store is closed before its file and the lock file beside it are removed.
    control::close_store();
    fs::remove(file);
    fs::remove(file.string() + "-locks");
}

}  // namespace
