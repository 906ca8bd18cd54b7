#include "epm/include/old_epmtaskdefinition.h"

#include <cstring>
#include <utility>

#include "epm/include/old_epmhandler.h"

EPMTaskDefinition::EPMTaskDefinition(int id, const char* name, EPMTaskDefinition* parent)
    : id_(id), name_(name != nullptr ? name : ""), parent_(parent) {
    if (parent_ == nullptr) return;
    EPMTaskDefinition** slot = &parent_->first_sub_task_;
    while (*slot != nullptr) slot = &(*slot)->next_sibling_;
    *slot = this;
}

int EPMTaskDefinition::initializeClass() {
    // PLACEHOLDER(old_epmtaskdefinition): nothing to register yet;
    // the runtime type and its properties come with the legacy definitions.
    return 0;
}

EPMTaskDefinition::~EPMTaskDefinition() {
    // The sub-task definitions go with their parent; iteratively along each level, so a
    // long list of siblings does not nest one destructor per sibling.
    EPMTaskDefinition* child = first_sub_task_;
    while (child != nullptr) {
        EPMTaskDefinition* next = child->next_sibling_;
        child->next_sibling_ = nullptr;
        delete child;
        child = next;
    }
}

EPMTaskDefinition* EPMTaskDefinition::doFind(int id) {
    for (EPMTaskDefinition* level = this; level != nullptr; level = level->next_sibling_) {
        if (level->id_ == id) return level;
        if (level->first_sub_task_ != nullptr) {
            if (EPMTaskDefinition* found = level->first_sub_task_->doFind(id)) return found;
        }
    }
    return nullptr;
}

EPMTaskDefinition* EPMTaskDefinition::rootTask() {
    EPMTaskDefinition* root = this;
    while (root->parent_ != nullptr) root = root->parent_;
    return root;
}

OLD_EPMHandler* EPMTaskDefinition::addActionHandler(int action, const char* name,
                                                    std::vector<std::string> arguments) {
    handlers_.push_back(std::make_unique<OLD_EPMHandler>(action, name, std::move(arguments)));
    return handlers_.back().get();
}

OLD_EPMHandler* EPMTaskDefinition::findActionHandler(int action, const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& handler : handlers_) {
        if (handler->action() == action && std::strcmp(handler->name(), name) == 0) return handler.get();
    }
    return nullptr;
}
