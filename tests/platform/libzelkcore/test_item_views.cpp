// An item's structure views and latest revision, and the workspace-object view over any
// tag.

#include "platform/libzelkcore/item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"
#include "platform/libzelkcore/workspace_view.h"

namespace {

namespace codes = platform::codes;

// Each test makes its own objects, saving and unlocking them where the test needs that. The C
// listings answer through a count and an array that the caller must free.
class ItemViewsTest : public WorkspaceFixture {
protected:
    // Takes over an array a C listing returned: the tags are copied into a vector before SM_free
    // releases the array. With a null array n is ignored and the vector is empty.
    static std::vector<tag_t> taken(int n, tag_t* tags) {
        std::vector<tag_t> out(tags, tags + (tags != nullptr ? n : 0));
        SM_free(tags);
        return out;
    }
};

TEST_F(ItemViewsTest, AnItemListsItsViewsAndNamesItsLatestRevision) {
    Item* item = make<Item>("I-1", true);
    Item* bare = make<Item>("I-2");
    PSBOMView* view = make<PSBOMView>("view");
    ItemRevision* first = make<ItemRevision>("A");
    ItemRevision* second = make<ItemRevision>("B");
    // The order of these two calls matters: the latest revision asked for below must be the one
    // added last, B.
    ASSERT_TRUE(item->addRevision(first->tag()).ok());
    ASSERT_TRUE(item->addRevision(second->tag()).ok());
    ASSERT_TRUE(item->addBomView(view->tag()).ok());
    ASSERT_TRUE(item->save().ok());
    ASSERT_TRUE(item->unlock().ok());

    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(ITEM_list_bom_views(item->tag(), &n, &tags), 0);
    EXPECT_EQ(taken(n, tags), std::vector<tag_t>{view->tag()});
    // Both outputs still hold the first item's answer, and its array is already freed, so the call
    // must overwrite them with 0 and null.
    ASSERT_EQ(ITEM_list_bom_views(bare->tag(), &n, &tags), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tags, nullptr);

    tag_t latest = 1;
    ASSERT_EQ(ITEM_ask_latest_rev(item->tag(), &latest), 0);
    EXPECT_EQ(latest, second->tag());
    // The variable still holds B's tag, so reading 0 afterwards shows that an item without
    // revisions gets its output written and no error.
    ASSERT_EQ(ITEM_ask_latest_rev(bare->tag(), &latest), 0);
    EXPECT_EQ(latest, tag_t{0});
    EXPECT_EQ(ITEM_ask_latest_rev(view->tag(), &latest), codes::kWrongClass);
    EXPECT_EQ(ITEM_list_bom_views(first->tag(), &n, &tags), codes::kWrongClass);
}

TEST_F(ItemViewsTest, TheViewTellsWorkspaceObjectsFromOtherObjects) {
    Item* item = make<Item>("I-1", true);
    ASSERT_TRUE(item->setType("Document").ok());
    ASSERT_TRUE(item->save().ok());
    ASSERT_TRUE(item->unlock().ok());
    const ZelkWSO valid(item->tag());
    // isValid answers a code and not a truth value: 0 means the tag is a workspace object.
    EXPECT_EQ(valid.isValid(), 0);
    String type;
    ASSERT_TRUE(valid.askTypeName(type).ok());
    String own;
    ASSERT_TRUE(item->askTypeName(own).ok());
    EXPECT_EQ(std::string(type.c_str()), std::string(own.c_str()));

    int cls = 0;
    tag_t file = 0;
    ASSERT_EQ(POM_class_id_of_class("ZelkFile", &cls), 0);
    ASSERT_EQ(POM_create_instance(cls, &file), 0);
    ASSERT_EQ(POM_save_instances(1, &file, 0), 0);
    // Emptied here so that the code on top of the store further down can only come from the view's
    // own check.
    ERROR_store_clear();
    const ZelkWSO notOne(file);
    const int code = notOne.isValid();
    EXPECT_NE(code, 0);
    EXPECT_EQ(top_code(), code) << "the answer is the code the view stored";
    EXPECT_FALSE(notOne.askTypeName(type).ok());
}

}  // namespace
