// The engine's cache of relation types by name, from its first use in a fresh process:
// a kept entry follows the persistence state back when a markpoint is rolled back.

#include <gtest/gtest.h>

#include "epm_relation_types.hxx"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/relation.h"

namespace {

namespace control = platform::control;

class RelationTypeCacheTest : public ::testing::Test {
protected:
    void SetUp() override { control::reset_world(); }

    // What the type service itself answers for the name.
    static tag_t typeServiceAnswer(const char* name) {
        tag_t type = 0;
        EXPECT_EQ(GRM_find_relation_type(name, &type), 0);
        return type;
    }
};

TEST_F(RelationTypeCacheTest, FindsTheTypeOfAName) {
    const tag_t expected = typeServiceAnswer(EPM_signoff_profile_relation);
    ASSERT_NE(expected, tag_t{0});
    for (int use = 1; use <= 2; ++use) {
        SCOPED_TRACE(use);
        tag_t type = 0;
        ASSERT_TRUE(EPM__find_relation_type(EPM_signoff_profile_relation, &type).ok());
        EXPECT_EQ(type, expected);
    }
}

TEST_F(RelationTypeCacheTest, UnknownNameIsNotFound) {
    const char* const names[] = {"NoSuchRelation", "",
                                 "A_relation_type_name_longer_than_thirty_two_characters"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        tag_t type = 99;
        EXPECT_EQ(EPM__find_relation_type(name, &type), status_t::NOT_OK);
        EXPECT_EQ(type, tag_t{0});
        // A missing type is the caller's to report.
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(RelationTypeCacheTest, RollbackForgetsATypeLookedUpAfterTheMarkpoint) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t made = 0;
    ASSERT_EQ(control::create_relation_type("TestDrawingLink", &made), 0);
    tag_t type = 0;
    ASSERT_TRUE(EPM__find_relation_type("TestDrawingLink", &type).ok());
    EXPECT_EQ(type, made);
    // Whether it was kept before the markpoint or at this use, a type the rollback leaves
    // alone is found as before.
    ASSERT_TRUE(EPM__find_relation_type(EPM_signoff_profile_relation, &type).ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    // The rolled-away type must not come back from the cache.
    EXPECT_EQ(EPM__find_relation_type("TestDrawingLink", &type), status_t::NOT_OK);
    EXPECT_EQ(type, tag_t{0});
    // Made again, it is found under its new tag.
    ASSERT_EQ(control::create_relation_type("TestDrawingLink", &made), 0);
    ASSERT_TRUE(EPM__find_relation_type("TestDrawingLink", &type).ok());
    EXPECT_EQ(type, made);
    ASSERT_TRUE(EPM__find_relation_type(EPM_signoff_profile_relation, &type).ok());
    EXPECT_EQ(type, typeServiceAnswer(EPM_signoff_profile_relation));
}

}  // namespace
