#include "platform/libassembly/assembly.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

int stored(int code) { return ERROR_store(3, code); }

// The instances of `cls` whose attribute holds (or, for a list, contains) the value, in
// the order they were made. The enquiry lives for this call only.
int instances_naming(const char* query, const char* cls, const char* attr, tag_t value, std::vector<tag_t>& found) {
    found.clear();
    const char* puid[] = {"puid"};
    int code = POM_enquiry_create(query);
    if (code == 0) code = POM_enquiry_add_select_attrs(query, cls, 1, puid);
    if (code == 0) code = POM_enquiry_set_tag_value(query, "value", 1, &value, 0);
    if (code == 0) code = POM_enquiry_set_attr_expr(query, "names", cls, attr, POM_enquiry_equal, "value");
    if (code == 0) code = POM_enquiry_set_where_expr(query, "names");
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (code == 0) code = POM_enquiry_execute(query, &rows, &cols, &report);
    if (code == 0) {
        for (int i = 0; i < rows; ++i) found.push_back(*static_cast<tag_t*>(report[i][0]));
    }
    SM_free(report);
    (void)POM_enquiry_delete(query);
    // Tags grow with creation: the oldest first.
    std::sort(found.begin(), found.end());
    return code;
}

int hand_out(const std::vector<tag_t>& tags, int* count, tag_t** out) {
    if (tags.empty()) return 0;
    *out = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t) * tags.size()));
    if (*out == nullptr) return stored(platform::codes::kNoMemory);
    std::copy(tags.begin(), tags.end(), *out);
    *count = static_cast<int>(tags.size());
    return 0;
}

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

status_t PSBOMViewRevision::owningItemRevs(int* count, tag_t** revisions) const {
    *count = 0;
    *revisions = nullptr;
    std::vector<tag_t> owners;
    if (instances_naming("structure_owners", "ItemRevision", "structure_revisions", tag(), owners) != 0)
        return status_t::NOT_OK;
    return hand_out(owners, count, revisions) == 0 ? status_t::OK : status_t::NOT_OK;
}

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

int PS_list_occurrences_of_bvr(tag_t view_revision, int* count, tag_t** occurrences) {
    if (count == nullptr || occurrences == nullptr) return stored(platform::codes::kBadArgument);
    *count = 0;
    *occurrences = nullptr;
    std::vector<tag_t> found;
    if (const int code = instances_naming("structure_occurrences", "PSOccurrence", "parent_bvr", view_revision, found))
        return code;
    return hand_out(found, count, occurrences);
}

int PS_ask_occurrence_child(tag_t occurrence, tag_t* item) {
    if (item == nullptr) return stored(platform::codes::kBadArgument);
    *item = 0;
    int classId = 0;
    int attr = 0;
    if (const int code = POM_class_id_of_class("PSOccurrence", &classId)) return code;
    int actual = 0;
    if (const int code = POM_class_of_instance(occurrence, &actual)) return code;
    if (actual != classId) return stored(platform::codes::kWrongClass);
    if (const int code = POM_attr_id_of_attr("child_item", "PSOccurrence", &attr)) return code;
    return POM_ask_attr_tag(occurrence, attr, item);
}

int PS_list_owning_revs_of_bvr(tag_t view_revision, int* count, tag_t** revisions) {
    if (count == nullptr || revisions == nullptr) return stored(platform::codes::kBadArgument);
    *count = 0;
    *revisions = nullptr;
    const PSBOMViewRevision* loaded = nullptr;
    if (const int code = load_as(view_revision, &loaded)) return code;
    return loaded->owningItemRevs(count, revisions).ok() ? 0 : platform::last_code();
}

int PS_ask_bom_view_of_bvr(tag_t view_revision, tag_t* view) {
    if (view == nullptr) return stored(platform::codes::kBadArgument);
    *view = 0;
    const PSBOMViewRevision* loaded = nullptr;
    if (const int code = load_as(view_revision, &loaded)) return code;
    return loaded->askBOMView(view).ok() ? 0 : platform::last_code();
}
