// "EPM-export-AI-AH": hands the item revisions among a process's targets to an outside
// application. The revisions go, one structure context each, into one collaboration
// context, which is exported through a new application-interface object; that object is
// then attached to the root task as a reference, which also tells a later run on the same
// process that the export was made. The later release only.

#include "epm/include/epm_handlers.h"

#if !WF_RELEASE9

#include <cstring>
#include <string>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsharectx/collabctx.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libxchange/ai.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Answered without storing: the template is wrong, not the process.
constexpr int kNoArguments = 33031;
constexpr int kNoType = 33032;
constexpr const char* kAppInterfaceClass = "AppInterface";
constexpr const char* kRevisionClass = "ItemRevision";
constexpr const char* kRevisionRule = "Latest Working";
constexpr const char* kStructureContextType = "StructureContext";
constexpr const char* kConfigurationContextType = "ConfigurationContext";

// Whether the object is of exactly the class: 0 with the answer, or the lookup's code.
int is_of_class(tag_t object, const char* cls, bool* answer) {
    char* name = nullptr;
    const int code = epm_ask_class_name(object, &name);
    *answer = code == 0 && std::strcmp(name, cls) == 0;
    SM_free(name);
    return code;
}

// The type the application-interface object is made with: the last "-type=" given, with
// keywords substituted. Every argument is read and substituted; the first failure of
// either ends the reading and is returned.
int read_type(ZELK_argument_list_s* arguments, std::string& type) {
    for (const char* argument = EPM__next_argument(arguments); argument != nullptr;
         argument = EPM__next_argument(arguments)) {
        char* name = nullptr;
        char* value = nullptr;
        const int split = ITK_ask_argument_named_value(argument, &name, &value);
        const SmFree freeName(name);
        const SmFree freeValue(value);
        if (split != 0) return split;
        char* substituted = nullptr;
        if (const int code = EPM_substitute_keyword(value, &substituted)) return code;
        const SmFree freeSubstituted(substituted);
        if (name != nullptr && std::strcmp(name, "type") == 0) type = substituted != nullptr ? substituted : "";
    }
    return 0;
}

// The root task's attachments of one type.
struct Attachments {
    ~Attachments() { SM_free(tags); }
    int read(tag_t root, int type) { return EPM_ask_attachments(root, type, &count, &tags); }
    int count = 0;
    tag_t* tags = nullptr;
};

// Whether the references already hold an application-interface object: 0 with the
// answer, or a failed class lookup's code.
int already_exported(const Attachments& references, bool* exported) {
    *exported = false;
    for (int i = 0; i < references.count && !*exported; ++i) {
        if (const int code = is_of_class(references.tags[i], kAppInterfaceClass, exported)) return code;
    }
    return 0;
}

int export_targets(EPM_action_message_s message, const Failure& failed) {
    if (const int code = EPM_setup_parser(message.task)) return EPM__store_step_failure(code);
    if (message.arguments == nullptr || message.arguments->count == 0) return kNoArguments;
    std::string type;
    if (const int code = read_type(message.arguments, type)) return failed(code);
    if (type.empty()) return kNoType;

    tag_t root = 0;
    tag_t job = 0;
    char processName[33] = "";
    Attachments targets;
    Attachments references;
    if (const int code = EPM_ask_root_task(message.task, &root)) return failed(code);
    if (const int code = targets.read(root, EPM_target_attachment)) return failed(code);
    if (const int code = EPM_ask_job(message.task, &job)) return failed(code);
    if (const int code = WSOM_ask_name(job, processName)) return failed(code);
    if (const int code = references.read(root, EPM_reference_attachment)) return failed(code);
    bool exported = false;
    if (const int code = already_exported(references, &exported)) return failed(code);
    if (exported) return 0;

    tag_t appInterface = 0;
    tag_t collaboration = 0;
    if (const int code = AI_create_instance(type.c_str(), processName, "", &appInterface)) return failed(code);
    if (const int code = COLLABCTX_create_ccobject("CCObject", "ERPObject", "ERPObject", &collaboration))
        return failed(code);
    for (int i = 0; i < targets.count; ++i) {
        const tag_t target = targets.tags[i];
        bool revision = false;
        if (const int code = is_of_class(target, kRevisionClass, &revision)) return failed(code);
        if (!revision) continue;
        char name[33] = "";
        tag_t rule = 0;
        tag_t structure = 0;
        if (const int code = WSOM_ask_name(target, name)) return failed(code);
        if (const int code = CFM_find(kRevisionRule, &rule)) return failed(code);
        if (const int code = epm_export_ai_make_structure_context(kStructureContextType, name, name, target, rule,
                                                                  &structure))
            return failed(code);
        if (const int code = COLLABCTX_add_structure_context(collaboration, structure)) return failed(code);
    }
    if (const int code = AI_export_objects(appInterface, 1, &collaboration, true)) return failed(code);
    const int referenceType = EPM_reference_attachment;
    if (const int code = EPM_add_attachments(root, 1, &appInterface, &referenceType)) return failed(code);
    return 0;
}

}  // namespace

int epm_export_ai_make_structure_context(const char* type, const char* name, const char* description,
                                         tag_t content, tag_t revisionRule, tag_t* structureContext) {
    *structureContext = 0;
    int mark = 0;
    if (const int code = POM_place_frame_markpoint(&mark)) return code;
    // Each failure takes the context's parts made so far back with it.
    const auto rolledBack = [&](int code, const char* note) {
        bool changed = false;
        (void)POM_roll_to_markpoint(mark, &changed);
        if (note != nullptr) ERROR_lprintf("%s", note);
        return code;
    };
    const auto lastError = [] {
        int code = 0;
        (void)EMH_ask_last_error(&code);
        return code;
    };
    tag_t structure = 0;
    tag_t configuration = 0;
    if (COLLABCTX_create_structure_context(type, name, description, &structure) != 0)
        return rolledBack(lastError(), nullptr);
    const std::string configurationName = std::string("cco_") + (name != nullptr ? name : "");
    if (const int code = COLLABCTX_create_configuration_context(kConfigurationContextType,
                                                                configurationName.c_str(), description,
                                                                &configuration))
        return rolledBack(code, nullptr);
    if (revisionRule != 0) {
        char ruleName[33] = "";
        if (const int code = WSOM_ask_name(revisionRule, ruleName))
            return rolledBack(code, "ERROR in WSOM_ask_name.\n");
        if (const int code = COLLABCTX_configuration_set_revisionrule(configuration, ruleName))
            return rolledBack(code, "ERROR in COLLABCTX_configuration_set_revisionrule.\n");
    }
    if (const int code = COLLABCTX_context_set_config_context(structure, configuration))
        return rolledBack(code, "ERROR in COLLABCTX_context_set_config_context.\n");
    if (content != 0 && COLLABCTX_context_add_content(structure, content, 0) != 0)
        return rolledBack(lastError(), "ERROR in COLLABCTX_context_add_content.\n");
    if (const int code = POM_forget_markpoint(mark)) return code;
    *structureContext = structure;
    return 0;
}

int EPM_export_AI_AH(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) { return export_targets(message, failed); });
}

#endif  // !WF_RELEASE9
