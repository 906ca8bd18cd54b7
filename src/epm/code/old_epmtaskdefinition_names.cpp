// The names of legacy task definitions and the recognition of review levels by the
// names and types of their signoff tasks.

#include "epm/include/old_epmtaskdefinition.h"

#include <cstring>
#include <string>

#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kSelectSignoffTask = "select-signoff-team";
constexpr const char* kPerformSignoffTask = "perform-signoffs";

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

status_t EPMTaskDefinition::updateTaskName(const char* /*oldName*/, const char* /*newName*/) {
    // PLACEHOLDER(old_epmtaskdefinition_names): passes; the references follow a new name
    // once task names are parsed.
    return status_t::OK;
}

status_t EPMTaskDefinition::removeAllTaskNames(EPMTaskDefinition* node, const char* /*name*/,
                                               EPM_logical_t /*start*/, EPM_logical_t /*assign*/,
                                               EPM_logical_t /*complete*/) {
    // PLACEHOLDER(old_epmtaskdefinition_names): passes; the references to a removed task
    // go once task names are parsed.
    return node != nullptr ? status_t::OK : status_t::NOT_OK;
}
