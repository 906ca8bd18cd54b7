#include "platform/libzelkcore/workspace_where_ref.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"

WSOWhereRefEntry::WSOWhereRefEntry(tag_t tag, const char* label, WSOWhereRefEntry* parent)
    : tag_(tag), label_(label ? label : ""), parent_(parent) {}

WSOWhereRefEntry* WSOWhereRefEntry::child(int i) const {
    if (i < 0 || i >= childCount()) return nullptr;
    return children_[static_cast<size_t>(i)].get();
}

WSOWhereRefEntry* WSOWhereRefEntry::find(tag_t tag) {
    if (tag_ == tag) return this;
    for (auto& c : children_) {
        if (WSOWhereRefEntry* hit = c->find(tag)) return hit;
    }
    return nullptr;
}

status_t WSOWhereRefEntry::createNewChild(tag_t tag, WSOWhereRefEntry* parent, const char* label,
                                          WSOWhereRefEntry** child, bool* isNew) {
    if (child) *child = nullptr;
    if (isNew) *isNew = false;
    if (parent == nullptr || child == nullptr || isNew == nullptr) {
        ERROR_store(3, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    WSOWhereRefEntry* root = parent;
    while (root->parent_ != nullptr) root = root->parent_;
    if (WSOWhereRefEntry* existing = root->find(tag)) {
        *child = existing;
        return status_t::OK;
    }
    parent->children_.push_back(std::make_unique<WSOWhereRefEntry>(tag, label, parent));
    *child = parent->children_.back().get();
    *isNew = true;
    return status_t::OK;
}
