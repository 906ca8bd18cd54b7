// The names of legacy task definitions and the references to them: task references
// parsed, rewritten when a task is renamed and dropped when it goes; the recognition of
// review levels by the names and types of their signoff tasks, the signoff quorum, and
// the release procedures assigned to a group.

#include "epm/include/old_epmtaskdefinition.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_texts.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/group_rel_proc.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

namespace {

constexpr const char* kSelectSignoffTask = "select-signoff-team";
constexpr const char* kPerformSignoffTask = "perform-signoffs";
constexpr const char* kCheckCompletion = "check-completion";
constexpr const char* kCheckSignoff = "check-signoff";
constexpr const char* kOrTaskType = "EPMOrTask";
constexpr int kProcedureNameWidth = 33;
constexpr std::size_t kHandlerTempAreaSize = 8192;

// Every argument naming the old name names the new one: as the first part (the task
// itself, or it as the parent of the second) or as the second part (it as a child).
void rename_task_names(OLD_EPMHandler* handler, const char* oldName, const char* newName) {
    if (handler == nullptr || handler->numberOfArguments() == 0) return;
    if (oldName != nullptr && newName != nullptr && std::strcmp(oldName, newName) == 0) return;
    const std::string renamed = newName != nullptr ? newName : "";
    std::vector<std::string> arguments = EPM__handler_arguments(handler);
    for (std::string& argument : arguments) {
        const OLD_EPMTaskReference reference(oldName, argument.c_str());
        if (reference.firstIs(oldName))
            argument = renamed + (reference.hasSecond ? "." + reference.second : "");
        else if (reference.secondIs(oldName))
            argument = reference.hasFirst ? reference.first + "." + renamed : renamed;
    }
    EPM__set_handler_arguments(handler, arguments);
}

// Drops every argument naming the task, as itself or as one part of a reference.
void remove_task_names(OLD_EPMHandler* handler, const char* name) {
    if (handler == nullptr || handler->numberOfArguments() == 0) return;
    std::vector<std::string> kept;
    for (const std::string& argument : EPM__handler_arguments(handler)) {
        const OLD_EPMTaskReference reference(name, argument.c_str());
        if (!reference.firstIs(name) && !reference.secondIs(name)) kept.push_back(argument);
    }
    EPM__set_handler_arguments(handler, kept);
}

status_t not_a_perform_signoff_task() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_not_a_perform_signoff_task);
    return status_t::NOT_OK;
}

// A type tag of 0 (the type was never made) is no type of a node.
bool has_type(const EIMObject& node, tag_t type) { return type != 0 && node.askType() == type; }

}  // namespace

char* EPMTaskDefinition::name() { return SM_string_copy_persistent(EIMObject::name()); }

const char* EPMTaskDefinition::name(const char* text) {
    const char* wanted = text != nullptr ? text : "";
    const std::string old = EIMObject::name();
    if (old == wanted) return nullptr;
    if (!EIMObject::name(wanted).ok()) return nullptr;
    // A node without a name is referred to by nobody yet; a nameless node refers to
    // nobody.
    if (!old.empty() && wanted[0] != '\0') (void)updateTaskName(old.c_str(), wanted);
    return EIMObject::name();
}

int EPMTaskDefinition::isReleaseLevel() {
    const Collection* children = subTasks();
    if (children == nullptr) return 0;
    for (int i = 0; i < children->size(); ++i)
        if (static_cast<const EPMTaskDefinition*>(children->at(i))->isSelectSignoffTask()) return 1;
    return 0;
}

EPM_logical_t EPMTaskDefinition::isSelectSignoffTask() const {
    return std::strcmp(EIMObject::name(), kSelectSignoffTask) == 0 ||
           has_type(*this, selectSignoffTaskDefinitionTypeTag);
}

EPM_logical_t EPMTaskDefinition::isPerformSignoffTask() const {
    return std::strcmp(EIMObject::name(), kPerformSignoffTask) == 0 ||
           has_type(*this, performSignoffTaskDefinitionTypeTag);
}

// ---- task references ----

int EPM__parse_task_names(const char* context, const char* text, char** first, char** second) {
    if (first != nullptr) *first = nullptr;
    if (second != nullptr) *second = nullptr;
    if (first == nullptr || second == nullptr || text == nullptr) return 0;
    const std::string whole = text;
    std::string a;
    std::string b;
    const std::size_t contextLength = context != nullptr ? std::strlen(context) : 0;
    const std::size_t dot = whole.find('.');
    if (context != nullptr && whole == context) {
        a = whole;
    } else if (context != nullptr && contextLength < whole.size() && whole.compare(0, contextLength, context) == 0 &&
               whole[contextLength] == '.') {
        a = context;
        b = whole.substr(contextLength + 1);
    } else if (dot != std::string::npos) {
        a = whole.substr(0, dot);
        b = whole.substr(dot + 1);
    } else {
        a = whole;
    }
    char* firstCopy = a.empty() ? nullptr : SM_string_copy_persistent(a.c_str());
    char* secondCopy = b.empty() ? nullptr : SM_string_copy_persistent(b.c_str());
    if ((!a.empty() && firstCopy == nullptr) || (!b.empty() && secondCopy == nullptr)) {
        // Half a reference would name another task.
        SM_free(firstCopy);
        SM_free(secondCopy);
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    }
    *first = firstCopy;
    *second = secondCopy;
    return 0;
}

OLD_EPMTaskReference::OLD_EPMTaskReference(const char* context, const char* text) {
    char* a = nullptr;
    char* b = nullptr;
    (void)EPM__parse_task_names(context, text, &a, &b);
    hasFirst = a != nullptr;
    hasSecond = b != nullptr;
    first = hasFirst ? a : "";
    second = hasSecond ? b : "";
    SM_free(a);
    SM_free(b);
}

status_t EPMTaskDefinition::updateTaskName(const char* oldName, const char* newName) {
    // The node's own complete list names it as the parent of its children.
    rename_task_names(findRuleHandler(EPM_complete_action, kCheckCompletion), oldName, newName);
    if (parent_ == nullptr) return status_t::OK;
    const Collection* siblings = parent_->subTasks();
    for (int i = 0; siblings != nullptr && i < siblings->size(); ++i) {
        auto* sibling = static_cast<EPMTaskDefinition*>(siblings->at(i));
        updateCheckConditionHandler(sibling, oldName, newName);
        OLD_EPMBRHandler* start = sibling->findRuleHandler(EPM_start_action, kCheckCompletion);
        // An OR task names each predecessor in a handler of its own.
        if (std::strcmp(sibling->getTaskType(), kOrTaskType) == 0) start = findOrPredecessor(start, oldName);
        rename_task_names(start, oldName, newName);
        rename_task_names(sibling->findRuleHandler(EPM_assign_action, kCheckCompletion), oldName, newName);
    }
    rename_task_names(parent_->findRuleHandler(EPM_complete_action, kCheckCompletion), oldName, newName);
    return status_t::OK;
}

status_t EPMTaskDefinition::removeAllTaskNames(EPMTaskDefinition* node, const char* name, EPM_logical_t start,
                                               EPM_logical_t assign, EPM_logical_t complete) {
    if (node == nullptr) return status_t::NOT_OK;
    removeCheckConditionHandler(node, name);
    if (complete) remove_task_names(node->findRuleHandler(EPM_complete_action, kCheckCompletion), name);
    if (start) remove_task_names(node->findRuleHandler(EPM_start_action, kCheckCompletion), name);
    if (assign) remove_task_names(node->findRuleHandler(EPM_assign_action, kCheckCompletion), name);
    return status_t::OK;
}

// ---- the signoff quorum ----

status_t EPMTaskDefinition::signoffQuorum(int* quorum) {
    if (!isPerformSignoffTask()) return not_a_perform_signoff_task();
    *quorum = -1;
    const OLD_EPMBRHandler* handler = findRuleHandler(EPM_complete_action, kCheckSignoff);
    const char* first = handler != nullptr ? handler->firstArgument() : nullptr;
    const char* equals = first != nullptr ? std::strchr(first, '=') : nullptr;
    // A number beyond the int range reads as the nearest one, never as atoi's garbage.
    if (equals != nullptr) (void)EPM__read_decimal(equals + 1, quorum);
    return status_t::OK;
}

status_t EPMTaskDefinition::signoffQuorum(int quorum) {
    if (!isPerformSignoffTask()) return not_a_perform_signoff_task();
    OLD_EPMBRHandler* handler = findRuleHandler(EPM_complete_action, kCheckSignoff);
    if (handler == nullptr || handler->numberOfArguments() == 0) return status_t::OK;

    const int n = handler->numberOfArguments();
    SM_area_t area = SM_create_area("__handler_temp__", kHandlerTempAreaSize);
    auto** list = area != nullptr ? static_cast<char**>(SM_alloc_in_area(area, sizeof(char*) * static_cast<size_t>(n)))
                                  : nullptr;
    bool whole = list != nullptr;
    if (whole) {
        char first[32];
        (void)std::snprintf(first, sizeof first, "QUORUM=%d", quorum);
        list[0] = SM_string_copy_in_area(area, first);
        whole = list[0] != nullptr;
        for (int i = 1; whole && i < n; ++i) {
            list[i] = SM_string_copy_in_area(area, handler->arguments()[i]);
            whole = list[i] != nullptr;
        }
    }
    // A list that could not be made whole leaves the arguments as they were.
    if (whole) handler->setArguments(n, list);
    if (area != nullptr) SM_free_area(area);
    if (whole) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

// ---- release procedures of a group ----

status_t EPMTaskDefinition::getAssignedProcessTemplates(int count, char** typeNames, const char* groupName,
                                                        int* outCount, char*** names) {
    const bool byType = count > 0 && typeNames != nullptr;
    Journal journal(kEPMJournalModule, "EPMTaskDefinition::EPM_ask_assigned_process_templates");
    journal.in(count);
    journal.in(byType ? count : 0, const_cast<const char* const*>(typeNames));
    journal.in(groupName);
    journal.call();

    Set* procedures = byType ? GroupRelProcEditor::assignedProcs(const_cast<const char**>(typeNames), count, groupName)
                             : GroupRelProcEditor::allReleaseProcs(groupName);
    int code = 0;
    if (procedures == nullptr) {
        *outCount = 0;
    } else {
        char** block = nullptr;
        code = ZELK_alloc_fixed_array(procedures->size(), kProcedureNameWidth, &block);
        if (code == 0) {
            for (int i = 0; i < procedures->size(); ++i)
                EPM__copy_cut(block[i], kProcedureNameWidth, procedures->at(i)->name());
            *names = block;
            *outCount = procedures->size();
        } else {
            *outCount = 0;
        }
        delete procedures;
    }
    journal.out("count", *outCount);
    journal.out("template_names", *outCount, const_cast<const char* const*>(*outCount > 0 ? *names : nullptr));
    journal.returnValue(code);
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}
