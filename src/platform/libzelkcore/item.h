#pragma once
// Items and their revisions, as far as the workflow sees them: an id, a revision id and
// the way from a revision to its item.

#include "platform/libzelkcore/workspace_object.h"

// The stored length of an item id.
inline constexpr int ITEM_id_size_c = 128;

class Item : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "Item"; }
    static POMObject* constructor() { return new Item; }

    Item();
    const char* className() const override { return "Item"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    [[nodiscard]] status_t setItemId(const char* id);
    const char* itemId() const;
    const char* idName() const override { return itemId(); }

private:
    POMString item_id_;
    mutable std::string id_cache_;
};

class ItemRevision : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "ItemRevision"; }
    static POMObject* constructor() { return new ItemRevision; }

    ItemRevision();
    const char* className() const override { return "ItemRevision"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    // Also answers for "ZelkItemRevP", the name revisions carry in the suite's class tree.
    bool areYouA(const char* cls) const override;

    [[nodiscard]] status_t setItem(tag_t item);
    tag_t item() const;
    [[nodiscard]] status_t setRevisionId(const char* id);
    const char* revisionId() const;
    // "item_id/revision_id".
    const char* idName() const override;

private:
    POMTag items_tag_;
    POMString item_revision_id_;
    mutable std::string id_cache_;
    mutable std::string rev_cache_;
};

// The id of an item, copied into the buffer with a bound and always terminated. 0, or
// the code stored (the tag is no item, or the buffer is null).
int ITEM_ask_id(tag_t item, char id[ITEM_id_size_c + 1]);
