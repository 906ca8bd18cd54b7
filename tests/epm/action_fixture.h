#pragma once
// Shared by the action tests: the business-rule world (fake rule handlers that log their
// label) plus templates, actions listed by them, action handlers, and rules whose rule
// handlers carry labels unique across rules ("r1h1", "r2h1", ...).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business_rule_fixture.h"
#include "epm/include/epmhandler.h"
#include "template_fixture.h"

namespace epm_test {

class ActionFixture : public BusinessRuleTest {
protected:
    void TearDown() override { platform::control::clear_faults(); }

    // A stored, unlocked template made by its class's factory, with its name, parent and
    // business type written through the store.
    static EPMTaskTemplate* storedTemplate(const char* name, const char* type = nullptr, tag_t parent = 0) {
        return write_template(name, parent, type, false);
    }

    // A stored, unlocked action of `code`, listed by `owner` when one is given.
    static EPMAction* storedAction(int code, EPMTaskTemplate* owner) {
        EPMAction* action = nullptr;
        EXPECT_TRUE(EPMAction::createInstance(code, owner != nullptr ? owner->tag() : 0, &action).ok());
        if (action == nullptr) return nullptr;
        EXPECT_TRUE(action->save().ok());
        EXPECT_TRUE(action->unlock().ok());
        if (owner != nullptr) write_list(owner->tag(), "EPMTaskTemplate", "actions", {action->tag()});
        return action;
    }

    // A stored, unlocked action handler.
    static EPMHandler* storedHandler(const char* name, const std::vector<std::string>& arguments = {}) {
        std::vector<String> texts;
        for (const std::string& argument : arguments) texts.emplace_back(argument.c_str());
        std::vector<const String*> argv;
        for (const String& text : texts) argv.push_back(&text);
        EPMHandler* handler = nullptr;
        EXPECT_TRUE(
            EPMHandler::createInstance(0, String(name), static_cast<int>(argv.size()), argv.data(), &handler).ok());
        if (handler == nullptr) return nullptr;
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        return handler;
    }

    // A stored, unlocked rule whose rule handlers are the voters, labelled "<prefix>h1",
    // "<prefix>h2", ...; no voters gives a rule without rule handlers.
    EPMBusinessRule* labelledRule(const std::string& prefix, int quorum, const std::vector<Voter>& voters) {
        return storedRule(quorum, voters, nullptr, prefix);
    }

    // Stores an action's rule list as given, past the action's own save (which would drop
    // rules without rule handlers at once), the way older data may hold it.
    static void storeRulesAsGiven(EPMAction* action, const std::vector<tag_t>& rules) {
        ASSERT_TRUE(action->lock(0).ok());
        auto* list = dynamic_cast<POMTagList*>(action->holderFor(attr_id("EPMAction", "rules")));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->reset(static_cast<int>(rules.size()), rules.data()).ok());
        ASSERT_TRUE(action->POMObject::save().ok());
        ASSERT_TRUE(action->unlock().ok());
    }

    // The stored lists of an action, read by another login session.
    static std::vector<tag_t> storedRules(const EPMAction* action) {
        return storedList(action->tag(), "EPMAction", "rules");
    }
    static std::vector<tag_t> storedHandlers(const EPMAction* action) {
        return storedList(action->tag(), "EPMAction", "action_handlers");
    }

    // Whether a tag still names a live object of `cls`.
    static bool alive(tag_t tag, const char* cls) { return Tag(tag).isValid(cls) == 0; }
};

}  // namespace epm_test
