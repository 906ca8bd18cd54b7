// Legacy task definitions as definition text: a node written with its lists and its
// sub-tree, what the text can carry, and the copy of a node made by writing it and
// compiling it back.

#include "epm/include/old_epmtaskdefinition.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epmcompiler_internal.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libossvc/tempfile.h"

namespace {

constexpr const char* kSourceUnit = "old_epmtaskdefinition";
// Deeper levels are written at the indentation of this one.
constexpr int kIndentLevels = 63;
constexpr const char* kSetProtection = "set-protection";

bool is_reference(const EPMTaskDefinition& node) { return node.referencedProcess()[0] != '\0'; }

// ---- what the text can carry ----

bool action_has_word(int action) {
    static constexpr int kWritten[] = {EPM_assign_action,  EPM_start_action, EPM_complete_action,
                                       EPM_skip_action,    EPM_suspend_action, EPM_resume_action,
                                       EPM_undo_action,    EPM_abort_action, EPM_perform_action};
    return std::find(std::begin(kWritten), std::end(kWritten), action) != std::end(kWritten);
}

// A string of the text: no quote inside, not longer than the compiler keeps, and not the
// word that reads as the protection handler's name.
bool string_carried(const char* text, bool handlerName = false) {
    if (text == nullptr) return true;
    return std::strlen(text) <= static_cast<std::size_t>(EPM__kTextStringLength) && std::strchr(text, '"') == nullptr &&
           (handlerName || std::strcmp(text, kSetProtection) != 0);
}

bool arguments_carried(const OLD_EPMHandler& handler) {
    if (handler.numberOfArguments() > EPM__kTextArgumentLimit) return false;
    for (int i = 0; i < handler.numberOfArguments(); ++i)
        if (!string_carried(handler.arguments()[i])) return false;
    return true;
}

bool lists_carried(const EPMTaskDefinition& node) {
    for (const OLD_EPMHandler* handler = node.firstActionHandler(); handler != nullptr; handler = handler->next()) {
        if (!action_has_word(handler->action()) || !string_carried(handler->name(), true) ||
            !arguments_carried(*handler))
            return false;
        // The level is written as a number without sign, and read back within the int range.
        if (handler->action() == EPM_start_action && std::strcmp(handler->name(), kSetProtection) == 0 &&
            node.releaseLevelId() == INT_MIN)
            return false;
    }
    for (const OLD_EPMBusinessRule* rule = node.firstRule(); rule != nullptr; rule = rule->next()) {
        if (!action_has_word(rule->action())) return false;
        for (const OLD_EPMHandler* handler = rule->firstHandler(); handler != nullptr; handler = handler->next())
            if (!string_carried(handler->name()) || !arguments_carried(*handler)) return false;
    }
    return true;
}

}  // namespace

bool OLD_EPM__text_carries(const EPMTaskDefinition& root) {
    // The text begins every tree with a process of its own.
    if (is_reference(root)) return false;
    std::vector<const EPMTaskDefinition*> open{&root};
    while (!open.empty()) {
        const EPMTaskDefinition& node = *open.back();
        open.pop_back();
        if (is_reference(node)) {
            if (!string_carried(node.referencedProcess())) return false;
            continue;
        }
        if (!string_carried(node.EIMObject::name()) || !string_carried(node.description()) || !lists_carried(node))
            return false;
        for (const EPMTaskDefinition* child = node.firstSubtask(); child != nullptr; child = child->next())
            open.push_back(child);
    }
    return true;
}

// ---- writing ----

void EPMTaskDefinition::printSelf(FILE* stream) const { writeOn(stream, 0); }

void EPMTaskDefinition::writeOn(FILE* stream, int depth) const {
    if (stream == nullptr) stream = stdout;
    // The siblings after a node are written in a loop, not each by the one before: a
    // parent may have any number of children. A root's followers are other processes,
    // which the file writes itself.
    for (const EPMTaskDefinition* node = this; node != nullptr; node = node->parent_ != nullptr ? node->next_ : nullptr)
        node->writeNode(stream, depth);
}

void EPMTaskDefinition::writeNode(FILE* stream, int depth) const {
    const int indent = 4 * std::min(depth + 1, kIndentLevels);
    if (is_reference(*this)) {
        std::fprintf(stream, "%*sPROCESS \"%s\"; /* id: %d */\n", indent, "", referenced_process_, id_);
        return;
    }
    if (parent_ == nullptr) {
        std::fprintf(stream, "\nPROCESS \"%s\" /* id: %d */ \"%s\"\n", EIMObject::name(), id_, description_);
    } else {
        // Whether a node is a release level is asked of its children, which it lists on
        // the way; the node itself stays as it is.
        const bool releaseLevel = const_cast<EPMTaskDefinition*>(this)->isReleaseLevel() != 0;
        std::fprintf(stream, "\n%*sTASK \"%s\" /* id: %d %s */ \"%s\"\n", indent, "", EIMObject::name(), id_,
                     releaseLevel ? "release - level" : "", description_);
    }
    std::fprintf(stream, "%*s    {\n", indent, "");
    const std::string inner(static_cast<std::size_t>(indent) + 4, ' ');
    for (OLD_EPMHandler* handler = first_action_handler_; handler != nullptr; handler = handler->next())
        handler->printOn(stream, inner.c_str());
    for (OLD_EPMBusinessRule* rule = first_rule_; rule != nullptr; rule = rule->next())
        rule->printOn(stream, inner.c_str());
    if (first_subtask_ == nullptr) {
        std::fprintf(stream, "%s}\n", inner.c_str());
        return;
    }
    first_subtask_->writeOn(stream, depth + 1);
    std::fprintf(stream, "%*s}\n", 4 * std::min(depth, kIndentLevels), "");
}

// ---- copying ----

EPMTaskDefinition* EPMTaskDefinition::copy() {
    // A text that would read back as something else, or not at all, is no copy.
    if (!OLD_EPM__text_carries(*this)) {
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_internal_error,
                                        "cannot be written as definition text:", EIMObject::name());
        return nullptr;
    }
    // A fresh file of its own, so that two copies at once never meet.
    char* path = platform::tempfile::name(nullptr, "epmtaskdef");
    if (path == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, "cannot name a file for the definition text");
        return nullptr;
    }
    struct Scratch {
        char* path;
        ~Scratch() {
            (void)SS_delete(path, 2);
            std::free(path);
        }
    } const scratch{path};

    FILE* text = SS_fopen(path, "w");
    if (text == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, path);
        return nullptr;
    }
    // Written as a root: its handlers, rules and sub-tree, without its siblings.
    EPMTaskDefinition* const parent = parent_;
    parent_ = nullptr;
    printSelf(text);
    parent_ = parent;
    const bool written = std::ferror(text) == 0;
    if (std::fclose(text) != 0 || !written) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, path);
        return nullptr;
    }

    const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
    const int depth = EPM__error_depth();
    EPMTaskDefinition* root = EPM__compile_definitions(path, nullptr);
    if (root == nullptr && EPM__error_depth() == depth)
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, "the definition text did not compile");
    return root;
}
