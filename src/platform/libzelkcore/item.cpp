/*
 * Keeps items, their revisions and their BOM views as persistent objects, and offers them to
 * C-style callers through functions that take tags and return an int code, 0 for success. The
 * constructors bind member holders to named attributes, and the methods read and write through
 * those holders. A typical tag function checks its pointers, clears its outputs, turns the tag
 * into a typed object with load_as, and then calls the methods of that object. Failures travel
 * through the shared error store: methods return a status, and the functions fetch the code with
 * last_code. Creating an item saves nothing, so ITEM_save_item has to follow ITEM_create_item.
 */
#include "platform/libzelkcore/item.h"

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_new.h"

// The areYouA methods compare the addresses of these variables, not their values, so the classes
// stay distinct even while all four hold 0.
int Item::object_class_id = 0;
int ItemRevision::object_class_id = 0;
int PSBOMView::object_class_id = 0;
int PSBOMViewRevision::object_class_id = 0;

namespace {

// Accepts a null class name, which matches nothing; strcmp alone would not allow it.
bool is(const char* cls, const char* name) { return cls != nullptr && std::strcmp(cls, name) == 0; }

}  // namespace

Item::Item() {
    // The attribute names tie each member to its stored value. ITEM_find_item looks up "item_id"
    // by the same name, so a rename has to be made in both places.
    bindHolders(pomClassName(),
                {{&item_id_, "item_id"}, {&revision_list_, "revision_list"}, {&bom_view_tags_, "bom_view_tags"}});
}

bool Item::areYouA(const int* id) const { return id == &object_class_id || WorkspaceObject::areYouA(id); }

bool Item::areYouA(const char* cls) const { return is(cls, "Item") || WorkspaceObject::areYouA(cls); }

// A null id is stored as empty text. ITEM_create_item replaces an empty id before it calls this.
status_t Item::setItemId(const char* id) { return item_id_.assign(id ? id : ""); }

// The text lives in a cache inside the object, so the pointer is good only until the next call on
// the same object or the end of that object. A failed read gives "" rather than null, which lets
// callers pass the result straight to strcmp or strncpy.
const char* Item::itemId() const {
    if (!item_id_.getValue(id_cache_).ok()) id_cache_.clear();
    return id_cache_.c_str();
}

status_t Item::revisions(TagList& out) const { return revision_list_.getValues(out); }

// Appends at the end, and ITEM_ask_latest_rev relies on that: it takes the last entry as the
// latest revision.
status_t Item::addRevision(tag_t revision) { return revision_list_.append(revision); }

status_t Item::bomViews(TagList& out) const { return bom_view_tags_.getValues(out); }

status_t Item::addBomView(tag_t view) { return bom_view_tags_.append(view); }

status_t Item::askRevisions(int* count, tag_t** revisions) const {
    TagList list;
    // The parameter named revisions hides the method of that name, hence the explicit this.
    if (!this->revisions(list).ok()) return status_t::NOT_OK;
    return list.list(count, revisions);
}

ItemRevision::ItemRevision() {
    bindHolders(pomClassName(), {{&items_tag_, "items_tag"},
                                 {&item_revision_id_, "item_revision_id"},
                                 {&structure_revisions_, "structure_revisions"}});
}

bool ItemRevision::areYouA(const int* id) const {
    return id == &object_class_id || WorkspaceObject::areYouA(id);
}

bool ItemRevision::areYouA(const char* cls) const {
    // Answers to a second class name besides its own; the id form above has no counterpart for it.
    return is(cls, "ItemRevision") || is(cls, "ZelkItemRevP") || WorkspaceObject::areYouA(cls);
}

status_t ItemRevision::setItem(tag_t item) { return items_tag_.assign(item); }

// Gives 0 both when no item is set and when the read fails, so a caller cannot tell the two apart
// from the result.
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

// Joins the item id and the revision id with a slash: item "1001" and revision "A" give "1001/A".
// Without an item, or with one that cannot be loaded, the first part stays empty and the result is
// "/A". The pointer refers to a cache in this object and lasts until the next call.
const char* ItemRevision::idName() const {
    std::string itemId;
    POMObject* object = nullptr;
    tag_t owner = item();
    if (owner != 0 && Tag(owner).object(Item::pomClassName(), &object).ok()) {
        if (auto* it = dynamic_cast<Item*>(object)) itemId = it->itemId();
    } else if (owner != 0) {
        // The load has stored an error, but this method still returns a usable text and has no way
        // to report a failure. Dropping the entry keeps a later last_code from picking it up.
        ERROR_store_forget_last_error();
    }
    id_cache_ = itemId + "/" + revisionId();
    return id_cache_.c_str();
}

status_t ItemRevision::bomViewRevisions(TagList& out) const { return structure_revisions_.getValues(out); }

status_t ItemRevision::addBomViewRevision(tag_t viewRevision) { return structure_revisions_.append(viewRevision); }

// Treats a missing item as an error, unlike ITEM_ask_item_of_rev, which returns 0 with a zero tag.
// The output is written in both cases.
status_t ItemRevision::askItem(tag_t* item) const {
    *item = this->item();
    if (*item != 0) return status_t::OK;
    ERROR_store(3, platform::codes::kNotInStructure);
    return status_t::NOT_OK;
}

status_t ItemRevision::askBomViewRevisionTags(int* count, tag_t** views) const {
    TagList list;
    if (!bomViewRevisions(list).ok()) return status_t::NOT_OK;
    return list.list(count, views);
}

PSBOMView::PSBOMView() { bindHolders(pomClassName(), {{&view_type_, "view_type"}}); }

bool PSBOMView::areYouA(const int* id) const { return id == &object_class_id || WorkspaceObject::areYouA(id); }

bool PSBOMView::areYouA(const char* cls) const { return is(cls, "PSBOMView") || WorkspaceObject::areYouA(cls); }

status_t PSBOMView::setViewType(const char* type) { return view_type_.assign(type ? type : ""); }

std::string PSBOMView::viewType() const {
    std::string type;
    // Clears whatever a failed read may have left, so failure gives empty text.
    if (!view_type_.getValue(type).ok()) type.clear();
    return type;
}

PSBOMViewRevision::PSBOMViewRevision() { bindHolders(pomClassName(), {{&bom_view_, "bom_view"}}); }

bool PSBOMViewRevision::areYouA(const int* id) const {
    return id == &object_class_id || WorkspaceObject::areYouA(id);
}

bool PSBOMViewRevision::areYouA(const char* cls) const {
    return is(cls, "PSBOMViewRevision") || WorkspaceObject::areYouA(cls);
}

status_t PSBOMViewRevision::setBomView(tag_t view) { return bom_view_.assign(view); }

// Built like ItemRevision::askItem: a zero tag, whether from an unset view or a failed read,
// becomes a stored kNotInStructure.
status_t PSBOMViewRevision::askBOMView(tag_t* view) const {
    *view = bomView();
    if (*view != 0) return status_t::OK;
    ERROR_store(3, platform::codes::kNotInStructure);
    return status_t::NOT_OK;
}

tag_t PSBOMViewRevision::bomView() const {
    tag_t view = 0;
    if (!bom_view_.getValue(&view).ok()) return 0;
    return view;
}

namespace {

// The object of a tag as T: 0, or the code stored (the load's, or kWrongClass).
template <class T>
int load_as(tag_t tag, const T** out) {
    *out = nullptr;
    // Runs before the tag is resolved, so that callers need no setup call of their own;
    // ITEM_find_item does the same before it asks for class ids.
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(tag).object(T::pomClassName(), &object).ok()) return platform::last_code();
    *out = dynamic_cast<const T*>(object);
    // The cast gives null for an object of another class, and the load itself has stored nothing
    // then, so the error is stored here. On success the object is only borrowed: the callers in
    // this file neither free nor unload it.
    return *out != nullptr ? 0 : ERROR_store(3, platform::codes::kWrongClass);
}

// Copies a text into an id buffer of `size` characters and its terminator.
void copy_id(char* id, const char* text, int size) {
    // strncpy adds no terminator when the text fills the size, so the next line sets one. With
    // size 4, "ABCDEF" becomes "ABCD" with the terminator at id[4]; the buffer therefore needs
    // size + 1 characters. Longer texts are cut without an error.
    std::strncpy(id, text, static_cast<size_t>(size));
    id[size] = '\0';
}

// A tag list handed out as a new SM array: 0, or 1023 stored with the outputs cleared.
int hand_out(const TagList& list, int* count, tag_t** tags) {
    // Clears both outputs on failure, so a caller never sees a count without its array.
    if (!list.list(count, tags).ok()) {
        *count = 0;
        *tags = nullptr;
        return platform::last_code();
    }
    return 0;
}

}  // namespace

int ITEM_ask_id(tag_t item, char id[ITEM_id_size_c + 1]) {
    if (id == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    // Set before the load, so that a failing call still leaves a valid empty text in the buffer.
    id[0] = '\0';
    const Item* loaded = nullptr;
    if (const int code = load_as(item, &loaded)) return code;
    copy_id(id, loaded->itemId(), ITEM_id_size_c);
    return 0;
}

int ITEM_ask_rev_id(tag_t revision, char id[ITEM_rev_id_size_c + 1]) {
    if (id == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    id[0] = '\0';
    const ItemRevision* loaded = nullptr;
    if (const int code = load_as(revision, &loaded)) return code;
    copy_id(id, loaded->revisionId(), ITEM_rev_id_size_c);
    return 0;
}

// A revision without an item is not an error here: the code is 0 and the tag stays 0.
int ITEM_ask_item_of_rev(tag_t revision, tag_t* item) {
    if (item == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *item = 0;
    const ItemRevision* loaded = nullptr;
    if (const int code = load_as(revision, &loaded)) return code;
    *item = loaded->item();
    return 0;
}

int ITEM_list_attachs_of_type(tag_t revision, int kind, int* count, tag_t** objects) {
    if (count == nullptr || objects == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *objects = nullptr;
    const ItemRevision* loaded = nullptr;
    if (const int code = load_as(revision, &loaded)) return code;
    // Only kind 0 is accepted. The check comes after the load, so a bad revision tag is reported
    // ahead of a bad kind.
    if (kind != 0) return ERROR_store(3, platform::codes::kBadArgument);
    return GRM_list_secondary_objects_only(revision, 0, count, objects);
}

int ITEM_list_all_rev_attachments(tag_t revision, int* count, ITEM_attached_object_t** attachments) {
    if (count == nullptr || attachments == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *attachments = nullptr;
    const ItemRevision* loaded = nullptr;
    if (const int code = load_as(revision, &loaded)) return code;
    int n = 0;
    // Every relation whose primary is the revision, as the relation listing gives them.
    TagList found;
    if (!ZelkRelation::listPrimaryRelations(revision, 0, found).ok()) return platform::last_code();
    // Leaves before the allocation, so a revision without attachments gives count 0, a null array
    // and code 0.
    if (found.size() == 0) return 0;
    auto* pairs = static_cast<ITEM_attached_object_t*>(SM_alloc(found.size() * sizeof(ITEM_attached_object_t)));
    if (pairs == nullptr) return ERROR_store(3, platform::codes::kNoMemory);
    for (const tag_t tag : found.tags()) {
        POMObject* object = nullptr;
        auto* relation = Tag(tag).object(&object).ok() ? dynamic_cast<ZelkRelation*>(object) : nullptr;
        if (relation == nullptr) {
            // One relation that cannot be used ends the whole listing. The partly filled array is
            // freed here, and the outputs still hold 0 and null because they are set only after
            // the loop.
            SM_free(pairs);
            return platform::last_code();
        }
        // Each entry pairs the attached object with the type of the relation that attaches it, so
        // an object attached through two relations appears twice.
        pairs[n++] = {relation->secondary(), relation->relationType()};
    }
    *count = n;
    *attachments = pairs;
    return 0;
}

int ITEM_list_all_revs(tag_t item, int* count, tag_t** revisions) {
    if (count == nullptr || revisions == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *revisions = nullptr;
    const Item* loaded = nullptr;
    if (const int code = load_as(item, &loaded)) return code;
    TagList list;
    if (!loaded->revisions(list).ok()) return platform::last_code();
    return hand_out(list, count, revisions);
}

int ITEM_rev_list_bom_view_revs(tag_t revision, int* count, tag_t** view_revisions) {
    if (count == nullptr || view_revisions == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *view_revisions = nullptr;
    const ItemRevision* loaded = nullptr;
    if (const int code = load_as(revision, &loaded)) return code;
    TagList list;
    if (!loaded->bomViewRevisions(list).ok()) return platform::last_code();
    return hand_out(list, count, view_revisions);
}

int ITEM_init_module() {
    // Does nothing but ask the fault facility whether a failure is set for this name; if so, that
    // code is stored and returned.
    if (int code = 0; platform::faults::take("ITEM_init_module", &code)) return ERROR_store(3, code);
    return 0;
}

int ITEM_list_bom_views(tag_t item, int* count, tag_t** views) {
    if (count == nullptr || views == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *count = 0;
    *views = nullptr;
    const Item* loaded = nullptr;
    if (const int code = load_as(item, &loaded)) return code;
    TagList list;
    if (!loaded->bomViews(list).ok()) return platform::last_code();
    return hand_out(list, count, views);
}

// Goes through the instances of the class and compares the id attribute of each, so the cost grows
// with the number of items. Finding nothing is not an error: the code is 0 and the tag stays 0,
// which callers must check.
int ITEM_find_item(const char* itemId, tag_t* item) {
    if (item == nullptr || itemId == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *item = 0;
    platform::workspace::initialize_classes();
    int classId = 0;
    int idAttr = 0;
    int n = 0;
    tag_t* items = nullptr;
    if (const int code = POM_class_id_of_class(Item::pomClassName(), &classId)) return code;
    if (const int code = POM_attr_id_of_attr("item_id", Item::pomClassName(), &idAttr)) return code;
    if (const int code = POM_instances_of_class(classId, 1, &n, &items)) return code;
    int result = 0;
    // Stops at the first match or the first failing read, so among items with equal ids the
    // earliest in the instance list wins.
    for (int i = 0; i < n && *item == 0 && result == 0; ++i) {
        char* id = nullptr;
        result = POM_ask_attr_string(items[i], idAttr, &id);
        if (result == 0 && id != nullptr && std::strcmp(id, itemId) == 0) *item = items[i];
        // The id text is a fresh allocation on each pass and is freed whether or not it matched.
        SM_free(id);
    }
    SM_free(items);
    if (result != 0) *item = 0;
    return result;
}

int ITEM_find_rev(const char* itemId, const char* revId, tag_t* revision) {
    if (revision == nullptr || itemId == nullptr || revId == nullptr)
        return ERROR_store(3, platform::codes::kBadArgument);
    *revision = 0;
    tag_t item = 0;
    if (const int code = ITEM_find_item(itemId, &item)) return code;
    // An unknown item id ends as "not found" with code 0. Passing the zero tag on would turn it
    // into a load error.
    if (item == 0) return 0;
    return ITEM_find_revision(item, revId, revision);
}

int ITEM_find_revision(tag_t item, const char* revId, tag_t* revision) {
    if (revision == nullptr || revId == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *revision = 0;
    const Item* loaded = nullptr;
    if (const int code = load_as(item, &loaded)) return code;
    TagList list;
    if (!loaded->revisions(list).ok()) return platform::last_code();
    for (int i = 0; i < list.size(); ++i) {
        const ItemRevision* rev = nullptr;
        // Revisions are loaded one by one in list order, so one that fails to load ends the search
        // with its code, even if a later one would match.
        if (const int code = load_as(list[i], &rev)) return code;
        // The match is exact and case-sensitive: "a" does not find "A".
        if (std::strcmp(rev->revisionId(), revId) == 0) {
            *revision = list[i];
            return 0;
        }
    }
    return 0;
}

namespace {

// The business type name of an object of the class T.
template <class T>
int ask_type_name(tag_t object, char type[ITEM_type_size_c + 1]) {
    if (type == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    type[0] = '\0';
    const T* loaded = nullptr;
    if (const int code = load_as(object, &loaded)) return code;
    String name;
    if (!loaded->askTypeName(name).ok()) return platform::last_code();
    copy_id(type, name.c_str(), ITEM_type_size_c);
    return 0;
}

}  // namespace

int ITEM_ask_type(tag_t item, char type[ITEM_type_size_c + 1]) { return ask_type_name<Item>(item, type); }

int ITEM_ask_rev_type(tag_t revision, char type[ITEM_type_size_c + 1]) {
    return ask_type_name<ItemRevision>(revision, type);
}

int ITEM_ask_latest_rev(tag_t item, tag_t* revision) {
    if (revision == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *revision = 0;
    const Item* loaded = nullptr;
    if (const int code = load_as(item, &loaded)) return code;
    TagList list;
    if (!loaded->revisions(list).ok()) return platform::last_code();
    // The last entry counts as the latest: a list of A, B, C gives C. An item without revisions
    // leaves the tag at 0, still with code 0.
    if (list.size() > 0) *revision = list[list.size() - 1];
    return 0;
}

namespace {

// A new object of the workspace class T, registered and named; null with the code stored.
template <class T>
T* create_new(const char* name, int* code) {
    T* object = platform::workspace::made<T>();
    if (object == nullptr) {
        *code = platform::last_code();
        return nullptr;
    }
    // A null name is passed as empty text. If this step fails, the new object is unloaded, so the
    // caller has nothing to clean up. The code is read before the unload so that the unload cannot
    // change it.
    if (!object->initialize(name != nullptr ? name : "", "").ok()) {
        *code = platform::last_code();
        (void)object->unload();
        return nullptr;
    }
    return object;
}

template <class T>
int load_changeable(tag_t tag, T** out) {
    const T* loaded = nullptr;
    // load_as adds the const itself to an object it got as non-const, so casting it away below is
    // well defined.
    if (const int code = load_as(tag, &loaded)) return code;
    *out = const_cast<T*>(loaded);
    return 0;
}

}  // namespace

int ITEM_create_item(const char* item_id, const char* item_name, const char* type_name, const char* rev_id,
                     tag_t* item, tag_t* revision) {
    if (item == nullptr || revision == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *item = 0;
    *revision = 0;
    int code = 0;
    Item* made = create_new<Item>(item_name, &code);
    if (made == nullptr) return code;
    std::string id = item_id != nullptr ? item_id : "";
    // Without an id the item takes its own tag number as text: tag 1234 gives "1234". That is why
    // the object is made before its id is settled.
    if (id.empty()) id = std::to_string(made->tag());
    // A null or empty type name skips setType and keeps the type the object already has. The type
    // goes to the item only; the revision made below is not given it.
    if (!made->setItemId(id.c_str()).ok() ||
        (type_name != nullptr && *type_name != '\0' && !made->setType(type_name).ok())) {
        code = platform::last_code();
        (void)made->unload();
        return code;
    }
    ItemRevision* first = create_new<ItemRevision>(item_name, &code);
    if (first == nullptr) {
        (void)made->unload();
        return code;
    }
    const char* revisionId = rev_id != nullptr && *rev_id != '\0' ? rev_id : "A";
    // Links both ways: the revision names its item, which idName needs, and the item lists the
    // revision, which ITEM_find_revision and ITEM_save_item need. If any step fails, both objects
    // are unloaded and the outputs stay 0.
    if (!first->setItem(made->tag()).ok() || !first->setRevisionId(revisionId).ok() ||
        !made->addRevision(first->tag()).ok()) {
        code = platform::last_code();
        (void)first->unload();
        (void)made->unload();
        return code;
    }
    *item = made->tag();
    *revision = first->tag();
    return 0;
}

int ITEM_set_description(tag_t item, const char* description) {
    Item* loaded = nullptr;
    if (const int code = load_changeable(item, &loaded)) return code;
    // A null description is set as empty text. No save is called here; that is left to
    // ITEM_save_item.
    return loaded->setDescription(description != nullptr ? description : "").ok() ? 0 : platform::last_code();
}

int ITEM_set_rev_description(tag_t revision, const char* description) {
    ItemRevision* loaded = nullptr;
    if (const int code = load_changeable(revision, &loaded)) return code;
    return loaded->setDescription(description != nullptr ? description : "").ok() ? 0 : platform::last_code();
}

int ITEM_save_item(tag_t item) {
    Item* loaded = nullptr;
    if (const int code = load_changeable(item, &loaded)) return code;
    TagList revisions;
    if (!loaded->revisions(revisions).ok()) return platform::last_code();
    // A new item's first revision names it, so the item is written first.
    if (!loaded->save().ok()) return platform::last_code();
    for (int i = 0; i < revisions.size(); ++i) {
        POMObject* revision = nullptr;
        if (!Tag(revisions[i]).object(&revision).ok()) return platform::last_code();
        // Only revisions that were never saved are written. Changes to an existing revision need
        // ITEM_save_rev. A failure stops the loop after the item and any earlier new revisions
        // have been saved.
        if (revision->isNew() && !revision->save().ok()) return platform::last_code();
    }
    return 0;
}

int ITEM_save_rev(tag_t revision) {
    ItemRevision* loaded = nullptr;
    if (const int code = load_changeable(revision, &loaded)) return code;
    return loaded->save().ok() ? 0 : platform::last_code();
}
