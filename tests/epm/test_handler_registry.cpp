// The two handler registries after start-up: adding, looking up and listing names, the
// functions behind the built-in rows, the records handlers receive, and which release
// carries the transfer service's client.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <type_traits>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_types.h"
#include "epm/include/epmhandler_registry.h"
#include "error_stack_reads.h"
#include "handler_registry_support.h"
#include "platform/codes.h"
#include "platform/control/control.h"

namespace {

int site_action_a(EPM_action_message_s) { return 0; }
int site_action_b(EPM_action_message_s) { return 0; }
EPM_decision_e site_rule_a(EPM_rule_message_s) { return EPM_go; }
EPM_decision_e site_rule_b(EPM_rule_message_s) { return EPM_undecided; }

const void* address(EPM_action_handler_t f) { return reinterpret_cast<const void*>(f); }
const void* address(EPM_rule_handler_t f) { return reinterpret_cast<const void*>(f); }

// Site names this process added, for the listing test (tests share the registries).
std::set<std::string>& site_action_names() {
    static std::set<std::string> names;
    return names;
}
std::set<std::string>& site_rule_names() {
    static std::set<std::string> names;
    return names;
}

int add_site_action(const char* name, EPM_action_handler_t f) {
    const int result = EPM_register_action_handler(name, "site", address(f));
    if (result == 0) site_action_names().insert(name);
    return result;
}
int add_site_rule(const char* name, EPM_rule_handler_t f) {
    const int result = EPM_register_rule_handler(name, "site", address(f));
    if (result == 0) site_rule_names().insert(name);
    return result;
}

EPM_action_handler_t find_action(const char* name) {
    EPM_action_handler_t f = nullptr;
    EXPECT_TRUE(EPM__find_action_handler(name, f).ok());
    return f;
}
EPM_rule_handler_t find_rule(const char* name) {
    EPM_rule_handler_t f = nullptr;
    EXPECT_TRUE(EPM__find_rule_handler(name, f).ok());
    return f;
}

class HandlerRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        epm_test::declare_release_level();
        // Start-up happens once per process; later calls only answer 0.
        ASSERT_EQ(EPM_init_module(), 0);
        ASSERT_TRUE(platform::control::error_codes().empty());
    }
};

TEST_F(HandlerRegistry, DuplicateNameKeepsTheFirstFunctionAndStoresNothing) {
    ASSERT_EQ(add_site_action("site-duplicate", site_action_a), 0);
    ASSERT_EQ(add_site_rule("site-duplicate", site_rule_a), 0);

    EXPECT_EQ(add_site_action("site-duplicate", site_action_b), EPM_handler_already_registered);
    EXPECT_EQ(add_site_rule("site-duplicate", site_rule_b), EPM_handler_already_registered);
    EXPECT_EQ(EPM__register_action_handler("site-duplicate", address(site_action_b)),
              EPM_handler_already_registered);
    EXPECT_EQ(find_action("site-duplicate"), &site_action_a);
    EXPECT_EQ(find_rule("site-duplicate"), &site_rule_a);

    // A built-in name cannot be taken over either.
    const EPM_action_handler_t builtin = find_action("notify");
    EXPECT_EQ(add_site_action("notify", site_action_b), EPM_handler_already_registered);
    EXPECT_EQ(find_action("notify"), builtin);

    EXPECT_TRUE(platform::control::error_codes().empty());
}

TEST_F(HandlerRegistry, OneNameMaySitInBothRegistries) {
    // "debug" is a built-in action handler; as a rule handler it is a new name.
    const EPM_action_handler_t action = find_action("debug");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(add_site_rule("debug", site_rule_b), 0);
    EXPECT_EQ(find_rule("debug"), &site_rule_b);
    EXPECT_EQ(find_action("debug"), action);
}

TEST_F(HandlerRegistry, LookupMatchesTheExactName) {
    // A miss leaves the caller's value alone.
    for (const char* miss : {"Notify", "NOTIFY", "notify ", " notify", "notif", ""}) {
        EPM_action_handler_t f = &site_action_b;
        EXPECT_TRUE(EPM__find_action_handler(miss, f).ok());
        EXPECT_EQ(f, &site_action_b) << '"' << miss << '"';
    }
    EPM_rule_handler_t r = &site_rule_b;
    EXPECT_TRUE(EPM__find_rule_handler("Check-signoff", r).ok());
    EXPECT_EQ(r, &site_rule_b);
    EXPECT_NE(find_action("notify"), nullptr);
    EXPECT_NE(find_rule("check-signoff"), nullptr);
}

TEST_F(HandlerRegistry, RefusedInsertionAnswers33001AndAddsNothingOfItsOwn) {
    // The collection stores the code of its own failure; the registration adds none.
    platform::control::fail_next_calls("putAt", 1, platform::codes::kNoMemory);
    EXPECT_EQ(add_site_action("site-refused", site_action_a), EPM_internal_error);
    EXPECT_EQ(platform::control::error_codes(), std::vector<int>{platform::codes::kNoMemory});
    EXPECT_EQ(find_action("site-refused"), nullptr);

    EXPECT_EQ(add_site_action("site-refused", site_action_a), 0);
    EXPECT_EQ(find_action("site-refused"), &site_action_a);
}

TEST_F(HandlerRegistry, MissingNameOrFunctionIsRefusedAndTakesNoName) {
    const auto actionsBefore = epm_test::list_registry(true);
    const auto rulesBefore = epm_test::list_registry(false);
    struct Case {
        const char* label;
        const char* name;
        bool withFunction;
    };
    const Case cases[] = {
        {"null name", nullptr, true},
        {"null function", "site-no-function", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(EPM_register_action_handler(c.name, "", c.withFunction ? address(site_action_a) : nullptr),
                  EPM_internal_error);
        EXPECT_EQ(EPM_register_rule_handler(c.name, "", c.withFunction ? address(site_rule_a) : nullptr),
                  EPM_internal_error);
    }
    EXPECT_TRUE(platform::control::error_codes().empty());
    EXPECT_EQ(epm_test::list_registry(true).names, actionsBefore.names);
    EXPECT_EQ(epm_test::list_registry(false).names, rulesBefore.names);

    // The name stays free for a registration that names its function.
    EXPECT_EQ(add_site_action("site-no-function", site_action_a), 0);
    EXPECT_EQ(find_action("site-no-function"), &site_action_a);
}

TEST_F(HandlerRegistry, RegistrationIsJournalled) {
    platform::control::set_journalling(true);
    ASSERT_EQ(add_site_rule("site-journalled", site_rule_a), 0);
    const auto& records = platform::control::journal_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].routine, "EPM_register_rule_handler");
    using platform::journal::Event;
    using platform::journal::Type;
    ASSERT_EQ(records[0].items.size(), 4u);
    EXPECT_EQ(records[0].items[0].type, Type::kString);
    EXPECT_EQ(records[0].items[0].value, "site-journalled");
    EXPECT_EQ(records[0].items[1].type, Type::kAddress);
    EXPECT_EQ(records[0].items[1].value, platform::journal::address_value(address(site_rule_a)).text);
    EXPECT_EQ(records[0].items[2].event, Event::kCall);
    EXPECT_EQ(records[0].items[3].event, Event::kReturnValue);
    EXPECT_EQ(records[0].items[3].value, "0");
}

TEST_F(HandlerRegistry, ListingGivesEveryNameOnceInOneBlock) {
    ASSERT_EQ(add_site_action("site-listed", site_action_a), 0);
    ASSERT_EQ(add_site_rule("site-listed", site_rule_a), 0);

    struct Registry {
        bool actions;
        std::vector<std::string> builtins;
        const std::set<std::string>& site;
    };
    const Registry registries[] = {
        {true, epm_test::builtin_action_names(false), site_action_names()},
        {false, epm_test::builtin_rule_names(false), site_rule_names()},
    };
    for (const Registry& registry : registries) {
        std::vector<std::string> expected = registry.builtins;
        expected.insert(expected.end(), registry.site.begin(), registry.site.end());

        const long blocksBefore = platform::control::live_blocks();
        const auto listing = epm_test::list_registry(registry.actions);
        EXPECT_EQ(platform::control::live_blocks(), blocksBefore);  // one SM_free released it all
        EXPECT_TRUE(listing.ok);
        EXPECT_EQ(listing.count, static_cast<int>(expected.size()));
        EXPECT_EQ(listing.names, epm_test::sorted(expected));
    }
}

TEST_F(HandlerRegistry, ListingThatCannotBeMadeFailsWithoutAHalfAnswer) {
    int count = -1;
    char* earlier[1] = {nullptr};
    char** names = earlier;
    platform::control::fail_nth_allocation(1);
    EXPECT_FALSE(EPMHandler::getAllHandlerNames(&count, &names).ok());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(platform::control::error_codes(), std::vector<int>{platform::codes::kNoMemory});
}

// Every built-in row answers: the few built so far do their work, and every other row
// fails visibly through the placeholder instead of passing silently.
TEST_F(HandlerRegistry, BuiltInRowsAnswerThroughTheirFunctions) {
    // Built handlers with nothing to do for an empty message (the reject handlers act at
    // the reject action alone; no arguments trigger nothing and print only a line end).
    const std::set<std::string> builtActions = {"EPM-attach-item-revision-targets", "adhoc-signoffs",
                                                "require-authentication", "demote", "system",
                                                "suspend-on-reject", "demote-on-reject",
                                                "trigger-action", "debug", "set-parent-result",
                                                "EPM-check-signoff-comments"};
    // Built handlers that need a task or an argument: a message without them fails with
    // a code of its own.
    const std::set<std::string> builtOnTasks = {"execute-follow-up", "create-status", "EPM-sunset", "add-status", "set-status",
                                                "EPM-set-rule-based-protection", "change-all-started-to-pending",
                                                "set-condition", "set-duration", "late-notification",
                                                "EPM-tessellation-handler", "EPM-set-job-protection",
                                                "EPM-remove-task-from-targets", "auto-assign-rest", "auto-assign",
                                                "CR-change-target-group", "CR-assign-team-selector", "notify",
                                                "EPM-attach-related-objects", "inherit", "EPM-mark-archive",
                                                "EPM-generate-image", "EPM-generate-nqcgm-drawing",
                                                "EPM-delete-nqcgm-markup", "notify-signoffs",
                                                "EPM-remove-objects", "EPM-change-ownership", "EPM-create-relation",
                                                "EPM-auto-check-in-out", "EPM-attach-assembly-components",
                                                "EPM-export-AI-AH", "EPM-batch-meshing-handler",
                                                "EPM-send-to-oramfg", "EPM-run-external-command"};
    // Built handlers that answer a message without arguments with a code they do not
    // store.
    const std::map<std::string, int> builtAnswering = {{"CR-change-group-owner", EPM_ownership_arguments_missing},
                                                       {"CR-change-target-group-owner",
                                                        EPM_ownership_arguments_missing}};
    // Built handlers that answer a code they do not store when the site's settings are
    // missing; the preference service's 1700 stands on the stack.
    const std::map<std::string, int> builtUnset = {{"EPM-add-released-parts-queue", 1707}};
    // Built handlers whose checked calls forgive the benign code a null task gives: they
    // find nothing to do and answer 0, the lower layer's entries left on the stack (the
    // export writes a file without objects, here into a folder of the test's own).
    const std::set<std::string> builtForgiving = {"trigger-action-on-related-process-task",
                                                  "EPM-export-to-prodxmlfile"};
    char folder[] = "/tmp/wf_registry_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ASSERT_EQ(::setenv("ZELK_TMP_DIR", folder, 1), 0);
    // Built rules that allow everybody when the template lists nobody.
    const std::set<std::string> builtRules = {"check-responsible-party", "CR-check-item-status", "allowed-role-list",
                                              "EPM-check-action-performer-role",
                                              // no action of theirs: nothing to guard, or to print
                                              "debug-rule", "disallow-removing-targets",
                                              "EPM-check-target-object"};
    // Built rules that refuse a message without a task, saying why.
    const std::set<std::string> builtRulesOnTasks = {"check-assignment", "check-condition", "check-process-completion",
                                                     "assert-signoffs-target-read-access",
                                                     "disallow-adding-targets", "EPM-hold",
                                                     "EPM-validate-target-objects",
                                                     "EPM-check-status-progression",
                                                     "EPM-check-assembly-status-progression",
                                                     "EPM-check-object-properties",
                                                     "EPM-assert-target-classified",
                                                     "EPM-check-target-attachments",
                                                     // without arguments: the missing ones named
                                                     "EPM-check-related-objects",
                                                     "EPM-check-occ-notes",
                                                     "EPM-check-validation-result",
                                                     "EPM-check-validation-result-with-rules",
                                                     "EPM-check-oramfg-transfer-status"};
    // Built rules that stay undecided without a task, saying why.
    const std::set<std::string> undecidedRules = {"check-signoff", "CR-assert-targets-checked-in"};
    const EPM_action_message_s action{};
    const EPM_rule_message_s rule{};
    const std::vector<int> notBuilt = {EPM_internal_error};

    for (const std::string& name : epm_test::builtin_action_names(false)) {
        SCOPED_TRACE(name);
        platform::control::reset_errors();
        const EPM_action_handler_t f = find_action(name.c_str());
        ASSERT_NE(f, nullptr);
        if (builtActions.count(name)) {
            EXPECT_EQ(f(action), 0);
            EXPECT_TRUE(platform::control::error_codes().empty());
        } else if (builtOnTasks.count(name)) {
            const int code = f(action);
            EXPECT_NE(code, 0);
            EXPECT_NE(code, EPM_internal_error);
            EXPECT_EQ(epm_test::last_code(), code);
        } else if (builtForgiving.count(name)) {
            EXPECT_EQ(f(action), 0);
            const std::vector<int> codes = platform::control::error_codes();
            EXPECT_FALSE(codes.empty());
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 515177), static_cast<long>(codes.size()));
        } else if (builtAnswering.count(name)) {
            EXPECT_EQ(f(action), builtAnswering.at(name));
            EXPECT_TRUE(platform::control::error_codes().empty());
        } else if (builtUnset.count(name)) {
            EXPECT_EQ(f(action), builtUnset.at(name));
            EXPECT_EQ(platform::control::error_codes(), std::vector<int>{1700});
        } else {
            EXPECT_EQ(f(action), EPM_internal_error);
            EXPECT_EQ(platform::control::error_codes(), notBuilt);
        }
    }
    ::unsetenv("ZELK_TMP_DIR");
    std::filesystem::remove_all(folder);
    for (const std::string& name : epm_test::builtin_rule_names(false)) {
        SCOPED_TRACE(name);
        platform::control::reset_errors();
        const EPM_rule_handler_t f = find_rule(name.c_str());
        ASSERT_NE(f, nullptr);
        if (builtRules.count(name)) {
            EXPECT_EQ(f(rule), EPM_go);
            EXPECT_TRUE(platform::control::error_codes().empty());
        } else if (builtRulesOnTasks.count(name) || undecidedRules.count(name)) {
            EXPECT_EQ(f(rule), undecidedRules.count(name) ? EPM_undecided : EPM_nogo);
            EXPECT_FALSE(platform::control::error_codes().empty());
            EXPECT_NE(platform::control::error_codes(), notBuilt);
        } else {
            EXPECT_EQ(f(rule), EPM_nogo);
            EXPECT_EQ(platform::control::error_codes(), notBuilt);
        }
    }

    // "notify" answers the empty message itself: the task it cannot load is the cause on
    // the stack, at severity 3, and no placeholder speaks for it.
    platform::control::reset_errors();
    const int code = find_action("notify")(action);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, EPM_internal_error);
    const auto stack = platform::control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back().severity, 3);
    EXPECT_EQ(epm_test::last_code(), code);
}

// Handlers read fields by name; these pin the native 64-bit layout that keeps the
// suite's field order with 32-bit tags and ints and native pointers.
TEST(HandlerRecords, FieldsKeepTheirOrderWithNativePointers) {
    static_assert(sizeof(void*) == 8, "the layout below is the 64-bit one");
    struct Field {
        const char* name;
        size_t offset;
        size_t expected;
    };
    const Field fields[] = {
        {"argument entry value_type", offsetof(EPM_argument_entry_s, value_type), 0},
        {"argument entry value_count", offsetof(EPM_argument_entry_s, value_count), 4},
        {"argument entry text", offsetof(EPM_argument_entry_s, text), 8},
        {"argument list cursor", offsetof(ZELK_argument_list_s, cursor), 0},
        {"argument list count", offsetof(ZELK_argument_list_s, count), 4},
        {"argument list entries", offsetof(ZELK_argument_list_s, entries), 8},
        {"argument list reserved", offsetof(ZELK_argument_list_s, reserved), 16},
        {"action message task", offsetof(EPM_action_message_s, task), 0},
        {"action message action", offsetof(EPM_action_message_s, action), 4},
        {"action message proposed_state", offsetof(EPM_action_message_s, proposed_state), 8},
        {"action message arguments", offsetof(EPM_action_message_s, arguments), 16},
        {"action message data", offsetof(EPM_action_message_s, data), 24},
        {"rule message task", offsetof(EPM_rule_message_s, task), 0},
        {"rule message proposed_action", offsetof(EPM_rule_message_s, proposed_action), 4},
        {"rule message arguments", offsetof(EPM_rule_message_s, arguments), 8},
        {"rule message tag", offsetof(EPM_rule_message_s, tag), 16},
    };
    for (const Field& field : fields) EXPECT_EQ(field.offset, field.expected) << field.name;

    EXPECT_EQ(sizeof(EPM_argument_entry_s), 16u);
    EXPECT_EQ(sizeof(ZELK_argument_list_s), 24u);
    EXPECT_EQ(sizeof(EPM_action_message_s), 32u);
    EXPECT_EQ(sizeof(EPM_rule_message_s), 24u);
    EXPECT_EQ(sizeof(tag_t), 4u);
    EXPECT_EQ(sizeof(EPM_decision_e), 4u);
    EXPECT_EQ(sizeof(EPM_state_e), 4u);
#if WF_RELEASE9
    EXPECT_EQ(sizeof(EPM_logical_t), sizeof(unsigned char));
    EXPECT_FALSE((std::is_same_v<EPM_logical_t, bool>));
#else
    EXPECT_TRUE((std::is_same_v<EPM_logical_t, bool>));
#endif
}

// The earlier release has no SOAP client of the transfer service (nor the application-
// interface export and batch-meshing rows, which the name lists leave out there).
TEST(TransferClient, OnlyTheLaterReleaseCarriesTheSoapClient) {
    const void* constructor = dlsym(RTLD_DEFAULT, "_ZN22BOMTransferSoapBindingC1Ev");
#if WF_RELEASE9
    EXPECT_EQ(constructor, nullptr);
#else
    EXPECT_NE(constructor, nullptr);
#endif
}

}  // namespace
