// A dataset's named references listed all together or by reference name.

#include <gtest/gtest.h>

#include <vector>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libdatasets/ae.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/saved_instance.h"
#include "platform/libsysbase/sm_taken.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class NamedReferencesTest : public WorkspaceFixture {};

// The two "Text" references are added with an "Attach" one between them, so a listing grouped by
// name would differ from one in order of adding.
TEST_F(NamedReferencesTest, ReferencesAreListedInTheirOrderAllOrByName) {
    const tag_t type = platform::control::define_dataset_type("Text", {{"Text", "TEXT"}}, "TextEditor", {"TEXT"});
    const tag_t file = saved_instance("ZelkFile");
    const tag_t other = saved_instance("ZelkFile");
    const tag_t object = saved_instance("Item");
    tag_t dataset = 0;
    ASSERT_EQ(AE_create_dataset_with_id(type, "ds", "", nullptr, nullptr, &dataset), 0);
    ASSERT_EQ(AE_add_dataset_named_ref(dataset, "Text", 4, file), 0);
    ASSERT_EQ(AE_add_dataset_named_ref(dataset, "Attach", 4, object), 0);
    ASSERT_EQ(AE_add_dataset_named_ref(dataset, "Text", 4, other), 0);
    ASSERT_EQ(AOM_save(dataset), 0);
    ASSERT_EQ(AOM_unlock(dataset), 0);

    // The impossible count shows that the call writes it.
    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(AE_ask_dataset_named_refs(dataset, &n, &tags), 0);
    // Unfiltered, the list is file, object, other; filtered by "Text" below it drops the middle
    // one and keeps the order of the rest.
    EXPECT_EQ(take_items(n, tags), (std::vector<tag_t>{file, object, other}));
    ASSERT_EQ(AE_ask_all_dataset_named_refs(dataset, "Text", &n, &tags), 0);
    EXPECT_EQ(take_items(n, tags), (std::vector<tag_t>{file, other}));
    // A name without references is no error: the call returns 0 with count 0 and a null array, and
    // overwrites the pointer left from the call before.
    ASSERT_EQ(AE_ask_all_dataset_named_refs(dataset, "None", &n, &tags), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tags, nullptr);
    // The tag is a valid saved Item, so the refusal is about its class, not about a missing
    // object.
    EXPECT_EQ(AE_ask_dataset_named_refs(object, &n, &tags), platform::codes::kNotADataset);
}

}  // namespace
