// The release-level enquiries: built once, then only rebound to the object asked about.
// They find the object's own release levels and those of the datasets its revision
// chain anchors.

#include <gtest/gtest.h>

#include "epm/code/releaselevel.h"
#include "handler_registry_support.h"
#include "platform/control/control.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"

namespace {

tag_t create_saved(const char* cls, const char* attr, tag_t value) {
    int classId = 0;
    int attrId = 0;
    tag_t instance = 0;
    EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0);
    EXPECT_EQ(POM_create_instance(classId, &instance), 0);
    if (attr != nullptr) {
        EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &attrId), 0);
        EXPECT_EQ(POM_set_attr_tag(1, &instance, attrId, value), 0);
    }
    EXPECT_EQ(POM_save_instances(1, &instance, 0), 0);
    return instance;
}

std::vector<tag_t> run(int enquiry) {
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_EQ(POM_execute_enquiry(enquiry, &n, &tags), 0);
    std::vector<tag_t> found(tags, tags + n);
    SM_free(tags);
    return found;
}

TEST(ReleaseLevelEnquiry, FindsOwnAndAnchoredDatasetLevelsOfTheBoundObject) {
    platform::control::reset_world();
    epm_test::declare_release_level();

    // Two objects, each with a release level of its own and a dataset anchored on it
    // that has a release level too.
    struct Fixture {
        tag_t object;
        tag_t ownLevel;
        tag_t datasetLevel;
    };
    Fixture objects[2];
    for (Fixture& f : objects) {
        f.object = create_saved("Item", nullptr, 0);
        f.ownLevel = create_saved("ReleaseLevel", "target_object", f.object);
        const tag_t dataset = create_saved("Dataset", "rev_chain_anchor", f.object);
        f.datasetLevel = create_saved("ReleaseLevel", "target_object", dataset);
    }

    const CR_release_level_enquiries* first = nullptr;
    for (const Fixture& f : objects) {
        const CR_release_level_enquiries* enquiries = nullptr;
        ASSERT_EQ(CR__init_release_level_enquiry(f.object, enquiries), 0);
        ASSERT_NE(enquiries, nullptr);
        if (first == nullptr) first = enquiries;
        // Built once: later calls hand out the same enquiries.
        EXPECT_EQ(enquiries, first);
        EXPECT_EQ(enquiries->combined, first->combined);
        EXPECT_EQ(run(enquiries->combined), (std::vector<tag_t>{f.ownLevel, f.datasetLevel}));
    }
    EXPECT_TRUE(platform::control::error_codes().empty());
}

}  // namespace
