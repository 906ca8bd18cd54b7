// The sub-process loop check: "EPM-create-sub-process" handlers whose "template"
// arguments lead from a process template back to itself.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "platform/libsysbase/sm.h"
#include "template_root_fixture.h"

namespace {

namespace control = platform::control;

// Builds small sets of process templates whose handlers name other templates, then asks whether
// following those names leads back to a template already met. The fixture class puts handlers on a
// template's start action, making the action on first use. One test calls the loop check directly
// on a root template; the other stores an argument and looks for the warning on the error stack.
// Each case sets the fixture up again, because the cases reuse the same template names.
constexpr const char* kSubProcess = "EPM-create-sub-process";
// The code expected on the error stack when stored arguments close a loop.
constexpr int kSubProcessLoop = 33272;

class HandlerLoopCheckTest : public epm_test::RootTemplateTest {
protected:
    // The template's start action, made and listed when it has none yet.
    static EPMAction* startAction(EPMTaskTemplate* holder) {
        EPMAction* action = nullptr;
        // A template without a start action still answers ok and leaves the pointer null, so null
        // here means "make one". EXPECT is used because the ASSERT macros need a function
        // returning void.
        EXPECT_TRUE(holder->getAction(EPM_start_action, &action).ok());
        if (action != nullptr) return action;
        EXPECT_TRUE(EPMAction::createInstance(EPM_start_action, holder->tag(), &action).ok());
        if (action == nullptr) return nullptr;
        // The action is saved and unlocked before it is listed on the template, so the template
        // refers to a stored object.
        EXPECT_TRUE(action->save().ok());
        EXPECT_TRUE(action->unlock().ok());
        EXPECT_TRUE(holder->appendActions(1, &action).ok());
        return action;
    }

    // A stored handler of `name` with the arguments, on the template's start action.
    static EPMHandler* addHandler(EPMTaskTemplate* holder, const std::vector<std::string>& arguments,
                                  const char* name = kSubProcess) {
        EPMAction* action = startAction(holder);
        if (action == nullptr) return nullptr;
        std::vector<String> texts;
        texts.reserve(arguments.size());
        for (const std::string& argument : arguments) texts.emplace_back(argument.c_str());
        std::vector<const String*> pointers;
        // Pointers are taken only once `texts` is complete; adding to it while they are held could
        // move the strings and leave them dangling.
        for (const String& text : texts) pointers.push_back(&text);
        EPMHandler* handler = nullptr;
        EXPECT_TRUE(EPMHandler::createInstance(action->tag(), name, static_cast<int>(pointers.size()), pointers.data(),
                                               &handler)
                        .ok());
        if (handler == nullptr) return nullptr;
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        // Appends to the action's handlers, so a second call on the same template adds a handler
        // and keeps the first.
        EXPECT_TRUE(action->appendActionHandler(handler).ok());
        return handler;
    }
};

#if !WF_RELEASE9

TEST_F(HandlerLoopCheckTest, SubProcessChains) {
    struct Case {
        const char* name;
        // Builds the templates and gives the process template to check.
        std::function<EPMTaskTemplate*()> build;
        bool loop;
    };
    const Case cases[] = {
        {"a template naming itself",
         [] {
             // The shortest loop: the handler sits on the template it names.
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=A"});
             return a;
         },
         true},
        {"A naming B naming A",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=B"});
             // B is written after A's handler already names it. The name is looked up when the
             // check runs, so the order of building does not matter.
             addHandler(writeRoot("B", READY), {"-template=A"});
             return a;
         },
         true},
        {"a name no template bears",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=Nowhere"});
             return a;
         },
         false},
        {"a chain that ends",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=B"});
             addHandler(writeRoot("B", READY), {"-template=C"});
             // C must exist, so that the chain ends at a real template without handlers and not at
             // an unknown name.
             EXPECT_NE(writeRoot("C", READY), nullptr);
             return a;
         },
         false},
        {"a loop further along the chain",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=B"});
             addHandler(writeRoot("B", READY), {"-template=C"});
             // The loop is B, C, B and does not pass through A again. Checking A must still answer
             // true, so the check cannot just compare each template with the one it began from.
             addHandler(writeRoot("C", READY), {"-template=B"});
             return a;
         },
         true},
        {"the handler of a sub-template",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             // Evaluated from the inside out: "a" goes under A, "a1" under "a", and the handler on
             // "a1". The check has to go down two levels to find it.
             addHandler(writeRoot("a1", OBSOLETE, 0, writeRoot("a", OBSOLETE, 0, a->tag())->tag()),
                        {"-template=A"});
             return a;
         },
         true},
        {"other templates are not started as sub-processes",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=C"});
             // C would close the loop, but it is written as one of the other templates, so its
             // handlers must not be followed.
             addHandler(writeRoot("C", READY, OTHER_TEMPLATES), {"-template=A"});
             return a;
         },
         false},
        {"the released template is the one started",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=D"});
             EXPECT_NE(writeRoot("D", READY), nullptr);
             // Two templates are called D, and only the draft leads back to A. The answer false
             // shows that the released one was followed.
             addHandler(writeRoot("D", UNDER_CONSTRUCTION), {"-template=A"});
             return a;
         },
         false},
        {"the draft when nothing is released",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=D"});
             // Only the draft D exists here, so it is the one followed and the loop is found.
             addHandler(writeRoot("D", UNDER_CONSTRUCTION), {"-template=A"});
             return a;
         },
         true},
        {"other handlers and other arguments",
         [] {
             EPMTaskTemplate* a = writeRoot("A", READY);
             addHandler(a, {"-template=A"}, "notify");
             // Both texts name A, but the argument name must be exactly "-template"; a capital T
             // does not match.
             addHandler(a, {"-process=A", "-Template=A"});
             return a;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EPMTaskTemplate* root = c.build();
        ASSERT_NE(root, nullptr);
        // Clears what building the templates may have stored, so the check for an empty stack
        // below concerns the loop check alone.
        control::reset_errors();

        // Starts as null; the check makes the list, and the caller must delete it.
        TagList* visited = nullptr;
        EXPECT_EQ(EPMHandler::isInLoop(Tag(root->tag()), visited), c.loop);
        ASSERT_NE(visited, nullptr);
        EXPECT_TRUE(visited->contains(root->tag()));
        delete visited;
        EXPECT_TRUE(control::error_codes().empty());
    }

    // With tag 0 the answer is false and no list is made, so there is nothing to delete.
    TagList* untouched = nullptr;
    EXPECT_FALSE(EPMHandler::isInLoop(Tag(0), untouched));
    EXPECT_EQ(untouched, nullptr);
}

#endif

// Storing the arguments warns of a loop and otherwise stays what it was.
TEST_F(HandlerLoopCheckTest, StoringArgumentsWarnsOfALoop) {
    struct Case {
        const char* handlerName;
        const char* argument;
        bool warned;
    };
    const Case cases[] = {
        {kSubProcess, "-template=A", true},
        {kSubProcess, "-template=B", false},
        {"notify", "-template=A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.handlerName << " " << c.argument);
        SetUp();
        EPMTaskTemplate* a = writeRoot("A", READY);
        ASSERT_NE(writeRoot("B", READY), nullptr);
        // The handler goes on a sub-template of A, so the warning depends on relating the child to
        // its root: "-template=A" closes a loop although the handler is not on A itself.
        EPMTaskTemplate* child = writeRoot("child", OBSOLETE, 0, a->tag());
        // Created without arguments, so the call to setArguments below is the first to bring in a
        // template name.
        EPMHandler* handler = addHandler(child, {}, c.handlerName);
        ASSERT_NE(handler, nullptr);
        control::reset_errors();

        const char* const arguments[] = {c.argument};
        // The loop is only a warning: the call must succeed and the argument must be stored even
        // when it closes one.
        EXPECT_TRUE(handler->setArguments(1, arguments).ok());

        int count = 0;
        char** stored = nullptr;
        ASSERT_TRUE(handler->getArguments(count, stored).ok());
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(stored[0], c.argument);
        // The caller owns each string as well as the array, and frees the strings first.
        SM_free(stored[0]);
        SM_free(stored);
#if WF_RELEASE9
        // The earlier release makes no such check.
        const bool warned = false;
#else
        const bool warned = c.warned;
#endif
        const std::vector<control::StoredError> stack = control::error_stack();
        // Exactly one entry for a loop and none otherwise, so a repeated warning would fail too.
        ASSERT_EQ(stack.size(), warned ? 1u : 0u);
        if (warned) {
            EXPECT_EQ(stack[0].code, kSubProcessLoop);
            EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_WARNING);
        }
    }
}

}  // namespace
