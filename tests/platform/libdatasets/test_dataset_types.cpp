// A dataset's type, and the reference templates a dataset type defines under one name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libdatasets/ae.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class DatasetTypesTest : public WorkspaceFixture {};

// A dataset type may define one name several times. "UGPART" stands here with BINARY and ZIP, so
// asking for it gives two entries in the order of definition.
TEST_F(DatasetTypesTest, ReferenceTemplatesByName) {
    const tag_t type = platform::control::define_dataset_type(
        "UGMASTER", {{"UGPART", "BINARY"}, {"Text", "TEXT"}, {"UGPART", "ZIP"}}, "", {});
    ASSERT_NE(type, tag_t{0});
    tag_t dataset = 0;
    ASSERT_EQ(AE_create_dataset_with_id(type, "model", "", nullptr, nullptr, &dataset), 0);
    tag_t asked = 0;
    ASSERT_EQ(AE_ask_dataset_datasettype(dataset, &asked), 0);
    EXPECT_EQ(asked, type);

    // A name of 40 characters that no template has. Like "ugpart", which differs only in case, and
    // the empty name, it is answered with success and count 0.
    const std::string longName(40, 'U');
    const struct {
        const char* name;
        std::vector<std::string> formats;
    } cases[] = {
        {"UGPART", {"BINARY", "ZIP"}},
        {"Text", {"TEXT"}},
        {"ugpart", {}},
        {"", {}},
        {longName.c_str(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int n = -1;
        char** templates = nullptr;
        char** formats = nullptr;
        ASSERT_EQ(AE_ask_datasettype_file_refs(type, c.name, &n, &templates, &formats), 0);
        ASSERT_EQ(n, static_cast<int>(c.formats.size()));
        // The two arrays run in parallel: templates repeats the name asked for, and formats holds
        // the format of each definition. Each array is released with a single SM_free, without
        // freeing its entries.
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(templates[i], c.name);
            EXPECT_EQ(formats[i], c.formats[static_cast<std::size_t>(i)]);
        }
        SM_free(templates);
        SM_free(formats);
        // Without a match the array pointer must be null, although the call itself succeeds.
        if (n == 0) {
            EXPECT_EQ(templates, nullptr);
        }
    }
    // Not a dataset, not a dataset type.
    int n = 0;
    char** templates = nullptr;
    char** formats = nullptr;
    // The tags are swapped on purpose: a type where a dataset is expected, then a dataset where a
    // type is expected. Each call answers with its own code.
    EXPECT_EQ(AE_ask_dataset_datasettype(type, &asked), platform::codes::kNotADataset);
    EXPECT_EQ(AE_ask_datasettype_file_refs(dataset, "Text", &n, &templates, &formats),
              platform::codes::kNotADatasetType);
}

}  // namespace
