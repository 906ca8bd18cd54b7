/*
 * Checks the lookups against the shared organisation: groups are found by own name, full name or
 * parent, and sites by number, with a miss giving an empty list or tag 0 rather than an error.
 */
#include "platform/libadmin/pom_lookups.h"

#include <vector>

#include "org_fixture.h"
#include "platform/libsysbase/sm.h"

namespace {

std::vector<tag_t> find(const char* name, tag_t parent) {
    int n = -1;
    tag_t* groups = nullptr;
    EXPECT_EQ(POM_find_h_groups(name, parent, &n, &groups), 0);
    // A count left at -1 gives an empty list here instead of a negative range.
    std::vector<tag_t> out(groups, groups + (n > 0 ? n : 0));
    SM_free(groups);
    return out;
}

using PomLookups = OrgFixture;

TEST_F(PomLookups, GroupsByOwnNameFullNameAndHierarchy) {
    EXPECT_EQ(find("design", 0), (std::vector<tag_t>{designEng, designMfg}));
    EXPECT_EQ(find("design.mfg", 0), (std::vector<tag_t>{designMfg}));
    EXPECT_EQ(find(nullptr, eng), (std::vector<tag_t>{eng, designEng}));
    EXPECT_TRUE(find("nosuch", 0).empty());
}

TEST_F(PomLookups, SiteRecordBySiteIdentifier) {
    tag_t site = platform::control::create_site(42, "north");
    ASSERT_NE(site, 0u);
    tag_t found = 99;
    EXPECT_EQ(POM_lookup_imc(42, &found), 0);
    EXPECT_EQ(found, site);
    EXPECT_EQ(POMImc::siteId(site), 42);
    EXPECT_EQ(POM_lookup_imc(7, &found), 0);
    EXPECT_EQ(found, 0u);
}

}  // namespace
