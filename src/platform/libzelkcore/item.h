#pragma once
// Items and their revisions, as far as the workflow sees them: an id, a revision id, the
// way from a revision to its item and back to all revisions in their order, and the
// structure views (BOM views) of an item with the view revisions its revisions carry.

#include "platform/libzelkcore/workspace_object.h"

// The stored lengths of an item id and of a revision id.
inline constexpr int ITEM_id_size_c = 128;
inline constexpr int ITEM_rev_id_size_c = 32;
// The length of a business type name.
inline constexpr int ITEM_type_size_c = 32;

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

    // The revisions in the item's order (the order they were added in). Adding needs the
    // item new or locked.
    [[nodiscard]] status_t revisions(TagList& out) const;
    [[nodiscard]] status_t addRevision(tag_t revision);
    // The structure views of the item.
    [[nodiscard]] status_t bomViews(TagList& out) const;
    [[nodiscard]] status_t addBomView(tag_t view);
    // The revisions as a new SM array (null for none), the form the structure code uses.
    [[nodiscard]] status_t askRevisions(int* count, tag_t** revisions) const;

private:
    POMString item_id_;
    POMTagList revision_list_;
    POMTagList bom_view_tags_;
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

    // The structure view revisions the revision carries, in their order. Adding needs
    // the revision new or locked.
    [[nodiscard]] status_t bomViewRevisions(TagList& out) const;
    [[nodiscard]] status_t addBomViewRevision(tag_t viewRevision);
    // The item and the structure view revisions in the forms the structure code uses: NOT_OK
    // (code stored) for a revision that names no item; a new SM array (null for none).
    [[nodiscard]] status_t askItem(tag_t* item) const;
    [[nodiscard]] status_t askBomViewRevisionTags(int* count, tag_t** views) const;

private:
    POMTag items_tag_;
    POMString item_revision_id_;
    POMTagList structure_revisions_;
    mutable std::string id_cache_;
    mutable std::string rev_cache_;
};

// A structure view of an item, of a view type.
class PSBOMView : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "PSBOMView"; }
    static POMObject* constructor() { return new PSBOMView; }

    PSBOMView();
    const char* className() const override { return "PSBOMView"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    [[nodiscard]] status_t setViewType(const char* type);
    // "" when unset.
    std::string viewType() const;
    // The item whose structure views name this one; NOT_OK (code stored) when none does.
    // Asked of the store (libassembly/structure.cpp).
    [[nodiscard]] status_t askParent(tag_t* item) const;

private:
    POMString view_type_;
};

// A revision of a structure view, naming its view (and through it the view type).
class PSBOMViewRevision : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "PSBOMViewRevision"; }
    static POMObject* constructor() { return new PSBOMViewRevision; }

    PSBOMViewRevision();
    const char* className() const override { return "PSBOMViewRevision"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    [[nodiscard]] status_t setBomView(tag_t view);
    // 0 when unset.
    tag_t bomView() const;
    // The view; NOT_OK (code stored) when unset.
    [[nodiscard]] status_t askBOMView(tag_t* view) const;
    // The item revisions that carry this view revision, oldest first, as a new SM array
    // (null for none). Asked of the store (libassembly/structure.cpp).
    [[nodiscard]] status_t owningItemRevs(int* count, tag_t** revisions) const;

private:
    POMTag bom_view_;
};

// The id of an item, copied into the buffer with a bound and always terminated. 0, or
// the code stored (the tag is no item, or the buffer is null).
int ITEM_ask_id(tag_t item, char id[ITEM_id_size_c + 1]);
// The revision id of a revision, as ITEM_ask_id.
int ITEM_ask_rev_id(tag_t revision, char id[ITEM_rev_id_size_c + 1]);
// The item a revision belongs to (0 when the revision names none). 0, or the code stored
// (the tag is no revision, or the output is null).
int ITEM_ask_item_of_rev(tag_t revision, tag_t* item);
// All revisions of the item in its order; the structure view revisions of a revision. A
// new SM array the caller frees (null for none). 0, or the code stored (the tag is of
// another class, an output is null, or memory ran out); the outputs are 0 and null then.
int ITEM_list_all_revs(tag_t item, int* count, tag_t** revisions);
int ITEM_rev_list_bom_view_revs(tag_t revision, int* count, tag_t** view_revisions);
// Readies the item services for a caller; 0, or the code armed on the fault switch
// "ITEM_init_module" (stored).
int ITEM_init_module();
// The objects attached to a revision, by kind. Kind 0, the only kind the stand-in keeps,
// is every object the revision holds as the primary of a relation, of any relation type,
// in relation creation order. A new SM array the caller frees (null for none). 0, or the
// code stored (the tag is no revision, the kind is another, an output is null); the
// outputs are 0 and null then.
int ITEM_list_attachs_of_type(tag_t revision, int kind, int* count, tag_t** objects);
// Every object the revision holds as the primary of a relation, with the relation's type,
// in relation creation order: a new SM array of pairs (null for none). 0, or the code
// stored (the tag is no revision, an output is null); the outputs are 0 and null then.
struct ITEM_attached_object_t {
    tag_t attachment;
    tag_t relation_type;
};
int ITEM_list_all_rev_attachments(tag_t revision, int* count, ITEM_attached_object_t** attachments);
// The structure views of the item, as ITEM_list_all_revs hands out revisions.
int ITEM_list_bom_views(tag_t item, int* count, tag_t** views);
// The item's latest revision: the last one added; 0 for an item without revisions. 0, or
// the code stored (the tag is no item, or the output is null).
int ITEM_ask_latest_rev(tag_t item, tag_t* revision);
// The item of the id (the oldest item with that id); 0 and tag 0 when there is none.
int ITEM_find_item(const char* itemId, tag_t* item);
// The revision `revId` of the item `itemId` (the oldest item with that id); 0 and tag 0
// when there is no such item or revision.
int ITEM_find_rev(const char* itemId, const char* revId, tag_t* revision);
// The revision `revId` of the item; 0 and tag 0 when the item has none of that id. 0, or
// the code stored (the tag is no item, or an argument is null).
int ITEM_find_revision(tag_t item, const char* revId, tag_t* revision);
// The business type name of an item, copied with a bound and always terminated. 0, or
// the code stored (the tag is no item, or the buffer is null).
int ITEM_ask_type(tag_t item, char type[ITEM_type_size_c + 1]);
// The business type name of a revision, as ITEM_ask_type (the tag is no revision).
int ITEM_ask_rev_type(tag_t revision, char type[ITEM_type_size_c + 1]);

// A new item with its first revision, both new and locked by the creator until
// ITEM_save_item writes them. A null or empty item id gets one made from the item's tag,
// a null or empty revision id is "A"; a type name sets the item's business type. 0, or
// the code stored.
int ITEM_create_item(const char* item_id, const char* item_name, const char* type_name, const char* rev_id,
                     tag_t* item, tag_t* revision);
// The description of a new or locked item or revision; the caller saves.
int ITEM_set_description(tag_t item, const char* description);
int ITEM_set_rev_description(tag_t revision, const char* description);
// Writes the item and, when they are new, its revisions; a revision alone.
int ITEM_save_item(tag_t item);
int ITEM_save_rev(tag_t revision);
