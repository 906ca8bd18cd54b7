// The process class as far as the template side uses it: the template a process was
// made from, asked by the process's tag.

#include <gtest/gtest.h>

#include "epm/include/epm_schema.h"
#include "epm/include/epmjob.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;

class EPMJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        // A process refers to its root task by type, so the task class comes first.
        defineEPMTask();
        defineEPMJob();
        ASSERT_EQ(EPMJob::initializeClass(), 0);
        control::reset_errors();
    }

    // A stored instance of the class, with the tag attribute set when given.
    static tag_t storedInstance(const char* cls, const char* attr = nullptr, tag_t value = 0) {
        if (attr == nullptr) return epm_test::stored_instance(cls);
        return epm_test::stored_instance(cls, {{attr, nullptr, value}});
    }
};

TEST_F(EPMJobTest, AskProcessTemplateGivesTheStoredTemplateOfAProcess) {
    // Any stored object stands for the template: the process only names it.
    const tag_t processTemplate = storedInstance("EPMTask");
    const tag_t process = storedInstance("EPMJob", "process_template", processTemplate);
    const tag_t withoutTemplate = storedInstance("EPMJob");

    const struct {
        const char* label;
        tag_t process;
        tag_t expected;
    } cases[] = {
        {"process", process, processTemplate},
        {"process without template", withoutTemplate, 0},
    };
    for (const auto& c : cases) {
        tag_t found = 12345;
        EXPECT_TRUE(EPMJob::askProcessTemplate(c.process, &found).ok()) << c.label;
        EXPECT_EQ(found, c.expected) << c.label;
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(EPMJobTest, AskProcessTemplateFailsForWhatIsNoProcess) {
    const tag_t task = storedInstance("EPMTask");
    const tag_t gone = storedInstance("EPMJob");
    ASSERT_TRUE(Tag(gone).destroy().ok());

    const struct {
        const char* label;
        tag_t tag;
    } cases[] = {{"no tag", 0}, {"not a process", task}, {"deleted process", gone}};
    for (const auto& c : cases) {
        control::reset_errors();
        tag_t found = 12345;
        EXPECT_FALSE(EPMJob::askProcessTemplate(c.tag, &found).ok()) << c.label;
        EXPECT_EQ(found, tag_t{0}) << c.label;
        // The cause stays for the caller.
        EXPECT_FALSE(control::error_codes().empty()) << c.label;
    }
}

}  // namespace
