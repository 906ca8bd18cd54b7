// The objects attached to a revision, by kind: kind 0 is every object the revision holds
// as the primary of a relation, of any type, in relation order.

#include <gtest/gtest.h>

#include <vector>

#include "platform/codes.h"
#include "platform/control/types.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

namespace codes = platform::codes;

class ItemAttachmentsTest : public WorkspaceFixture {
protected:
    static std::vector<tag_t> attached(tag_t revision, int kind, int* code) {
        int n = -1;
        tag_t* tags = reinterpret_cast<tag_t*>(1);
        *code = ITEM_list_attachs_of_type(revision, kind, &n, &tags);
        std::vector<tag_t> out(tags, tags + (tags != nullptr && *code == 0 ? n : 0));
        if (*code == 0) SM_free(tags);
        EXPECT_TRUE(*code == 0 || (n == 0 && tags == nullptr));
        return out;
    }
    static void relate(tag_t primary, tag_t secondary, tag_t type) {
        tag_t made = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, type, 0, &made), 0);
        ASSERT_EQ(GRM_save_relation(made), 0);
    }
};

TEST_F(ItemAttachmentsTest, KindZeroListsEveryRelatedObjectInOrder) {
    tag_t drawing = 0;
    tag_t reference = 0;
    ASSERT_EQ(platform::control::create_relation_type("TestDrawingLink", &drawing), 0);
    ASSERT_EQ(platform::control::create_relation_type("TestReference", &reference), 0);
    ItemRevision* revision = make<ItemRevision>("A");
    ItemRevision* bare = make<ItemRevision>("B");
    Item* item = make<Item>("I-1");
    WorkspaceObject* first = make<WorkspaceObject>("first");
    WorkspaceObject* second = make<WorkspaceObject>("second");
    relate(revision->tag(), second->tag(), reference);
    relate(revision->tag(), first->tag(), drawing);
    // Relations of which the revision is the secondary are none of its attachments.
    relate(first->tag(), revision->tag(), reference);

    int code = -1;
    EXPECT_EQ(attached(revision->tag(), 0, &code), (std::vector<tag_t>{second->tag(), first->tag()}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(attached(bare->tag(), 0, &code), std::vector<tag_t>{});
    EXPECT_EQ(code, 0);
    // Another kind, or an object that is no revision, lists nothing and says so.
    EXPECT_EQ(attached(revision->tag(), 1, &code), std::vector<tag_t>{});
    EXPECT_EQ(code, codes::kBadArgument);
    EXPECT_EQ(top_code(), codes::kBadArgument);
    EXPECT_EQ(attached(item->tag(), 0, &code), std::vector<tag_t>{});
    EXPECT_EQ(code, codes::kWrongClass);
}

}  // namespace
