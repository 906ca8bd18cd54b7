#pragma once
// Shared by the tests of a template's actions and dependencies: every template-side
// class initialised, actions, handlers and rules built through their own classes, and
// readers for what a test compares (names, stored lists, check-condition arguments).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmsignoffprofile.h"
#include "platform/libsysbase/sm.h"
#include "reader_session.h"
#include "template_fixture.h"

namespace epm_test {

using Names = std::vector<std::string>;

// What a lower layer reports when it fails at a test's request.
inline constexpr int kInjected = 515001;

class TemplateEditingTest : public TemplateTest {
protected:
    void SetUp() override {
        TemplateTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMSignoffProfile();
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBusinessRule::initializeClass(), 0);
        ASSERT_EQ(EPMAction::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        platform::control::reset_errors();
    }
    void TearDown() override { platform::control::clear_faults(); }

    // A stored, unlocked action of `code`, appended to the template's actions.
    static EPMAction* addAction(EPMTaskTemplate* t, int code) {
        EPMAction* action = nullptr;
        EXPECT_TRUE(EPMAction::createInstance(code, t->tag(), &action).ok());
        if (action == nullptr) return nullptr;
        EXPECT_TRUE(action->save().ok());
        EXPECT_TRUE(action->unlock().ok());
        EXPECT_TRUE(t->appendActions(1, &action).ok());
        return action;
    }

    // A stored handler of `name`, appended to the action.
    static EPMHandler* addHandler(EPMAction* action, const char* name) {
        EPMHandler* handler = nullptr;
        EXPECT_TRUE(EPMHandler::createInstance(action->tag(), String(name), 0, nullptr, &handler).ok());
        if (handler == nullptr) return nullptr;
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        EXPECT_TRUE(action->appendActionHandler(handler).ok());
        return handler;
    }

    // A stored rule of quorum -1 holding a rule handler of each name, appended to the action;
    // `handlers` gets the rule handlers in order.
    static EPMBusinessRule* addRule(EPMAction* action, const Names& names,
                                    std::vector<EPMBRHandler*>* handlers = nullptr) {
        EPMBusinessRule* rule = nullptr;
        EXPECT_TRUE(EPMBusinessRule::createInstance(action->tag(), -1, &rule).ok());
        if (rule == nullptr) return nullptr;
        for (const std::string& name : names) {
            EPMBRHandler* handler = nullptr;
            EXPECT_TRUE(EPMBRHandler::createInstance(rule->tag(), String(name.c_str()), 0, nullptr, false, false,
                                                     &handler)
                            .ok());
            if (handler == nullptr) return nullptr;
            EXPECT_TRUE(rule->appendBRHandler(handler).ok());
            if (handlers != nullptr) handlers->push_back(handler);
        }
        EXPECT_TRUE(rule->save().ok());
        EXPECT_TRUE(rule->unlock().ok());
        if (handlers != nullptr) {
            for (EPMBRHandler* handler : *handlers) {
                if (handler->isLocked()) {
                    EXPECT_TRUE(handler->unlock().ok());
                }
            }
        }
        EXPECT_TRUE(action->appendRule(rule).ok());
        return rule;
    }

    // The names of an array of templates handed out by the engine, which is freed here.
    static Names takeNames(int n, EPMTaskTemplate** templates) {
        Names out;
        for (int i = 0; i < n; ++i) {
            String name;
            EXPECT_TRUE(templates[i]->getName(name).ok());
            out.emplace_back(name.c_str());
        }
        SM_free(templates);
        return out;
    }

    static Names startPredecessors(const EPMTaskTemplate* t) {
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        EXPECT_TRUE(t->getStartPredecessors(&n, &found).ok());
        return takeNames(n, found);
    }
    static Names completePredecessors(const EPMTaskTemplate* t) {
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        EXPECT_TRUE(t->getCompletePredecessors(&n, &found).ok());
        return takeNames(n, found);
    }

    // The first argument of every "check-condition" rule handler on the start action, in
    // rule order; empty when the template has no start action.
    static Names conditionArguments(EPMTaskTemplate* t) {
        EPMAction* start = nullptr;
        EXPECT_TRUE(t->getAction(EPM_start_action, &start).ok());
        if (start == nullptr) return {};
        int n = 0;
        EPMBRHandler** handlers = nullptr;
        EXPECT_TRUE(t->findBRHandlers(start, nullptr, "check-condition", &n, &handlers).ok());
        Names out;
        for (int i = 0; i < n; ++i) {
            String argument;
            EXPECT_TRUE(handlers[i]->getFirstArgument(argument).ok());
            out.emplace_back(argument.c_str());
        }
        SM_free(handlers);
        return out;
    }

    // A tag-list attribute as stored, read by another login session.
    static std::vector<tag_t> storedTags(tag_t object, const char* cls, const char* attr) {
        return epm_test::stored_tags(object, cls, attr);
    }

    // Runs `work` as another login session, which keeps what it locked until it ends.
    template <class Work>
    int asOtherUser(Work&& work) {
        const int mine = platform::control::current_session();
        const int other = platform::control::start_session("other");
        work();
        EXPECT_TRUE(platform::control::switch_session(mine));
        return other;
    }
};

}  // namespace epm_test
