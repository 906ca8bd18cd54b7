#include "platform/libzelkcore/dataset.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"

int Dataset::object_class_id = 0;

Dataset::Dataset() {
    bindHolders(pomClassName(), {{&rev_chain_anchor_, "rev_chain_anchor"}});
}

bool Dataset::areYouA(const int* id) const { return id == &object_class_id || WorkspaceObject::areYouA(id); }

bool Dataset::areYouA(const char* cls) const {
    return (cls != nullptr && std::strcmp(cls, "Dataset") == 0) || WorkspaceObject::areYouA(cls);
}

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

status_t Dataset::save(int /*flag*/) { return WorkspaceObject::save(); }
