#pragma once
// Shared by the handler tests: a world with the handler classes and the classes that
// hold handlers declared, handlers made and stored, owner records (actions, rules,
// templates) written straight through the persistence stand-in, and a few readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmhandler.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "template_classes_support.h"

namespace epm_test {

namespace control = platform::control;

class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
        control::reset_errors();
    }

    static std::vector<String> texts_of(const std::vector<std::string>& arguments) {
        std::vector<String> texts;
        for (const std::string& argument : arguments) texts.emplace_back(argument.c_str());
        return texts;
    }

    // A new handler (unsaved, locked by its creation).
    static EPMHandler* newHandler(const char* name, const std::vector<std::string>& arguments = {}) {
        const std::vector<String> texts = texts_of(arguments);
        std::vector<const String*> argv;
        for (const String& text : texts) argv.push_back(&text);
        EPMHandler* handler = nullptr;
        EXPECT_TRUE(EPMHandler::createInstance(0, name, static_cast<int>(argv.size()), argv.data(), &handler).ok());
        return handler;
    }

    // A stored, unlocked handler.
    static EPMHandler* storedHandler(const char* name, const std::vector<std::string>& arguments = {}) {
        EPMHandler* handler = newHandler(name, arguments);
        if (handler == nullptr) return nullptr;
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        return handler;
    }

    static EPMBRHandler* storedRuleHandler(const char* name, const std::vector<std::string>& arguments = {},
                                           bool negated = false, bool overrides = false) {
        const std::vector<String> texts = texts_of(arguments);
        std::vector<const String*> argv;
        for (const String& text : texts) argv.push_back(&text);
        EPMBRHandler* handler = nullptr;
        EXPECT_TRUE(EPMBRHandler::createInstance(0, name, static_cast<int>(argv.size()), argv.data(), negated,
                                                 overrides, &handler)
                        .ok());
        if (handler == nullptr) return nullptr;
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        return handler;
    }

    static POMAttribute* holderOf(POMObject& object, const char* cls, const char* attribute) {
        int id = 0;
        EXPECT_EQ(POM_attr_id_of_attr(attribute, cls, &id), 0) << cls << "." << attribute;
        return object.holderFor(id);
    }

    // A stored record of `cls` whose tag list `listAttribute` holds `members`, written
    // through the store as the owner's own unit would have written it.
    static tag_t storedOwner(const char* cls, const char* listAttribute, const std::vector<tag_t>& members,
                             const char* intAttribute = nullptr, int intValue = 0) {
        int classId = 0;
        tag_t owner = 0;
        EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0);
        EXPECT_EQ(POM_create_instance(classId, &owner), 0);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(owner).object(&object).ok());
        if (object == nullptr) return 0;
        auto* list = dynamic_cast<POMTagList*>(holderOf(*object, cls, listAttribute));
        EXPECT_NE(list, nullptr);
        for (const tag_t member : members) EXPECT_TRUE(list->append(member).ok());
        if (intAttribute != nullptr) {
            auto* number = dynamic_cast<POMInteger*>(holderOf(*object, cls, intAttribute));
            EXPECT_NE(number, nullptr);
            if (number != nullptr) {
                EXPECT_TRUE(number->assign(intValue).ok());
            }
        }
        EXPECT_EQ(POM_save_instances(1, &owner, 0), 0);
        return owner;
    }

    // The stored pieces of a handler's arguments, as the store holds them.
    static std::vector<std::string> storedPieces(tag_t handler) {
        std::vector<std::string> pieces;
        POMObject* object = nullptr;
        if (!Tag(handler).object(&object).ok()) return pieces;
        auto* list = dynamic_cast<POMStringList*>(holderOf(*object, "EPMHandler", "arguments"));
        int n = 0;
        char** values = nullptr;
        if (list == nullptr || !list->getValues(&n, &values).ok()) return pieces;
        for (int i = 0; i < n; ++i) pieces.emplace_back(values[i]);
        SM_free(values);
        return pieces;
    }

    static int storedCount(tag_t handler) {
        int id = 0;
        int count = -1;
        EXPECT_EQ(POM_attr_id_of_attr("number_of_arguments", "EPMHandler", &id), 0);
        EXPECT_EQ(POM_ask_attr_int(handler, id, &count), 0);
        return count;
    }

    // The arguments read back, the texts freed as a caller must.
    static std::vector<std::string> readBack(const EPMHandler& handler) {
        std::vector<std::string> arguments;
        int count = -1;
        char** texts = nullptr;
        EXPECT_TRUE(handler.getArguments(count, texts).ok());
        for (int i = 0; i < count; ++i) {
            arguments.emplace_back(texts[i]);
            SM_free(texts[i]);
        }
        SM_free(texts);
        return arguments;
    }

    // A handler loaded afresh from the store (its in-memory object dropped first).
    static EPMHandler* reloaded(tag_t tag) {
        EXPECT_TRUE(Tag(tag).unload().ok());
        EPMHandler* handler = nullptr;
        EXPECT_TRUE(EPMHandler::loadHandler(tag, handler).ok());
        return handler;
    }
};

}  // namespace epm_test
