#pragma once
// Datasets, as far as the workflow sees them: every version of a dataset points to its
// version 0, which stands for the whole chain in processes.

#include "platform/libzelkcore/workspace_object.h"

class Dataset : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "Dataset"; }
    static POMObject* constructor() { return new Dataset; }

    Dataset();
    const char* className() const override { return "Dataset"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    // The version-0 dataset of this one's chain: this object itself when it has no anchor
    // or is the anchor; null (code stored) when the anchor cannot be loaded.
    Dataset* version0();
    // Makes `anchor` this dataset's version 0 (the object must be new or locked).
    [[nodiscard]] status_t setVersion0(tag_t anchor);

    // The step a flagged save expects before it; nothing needs preparing here.
    [[nodiscard]] status_t prepareForSave() { return status_t::OK; }
    // The save with its flag; the flag changes nothing in this stand-in.
    [[nodiscard]] status_t save(int flag);
    using WorkspaceObject::save;

private:
    POMTag rev_chain_anchor_;
};
