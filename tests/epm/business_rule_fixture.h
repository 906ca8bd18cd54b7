#pragma once
// Shared by the business-rule tests: a fresh world with the rule-side classes declared,
// fake rule handlers registered under test names, and stored rules built from a list of
// voters. Each rule handler gets one argument, its label ("h1", "h2", ...), which the
// fake functions write to a log, so a test sees exactly which handlers were asked.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "reader_session.h"
#include "template_classes_support.h"

namespace epm_test {

// What the "test-nogo" function stores before it refuses, as a real check would.
inline constexpr int kNogoReason = 919100;

inline std::vector<std::string>& asked() {
    static std::vector<std::string> labels;
    return labels;
}

inline const char* label_of(const EPM_rule_message_s& message) {
    const ZELK_argument_list_s* arguments = message.arguments;
    if (arguments == nullptr || arguments->cursor >= arguments->count) return "?";
    return arguments->entries[arguments->cursor].text;
}

inline EPM_decision_e answer_go(EPM_rule_message_s message) {
    asked().emplace_back(label_of(message));
    return EPM_go;
}
inline EPM_decision_e answer_nogo(EPM_rule_message_s message) {
    asked().emplace_back(label_of(message));
    (void)ERROR_store(ERROR_SEVERITY_ERROR, kNogoReason);
    return EPM_nogo;
}
inline EPM_decision_e answer_undecided(EPM_rule_message_s message) {
    asked().emplace_back(label_of(message));
    return EPM_undecided;
}
// A function that answers outside the three decisions.
inline EPM_decision_e answer_seven(EPM_rule_message_s message) {
    asked().emplace_back(label_of(message));
    return static_cast<EPM_decision_e>(7);
}

inline constexpr const char* kGo = "test-go";
inline constexpr const char* kNogo = "test-nogo";
inline constexpr const char* kUndecided = "test-undecided";
inline constexpr const char* kSeven = "test-seven";

inline int attr_id(const char* cls, const char* attr) {
    int id = 0;
    EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &id), 0) << cls << "." << attr;
    return id;
}

// Writes an object's tag-list attribute straight through the store and saves it, the
// way stored data looks whoever wrote it.
inline void write_list(tag_t object, const char* cls, const char* attr, const std::vector<tag_t>& tags) {
    POMObject* loaded = nullptr;
    ASSERT_TRUE(Tag(object).object(&loaded).ok());
    const bool tookLock = !loaded->isNew() && !loaded->isLocked();
    if (tookLock) {
        ASSERT_TRUE(loaded->lock(0).ok());
    }
    auto* list = dynamic_cast<POMTagList*>(loaded->holderFor(attr_id(cls, attr)));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->reset(static_cast<int>(tags.size()), tags.data()).ok());
    ASSERT_EQ(POM_save_instances(1, &object, 0), 0);
    if (tookLock || loaded->isLocked()) {
        ASSERT_TRUE(loaded->unlock().ok());
    }
}

// One rule handler of a rule under test: the registered name it calls and its flags.
struct Voter {
    const char* name;
    bool negated = false;
    bool overrides = false;
};

class BusinessRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBusinessRule::initializeClass(), 0);
        ASSERT_EQ(EPMAction::initializeClass(), 0);
        ASSERT_EQ(EPMTaskTemplate::initializeClass(), 0);
        const std::pair<const char*, EPM_rule_handler_t> fakes[] = {
            {kGo, &answer_go}, {kNogo, &answer_nogo}, {kUndecided, &answer_undecided}, {kSeven, &answer_seven}};
        for (const auto& [name, function] : fakes) {
            // The registry lives for the process: a later test finds the names there.
            const int registered = EPM_register_rule_handler(name, "test", reinterpret_cast<const void*>(function));
            ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered) << name;
        }
        platform::control::reset_errors();
        asked().clear();
    }

    // A new, unsaved rule handler with one argument, its label.
    static EPMBRHandler* newHandler(const Voter& voter, const char* label) {
        const String text(label);
        const String* argv[] = {&text};
        EPMBRHandler* handler = nullptr;
        EXPECT_TRUE(
            EPMBRHandler::createInstance(0, String(voter.name), 1, argv, voter.negated, voter.overrides, &handler).ok());
        return handler;
    }

    // A stored, unlocked rule whose handlers are the voters in order, labelled
    // "<prefix>h1", "<prefix>h2", ...; `handlers` gets them in that order.
    EPMBusinessRule* storedRule(int quorum, const std::vector<Voter>& voters,
                                std::vector<EPMBRHandler*>* handlers = nullptr, const std::string& prefix = "") {
        EPMBusinessRule* rule = nullptr;
        EXPECT_TRUE(EPMBusinessRule::createInstance(0, quorum, &rule).ok());
        if (rule == nullptr) return nullptr;
        std::vector<EPMBRHandler*> made;
        for (size_t i = 0; i < voters.size(); ++i) {
            const std::string label = prefix + "h" + std::to_string(i + 1);
            EPMBRHandler* handler = newHandler(voters[i], label.c_str());
            if (handler == nullptr) return nullptr;
            EXPECT_TRUE(rule->appendBRHandler(handler).ok());
            made.push_back(handler);
            labels_[handler->tag()] = label;
        }
        EXPECT_TRUE(rule->save().ok());
        EXPECT_TRUE(rule->unlock().ok());
        for (EPMBRHandler* handler : made) EXPECT_TRUE(handler->unlock().ok());
        if (handlers != nullptr) *handlers = made;
        return rule;
    }

    // The labels of rule-handler tags.
    std::vector<std::string> labels(int n, const tag_t* tags) const {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            auto it = labels_.find(tags[i]);
            out.push_back(it == labels_.end() ? "?" : it->second);
        }
        return out;
    }
    std::vector<std::string> labels(const std::vector<tag_t>& tags) const {
        return labels(static_cast<int>(tags.size()), tags.data());
    }
    std::vector<std::string> labels(const TagList& tags) const { return labels(tags.tags()); }

    // The list of an object's tag-list attribute as stored, read by another login session.
    static std::vector<tag_t> storedList(tag_t object, const char* cls, const char* attr) {
        return epm_test::stored_tags(object, cls, attr);
    }

    static std::vector<tag_t> storedRuleHandlers(const EPMBusinessRule* rule) {
        return storedList(rule->tag(), "EPMBusinessRule", "rule_handlers");
    }

    std::map<tag_t, std::string> labels_;
};

}  // namespace epm_test
