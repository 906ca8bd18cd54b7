#pragma once
// Shared by the tests of the exported handler, rule, profile and dependency functions:
// every template-side class initialised, templates written through the store, and the
// readers a test compares with (stored instances, locks, lists of a rule or action).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_task_template_itk.h"
#include "platform/libobjstore/objstore.h"
#include "store_reads.h"
#include "template_editing_fixture.h"

namespace epm_test {

// A tag that names nothing in a fresh store.
inline constexpr tag_t kUnknownTag = 987654;
inline constexpr int kInvalidTag = 38041;

class ItkHandlersTest : public TemplateEditingTest {
protected:
    // A stored, unlocked root of `stage` (classification 0).
    static EPMTaskTemplate* writeRoot(const char* name, int stage = READY, tag_t parent = 0) {
        EPMTaskTemplate* t = writeTemplate(name, parent, nullptr, true);
        if (t == nullptr) return nullptr;
        const tag_t tag = t->tag();
        EXPECT_EQ(POM_set_attr_int(1, &tag, template_attr("stage"), stage), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tag, template_attr("template_classification"), 0), 0);
        EXPECT_TRUE(t->POMObject::save().ok());
        EXPECT_TRUE(t->unlock().ok());
        return t;
    }

    // The stored instances of exactly that class.
    static int storedCount(const char* cls) { return instance_count(cls); }

    // The codes of a tag array handed out by an exported function, which is freed here.
    static std::vector<tag_t> take(int n, tag_t* tags) {
        std::vector<tag_t> out(tags, tags + (tags != nullptr ? n : 0));
        SM_free(tags);
        return out;
    }

    // The rule handler tags a rule lists, as stored.
    static std::vector<tag_t> ruleHandlersOf(tag_t rule) {
        return storedTags(rule, "EPMBusinessRule", "rule_handlers");
    }
    static std::vector<tag_t> handlersOf(tag_t action) {
        return storedTags(action, "EPMAction", "action_handlers");
    }
    static std::vector<tag_t> rulesOf(tag_t action) { return storedTags(action, "EPMAction", "rules"); }

    static int storedActionCode(tag_t action) {
        int attr = 0;
        EXPECT_EQ(POM_attr_id_of_attr("action_type", "EPMAction", &attr), 0);
        int code = -1;
        EXPECT_EQ(POM_ask_attr_int(action, attr, &code), 0);
        return code;
    }

    // The template's action of `code`, 0 when none.
    static tag_t actionTag(EPMTaskTemplate* t, int code) {
        EPMAction* action = nullptr;
        EXPECT_TRUE(t->getAction(code, &action).ok());
        return action != nullptr ? action->tag() : 0;
    }
};

}  // namespace epm_test
