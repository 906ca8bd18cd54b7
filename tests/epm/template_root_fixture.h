#pragma once
// Shared by the root, creation and loop-check tests: root templates with a stage and a
// classification written straight through the store, and the stored values read back the
// way another login would see them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "platform/libsysbase/sm.h"
#include "template_fixture.h"

namespace epm_test {

class RootTemplateTest : public TemplateTest {
protected:
    // The classes of a template's actions too: their objects are made by their own
    // factories.
    void SetUp() override {
        TemplateTest::SetUp();
        ASSERT_EQ(EPMAction::initializeClass(), 0);
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBusinessRule::initializeClass(), 0);
        ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
        platform::control::reset_errors();
    }

    // A stored, unlocked template: a root unless `parent` is given. Write parents first;
    // a parent's children are found when first asked for.
    static EPMTaskTemplate* writeRoot(const char* name, int stage, int classification = 0, tag_t parent = 0,
                                      const char* type = nullptr) {
        EPMTaskTemplate* t = writeTemplate(name, parent, type, true);
        if (t == nullptr) return nullptr;
        const tag_t tag = t->tag();
        EXPECT_EQ(POM_set_attr_int(1, &tag, template_attr("stage"), stage), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tag, template_attr("template_classification"), classification), 0);
        // The plain record only: the template's own save would also walk (and so cache)
        // the children of a root before the test has written them.
        EXPECT_TRUE(t->POMObject::save().ok());
        EXPECT_TRUE(t->unlock().ok());
        return t;
    }

    static int storedInt(tag_t tag, const char* attr) {
        int value = -1;
        EXPECT_EQ(POM_ask_attr_int(tag, template_attr(attr), &value), 0) << attr;
        return value;
    }

    static std::string storedName(tag_t tag) { return stored_template_name(tag); }

    // The names of the templates of a tag array, in its order; the array is freed.
    static std::vector<std::string> namesOf(int count, tag_t* tags) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(storedName(tags[i]));
        SM_free(tags);
        return out;
    }
};

}  // namespace epm_test
