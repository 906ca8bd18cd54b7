#pragma once
// Shared by the tests of the exported template functions: every template-side class
// initialised, the process class for the template of a process, root templates written
// through the store with a stage, and readers of what a caller sees afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmjob.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "template_copy_fixture.h"

namespace epm_test {

namespace control = platform::control;

// A tag that names nothing in a fresh store.
inline constexpr tag_t kNowhere = 987654;
inline constexpr int kInvalidTagCode = 38041;
inline constexpr int kNoBaseTemplateCode = 33028;
inline constexpr int kInternalErrorCode = 33001;
inline constexpr int kDuplicateRootName = 33120;

class ItkTemplatesTest : public TemplateCopyTest {
protected:
    void SetUp() override {
        TemplateCopyTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMTask();
        defineEPMJob();
        ASSERT_EQ(EPMJob::initializeClass(), 0);
        control::reset_errors();
    }

    // A stored, unlocked root of `stage`.
    static EPMTaskTemplate* writeRoot(const char* name, int stage, int classification = PROCESS_TEMPLATES) {
        EPMTaskTemplate* t = writeTemplate(name, 0, nullptr, true);
        if (t == nullptr) return nullptr;
        const tag_t tag = t->tag();
        EXPECT_EQ(POM_set_attr_int(1, &tag, template_attr("stage"), stage), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tag, template_attr("template_classification"), classification), 0);
        EXPECT_TRUE(t->POMObject::save().ok());
        EXPECT_TRUE(t->unlock().ok());
        return t;
    }

    static std::string storedName(tag_t tag) { return stored_template_name(tag); }

    static tag_t storedParent(tag_t tag) {
        tag_t parent = 0;
        EXPECT_EQ(POM_ask_attr_tag(tag, template_attr("parent_task_template"), &parent), 0);
        return parent;
    }

    // The names of a tag array handed out by an exported function, which is freed here.
    static Names namesOf(int count, tag_t* tags) {
        Names out;
        for (int i = 0; i < count; ++i) out.push_back(storedName(tags[i]));
        SM_free(tags);
        return out;
    }

    // The first text of the latest error entry.
    static std::string lastErrorText() {
        int n = 0;
        const int* severities = nullptr;
        const int* codes = nullptr;
        const char* const* texts = nullptr;
        (void)ERROR_store_ask(&n, &severities, &codes, &texts);
        if (n == 0 || texts[n - 1] == nullptr) return "";
        return texts[n - 1];
    }

    // Logs in as a member of the database administrators' group (made at the first call).
    void becomeAdministrator() {
        if (administrator_) return;
        administrator_ = true;
        ASSERT_NE(control::create_group("dba"), tag_t{0});
        ASSERT_NE(control::create_role("Administrator"), tag_t{0});
        ASSERT_NE(control::create_user({.id = "admin"}), tag_t{0});
        ASSERT_NE(control::add_member("admin", "dba", "Administrator", true), tag_t{0});
        ASSERT_EQ(control::log_in_as("admin"), 0);
        control::reset_errors();
    }

private:
    bool administrator_ = false;
};

}  // namespace epm_test
