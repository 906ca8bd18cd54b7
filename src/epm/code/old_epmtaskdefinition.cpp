#include "epm/include/old_epmtaskdefinition.h"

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
