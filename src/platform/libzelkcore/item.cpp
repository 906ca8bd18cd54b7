#include "platform/libzelkcore/item.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelkcore/workspace_classes.h"

int Item::object_class_id = 0;
int ItemRevision::object_class_id = 0;

namespace {

bool is(const char* cls, const char* name) { return cls != nullptr && std::strcmp(cls, name) == 0; }

}  // namespace

Item::Item() { bindHolders(pomClassName(), {{&item_id_, "item_id"}}); }

bool Item::areYouA(const int* id) const { return id == &object_class_id || WorkspaceObject::areYouA(id); }

bool Item::areYouA(const char* cls) const { return is(cls, "Item") || WorkspaceObject::areYouA(cls); }

status_t Item::setItemId(const char* id) { return item_id_.assign(id ? id : ""); }

const char* Item::itemId() const {
    if (!item_id_.getValue(id_cache_).ok()) id_cache_.clear();
    return id_cache_.c_str();
}

ItemRevision::ItemRevision() {
    bindHolders(pomClassName(), {{&items_tag_, "items_tag"}, {&item_revision_id_, "item_revision_id"}});
}

bool ItemRevision::areYouA(const int* id) const {
    return id == &object_class_id || WorkspaceObject::areYouA(id);
}

bool ItemRevision::areYouA(const char* cls) const {
    return is(cls, "ItemRevision") || is(cls, "ZelkItemRevP") || WorkspaceObject::areYouA(cls);
}

status_t ItemRevision::setItem(tag_t item) { return items_tag_.assign(item); }

tag_t ItemRevision::item() const {
    tag_t item = 0;
    if (!items_tag_.getValue(&item).ok()) return 0;
    return item;
}

status_t ItemRevision::setRevisionId(const char* id) { return item_revision_id_.assign(id ? id : ""); }

const char* ItemRevision::revisionId() const {
    if (!item_revision_id_.getValue(rev_cache_).ok()) rev_cache_.clear();
    return rev_cache_.c_str();
}

const char* ItemRevision::idName() const {
    std::string itemId;
    POMObject* object = nullptr;
    tag_t owner = item();
    if (owner != 0 && Tag(owner).object(Item::pomClassName(), &object).ok()) {
        if (auto* it = dynamic_cast<Item*>(object)) itemId = it->itemId();
    } else if (owner != 0) {
        ERROR_store_forget_last_error();
    }
    id_cache_ = itemId + "/" + revisionId();
    return id_cache_.c_str();
}

int ITEM_ask_id(tag_t item, char id[ITEM_id_size_c + 1]) {
    if (id == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    id[0] = '\0';
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(item).object(Item::pomClassName(), &object).ok()) return platform::last_code();
    const auto* loaded = dynamic_cast<const Item*>(object);
    if (loaded == nullptr) return ERROR_store(3, platform::codes::kWrongClass);
    std::strncpy(id, loaded->itemId(), ITEM_id_size_c);
    id[ITEM_id_size_c] = '\0';
    return 0;
}
