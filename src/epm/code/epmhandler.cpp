#include "epm/include/epmhandler.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "epm/code/epm_failure.h"
#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmhandler_registry.h"
#include "epm/include/epmjob.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/customhooks_handlers.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"
#include "platform/libzelk/preferences.h"

// ---- the registries ----

KeyedCollection* EPMHandler::epmDictionary = nullptr;
KeyedCollection* EPMBRHandler::epmBRDictionary = nullptr;

namespace {

constexpr int kRegistryBuckets = 32;

// A registry comes into being at its first use, which may be a site registering its
// own handlers before start-up.
KeyedCollection& registry(KeyedCollection*& slot, const char* name) {
    if (slot == nullptr) {
        slot = new KeyedCollection(kRegistryBuckets);
        (void)slot->name(name);
        RegisteredCollections::registerCollection(slot);
    }
    return *slot;
}

KeyedCollection& action_registry() { return registry(EPMHandler::epmDictionary, "EPM Action Handlers"); }
KeyedCollection& rule_registry() { return registry(EPMBRHandler::epmBRDictionary, "EPM Rule Handlers"); }

// Entries are only ever added: a name keeps the first function registered under it.
// The codes are answers to the caller, not errors of the stack.
int add_handler(KeyedCollection& registry, const char* name, const void* function) {
    auto value = std::make_unique<CollectiblePointer>(const_cast<void*>(function));
    (void)value->name(name);
    auto key = std::make_unique<CollectibleChars>(name);
    if (registry.at(key.get()) != nullptr) return EPM_handler_already_registered;
    if (!registry.putAt(key.get(), value.get())) return EPM_internal_error;
    // The registry holds both for the life of the process.
    key.release();
    value.release();
    return 0;
}

const void* find_handler(KeyedCollection& registry, const char* name) {
    const CollectibleChars key(name);
    const auto* value = static_cast<const CollectiblePointer*>(registry.at(&key));
    return value != nullptr ? value->asPointer() : nullptr;
}

status_t list_names(KeyedCollection& registry, int* count, char*** names) {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    const int n = registry.size();
    if (n == 0) return status_t::OK;
    if (names != nullptr) {
        std::vector<const char*> texts;
        texts.reserve(static_cast<size_t>(n));
        KeyedCollection::Iterator walk;
        while (const KeyedCollection::Association* entry = registry.nextAssociation(walk))
            texts.push_back(static_cast<const CollectibleChars*>(entry->key())->asCharPointer());
        // A count without its names would send the caller past a null block.
        if (ZELK_pack_strings(n, texts.data(), names) != 0) return status_t::NOT_OK;
    }
    if (count != nullptr) *count = n;
    return status_t::OK;
}

}  // namespace

int EPM__register_action_handler(const char* name, const void* function) {
    return EPM__exported(__FILE__, __LINE__, [&] { return add_handler(action_registry(), name, function); });
}

int EPM__register_rule_handler(const char* name, const void* function) {
    return EPM__exported(__FILE__, __LINE__, [&] { return add_handler(rule_registry(), name, function); });
}

status_t EPM__find_action_handler(const String& name, EPM_action_handler_t& out) {
    if (const void* function = find_handler(action_registry(), name))
        out = reinterpret_cast<EPM_action_handler_t>(function);
    return status_t::OK;
}

status_t EPM__find_rule_handler(const String& name, EPM_rule_handler_t& out) {
    if (const void* function = find_handler(rule_registry(), name))
        out = reinterpret_cast<EPM_rule_handler_t>(function);
    return status_t::OK;
}

status_t EPMHandler::getAllHandlerNames(int* count, char*** names) {
    return list_names(action_registry(), count, names);
}

status_t EPMBRHandler::getAllHandlerNames(int* count, char*** names) {
    return list_names(rule_registry(), count, names);
}

// ---- the built-in handler tables ----

namespace {

constexpr bool kGated = true;

struct ActionRow {
    const char* name;
    EPM_action_handler_t function;
    bool gated = false;
};

struct RuleRow {
    const char* name;
    EPM_rule_handler_t function;
    bool gated = false;
};

// Rows are registered in this order. A row whose unit is not built yet registers
// EPM__handler_not_built; its comment names the function that will take its place.
const ActionRow kActionRows[] = {
    {"EPM-set-rule-based-protection", EPM__handler_not_built},  // EPM_set_rule_based_protection
    {"EPM-set-job-protection", EPM__handler_not_built},         // EPM_set_job_protection
    {"demote", EPM__handler_not_built},                         // EPM_demote_handler
    {"suspend-on-reject", EPM__handler_not_built},              // EPM_suspend_on_reject
    {"demote-on-reject", EPM__handler_not_built},               // EPM_demote_on_reject
    {"notify", EPM__handler_not_built},                         // EPM_notify
    {"EPM-remove-task-from-targets", EPM__handler_not_built},   // EPM_remove_task_from_targets
    {"trigger-action", EPM__handler_not_built},                 // EPM_trigger_action_handler
    {"debug", EPM__handler_not_built},                          // EPM_debug_handler
    {"auto-assign-rest", EPM__handler_not_built},               // EPM_auto_assign_rest
    {"system", EPM__handler_not_built},                         // EPM_system
    {"inherit", EPM__handler_not_built},                        // EPM_inherit
    {"execute-follow-up", EPM__handler_not_built},              // EPM_execute_follow_up_action
    {"create-status", EPM__handler_not_built},                  // EPM_create_status
#if WF_RELEASE9
    {"EPM-sunset", EPM__handler_not_built},                     // EPM_sunset
#endif
    {"add-status", EPM__handler_not_built},                     // EPM_add_status
    {"set-status", EPM__handler_not_built},                     // EPM_set_status
    {"CR-change-group-owner", EPM__handler_not_built},          // CR_change_group_owner
    {"CR-change-target-group-owner", EPM__handler_not_built},   // CR_change_target_group_owner
    {"CR-change-target-group", EPM__handler_not_built},         // CR_change_target_group
    {"CR-assign-team-selector", EPM__handler_not_built},        // CR_assign_team_selector
    {"EPM-attach-item-revision-targets", EPM_attach_item_revision_targets},
    {"EPM-generate-image", EPM__handler_not_built},             // EPM_generate_image
    {"EPM-generate-nqcgm-drawing", EPM__handler_not_built},     // EPM_generate_nqcgm_drawing
    {"EPM-delete-nqcgm-markup", EPM__handler_not_built},        // EPM_delete_nqcgm_markup
    {"EPM-tessellation-handler", EPM__handler_not_built},       // EPM_tessellation_handler
#if !WF_RELEASE9
    {"EPM-batch-meshing-handler", EPM__handler_not_built},      // EPM_batch_meshing_handler
#endif
    {"auto-assign", EPM__handler_not_built},                    // EPM_auto_assign
    {"EPM-attach-related-objects", EPM__handler_not_built},     // EPM_attach_related_objects
    {"EPM-create-relation", EPM__handler_not_built},            // EPM_create_relation
    {"EPM-change-ownership", EPM__handler_not_built},           // EPM_change_ownership
    {"EPM-auto-check-in-out", EPM__handler_not_built},          // EPM_auto_check_in_out
    {"EPM-mark-archive", EPM__handler_not_built},               // EPM_mark_archive
    {"invoke-system-action", EPM__handler_not_built, kGated},   // EPM_invoke_system_action
    {"trigger-action-on-related-process-task", EPM__handler_not_built},  // EPM_trigger_action_on_related_process_task
    {"adhoc-signoffs", EPM_adhoc_signoffs},
    {"set-duration", EPM__handler_not_built},                   // EPM_set_duration
    {"late-notification", EPM__handler_not_built},              // EPM_late_notification
    {"set-condition", EPM__handler_not_built},                  // EPM_set_condition
    {"set-parent-result", EPM__handler_not_built},              // EPM_set_parent_result
    {"notify-signoffs", EPM__handler_not_built},                // EPM_notify_signoffs
    {"change-all-started-to-pending", EPM__handler_not_built},  // EPM_change_all_started_to_pending
    {"require-authentication", EPM_require_authentication},
    {"EPM-check-signoff-comments", EPM__handler_not_built},     // EPM_check_signoff_comments
    {"EPM-export-to-prodxmlfile", EPM__handler_not_built},      // EPM_export_to_prodxmlfile
    {"EPM-send-to-oramfg", EPM__handler_not_built},             // EPM_send_to_oramfg
    {"EPM-attach-assembly-components", EPM__handler_not_built}, // EPM_attach_assembly_components
#if WF_RELEASE9
    // The earlier release ends its table with the released-parts queue.
    {"EPM-remove-objects", EPM__handler_not_built},             // EPM_remove_objects
    {"EPM-add-released-parts-queue", EPM__handler_not_built},   // EPM_add_released_parts_queue
#else
    {"EPM-add-released-parts-queue", EPM__handler_not_built},   // EPM_add_released_parts_queue
    {"EPM-remove-objects", EPM__handler_not_built},             // EPM_remove_objects
    {"EPM-run-external-command", EPM__handler_not_built},       // EPM_run_external_command
    {"EPM-export-AI-AH", EPM__handler_not_built},               // EPM_export_AI_AH
#endif
};

const RuleRow kRuleRows[] = {
    {"check-assignment", EPM__handler_not_built},                       // EBR_check_assignment
    {"allowed-role-list", EPM__handler_not_built},                      // EBR_check_role
    {"check-signoff", EPM__handler_not_built},                          // EPM_check_signoff
    {"debug-rule", EPM__handler_not_built},                             // EPM_debug_rule_handler
    {"check-responsible-party", EPM_check_responsible_party},
    {"disallow-adding-targets", EPM__handler_not_built},                // EPM_disallow_adding_targets
    {"disallow-removing-targets", EPM__handler_not_built},              // EPM_disallow_removing_targets
    {"CR-check-item-status", CR_check_item_status},
    {"EPM-check-target-object", EPM__handler_not_built},                // EPM_check_target_object
    {"CR-assert-targets-checked-in", EPM__handler_not_built},           // CR_assert_targets_checked_in
    {"EPM-check-action-performer-role", EPM__handler_not_built},        // EPM_check_action_performer_role
    {"EPM-hold", EPM__handler_not_built},                               // EPM_hold
    {"EPM-validate-target-objects", EPM__handler_not_built},            // EPM_validate_target_objects
    {"invoke-system-rule", EPM__handler_not_built, kGated},             // EPM_invoke_system_rule_handler
    {"check-process-completion", EPM__handler_not_built},               // EPM_check_process_completion
    {"check-condition", EPM__handler_not_built},                        // EPM_check_condition
    {"assert-signoffs-target-read-access", EPM__handler_not_built},     // EPM_assert_signoffs_target_read_access
    {"EPM-assert-target-classified", EPM__handler_not_built},           // EPM_assert_target_classified
    {"EPM-check-object-properties", EPM__handler_not_built},            // EPM_check_object_properties
    {"EPM-check-target-attachments", EPM__handler_not_built},           // EPM_check_target_attachments
    {"EPM-check-status-progression", EPM__handler_not_built},           // EPM_check_status_progression
    {"EPM-check-assembly-status-progression", EPM__handler_not_built},  // EPM_check_assembly_status_progression
    {"EPM-check-related-objects", EPM__handler_not_built},              // EPM_check_related_objects
    {"EPM-check-occ-notes", EPM__handler_not_built},                    // EPM_check_occ_notes
    {"EPM-check-validation-result", EPM__handler_not_built},            // EPM_check_validation_result
#if !WF_RELEASE9
    {"EPM-check-validation-result-with-rules", EPM__handler_not_built}, // EPM_check_validation_result_with_rules
#endif
    {"EPM-check-oramfg-transfer-status", EPM__handler_not_built},       // EPM_check_oramfg_transfer_status
};

constexpr int kSiteScope = 4;

// The site-command handlers are offered only when the site says exactly "YES". The
// answer is read at site scope, and the caller's scope is put back whatever happened.
// A preference that is not set is an ordinary "no": what the preference service stored
// about it is dropped again, so a start-up that succeeds leaves the error stack as it
// found it.
bool EPM__invoke_system_handlers_enabled() {
    int mark = 0;
    (void)ERROR_store_set_protect_mark(&mark, __FILE__, __LINE__);
    bool enabled = false;
    int scope = 0;
    if (PREF_ask_search_scope(&scope) == 0) {
        if (PREF_set_search_scope(kSiteScope) == 0) {
            char* value = nullptr;
            if (PREF_ask_char_value("ENABLE_invoke_system_handlers", 0, &value) == 0 && value != nullptr)
                enabled = std::strcmp(value, "YES") == 0;
            SM_free(value);
        }
        (void)PREF_set_search_scope(scope);
    }
    ERROR_store_clear();
    ERROR_store_clear_protect_mark(mark);
    return enabled;
}

// Registers the rows in order. Only the last row's result is the table's: a site may
// already hold any other name, and a template naming a row that failed meets the
// unregistered-handler path when it runs.
template <class Row, size_t N>
int register_table(const Row (&rows)[N], int (*add)(const char*, const void*, const void*)) {
    int result = 0;
    for (const Row& row : rows) {
        if (row.gated && !EPM__invoke_system_handlers_enabled()) continue;
        result = add(row.name, "", reinterpret_cast<const void*>(row.function));
    }
    return result;
}

int EPM__register_canned_action_handlers() { return register_table(kActionRows, EPM_register_action_handler); }

int EPM__register_canned_rule_handlers() { return register_table(kRuleRows, EPM_register_rule_handler); }

bool registration_done = false;

}  // namespace

// ---- start-up ----

int EPM_register_handlers() {
    return EPM__exported(__FILE__, __LINE__, [] {
        if (registration_done) return 0;
        int result = EPM__register_canned_action_handlers();
        if (result == 0) result = EPM__register_canned_rule_handlers();
        if (result == 0) registration_done = true;
        return result;
    });
}

int EPM_init_module() {
    const bool journal = Velorater::journalling();
    if (journal) {
        JOURNAL_routine_start("EPM_init_module");
        JOURNAL_routine_call();
    }
    const int result = EPM__exported(__FILE__, __LINE__, [] { return EPMJob::initializeModule(); });
    if (journal) {
        JOURNAL_return_value(result);
        JOURNAL_routine_end();
    }
    return result;
}
