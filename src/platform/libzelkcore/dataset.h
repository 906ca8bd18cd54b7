#pragma once
// Datasets, as far as the workflow sees them: a dataset of a dataset type, opened with a
// tool in a format, holding its files and other objects as named references; every
// version of a dataset points to its version 0, which stands for the whole chain in
// processes. The AE_ functions over datasets are in libdatasets/ae.h.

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

    // Type, tool and format; the setters need the object new or locked.
    [[nodiscard]] status_t datasetType(tag_t* type) const;
    [[nodiscard]] status_t setDatasetType(tag_t type);
    [[nodiscard]] status_t tool(tag_t* tool) const;
    [[nodiscard]] status_t setTool(tag_t tool);
    [[nodiscard]] status_t format(std::string& format) const;
    [[nodiscard]] status_t setFormat(const char* format);

    // Adds a named reference (its name, kind and object) after the others; the object
    // must be new or locked.
    [[nodiscard]] status_t addNamedReference(const char* name, int kind, tag_t object);
    // The first named reference of that name: OK with its kind and object, or OK with
    // object 0 when there is none.
    [[nodiscard]] status_t namedReference(const char* name, int* kind, tag_t* object) const;
    // The objects of every named reference in their order, or (with a name) of those of
    // that reference name; none is no error.
    [[nodiscard]] status_t namedReferences(const char* name, TagList& objects) const;

    // The step a flagged save expects before it; nothing needs preparing here.
    [[nodiscard]] status_t prepareForSave() { return status_t::OK; }
    // The save with its flag; the flag changes nothing in this stand-in.
    [[nodiscard]] status_t save(int flag);
    using WorkspaceObject::save;

private:
    POMTag rev_chain_anchor_;
    POMTag dataset_type_;
    POMTag tool_used_;
    POMString format_used_;
    POMStringList ref_names_;
    POMIntegerList ref_types_;
    POMTagList ref_list_;
};
