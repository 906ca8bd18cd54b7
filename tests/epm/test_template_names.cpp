// Template names: the object name follows "template_name", and renaming through the
// object-name writer reports the length limit and a sibling's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libsysbase/sm.h"
#include "template_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::template_attr;

// The 33-character case expects this code at the back of the error stack, while the 32-character
// case must pass with no error at all.
constexpr int kNameTooLong = 27005;
constexpr int kDuplicateSiblingName = 33121;

// Reads the attribute by tag from the store instead of asking the object, so a rename that changed
// only the in-memory name shows up as a mismatch. The text is copied before the buffer is freed.
// On a failed read the placeholder matches none of the names used here, so the comparison fails
// with a readable message.
std::string stored_name(tag_t tag) {
    char* name = nullptr;
    if (POM_ask_attr_string(tag, template_attr("template_name"), &name) != 0) return "<unreadable>";
    std::string value = name;
    SM_free(name);
    return value;
}

class TemplateNamesTest : public epm_test::TemplateTest {};

TEST_F(TemplateNamesTest, ObjectNameFollowsTemplateName) {
    EPMTaskTemplate* t = writeTemplate("alpha");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name(), "alpha");

    // Renamed in the store behind the object's back.
    const tag_t tag = t->tag();
    ASSERT_TRUE(t->lock(0).ok());
    // The attribute is written by tag, not through a setter of the template, so the object gets no
    // chance to update its own name. The lock has to come before this and the save after it.
    ASSERT_EQ(POM_set_attr_string(1, &tag, template_attr("template_name"), "beta"), 0);
    ASSERT_TRUE(t->save().ok());
    ASSERT_TRUE(t->unlock().ok());

    // This read has to come first: it is what brings the base class's name into step. The
    // qualified call on the next line bypasses the override and would otherwise be checked before
    // any refresh.
    EXPECT_STREQ(t->name(), "beta");
    EXPECT_STREQ(t->EIMObject::name(), "beta");
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TemplateNamesTest, RenamingASubTemplate) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        // Compared in full for the duplicate case. The too-long case leaves it empty and sets
        // initialError, which checks just the back of the stack.
        std::vector<int> codes;
        bool initialError;
    };
    const Case cases[] = {
        {"32 characters", std::string(32, 'n'), true, {}, false},
        {"33 characters", std::string(33, 'n'), false, {}, true},
        {"a sibling's name", "sister", false, {kDuplicateSiblingName}, false},
        {"its own name", "me", true, {}, false},
        {"a name elsewhere in the tree", "niece", true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        // A new tree is built for each case, so a rename made by an earlier case is not among the
        // siblings of this one.
        EPMTaskTemplate* root = writeTemplate("root");
        EPMTaskTemplate* me = writeTemplate("me", root->tag());
        EPMTaskTemplate* sister = writeTemplate("sister", root->tag());
        // One level below the siblings of "me", so the "niece" case shows that a name used deeper
        // in the tree does not count as a duplicate.
        ASSERT_NE(writeTemplate("niece", sister->tag()), nullptr);

        // This overload is the writer. On success it hands back the very pointer it was given,
        // which is why the check below compares addresses and not text; on refusal it returns
        // null.
        const char* result = me->name(c.text.c_str());

        // Checked before the outcomes part, because the writer must give up its lock whether the
        // rename was taken or refused.
        EXPECT_FALSE(me->isLocked());
        if (c.ok) {
            EXPECT_EQ(result, c.text.c_str());
            EXPECT_STREQ(me->name(), c.text.c_str());
            EXPECT_EQ(stored_name(me->tag()), c.text);
            EXPECT_TRUE(control::error_codes().empty());
            continue;
        }
        EXPECT_EQ(result, nullptr);
        EXPECT_STREQ(me->name(), "me");
        EXPECT_EQ(stored_name(me->tag()), "me");
        const std::vector<control::StoredError> stack = control::error_stack();
        // Has to stop the test on an empty stack, since back() is called on it below.
        ASSERT_FALSE(stack.empty());
        if (c.initialError) {
            EXPECT_EQ(stack.back().code, kNameTooLong);
            EXPECT_TRUE(stack.back().chain_start);
        } else {
            EXPECT_EQ(control::error_codes(), c.codes);
        }
    }
}

// The duplicate check is journalled with the template and the name, and its answer, around
// the check for a root or a sub-template.
TEST_F(TemplateNamesTest, DuplicateCheckIsJournalled) {
    struct Case {
        const char* what;
        bool root;
        const char* name;
        const char* nested;
        std::string answer;
    };
    const Case cases[] = {
        {"a sub-template, free name", false, "fresh", "EPMTaskTemplate::checkDuplicateSubTaskTemplate", "0"},
        {"a sub-template, a sibling's name", false, "sister", "EPMTaskTemplate::checkDuplicateSubTaskTemplate",
         std::to_string(kDuplicateSiblingName)},
        {"a root", true, "fresh root", "EPMTaskTemplate::checkDuplicateRootTaskTemplate", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EPMTaskTemplate* root = writeTemplate("root");
        EPMTaskTemplate* me = writeTemplate("me", root->tag());
        ASSERT_NE(writeTemplate("sister", root->tag()), nullptr);
        EPMTaskTemplate* renamed = c.root ? root : me;
        // Switched on after the tree is built and off right after the rename, so calls made while
        // creating the templates cannot be found in place of the rename's own check.
        control::set_journalling(true);
        control::clear_journal();

        (void)renamed->setName(String(c.name));
        control::set_journalling(false);

        const auto& records = control::journal_records();
        const auto check = std::find_if(records.begin(), records.end(), [](const auto& record) {
            return record.routine == "EPMTaskTemplate::checkDuplicateTaskTemplate";
        });
        // Stops the test when the check was not journalled; the iterator is dereferenced and
        // advanced below.
        ASSERT_NE(check, records.end());
        std::vector<std::string> items;
        for (const auto& item : check->items) items.push_back(item.value);
        // The answer is journalled as decimal text, so renaming "me" to "sister" must end in
        // "33121" and a free name in "0".
        EXPECT_EQ(items, (std::vector<std::string>{std::to_string(renamed->tag()), c.name, "", c.answer}));
        // The nested routine must be recorded after the check and at a greater depth, so a call
        // made beside the check does not count.
        const auto nested = std::find_if(check + 1, records.end(), [&](const auto& record) {
            return record.routine == c.nested && record.depth > check->depth;
        });
        EXPECT_NE(nested, records.end());
    }
}

// The object name is kept in step with "template_name" when it is read. When the
// in-memory name cannot be set, the reader still answers with the stored name; from
// checking level 1 the failure is also reported, so a site chasing it can see it.
TEST_F(TemplateNamesTest, InMemoryNameThatCannotBeSetIsReportedFromCheckingLevelOne) {
    constexpr int kInjected = 919001;
    struct Case {
        int level;
        std::vector<int> codes;
        bool noted;
    };
    // At level 0 just the injected code is left on the stack; at level 1 the reader adds 33001
    // after it and writes a log line. With the quiet level first, a line logged by the level 1
    // case cannot be mistaken for one from level 0.
    const Case cases[] = {
        {0, {kInjected}, false},
        {1, {kInjected, 33001}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EPMTaskTemplate* t = writeTemplate("alpha");
        ASSERT_NE(t, nullptr);
        const tag_t tag = t->tag();
        ASSERT_TRUE(t->lock(0).ok());
        ASSERT_EQ(POM_set_attr_string(1, &tag, template_attr("template_name"), "beta"), 0);
        ASSERT_TRUE(t->save().ok());
        ASSERT_TRUE(t->unlock().ok());
        control::reset_errors();
        control::set_checking_level(c.level);
        // Armed immediately before the read because it fails a single call: an earlier call of the
        // same operation would use it up.
        control::fail_next_calls("name", 1, kInjected);

        EXPECT_STREQ(t->name(), "beta");
        EXPECT_EQ(control::error_codes(), c.codes);
        EXPECT_EQ(control::system_log().find("POMObject::name() failed") != std::string::npos, c.noted);
    }
}

}  // namespace
