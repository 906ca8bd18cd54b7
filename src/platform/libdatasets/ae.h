#pragma once
// Datasets, dataset types and tools (the Dataset class is in libzelkcore/dataset.h).
//
// A dataset type names the templates of its datasets' named references (reference name
// and format) and a default tool; a tool names the formats it takes as input. A dataset
// holds named references: a reference name, a kind, and the referenced object (a file
// object, say).
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are zeroed
// first; arrays and texts come from SM_ (SM_free). Changes need the dataset new or locked
// (AOM_refresh with 1); AOM_save writes them.

#include <string>
#include <utility>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"

// The dataset type of that name; 0 with tag 0 when there is none.
int AE_find_datasettype(const char* name, tag_t* type);
// The type's default tool; tag 0 when it has none.
int AE_ask_datasettype_def_tool(tag_t type, tag_t* tool);
// The formats the tool takes, in order, in one block (one SM_free); null when none.
int AE_ask_tool_input_formats(tag_t tool, int* count, char*** formats);
// A new dataset of the type (its type text the type's name), with name and description,
// new and locked until the caller saves and unlocks it. `id` and `revision` (null for
// none) are kept as its name's qualifiers in the suite; this stand-in keeps neither.
int AE_create_dataset_with_id(tag_t type, const char* name, const char* description, const char* id,
                              const char* revision, tag_t* dataset);
int AE_set_dataset_tool(tag_t dataset, tag_t tool);
int AE_set_dataset_format(tag_t dataset, const char* format);
// Adds a named reference of that name and kind naming `object`.
int AE_add_dataset_named_ref(tag_t dataset, const char* referenceName, int kind, tag_t object);
// The first named reference of that name: its kind and object; 9037 (stored) with 0 and 0
// when there is none.
int AE_ask_dataset_named_ref(tag_t dataset, const char* referenceName, int* kind, tag_t* object);
// The objects of all the dataset's named references in their order, files and workspace
// objects alike; a new SM array (null when none).
int AE_ask_dataset_named_refs(tag_t dataset, int* count, tag_t** objects);
// How many named references (files and objects alike) the dataset holds.
int AE_ask_dataset_ref_count(tag_t dataset, int* count);
// As AE_ask_dataset_named_refs, for the named references of that reference name.
int AE_ask_all_dataset_named_refs(tag_t dataset, const char* referenceName, int* count, tag_t** objects);
// The version chain of a dataset: the chain's version 0 and every dataset that names it
// as its anchor, ordered by their "revision_number" (version 0 counts as 0).
// The version just before the dataset's; kNoEarlierVersion (9112, stored) with 0 when
// the dataset is the first of its chain.
int AE_ask_dataset_prev_rev(tag_t dataset, tag_t* previous);
// The version with the greatest number in the dataset's chain (the dataset itself when
// it stands alone).
int AE_ask_dataset_latest_rev(tag_t dataset, tag_t* latest);
// The dataset's type; tag 0 when none is set.
int AE_ask_dataset_datasettype(tag_t dataset, tag_t* type);
// The type's reference templates of that reference name (compared exactly) and their
// formats, in the type's order; each array one block (one SM_free), null when the type
// defines no reference of that name (count 0). A name of any length may be asked.
int AE_ask_datasettype_file_refs(tag_t type, const char* referenceName, int* count, char*** templates,
                                 char*** formats);

// ---- the classes behind the tags ----

class Tool : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "Tool"; }
    static POMObject* constructor() { return new Tool; }

    Tool();
    const char* className() const override { return "Tool"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;
    bool areYouA(const int* id) const override;

    [[nodiscard]] status_t initialize(const char* name, int formatCount, const char* const* formats);
    // One block (one SM_free); null when the tool takes no format.
    [[nodiscard]] status_t inputFormats(int* count, char*** formats) const;

private:
    POMString tool_name_;
    POMStringList input_formats_;
};

class DatasetType : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "DatasetType"; }
    static POMObject* constructor() { return new DatasetType; }

    DatasetType();
    const char* className() const override { return "DatasetType"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;
    bool areYouA(const int* id) const override;

    [[nodiscard]] status_t initialize(const char* name, tag_t defaultTool);
    [[nodiscard]] status_t addReferenceTemplate(const char* referenceName, const char* format);
    std::string typeName() const;
    [[nodiscard]] status_t defaultTool(tag_t* tool) const;
    // The reference templates (name, format), in the type's order.
    [[nodiscard]] status_t referenceTemplates(std::vector<std::pair<std::string, std::string>>& templates) const;

private:
    POMString datasettype_name_;
    POMTag default_tool_;
    POMStringList ref_templates_;
    POMStringList ref_formats_;
};
