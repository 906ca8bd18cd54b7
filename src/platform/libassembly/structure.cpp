/*
 * Answers questions about product structure kept in the object store: which occurrences a view
 * revision holds, what an occurrence names as its child, which revisions own a view revision and
 * where a revision is used one level up. Backward questions run an enquiry through
 * instances_naming and pass the sorted tags to hand_out, while forward ones resolve an attribute
 * id and read it from the instance. The functions that read one instance get that id from helpers
 * that check the tag's class first. Failures come back as codes; the class methods return just a
 * status, so their callers fetch the code with last_code().
 */
#include "platform/libassembly/assembly.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/librevrules/cfm.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

int stored(int code) { return ERROR_store(3, code); }

// Takes a fault set under the operation's name, if there is one, and stores its code; 0 lets the
// operation go on. Callers with outputs clear them first, so a fault leaves them empty.
int faulted(const char* operation) {
    int code = 0;
    return platform::faults::take(operation, &code) ? stored(code) : 0;
}

// The instances of `cls` whose attribute holds (or, for a list, contains) the value, in
// the order they were made. The enquiry lives for this call only.
int instances_naming(const char* query, const char* cls, const char* attr, tag_t value, std::vector<tag_t>& found) {
    found.clear();
    const char* puid[] = {"puid"};
    // Each step runs only while code is still 0, so the first failure skips the rest and is the
    // one returned. The release of the report and the enquiry below runs on both paths, and the
    // result of the delete is dropped so that it cannot replace that code.
    int code = POM_enquiry_create(query);
    if (code == 0) code = POM_enquiry_add_select_attrs(query, cls, 1, puid);
    if (code == 0) code = POM_enquiry_set_tag_value(query, "value", 1, &value, 0);
    // The value is bound under "value", this expression refers to it, and the where clause refers
    // to the expression by "names", so the three calls build on one another in this order.
    if (code == 0) code = POM_enquiry_set_attr_expr(query, "names", cls, attr, POM_enquiry_equal, "value");
    if (code == 0) code = POM_enquiry_set_where_expr(query, "names");
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (code == 0) code = POM_enquiry_execute(query, &rows, &cols, &report);
    if (code == 0) {
        // One attribute is selected, so a row has a single cell, report[i][0], which points at the
        // puid. The tag is copied out because the report is freed right after.
        for (int i = 0; i < rows; ++i) found.push_back(*static_cast<tag_t*>(report[i][0]));
    }
    SM_free(report);
    (void)POM_enquiry_delete(query);
    // Tags grow with creation: the oldest first.
    std::sort(found.begin(), found.end());
    return code;
}

// Copies the tags into an array the caller owns. An empty list returns 0 without touching count or
// out, so callers must have set them to 0 and null beforehand. The count is written last, so a
// failed allocation leaves it at that 0.
int hand_out(const std::vector<tag_t>& tags, int* count, tag_t** out) {
    if (tags.empty()) return 0;
    *out = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * tags.size()));
    if (*out == nullptr) return stored(platform::codes::kNoMemory);
    std::copy(tags.begin(), tags.end(), *out);
    *count = static_cast<int>(tags.size());
    return 0;
}

// The id of an attribute of the occurrence class, for an occurrence: 0, or the code stored
// (the tag is no occurrence).
int occurrence_attr(tag_t occurrence, const char* name, int* attr) {
    int classId = 0;
    if (const int code = POM_class_id_of_class("PSOccurrence", &classId)) return code;
    int actual = 0;
    if (const int code = POM_class_of_instance(occurrence, &actual)) return code;
    // The classes are compared for equality, so an instance of a class derived from PSOccurrence
    // is refused as well. The attribute lookup below goes by class name and would not notice a
    // wrong tag.
    if (actual != classId) return stored(platform::codes::kWrongClass);
    return POM_attr_id_of_attr(name, "PSOccurrence", attr);
}

// Loads the object behind the tag as a T, deduced from the pointer the caller passes. A failed
// load returns the last code on the error store, and an object that loads but is no T gives
// kWrongClass. The pointer is null on every failure, so it may be used only after a 0 result.
template <class T>
int load_as(tag_t tag, const T** out) {
    *out = nullptr;
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(tag).object(T::pomClassName(), &object).ok()) return platform::last_code();
    *out = dynamic_cast<const T*>(object);
    return *out != nullptr ? 0 : stored(platform::codes::kWrongClass);
}

}  // namespace

// Finds the owners from the other side, as the item revisions whose "structure_revisions" contains
// this object's tag. Having no owner is a success with count 0 and a null array.
status_t PSBOMViewRevision::owningItemRevs(int* count, tag_t** revisions) const {
    *count = 0;
    *revisions = nullptr;
    std::vector<tag_t> owners;
    if (instances_naming("structure_owners", "ItemRevision", "structure_revisions", tag(), owners) != 0)
        return status_t::NOT_OK;
    return hand_out(owners, count, revisions) == 0 ? status_t::OK : status_t::NOT_OK;
}

// The item is found through its "bom_view_tags", not through an attribute of the view. As the tags
// are sorted, front() is the oldest item if several name this view. Finding none is a failure
// here, unlike in owningItemRevs.
status_t PSBOMView::askParent(tag_t* item) const {
    *item = 0;
    std::vector<tag_t> parents;
    if (instances_naming("structure_parent", "Item", "bom_view_tags", tag(), parents) != 0) return status_t::NOT_OK;
    if (parents.empty()) {
        stored(platform::codes::kNotInStructure);
        return status_t::NOT_OK;
    }
    *item = parents.front();
    return status_t::OK;
}

// The view revision serves only as the value to compare with, and its class is not checked: a tag
// that no occurrence names in "parent_bvr" gives 0 and an empty list.
int PS_list_occurrences_of_bvr(tag_t view_revision, int* count, tag_t** occurrences) {
    if (count == nullptr || occurrences == nullptr) return stored(platform::codes::kBadArgument);
    *count = 0;
    *occurrences = nullptr;
    std::vector<tag_t> found;
    if (const int code = instances_naming("structure_occurrences", "PSOccurrence", "parent_bvr", view_revision, found))
        return code;
    return hand_out(found, count, occurrences);
}

// Gives the tag as it is stored in "child_item", which may be an item or an item revision;
// where_used searches for both forms.
int PS_ask_occurrence_child(tag_t occurrence, tag_t* item) {
    if (item == nullptr) return stored(platform::codes::kBadArgument);
    *item = 0;
    int attr = 0;
    if (const int code = occurrence_attr(occurrence, "child_item", &attr)) return code;
    return POM_ask_attr_tag(occurrence, attr, item);
}

int PS_ask_occurrence_child(tag_t /*view_revision*/, tag_t occurrence, tag_t* child, tag_t* child_view) {
    if (child == nullptr || child_view == nullptr) return stored(platform::codes::kBadArgument);
    *child = 0;
    *child_view = 0;
    int childAttr = 0;
    int viewAttr = 0;
    if (const int code = occurrence_attr(occurrence, "child_item", &childAttr)) return code;
    if (const int code = occurrence_attr(occurrence, "child_bv", &viewAttr)) return code;
    // The child waits in a local until its view has been read too, so a failure of the second read
    // leaves the child output at 0.
    tag_t found = 0;
    if (const int code = POM_ask_attr_tag(occurrence, childAttr, &found)) return code;
    if (const int code = POM_ask_attr_tag(occurrence, viewAttr, child_view)) return code;
    *child = found;
    return 0;
}

int PS_ask_seq_no(tag_t /*view_revision*/, tag_t occurrence, char** seq_no) {
    if (seq_no == nullptr) return stored(platform::codes::kBadArgument);
    *seq_no = nullptr;
    if (const int code = faulted("PS_ask_seq_no")) return code;
    int attr = 0;
    if (const int code = occurrence_attr(occurrence, "seq_no", &attr)) return code;
    char* text = nullptr;
    if (const int code = POM_ask_attr_string(occurrence, attr, &text)) return code;
    // A missing or empty text is an error here, not an empty answer, so a 0 result means a
    // non-empty text that the caller must free. A text that is not handed out is freed on the
    // spot.
    if (text == nullptr || *text == '\0') {
        SM_free(text);
        return stored(kNoSequenceNumber);
    }
    *seq_no = text;
    return 0;
}

// Reads the text just to see whether there is any, then frees it. Null and empty both count as no
// data.
int PS_ask_has_variant_data(tag_t /*view_revision*/, tag_t occurrence, bool* has_data) {
    if (has_data == nullptr) return stored(platform::codes::kBadArgument);
    *has_data = false;
    int attr = 0;
    if (const int code = occurrence_attr(occurrence, "variant_data", &attr)) return code;
    char* text = nullptr;
    if (const int code = POM_ask_attr_string(occurrence, attr, &text)) return code;
    *has_data = text != nullptr && *text != '\0';
    SM_free(text);
    return 0;
}

int PS_set_variant_data(tag_t /*view_revision*/, tag_t occurrence, const char* data) {
    if (const int code = faulted("PS_set_variant_data")) return code;
    int attr = 0;
    if (const int code = occurrence_attr(occurrence, "variant_data", &attr)) return code;
    POMObject* object = nullptr;
    if (!Tag(occurrence).object(&object).ok()) return platform::last_code();
    // A new object can be written without a lock; one that is not new must be locked first. The
    // check stands before the write, so a refused occurrence keeps its data.
    if (!object->isLocked() && !object->isNew()) return stored(platform::codes::kNotLockedForModify);
    return POM_set_attr_string(1, &occurrence, attr, data != nullptr ? data : "");
}

int PS_list_owning_revs_of_bvr(tag_t view_revision, int* count, tag_t** revisions) {
    if (count == nullptr || revisions == nullptr) return stored(platform::codes::kBadArgument);
    *count = 0;
    *revisions = nullptr;
    const PSBOMViewRevision* loaded = nullptr;
    if (const int code = load_as(view_revision, &loaded)) return code;
    // The method gives only a status, so the code is read back from the error store before
    // anything else can store another.
    return loaded->owningItemRevs(count, revisions).ok() ? 0 : platform::last_code();
}

int PS_ask_bom_view_of_bvr(tag_t view_revision, tag_t* view) {
    if (view == nullptr) return stored(platform::codes::kBadArgument);
    *view = 0;
    const PSBOMViewRevision* loaded = nullptr;
    if (const int code = load_as(view_revision, &loaded)) return code;
    return loaded->askBOMView(view).ok() ? 0 : platform::last_code();
}

int PS_list_bvrs_of_bom_view(tag_t view, int* count, tag_t** view_revisions) {
    if (count == nullptr || view_revisions == nullptr) return stored(platform::codes::kBadArgument);
    *count = 0;
    *view_revisions = nullptr;
    const PSBOMView* loaded = nullptr;
    // The loaded object is not used afterwards; the call is here for its class check. Without it a
    // tag of another class would match nothing and look like a view without revisions.
    if (const int code = load_as(view, &loaded)) return code;
    std::vector<tag_t> found;
    if (const int code = instances_naming("structure_view_revisions", "PSBOMViewRevision", "bom_view", view, found))
        return code;
    return hand_out(found, count, view_revisions);
}

namespace {

// The id of an attribute of the view revision class, for a view revision: 0, or the code
// stored (the tag is no view revision).
int view_revision_attr(tag_t view_revision, const char* name, int* attr) {
    const PSBOMViewRevision* loaded = nullptr;
    if (const int code = load_as(view_revision, &loaded)) return code;
    return POM_attr_id_of_attr(name, "PSBOMViewRevision", attr);
}

}  // namespace

int PS_ask_is_bvr_precise(tag_t view_revision, bool* precise) {
    if (precise == nullptr) return stored(platform::codes::kBadArgument);
    *precise = false;
    if (const int code = faulted("PS_ask_is_bvr_precise")) return code;
    int attr = 0;
    if (const int code = view_revision_attr(view_revision, "is_precise", &attr)) return code;
    bool value = false;
    // A null attribute is answered as not precise, so callers cannot tell it from a stored false.
    bool isNull = false;
    if (const int code = POM_ask_attr_logical(view_revision, attr, &value, &isNull)) return code;
    *precise = !isNull && value;
    return 0;
}

// The output starts as the null date, so a tag that fails the class check leaves that date and not
// the caller's old value.
int PS_ask_struct_modified_date(tag_t view_revision, date_s* date) {
    if (date == nullptr) return stored(platform::codes::kBadArgument);
    *date = POM_null_date();
    int attr = 0;
    if (const int code = view_revision_attr(view_revision, "struct_last_mod_date", &attr)) return code;
    return POM_ask_attr_date(view_revision, attr, date);
}

// ---- where-used ----

namespace {

// The revision the rule configures for the item; 0 when none.
int configured(tag_t rule, tag_t item, tag_t* revision) {
    char* how = nullptr;
    const int code = CFM_item_ask_configured(rule, item, revision, &how);
    SM_free(how);
    return code;
}

// The users of the revision, one level up; under a rule (not 0) only those it configures.
int where_used(tag_t revision, tag_t rule, int levels, int* count, int** user_levels, tag_t** users) {
    // Any number of levels other than 1 is a bad argument, refused before an output is touched.
    if (count == nullptr || user_levels == nullptr || users == nullptr || levels != 1)
        return stored(platform::codes::kBadArgument);
    *count = 0;
    *user_levels = nullptr;
    *users = nullptr;
    if (const int code = faulted("PS_where_used")) return code;
    const ItemRevision* loaded = nullptr;
    if (const int code = load_as(revision, &loaded)) return code;
    tag_t item = 0;
    if (!loaded->askItem(&item).ok()) return platform::last_code();
    // An occurrence names the revision itself (precise) or its item (imprecise).
    std::vector<tag_t> ofRevision;
    std::vector<tag_t> ofItem;
    // Both searches can use the same enquiry name because instances_naming deletes its enquiry
    // before it returns.
    if (const int code = instances_naming("structure_users", "PSOccurrence", "child_item", revision, ofRevision))
        return code;
    if (const int code = instances_naming("structure_users", "PSOccurrence", "child_item", item, ofItem)) return code;
    if (rule != 0 && !ofItem.empty()) {
        tag_t shown = 0;
        if (const int code = configured(rule, item, &shown)) return code;
        // An imprecise occurrence stands for whichever revision the rule picks for the item. Say
        // the item has revisions A and B, occurrence 1 names A and occurrence 2 names the item:
        // asked for A under a rule that picks B, occurrence 2 is dropped and occurrence 1 stays.
        // If the rule picks none, shown is 0 and the imprecise ones go too.
        if (shown != revision) ofItem.clear();
    }
    std::vector<tag_t> occurrences = ofRevision;
    occurrences.insert(occurrences.end(), ofItem.begin(), ofItem.end());
    // Each list is sorted but the two joined are not. With {4, 9} and {6} the loop below sees 4,
    // 6, 9, so users come out in the order their occurrences were made.
    std::sort(occurrences.begin(), occurrences.end());
    int parentAttr = 0;
    if (const int code = POM_attr_id_of_attr("parent_bvr", "PSOccurrence", &parentAttr)) return code;
    std::vector<tag_t> found;
    for (const tag_t occurrence : occurrences) {
        tag_t viewRevision = 0;
        if (const int code = POM_ask_attr_tag(occurrence, parentAttr, &viewRevision)) return code;
        int n = 0;
        tag_t* owners = nullptr;
        if (const int code = PS_list_owning_revs_of_bvr(viewRevision, &n, &owners)) return code;
        // Copied and freed at once, so the early returns in the loop below have no array to
        // release.
        std::vector<tag_t> owning(owners, owners + n);
        SM_free(owners);
        for (const tag_t owner : owning) {
            // A user that holds the child in several occurrences is listed once.
            if (std::find(found.begin(), found.end(), owner) != found.end()) continue;
            if (rule != 0) {
                tag_t ownerItem = 0;
                tag_t shown = 0;
                if (const int code = ITEM_ask_item_of_rev(owner, &ownerItem)) return code;
                if (const int code = configured(rule, ownerItem, &shown)) return code;
                // The user must itself be the revision the rule picks for its own item; its other
                // revisions are left out.
                if (shown != owner) continue;
            }
            found.push_back(owner);
        }
    }
    if (found.empty()) return 0;
    *user_levels = static_cast<int*>(SM_alloc_persistent(sizeof(int) * found.size()));
    if (*user_levels == nullptr) return stored(platform::codes::kNoMemory);
    // The levels run parallel to the users and are all 1: three users give {1, 1, 1}.
    std::fill(*user_levels, *user_levels + found.size(), 1);
    // The caller gets both arrays or neither, so the levels are taken back when the users cannot
    // be allocated.
    if (const int code = hand_out(found, count, users)) {
        SM_free(*user_levels);
        *user_levels = nullptr;
        return code;
    }
    return 0;
}

}  // namespace

int PS_where_used_all(tag_t revision, int levels, int* count, int** user_levels, tag_t** users) {
    return where_used(revision, 0, levels, count, user_levels, users);
}

int PS_where_used_configured(tag_t revision, tag_t rule, int levels, int* count, int** user_levels,
                             tag_t** users) {
    // Rule 0 tells where_used to skip configuration, so letting it through would return the
    // unfiltered list as if it were configured.
    if (rule == 0) return stored(platform::codes::kBadArgument);
    return where_used(revision, rule, levels, count, user_levels, users);
}
