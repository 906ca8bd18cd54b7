/*
 * Keeps a dataset's type, tool, format, version anchor and named references in attribute holders,
 * which the constructor binds and the accessors then read and assign directly, passing on the
 * holder's status. A named reference has no record of its own: it is one position shared by three
 * parallel lists of names, kinds and objects. Adding appends to the three in turn, and the lookups
 * match a name and use its position in the other lists, so they must stay in step.
 */
#include "platform/libzelkcore/dataset.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

int Dataset::object_class_id = 0;

Dataset::Dataset() : format_used_(32), ref_names_(32) {
    bindHolders(pomClassName(), {{&rev_chain_anchor_, "rev_chain_anchor"},
                                 {&dataset_type_, "dataset_type"},
                                 {&tool_used_, "tool_used"},
                                 {&format_used_, "format_used"},
                                 {&ref_names_, "ref_names"},
                                 {&ref_types_, "ref_types"},
                                 {&ref_list_, "ref_list"}});
}

bool Dataset::areYouA(const int* id) const { return id == &object_class_id || WorkspaceObject::areYouA(id); }

bool Dataset::areYouA(const char* cls) const {
    return (cls != nullptr && std::strcmp(cls, "Dataset") == 0) || WorkspaceObject::areYouA(cls);
}

// An anchor of 0 or the object's own tag ends the search here without a load. Null has two causes:
// the anchor could not be had under this class name, or the object found is not a Dataset, in
// which case kNotADataset is stored here.
Dataset* Dataset::version0() {
    tag_t anchor = 0;
    if (!rev_chain_anchor_.getValue(&anchor).ok()) return nullptr;
    if (anchor == 0 || anchor == tag()) return this;
    POMObject* object = nullptr;
    if (!Tag(anchor).object(pomClassName(), &object).ok()) return nullptr;
    auto* dataset = dynamic_cast<Dataset*>(object);
    if (dataset == nullptr) ERROR_store(3, platform::codes::kNotADataset);
    return dataset;
}

status_t Dataset::setVersion0(tag_t anchor) { return rev_chain_anchor_.assign(anchor); }

status_t Dataset::datasetType(tag_t* type) const { return dataset_type_.getValue(type); }

status_t Dataset::setDatasetType(tag_t type) { return dataset_type_.assign(type); }

status_t Dataset::tool(tag_t* tool) const { return tool_used_.getValue(tool); }

status_t Dataset::setTool(tag_t tool) { return tool_used_.assign(tool); }

status_t Dataset::format(std::string& format) const { return format_used_.getValue(format); }

status_t Dataset::setFormat(const char* format) { return format_used_.assign(format); }

status_t Dataset::addNamedReference(const char* name, int kind, tag_t object) {
    // The three lists go position by position: a failure part way takes back what this
    // call appended, so no reference is left without its name or kind.
    const int before = ref_list_.size();
    status_t result = ref_names_.append(name != nullptr ? name : "");
    if (result.ok()) result = ref_types_.append(kind);
    if (result.ok()) result = ref_list_.append(object);
    if (result.ok()) return result;
    for (POMList* list : {static_cast<POMList*>(&ref_names_), static_cast<POMList*>(&ref_types_),
                          static_cast<POMList*>(&ref_list_)}) {
        // With two references before the call, the new entries go to position 2. If the name and
        // kind went in but the object failed, the first two lists have size 3 and lose position 2,
        // while the object list still has size 2 and is left alone.
        if (list->size() > before) (void)list->removeAt(before);
    }
    return result;
}

status_t Dataset::namedReference(const char* name, int* kind, tag_t* object) const {
    *kind = 0;
    *object = 0;
    // A null name finds nothing here, whereas namedReferences takes it as a request for the whole
    // object list.
    const int at = name != nullptr ? ref_names_.index(name) : -1;
    if (at < 0) return status_t::OK;
    int n = 0;
    int* kinds = nullptr;
    if (!ref_types_.getValues(&n, &kinds).ok()) return status_t::NOT_OK;
    if (at < n) *kind = kinds[at];
    SM_free(kinds);
    TagList objects;
    if (!ref_list_.getValues(objects).ok()) return status_t::NOT_OK;
    if (at < objects.size()) *object = objects[at];
    return status_t::OK;
}

status_t Dataset::namedReferences(const char* name, TagList& objects) const {
    objects.clear();
    TagList all;
    if (!ref_list_.getValues(all).ok()) return status_t::NOT_OK;
    if (name == nullptr) {
        objects = all;
        return status_t::OK;
    }
    int n = 0;
    char** names = nullptr;
    // An empty name list is not read: n stays 0, nothing matches, and the answer is OK with no
    // objects.
    if (ref_names_.size() > 0 && !ref_names_.getValues(&n, &names).ok()) return status_t::NOT_OK;
    for (int i = 0; i < n && i < all.size(); ++i) {
        if (names[i] != nullptr && std::strcmp(names[i], name) == 0) objects.append(all[i]);
    }
    SM_free(names);
    return status_t::OK;
}

status_t Dataset::save(int /*flag*/) { return WorkspaceObject::save(); }
