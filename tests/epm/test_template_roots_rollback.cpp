// The enquiry behind the listing of all roots of a stage is prepared once per process and
// forgotten when a markpoint placed before it was prepared is rolled back. It needs a
// process in which nothing has prepared it yet, hence a file of its own.
//
// The store numbers enquiry handles in creation order and never reuses one, so the
// enquiries a call builds show as the gap between two probes made around it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libobjstore/enquiry.h"
#include "template_root_fixture.h"

namespace {

int probe_enquiry() {
    const tag_t none = 0;
    int handle = 0;
    EXPECT_EQ(POM_create_enquiry_on_ids(1, &none, &handle), 0);
    EXPECT_EQ(POM_delete_enquiries(1, &handle), 0);
    return handle;
}

class TemplateRootsRollbackTest : public epm_test::RootTemplateTest {
protected:
    // The names listed for READY process templates, and the enquiries built meanwhile.
    struct Listing {
        std::vector<std::string> names;
        int built;
    };
    static Listing listReady() {
        const int before = probe_enquiry();
        int count = 0;
        tag_t* roots = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::getAllRootTemplates(READY, PROCESS_TEMPLATES, &count, &roots).ok());
        const int built = probe_enquiry() - before - 1;
        return {namesOf(count, roots), built};
    }
};

TEST_F(TemplateRootsRollbackTest, ARollbackPastThePreparationPreparesItAgain) {
    ASSERT_NE(writeRoot("Released", READY), nullptr);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    const Listing first = listReady();
    EXPECT_GT(first.built, 0);
    EXPECT_EQ(first.names, (std::vector<std::string>{"Released"}));
    EXPECT_EQ(listReady().built, 0);

    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    const Listing again = listReady();
    EXPECT_EQ(again.built, first.built);
    EXPECT_EQ(again.names, (std::vector<std::string>{"Released"}));
    EXPECT_EQ(listReady().built, 0);
}

}  // namespace
