#pragma once
// Shared by the tests of template copies and versions: a count of every object a copy
// makes, so that a test can tell that a failed copy left nothing behind, and readers of
// the stored stage and of whole template trees.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/libobjstore/objstore.h"
#include "template_editing_fixture.h"

namespace epm_test {

class TemplateCopyTest : public TemplateEditingTest {
protected:
    // How many instances of each class a copy can make exist now.
    static std::map<std::string, int> population() {
        static const char* const kClasses[] = {"EPMTaskTemplate", "EPMAction",         "EPMHandler",  "EPMBusinessRule",
                                               "EPMBRHandler",    "EPMSignoffProfile", "ZelkRelation"};
        std::map<std::string, int> counts;
        for (const char* cls : kClasses) {
            int classId = 0;
            int n = 0;
            tag_t* tags = nullptr;
            EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0) << cls;
            EXPECT_EQ(POM_instances_of_class(classId, 1, &n, &tags), 0) << cls;
            SM_free(tags);
            counts[cls] = n;
        }
        return counts;
    }

    // The "stage" attribute as the template itself holds it (not its root's).
    static int storedStage(const EPMTaskTemplate* t) {
        int stage = -1;
        EXPECT_EQ(POM_ask_attr_int(t->tag(), template_attr("stage"), &stage), 0);
        return stage;
    }

    static EPM_template_stage_e stageOf(const EPMTaskTemplate* t) {
        EPM_template_stage_e stage = OBSOLETE;
        EXPECT_TRUE(t->getStage(&stage).ok());
        return stage;
    }

    // The template and its descendants, in listing order.
    static std::vector<EPMTaskTemplate*> tree(EPMTaskTemplate* top) {
        Collection listing;
        EXPECT_TRUE(top->getMeAndDescendentTaskTemplates(&listing).ok());
        std::vector<EPMTaskTemplate*> out;
        for (int i = 0; i < listing.size(); ++i) out.push_back(static_cast<EPMTaskTemplate*>(listing.at(i)));
        return out;
    }

    static std::string nameOf(const EPMTaskTemplate* t) {
        String name;
        EXPECT_TRUE(t->getName(name).ok());
        return name.c_str();
    }
};

}  // namespace epm_test
