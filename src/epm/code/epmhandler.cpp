/*
 * Keeps two process-wide registries that map handler names to functions, one for actions and one
 * for rules, fills them at start-up from the built-in tables, and implements the stored handler
 * record. A record holds a name and arguments but no function: perform looks the name up in the
 * action registry at each run, so registration has to come first. The record remembers its parent
 * action and otherwise finds it by a reverse enquiry; the template is reached through that action.
 * The property methods near the end give the same getters and setters to the runtime property
 * service.
 */
#include "epm/include/epmhandler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_owner_enquiries.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/code/epmhandler_registry_steps.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmhandler_registry.h"
#include "epm/include/epmjob.h"
#include "platform/codes.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/customhooks_handlers.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelk/pack.h"
#include "platform/libzelk/preferences.h"

// ---- the registries ----

KeyedCollection* EPMHandler::epmDictionary = nullptr;
// Both slots start null and are filled by the first registry() call that receives them, so code
// that reads a slot directly must allow for null.
KeyedCollection* EPMBRHandler::epmBRDictionary = nullptr;

namespace epm_registry {

namespace {
constexpr int kRegistryBuckets = 32;
}  // namespace

// A registry comes into being at its first use, which may be a site registering its
// own handlers before start-up.
KeyedCollection& registry(KeyedCollection*& slot, const char* name) {
    // The slot comes in by reference, so the new collection lands in the static member itself and
    // every later call returns that same object. Testing a copy of the pointer would build a
    // second, empty registry at the next call.
    if (slot == nullptr) {
        slot = new KeyedCollection(kRegistryBuckets);
        (void)slot->name(name);
        RegisteredCollections::registerCollection(slot);
    }
    return *slot;
}

// Entries are only ever added: a name keeps the first function registered under it.
// The codes are answers to the caller, not errors of the stack. A missing name or
// function is refused: accepted, it would take the name for good while every lookup
// still reported it as unregistered.
int add_handler(KeyedCollection& registry, const char* name, const void* function) {
    if (name == nullptr || function == nullptr) return EPM_internal_error;
    // Both entries are held by unique_ptr until putAt has accepted them, so each early return
    // below frees them. They are released only after that success, when the registry refers to
    // them.
    auto value = std::make_unique<CollectiblePointer>(const_cast<void*>(function));
    (void)value->name(name);
    auto key = std::make_unique<CollectibleChars>(name);
    // The lookup comes before the insertion so that an existing entry is left as it is.
    // Registering "notify" a second time answers EPM_handler_already_registered even when the
    // function is the same; register_table is the place that tells those two cases apart.
    if (registry.at(key.get()) != nullptr) return EPM_handler_already_registered;
    if (!registry.putAt(key.get(), value.get())) return EPM_internal_error;
    // The registry holds both for the life of the process.
    key.release();
    value.release();
    return 0;
}

// Null means that the name is not registered. It cannot also mean a registered null function,
// because add_handler refuses one.
const void* find_handler(KeyedCollection& registry, const char* name) {
    // The key serves only for this comparison and can live on the stack, unlike the heap key that
    // add_handler hands over to the registry.
    const CollectibleChars key(name);
    // The cast rests on add_handler storing each value as a CollectiblePointer. A value of another
    // class put into the collection would be misread here.
    const auto* value = static_cast<const CollectiblePointer*>(registry.at(&key));
    return value != nullptr ? value->asPointer() : nullptr;
}

// Either output may be null when the caller does not want it; with names null only the count is
// answered. Both are cleared first, so an empty registry gives OK with 0 and null, and a failed
// packing leaves the same values behind with NOT_OK. The caller frees the names with one SM_free,
// as log_names does.
status_t list_names(KeyedCollection& registry, int* count, char*** names) {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    const int n = registry.size();
    if (n == 0) return status_t::OK;
    if (names != nullptr) {
        // These pointers belong to the registry's own keys and must not be freed here. The caller
        // receives the block that ZELK_pack_strings makes from them.
        std::vector<const char*> texts;
        texts.reserve(static_cast<size_t>(n));
        KeyedCollection::Iterator walk;
        while (const KeyedCollection::Association* entry = registry.nextAssociation(walk))
            texts.push_back(static_cast<const CollectibleChars*>(entry->key())->asCharPointer());
        // A count without its names would send the caller past a null block.
        if (ZELK_pack_strings(n, texts.data(), names) != 0) return status_t::NOT_OK;
    }
    // Set last, after the packing has succeeded, so a count above 0 never goes out with a
    // requested name block missing.
    if (count != nullptr) *count = n;
    return status_t::OK;
}

// An empty registry still writes the heading, with 0 and no names after it. When the names cannot
// be listed, nothing is written.
void log_names(KeyedCollection& registry) {
    int count = 0;
    char** names = nullptr;
    if (!list_names(registry, &count, &names).ok()) return;
    ERROR_lprintf("                    there are %d action handlers registered\n", count);
    for (int i = 0; i < count; ++i) ERROR_lprintf("                    %s\n", names[i]);
    SM_free(names);
}

}  // namespace epm_registry

namespace {

using epm_registry::add_handler;
using epm_registry::find_handler;
using epm_registry::list_names;
using epm_registry::registry;

// Registration and lookup both reach the registry through this accessor, so whichever comes first
// creates it and neither needs an initialization step beforehand.
KeyedCollection& action_registry() { return registry(EPMHandler::epmDictionary, "EPM Action Handlers"); }
KeyedCollection& rule_registry() { return registry(EPMBRHandler::epmBRDictionary, "EPM Rule Handlers"); }

}  // namespace

int EPM__register_action_handler(const char* name, const void* function) {
    return EPM__exported(__FILE__, __LINE__, [&] { return add_handler(action_registry(), name, function); });
}

int EPM__register_rule_handler(const char* name, const void* function) {
    return EPM__exported(__FILE__, __LINE__, [&] { return add_handler(rule_registry(), name, function); });
}

// An unregistered name is not a failure: the status is OK and out keeps the value it came with. A
// caller therefore sets out to null first and tests it afterwards, as perform does.
status_t EPM__find_action_handler(const String& name, EPM_action_handler_t& out) {
    if (const void* function = find_handler(action_registry(), name))
        out = reinterpret_cast<EPM_action_handler_t>(const_cast<void*>(function));
    // The cast back above is right only if the function was registered with exactly this
    // signature. The registry keeps a plain address and no type, so action and rule functions must
    // stay in their own registries.
    return status_t::OK;
}

// The same contract as for actions: out is written only when the name is found, and the status is
// OK either way.
status_t EPM__find_rule_handler(const String& name, EPM_rule_handler_t& out) {
    if (const void* function = find_handler(rule_registry(), name))
        out = reinterpret_cast<EPM_rule_handler_t>(const_cast<void*>(function));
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

// Gives the third field of a row a readable name. Rows that leave the field out get false and are
// registered without asking the preference.
constexpr bool kGated = true;

// One built-in action handler. The name is what stored handlers and templates refer to, so
// changing it here would leave existing records with a name that no longer resolves. A gated row
// is registered only when the site has enabled the system-command handlers.
struct ActionRow {
    const char* name;
    EPM_action_handler_t function;
    bool gated = false;
};

// Separate from ActionRow because the function type differs; register_table works on either, since
// it uses just the three field names.
struct RuleRow {
    const char* name;
    EPM_rule_handler_t function;
    bool gated = false;
};

// Rows are registered in this order.
const ActionRow kActionRows[] = {
    {"EPM-set-rule-based-protection", EPM_set_rule_based_protection},
    {"EPM-set-job-protection", EPM_set_job_protection},
    {"demote", EPM_demote_handler},
    {"suspend-on-reject", EPM_suspend_on_reject},
    {"demote-on-reject", EPM_demote_on_reject},
    {"notify", EPM_notify},
    {"EPM-remove-task-from-targets", EPM_remove_task_from_targets},
    {"trigger-action", EPM_trigger_action_handler},
    {"debug", EPM_debug_handler},
    {"auto-assign-rest", EPM_auto_assign_rest},
    {"system", EPM_system},
    {"inherit", EPM_inherit},
    {"execute-follow-up", EPM_execute_follow_up_action},
    {"create-status", EPM_create_status},
#if WF_RELEASE9
    {"EPM-sunset", EPM_sunset},
#endif
    {"add-status", EPM_add_status},
    {"set-status", EPM_set_status},
    {"CR-change-group-owner", CR_change_group_owner},
    {"CR-change-target-group-owner", CR_change_target_group_owner},
    {"CR-change-target-group", CR_change_target_group},
    {"CR-assign-team-selector", CR_assign_team_selector},
    {"EPM-attach-item-revision-targets", EPM_attach_item_revision_targets},
    {"EPM-generate-image", EPM_generate_image},
    {"EPM-generate-nqcgm-drawing", EPM_generate_nqcgm_drawing},
    {"EPM-delete-nqcgm-markup", EPM_delete_nqcgm_markup},
    {"EPM-tessellation-handler", EPM_tessellation_handler},
#if !WF_RELEASE9
    {"EPM-batch-meshing-handler", EPM_batch_meshing_handler},
#endif
    {"auto-assign", EPM_auto_assign},
    {"EPM-attach-related-objects", EPM_attach_related_objects},
    {"EPM-create-relation", EPM_create_relation},
    {"EPM-change-ownership", EPM_change_ownership},
    {"EPM-auto-check-in-out", EPM_auto_check_in_out},
    {"EPM-mark-archive", EPM_mark_archive},
    {"invoke-system-action", EPM_invoke_system_action, kGated},
    {"trigger-action-on-related-process-task", EPM_trigger_action_on_related_process_task},
    {"adhoc-signoffs", EPM_adhoc_signoffs},
    {"set-duration", EPM_set_duration},
    {"late-notification", EPM_late_notification},
    {"set-condition", EPM_set_condition},
    {"set-parent-result", EPM_set_parent_result},
    {"notify-signoffs", EPM_notify_signoffs},
    {"change-all-started-to-pending", EPM_change_all_started_to_pending},
    {"require-authentication", EPM_require_authentication},
    {"EPM-check-signoff-comments", EPM_check_signoff_comments},
    {"EPM-export-to-prodxmlfile", EPM_export_to_prodxmlfile},
    {"EPM-send-to-oramfg", EPM_send_to_oramfg},
    {"EPM-attach-assembly-components", EPM_attach_assembly_components},
#if WF_RELEASE9
    // The earlier release ends its table with the released-parts queue.
    {"EPM-remove-objects", EPM_remove_objects},
    {"EPM-add-released-parts-queue", EPM_add_released_parts_queue},
#else
    {"EPM-add-released-parts-queue", EPM_add_released_parts_queue},
    {"EPM-remove-objects", EPM_remove_objects},
    {"EPM-run-external-command", EPM_run_external_command},
    {"EPM-export-AI-AH", EPM_export_AI_AH},
#endif
};

// The last row carries more weight than the others, because register_table answers with its
// result. A row appended here becomes the one whose failure makes start-up fail, while the present
// last row would then fail unnoticed.
const RuleRow kRuleRows[] = {
    {"check-assignment", EBR_check_assignment},
    {"allowed-role-list", EBR_check_role},
    {"check-signoff", EPM_check_signoff},
    {"debug-rule", EPM_debug_rule_handler},
    {"check-responsible-party", EPM_check_responsible_party},
    {"disallow-adding-targets", EPM_disallow_adding_targets},
    {"disallow-removing-targets", EPM_disallow_removing_targets},
    {"CR-check-item-status", CR_check_item_status},
    {"EPM-check-target-object", EPM_check_target_object},
    {"CR-assert-targets-checked-in", CR_assert_targets_checked_in},
    {"EPM-check-action-performer-role", EPM_check_action_performer_role},
    {"EPM-hold", EPM_hold},
    {"EPM-validate-target-objects", EPM_validate_target_objects},
    {"invoke-system-rule", EPM_invoke_system_rule_handler, kGated},
    {"check-process-completion", EPM_check_process_completion},
    {"check-condition", EPM_check_condition},
    {"assert-signoffs-target-read-access", EPM_assert_signoffs_target_read_access},
    {"EPM-assert-target-classified", EPM_assert_target_classified},
    {"EPM-check-object-properties", EPM_check_object_properties},
    {"EPM-check-target-attachments", EPM_check_target_attachments},
    {"EPM-check-status-progression", EPM_check_status_progression},
    {"EPM-check-assembly-status-progression", EPM_check_assembly_status_progression},
    {"EPM-check-related-objects", EPM_check_related_objects},
    {"EPM-check-occ-notes", EPM_check_occ_notes},
    {"EPM-check-validation-result", EPM_check_validation_result},
#if !WF_RELEASE9
    {"EPM-check-validation-result-with-rules", EPM_check_validation_result_with_rules},
#endif
    {"EPM-check-oramfg-transfer-status", EPM_check_oramfg_transfer_status},
};

constexpr int kSiteScope = 4;

// The site-command handlers are offered only when the site says exactly "YES". The
// answer is read at site scope, and the caller's scope is put back whatever happened.
// A preference that is not set is an ordinary "no": what the preference service stored
// about it is dropped again, so a start-up that succeeds leaves the error stack as it
// found it.
bool EPM__invoke_system_handlers_enabled() {
    // Declared first so that it spans every preference call below, including the one that puts the
    // caller's scope back.
    const EPMDroppedErrors dropped;
    bool enabled = false;
    int scope = 0;
    // When the present scope cannot be read, there would be nothing to put back, so the scope is
    // left alone and the answer is no.
    if (PREF_ask_search_scope(&scope) == 0) {
        if (PREF_set_search_scope(kSiteScope) == 0) {
            char* value = nullptr;
            // The comparison is exact: "yes", "Yes" or "YES " all count as no, and so do a failed
            // read and a null value.
            if (PREF_ask_char_value("ENABLE_invoke_system_handlers", 0, &value) == 0 && value != nullptr)
                enabled = std::strcmp(value, "YES") == 0;
            SM_free(value);
        }
        (void)PREF_set_search_scope(scope);
    }
    return enabled;
}

// Registers the rows in order. Only the last row's result is the table's: a site may
// already hold any other name, and a template naming a row that failed meets the
// unregistered-handler path when it runs. A row that an earlier, failed start-up
// already registered with this very function counts as registered: otherwise a rule
// table that failed once would leave the action table's last row answering 33012 to
// every later start-up, which then could never complete.
template <class Row, size_t N>
int register_table(const Row (&rows)[N], int (*add)(const char*, const void*, const void*),
                   KeyedCollection& (*registry)()) {
    // With rows A, B and C, a failure of A followed by a success of C gives 0, and a failure of C
    // alone gives C's code. A table whose rows are all skipped also gives 0.
    int result = 0;
    for (const Row& row : rows) {
        // The skip comes before result is assigned, so a gated row that is not offered leaves the
        // previous row's result standing. The preference is asked again for each gated row, and
        // not at all for the others.
        if (row.gated && !EPM__invoke_system_handlers_enabled()) continue;
        const void* function = reinterpret_cast<const void*>(row.function);
        result = add(row.name, "", function);
        // The stored address decides. If a site has put its own function under the last row's
        // name, the addresses differ, EPM_handler_already_registered stays the table's result, and
        // start-up answers with that code.
        if (result == EPM_handler_already_registered && find_handler(registry(), row.name) == function)
            result = 0;
    }
    return result;
}

int EPM__register_canned_action_handlers() {
    return register_table(kActionRows, EPM_register_action_handler, action_registry);
}

int EPM__register_canned_rule_handlers() {
    return register_table(kRuleRows, EPM_register_rule_handler, rule_registry);
}

// Becomes true only after both tables have succeeded. After a failure it stays false, so the next
// call walks the tables again and relies on register_table accepting the rows that are already in
// place.
bool registration_done = false;

}  // namespace

// ---- start-up ----

int EPM_register_handlers() {
    return EPM__exported(__FILE__, __LINE__, [] {
        if (registration_done) return 0;
        int result = EPM__register_canned_action_handlers();
        // The rule table is tried only when the action table answered 0, so a failure there leaves
        // the built-in rule handlers unregistered until a later call succeeds.
        if (result == 0) result = EPM__register_canned_rule_handlers();
        if (result == 0) registration_done = true;
        return result;
    });
}

int EPM_init_module() {
    // Read once and kept, so that the closing journal calls match the opening ones even if
    // journalling is switched while the module initializes.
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

// ---- the handler record ----

namespace {

// The longest name, in bytes, that is not reported as too long; the same 32 stands as the maximum
// of object_name and object_string in the property rows.
constexpr size_t kObjectNameLength = 32;

// The actions that list a handler, found by a reverse enquiry built once per process.
EPMReverseEnquiry& actions_holding_handler() {
    static EPMReverseEnquiry enquiry{"EPMAction", "action_handlers"};
    return enquiry;
}

#if !WF_RELEASE9
// The unregistered-handler listing of perform is written once per process.
bool unregistered_listing_written = false;

void list_registered_action_handlers_once() {
    if (unregistered_listing_written) return;
    // Set before the listing is written, so a listing that fails is not tried again at the next
    // unregistered handler.
    unregistered_listing_written = true;
    epm_registry::log_names(action_registry());
}
#endif


// The top of a template hierarchy, following "parent_task_template". A hierarchy whose
// stored parents form a cycle has no top: 0.
tag_t root_template_of(tag_t taskTemplate) {
    // The attribute id is looked up once, ahead of the walk, since it is the same for each step. A
    // result of 0 can mean a failed read, a cycle or a start tag of 0, and callers cannot tell
    // these apart.
    int parentAttr = 0;
    if (POM_attr_id_of_attr("parent_task_template", "EPMTaskTemplate", &parentAttr) != 0) return 0;
    std::vector<tag_t> seen;
    tag_t current = taskTemplate;
    while (current != 0) {
        // If A names B as its parent and B names A, the walk records A, then B, then meets A again
        // and answers 0. Without this check it would go round for ever.
        if (std::find(seen.begin(), seen.end(), current) != seen.end()) return 0;
        seen.push_back(current);
        tag_t parent = 0;
        if (POM_ask_attr_tag(current, parentAttr, &parent) != 0) return 0;
        // A template without a parent is the top. A template that stands alone is therefore its
        // own root.
        if (parent == 0) return current;
        current = parent;
    }
    return 0;
}

}  // namespace

// ---- class facts ----

const EPMAttributeBinding<EPMHandler> EPMHandler::kAttributes[3] = {
    {"handler_name", &EPM_holder<&EPMHandler::name_>},
    {"number_of_arguments", &EPM_holder<&EPMHandler::number_of_arguments_>},
    {"arguments", &EPM_holder<&EPMHandler::arguments_>},
};

// Each row pairs a property message with the function that answers it, and the row of nulls ends
// the table. The array size counts that row, so a method added here needs the size raised as well.
const PROPUTILS_method_s EPMHandler::kNameMethods[3] = {
    {"PROP_ask_value_string", &EPMHandler::askName, nullptr},
    {"PROP_set_value_string", &EPMHandler::setNameProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMHandler::kCountMethods[3] = {
    {"PROP_ask_value_int", &EPMHandler::askNumberOfArguments, nullptr},
    {"PROP_set_value_int", &EPMHandler::setNumberOfArgumentsProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
// There is no row for setting a value, so this table offers the parent action for reading only.
// The parent changes through setParentAction or through the lookup in findParentAction.
const PROPUTILS_method_s EPMHandler::kParentActionMethods[2] = {
    {"PROP_ask_value_tag", &EPMHandler::askParentAction, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMHandler::kParentActionTypeMethods[2] = {
    {"PROP_ask_value_int", &EPMHandler::askParentActionType, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMHandler::kParentTemplateMethods[2] = {
    {"PROP_ask_value_tag", &EPMHandler::askParentTaskTemplate, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMHandler::kHandlerTypeMethods[2] = {
    {"PROP_ask_value_int", &EPMHandler::askHandlerType, nullptr},
    {nullptr, nullptr, nullptr},
};

// {name, methods, kind, value type, maximum}; kind 0 rows take the rest from the stored
// attribute.
const PROPUTILS_prop_row_s EPMHandler::kPropertyRows[8] = {
    {"handler_name", kNameMethods, 0, 0, 0},
    {"object_name", kNameMethods, 4, 8, 32},
    {"object_string", kNameMethods, 4, 8, 32},
    {"number_of_arguments", kCountMethods, 0, 0, 0},
    {"parent_action", kParentActionMethods, 5, 10, 1},
    {"parent_action_type", kParentActionTypeMethods, 4, 5, 1},
    {"parent_task_template", kParentTemplateMethods, 5, 10, 1},
    {"handler_type", kHandlerTypeMethods, 5, 5, 1},
};

#if !WF_RELEASE9
// Names the same four functions as the method tables above, but each row also carries its property
// and there is no closing row of nulls: all four entries are real.
const EPMPropMethodEntry EPMHandler::kPropMethodEntries[4] = {
    {"PROP_ask_value_string", "handler_name", &EPMHandler::askName},
    {"PROP_set_value_string", "handler_name", &EPMHandler::setNameProperty},
    {"PROP_ask_value_int", "number_of_arguments", &EPMHandler::askNumberOfArguments},
    {"PROP_set_value_int", "number_of_arguments", &EPMHandler::setNumberOfArgumentsProperty},
};
#endif

// ---- creation and lookup ----

status_t EPMHandler::createInstance(tag_t parentAction, const String& name, int argc, const String** argv,
                                    EPMHandler** out) {
    return createWith(out, [&](EPMHandler& handler) { return handler.initialize(parentAction, name, argc, argv); });
}

// The name is written straight to the attribute and not through setName, so the base class does
// not learn it here. name() notices the difference when it is first asked and passes the name on
// then. The first step that fails ends the work, and what was set before it stays set.
status_t EPMHandler::initialize(tag_t parentAction, const String& name, int argc, const String** argv) {
    parent_action_.set(parentAction);
    if (!name_.assign(name).ok()) return status_t::NOT_OK;
    return setArguments(argc, argv);
}

status_t EPMHandler::loadHandler(tag_t tag, EPMHandler*& out) { return loadByTag(tag, out); }

// Finding nothing is an answer and not a failure: the status is OK and *out is null. A caller has
// to test both, since NOT_OK is kept for an enquiry, a load or a refresh that failed.
status_t EPMHandler::findHandler(const String& name, int argc, const String** /*argv*/, EPMHandler** out) {
    *out = nullptr;
    // Only handlers without arguments are ever shared by name.
    if (argc != 0 || name.length() == 0) return status_t::OK;

    // The enquiries read their values through these at execution.
    const std::string text = name.c_str();
    const char* value = text.c_str();
    const int noArguments = 0;
    int cls = 0;
    int nameAttr = 0;
    int countAttr = 0;
    int byName = 0;
    int byCount = 0;
    int both = 0;
    int found = 0;
    tag_t* tags = nullptr;
    // Each step runs only while code is 0, so the first failure keeps its code and the later ids
    // stay 0. Those zeros tell the clean-up below which enquiries were really made.
    int code = POM_class_id_of_class(kClassName, &cls);
    if (code == 0) code = POM_attr_id_of_attr("handler_name", kClassName, &nameAttr);
    if (code == 0) code = POM_attr_id_of_attr("number_of_arguments", kClassName, &countAttr);
    if (code == 0) code = POM_create_enquiry_on_string(cls, nameAttr, POM_is_equal_to, 1, &value, &byName);
    if (code == 0) code = POM_create_enquiry_on_int(cls, countAttr, POM_is_equal_to, &noArguments, &byCount);
    if (code == 0) code = POM_combine_enquiries(byName, POM_enquiry_both, byCount, &both);
    if (code == 0) code = POM_execute_enquiry(both, &found, &tags);
    // The combined enquiry goes before the two it was built from. The results of the deletions are
    // ignored so that they cannot replace the code of the search itself.
    for (const int enquiry : {both, byCount, byName})
        if (enquiry != 0) (void)POM_delete_enquiries(1, &enquiry);
    if (code != 0) return status_t::NOT_OK;
    if (found == 0) return status_t::OK;

    // Of several matching handlers the first one returned is taken; handlers that share a name and
    // have no arguments are treated as interchangeable.
    EPMHandler* handler = nullptr;
    status_t result = loadHandler(tags[0], handler);
    SM_free(tags);
    // The object may already have been in memory, so it is refreshed before it is handed out. The
    // argument repeats its present lock state, 1 when locked and 0 when not. *out is set only once
    // this has succeeded.
    if (result.ok()) result = handler->refresh(handler->isLocked() ? 1 : 0);
    if (result.ok()) *out = handler;
    return result;
}

// ---- the name ----

status_t EPMHandler::getName(String& name) const {
    std::string stored;
    if (!name_.getValue(stored).ok()) return status_t::NOT_OK;
    return name.assign(stored.c_str());
}

status_t EPMHandler::setName(const String& name) {
    // Two steps are handed over: the first writes the stored attribute, the second brings the base
    // class's own copy of the name into line with it.
    return setAttribute([&] { return name_.assign(name); },
                        [&] {
                            // A name that the base class refuses counts as a failure only at
                            // checking level 1 or higher. Below that the status is OK and the two
                            // copies differ, which name() allows for.
                            if (EIMObject::name(name).ok() || MACH__checking_level() < 1) return status_t::OK;
                            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
                            ERROR_trace_back(ERROR_ask_system_log_stream());
                            return status_t::NOT_OK;
                        });
}

// The stored attribute is the authority and the base class's name a copy of it. When the two
// differ, the copy is updated here; when the attribute cannot be read, the copy is returned as it
// is.
const char* EPMHandler::name() {
    std::string stored;
    if (!name_.getValue(stored).ok() || stored == EIMObject::name()) return EIMObject::name();
    if (EIMObject::name(stored.c_str()).ok()) return EIMObject::name();
    // The returned pointer must outlive the local string, so a name that the base class refused is
    // kept in a member. The pointer holds only until a later call assigns that member again.
    stored_name_ = stored;
    if (MACH__checking_level() >= 1) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        ERROR_note("epmhandler", __LINE__, " POMObject::name() failed\n");
        ERROR_trace_back(ERROR_ask_system_log_stream());
    }
    return stored_name_.c_str();
}

// Success returns the caller's own pointer, not the stored copy, so it lives only as long as the
// caller's text. Null means that the name was not set.
const char* EPMHandler::name(const char* text) {
    if (setName(text).ok()) return text;
    // The length is looked at only after setName has failed, to give the failure a clearer code. A
    // refused name of 33 bytes gets EPM_name_too_long; one of exactly 32 keeps whatever was stored
    // before.
    if (text != nullptr && std::strlen(text) > kObjectNameLength)
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_name_too_long);
    return nullptr;
}

// ---- parents ----

status_t EPMHandler::setParentAction(const POMObject* action) {
    // Only the tag is kept, not the object. Passing null sets it to 0, after which
    // findParentAction asks the database again for a handler that is not new.
    parent_action_.set(action != nullptr ? action->tag() : 0);
    return status_t::OK;
}

// OK with *action equal to 0 means that no action is known to hold this handler, so callers check
// the tag as well as the status.
status_t EPMHandler::findParentAction(tag_t* action) {
    *action = parent_action_.get(*this);
    // A new handler is in no stored list yet: nothing to ask.
    if (*action != 0 || isNew()) return status_t::OK;
    if (!actions_holding_handler().firstOwner(tag(), action).ok()) return status_t::NOT_OK;
    // Remembered so that later calls skip the enquiry. An answer of 0 is not remembered in effect:
    // a handler that no action lists is asked about again each time.
    parent_action_.set(*action);
    return status_t::OK;
}

// There are three outcomes: NOT_OK when the lookup or the load fails, OK with null when there is
// no parent, and OK with the loaded object. The property methods depend on the second being
// distinct from the first.
status_t EPMHandler::loadParentAction(POMObject** out) {
    *out = nullptr;
    tag_t action = 0;
    if (!findParentAction(&action).ok()) return status_t::NOT_OK;
    if (action == 0) return status_t::OK;
    return Tag(action).object("EPMAction", out);
}

// Goes up in two steps, from the handler to its action and from the action to the template that
// lists it, because the handler itself stores no template.
status_t EPMHandler::findParentTaskTemplate(tag_t* taskTemplate) {
    *taskTemplate = 0;
    tag_t action = 0;
    if (!findParentAction(&action).ok()) return status_t::NOT_OK;
    if (action == 0) return status_t::OK;
    // An action outside every template has none: 0, as the action's own lookup answers.
    return EPM__templates_listing_action().firstOwner(action, taskTemplate);
}

status_t EPMHandler::loadParentTaskTemplate(POMObject** out) {
    *out = nullptr;
    tag_t taskTemplate = 0;
    if (!findParentTaskTemplate(&taskTemplate).ok()) return status_t::NOT_OK;
    if (taskTemplate == 0) return status_t::OK;
    return Tag(taskTemplate).object("EPMTaskTemplate", out);
}

// Folds a failed lookup and a missing template into the same 0. Code that has to tell them apart
// calls findParentTaskTemplate and looks at the status.
tag_t EPMHandler::getParentTaskTemplate() {
    tag_t taskTemplate = 0;
    return findParentTaskTemplate(&taskTemplate).ok() ? taskTemplate : 0;
}

status_t EPMHandler::parentOfUnexpectedClass() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

void EPMHandler::changeNoticeParents(TagList& parents) {
    EPM__quietly([&] {
        tag_t action = 0;
        // A failed lookup of the action skips only this append; the template is still tried. When
        // the lookup succeeds without finding a parent, the tag passed on is 0, and the same holds
        // for the template below.
        if (findParentAction(&action).ok()) parents.append(action);
        parents.append(getParentTaskTemplate());
        return 0;
    });
}

tag_t EPMHandler::refreshRoot() {
    // A handler outside every template passes 0 on, the walk does not start, and the answer is 0.
    return EPM__quietly([&] { return root_template_of(getParentTaskTemplate()); });
}

// The answer comes from the class of the object and not from a stored attribute: an EPMBRHandler
// is a rule handler, and every other handler counts as an action handler.
status_t EPMHandler::getHandlerType(EPM_handler_type_e* type) const {
    *type = dynamic_cast<const EPMBRHandler*>(this) != nullptr ? EPM_rule_handler_type : EPM_action_handler_type;
    return status_t::OK;
}

// ---- running ----

status_t EPMHandler::perform(tag_t task, EPM_state_e proposedState, int action, tag_t data) {
    // Stays null both when the name cannot be read and when it is not registered, because the
    // lookup leaves it untouched. Either case ends in the path for unregistered handlers below.
    EPM_action_handler_t function = nullptr;
    String handlerName;
    if (getName(handlerName).ok()) (void)EPM__find_action_handler(handlerName, function);

    if (function != nullptr) {
        ZELK_argument_list_s* arguments = nullptr;
        // A handler run without the arguments its template gives it would act on its
        // defaults: when they cannot be read, the handler is not run and the code of the
        // failed read stands.
        if (!getArgumentList(&arguments).ok()) return status_t::NOT_OK;
        // The handler reads its arguments from the cursor on, so it has to start at the first one.
        // The list itself may be null, and the handler then receives null.
        if (arguments != nullptr) arguments->cursor = 0;
        // Held for the whole handler call. The handler's code passes through giveBackInto, and it
        // is the value coming out of there that decides success below.
        const EPMHandlerPrivilege privilege;
        const int result =
            privilege.giveBackInto(function(EPM_action_message_s{task, action, proposedState, arguments, data}));
        // The list is freed here whatever the handler returned, so a handler must neither free it
        // nor keep a pointer into it after returning.
        SM_free(arguments);
#if !WF_RELEASE9
        // The caller reports the last code on the stack; a handler that forgot to store
        // its code would otherwise be reported with somebody else's.
        if (result != 0 && ERROR_store_ask_last_ifail() != result) {
            ERROR_lprintf(" EPM handler %s has returned ifail %d, but not stored it on the error stack\n", name(),
                          result);
            (void)ERROR_store(ERROR_SEVERITY_ERROR, result);
        }
#endif
        return result == 0 ? status_t::OK : status_t::NOT_OK;
    }

#if !WF_RELEASE9
    // The log lines come first and the code is stored last, so that it is the last code on the
    // stack, which is the one the caller reports.
    ERROR_lprintf("EPMHandler::perform action %d handler <%s> not registered\n", action, name());
    list_registered_action_handlers_once();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_handler_not_registered);
#endif
    return status_t::NOT_OK;
}

// ---- copy ----

status_t EPMHandler::copyHandler(EPMHandler** copy) {
    const EPMFailureScope scope;
    Journal journal(kEPMJournalModule, "EPMHandler::copyHandler");
    journal.in(tag());
    journal.call();
    *copy = nullptr;
    // Starts as a failure so that a copy() answering 0 needs no branch of its own.
    status_t result = status_t::NOT_OK;
    if (const tag_t made = POMObject::copy(); made != 0) {
        // Loaded into a local first, so that *copy is set only when the load has succeeded; until
        // then the caller sees the null assigned above.
        EPMHandler* loaded = nullptr;
        result = loadHandler(made, loaded);
        if (result.ok()) *copy = loaded;
    }
    // Written on failure too, with a tag of 0, so the journal entry is complete for either
    // outcome.
    journal.out("handlerCopy", *copy != nullptr ? (*copy)->tag() : tag_t{0});
    journal.returnValue(scope.resultCode(result));
    return result;
}

// ---- runtime properties ----

int EPMHandler::askName(METHOD_message_s* message, va_list arguments) {
    char** value = EPM__prop_output<char*>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        String text;
        if (!handler.getName(text).ok()) return scope.failureCode();
        // The text leaves this function as a block of its own, because the String it came from
        // ends with the lambda. *value is written only when that block exists.
        char* copy = text.smString();
        if (copy == nullptr) return scope.failureCode();
        *value = copy;
        return 0;
    });
}

int EPMHandler::setNameProperty(METHOD_message_s* message, va_list arguments) {
    const char* value = EPM__prop_input<const char*>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        // Goes through setName and not to the attribute directly, so the base class's name follows
        // a change made through the property.
        return scope.resultCode(handler.setName(value));
    });
}

int EPMHandler::askNumberOfArguments(METHOD_message_s* message, va_list arguments) {
    int* value = EPM__prop_output<int>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        return scope.resultCode(handler.getNumberOfArguments(value));
    });
}

int EPMHandler::setNumberOfArgumentsProperty(METHOD_message_s* message, va_list arguments) {
    const int value = EPM__prop_input<int>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        return scope.resultCode(handler.setNumberOfArguments(value));
    });
}

int EPMHandler::askParentAction(METHOD_message_s* message, va_list arguments) {
    tag_t* value = EPM__prop_output<tag_t>(arguments);
    // No parent reads as 0, never as whatever the caller's variable held.
    *value = 0;
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        POMObject* action = nullptr;
        // The action is loaded here, so a stored tag that cannot be loaded as an EPMAction makes
        // the read fail. The type below is read by tag alone, without loading the action.
        if (!handler.loadParentAction(&action).ok()) return scope.failureCode();
        if (action != nullptr) *value = action->tag();
        return 0;
    });
}

int EPMHandler::askParentActionType(METHOD_message_s* message, va_list arguments) {
    int* value = EPM__prop_output<int>(arguments);
    *value = 0;
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        tag_t action = 0;
        if (!handler.findParentAction(&action).ok()) return scope.failureCode();
        if (action == 0) return 0;
        int typeAttr = 0;
        int type = 0;
        // The type is read into a local first, so when either call fails the caller's variable
        // still holds the 0 set above.
        if (POM_attr_id_of_attr("action_type", "EPMAction", &typeAttr) != 0 || POM_ask_attr_int(action, typeAttr, &type) != 0)
            return scope.failureCode();
        *value = type;
        return 0;
    });
}

int EPMHandler::askParentTaskTemplate(METHOD_message_s* message, va_list arguments) {
    tag_t* value = EPM__prop_output<tag_t>(arguments);
    *value = 0;
    // This read has no failing branch: a lookup that fails gives 0, just as a missing template
    // does.
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope&) {
        *value = handler.getParentTaskTemplate();
        return 0;
    });
}

int EPMHandler::askHandlerType(METHOD_message_s* message, va_list arguments) {
    int* value = EPM__prop_output<int>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope&) {
        EPM_handler_type_e type = EPM_action_handler_type;
        (void)handler.getHandlerType(&type);
        *value = type;
        return 0;
    });
}

// "handler_arguments", read: each argument a block of its own, and the array.
int EPMHandler::askArguments(METHOD_message_s* message, va_list arguments) {
    const auto [count, values] = EPM__prop_list_output<char*>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        // The locals receive the answer first, so a failed read leaves the caller's count and
        // array as they were, and on success the two change together.
        int n = 0;
        char** texts = nullptr;
        if (!handler.getArguments(n, texts).ok()) return scope.failureCode();
        *count = n;
        *values = texts;
        return 0;
    });
}

// "handler_arguments", written: the plain-text form, with its loop check.
int EPMHandler::setArgumentsProperty(METHOD_message_s* message, va_list arguments) {
    const auto [count, values] = EPM__prop_list_input<const char*>(arguments);
    return onObjectOfMessage(message, [&](EPMHandler& handler, const EPMFailureScope& scope) {
        return scope.resultCode(handler.setArguments(count, values));
    });
}

// Called for a type and for its subtypes. Each call adds the property to the type it is given,
// while the methods are always registered under kClassName, so a repeated call names the same two
// methods again.
status_t EPMHandler::registerMoreProperties(tag_t type, bool ownType) {
    if (EPM__add_list_property(type, "handler_arguments", PROP_string) != 0) return status_t::NOT_OK;
#if !WF_RELEASE9
    // Subtypes inherit the methods of the type itself.
    if (!ownType) return status_t::OK;
#else
    (void)ownType;
#endif
    struct Method {
        const char* message;
        METHOD_function_t function;
    };
    static constexpr Method kMethods[] = {{"PROP_ask_value_strings", &askArguments},
                                          {"PROP_set_value_strings", &setArgumentsProperty}};
    // The two messages are registered one after the other, and the first real failure ends the
    // work with NOT_OK, leaving an earlier registration in place.
    for (const Method& method : kMethods) {
        int id = 0;
        const int code = METHOD_register_prop_method(kClassName, "handler_arguments", method.message, method.function,
                                                     nullptr, &id);
        if (code == 0) continue;
        // Only this one code is forgiven. Its entry is then taken off the error stack, so that a
        // call that succeeds leaves no error behind, and the loop goes on to the other message.
        if (code != platform::codes::kMethodAlreadyRegistered) return status_t::NOT_OK;
        // Registered by an earlier world of this process: the methods are in place.
        ERROR_store_forget_last_error(code);
    }
    return status_t::OK;
}
