/*
 * Implements the AE_ calls on datasets, dataset types and tools as int-returning functions over
 * persistent classes whose methods return status_t. A typical query checks its pointers, zeroes
 * its results, turns the tag into a typed object with load(), runs a method of that object and
 * converts the status with code_of(). Changes to an existing dataset pass through
 * change_dataset(), which wants it new or locked. The calls that list or count named references
 * share list_named_refs(), and the two version calls share version_chain(), which rebuilds the
 * chain from the stored datasets each time. When a status is not ok, the code to return is taken
 * from the error store.
 */
#include "platform/libdatasets/ae.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libdatasets/ae_internal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_new.h"

namespace codes = platform::codes;

// The address of this variable identifies the class, not its value: areYouA() compares pointers,
// so Tool and DatasetType stay distinct although both ids start at 0.
int Tool::object_class_id = 0;
int DatasetType::object_class_id = 0;

Tool::Tool() : tool_name_(32), input_formats_(32) {
    // Ties each member to the attribute name it is stored under; a new persistent member needs an
    // entry here as well as its declaration.
    bindHolders(pomClassName(), {{&tool_name_, "tool_name"}, {&input_formats_, "input_formats"}});
}

bool Tool::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

status_t Tool::initialize(const char* name, int formatCount, const char* const* formats) {
    // The formats are set only once the name has been accepted, so the status returned is that of
    // the first step that failed.
    const status_t named = tool_name_.assign(name);
    return named.ok() ? input_formats_.reset(formatCount, formats) : named;
}

status_t Tool::inputFormats(int* count, char*** formats) const {
    *count = 0;
    *formats = nullptr;
    // A tool without formats answers here with the count 0 and null array set above, and
    // getValues() is not asked for an empty list.
    if (input_formats_.size() == 0) return status_t::OK;
    return input_formats_.getValues(count, formats);
}

DatasetType::DatasetType() : datasettype_name_(32), ref_templates_(32), ref_formats_(32) {
    bindHolders(pomClassName(), {{&datasettype_name_, "datasettype_name"},
                                 {&default_tool_, "default_tool"},
                                 {&ref_templates_, "ref_templates"},
                                 {&ref_formats_, "ref_formats"}});
}

bool DatasetType::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

status_t DatasetType::initialize(const char* name, tag_t defaultTool) {
    const status_t named = datasettype_name_.assign(name);
    return named.ok() ? default_tool_.assign(defaultTool) : named;
}

// The two lists run in parallel: entry i of ref_formats_ belongs to entry i of ref_templates_.
// Both are therefore appended in one call, the name first, and referenceTemplates() pairs them
// again by index.
status_t DatasetType::addReferenceTemplate(const char* referenceName, const char* format) {
    const status_t added = ref_templates_.append(referenceName);
    return added.ok() ? ref_formats_.append(format) : added;
}

std::string DatasetType::typeName() const {
    std::string text;
    (void)datasettype_name_.getValue(text);
    return text;
}

status_t DatasetType::defaultTool(tag_t* tool) const { return default_tool_.getValue(tool); }

status_t DatasetType::referenceTemplates(std::vector<std::pair<std::string, std::string>>& templates) const {
    templates.clear();
    int n = 0;
    char** names = nullptr;
    int m = 0;
    char** formats = nullptr;
    if (ref_templates_.size() == 0) return status_t::OK;
    const status_t readNames = ref_templates_.getValues(&n, &names);
    if (!readNames.ok()) return readNames;
    const status_t readFormats = ref_formats_.getValues(&m, &formats);
    if (!readFormats.ok()) {
        // The names were already allocated when reading the formats failed, so they must be
        // released on this path too.
        SM_free(names);
        return readFormats;
    }
    for (int i = 0; i < n; ++i) {
        const char* name = names[i] != nullptr ? names[i] : "";
        // The names decide how many pairs come out. With 3 names and 2 formats, the third pair
        // gets "" as its format instead of a read past the end of the array; null entries become
        // "" as well.
        const char* format = i < m && formats[i] != nullptr ? formats[i] : "";
        templates.emplace_back(name, format);
    }
    // One SM_free per array is enough because the pointers and their texts share a block. The
    // pairs hold their own copies by now.
    SM_free(names);
    SM_free(formats);
    return status_t::OK;
}

namespace {

int stored(int code) { return ERROR_store(3, code); }

// Loads a tag as an object of class T; 0, or the store's code (`wrong` when the object is
// of another class).
template <class T>
int load(tag_t tag, T** out, int wrong) {
    *out = nullptr;
    // Done before every lookup so that the classes are set up whichever AE_ call a process happens
    // to make first.
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(tag).object(&object).ok()) return platform::last_code();
    *out = dynamic_cast<T*>(object);
    // The tag may name an object of any class, so the cast decides. On a mismatch the caller's
    // `wrong` code is stored and `*out` is null, which is why callers may use the pointer only
    // after a result of 0.
    return *out != nullptr ? 0 : stored(wrong);
}

using platform::workspace::made;

// Bridges the two error styles: a status_t is only tested for success, and the number comes from
// the last code stored. Call it directly on the result of the step, before another call can store
// a code of its own.
int code_of(status_t status) { return status.ok() ? 0 : platform::last_code(); }

// Changes a dataset the caller holds new or locked.
template <class Change>
int change_dataset(tag_t dataset, Change&& change) {
    Dataset* loaded = nullptr;
    if (const int code = load(dataset, &loaded, codes::kNotADataset)) return code;
    // Checked before the change runs, so a dataset that is neither new nor locked is refused
    // untouched. The change itself is not saved here; that remains with the caller.
    if (!loaded->isNew() && !loaded->isLocked()) return stored(codes::kNotLockedForModify);
    return code_of(change(*loaded));
}

}  // namespace

int AE_find_datasettype(const char* name, tag_t* type) {
    if (type == nullptr || name == nullptr) return stored(codes::kBadArgument);
    *type = 0;
    int classId = 0;
    if (const int code = POM_class_id_of_class(DatasetType::pomClassName(), &classId)) return code;
    int n = 0;
    tag_t* all = nullptr;
    if (const int code = POM_instances_of_class(classId, 1, &n, &all)) return code;
    int result = 0;
    for (int i = 0; i < n; ++i) {
        DatasetType* candidate = nullptr;
        result = load(all[i], &candidate, codes::kNotADatasetType);
        // Leaves the loop instead of returning, so that the array is freed below on this path as
        // well. A type that cannot be loaded ends the search with its code, even if a later one
        // would have matched.
        if (result != 0) break;
        // An exact, case-sensitive comparison; the first match in the order of the instances wins.
        // With no match, `result` is 0 and the tag stays 0, so callers must test the tag too.
        if (candidate->typeName() == name) {
            *type = all[i];
            break;
        }
    }
    POM_free(all);
    return result;
}

int AE_ask_datasettype_def_tool(tag_t type, tag_t* tool) {
    if (tool == nullptr) return stored(codes::kBadArgument);
    *tool = 0;
    DatasetType* loaded = nullptr;
    if (const int code = load(type, &loaded, codes::kNotADatasetType)) return code;
    return code_of(loaded->defaultTool(tool));
}

int AE_ask_tool_input_formats(tag_t tool, int* count, char*** formats) {
    if (count == nullptr || formats == nullptr) return stored(codes::kBadArgument);
    *count = 0;
    *formats = nullptr;
    Tool* loaded = nullptr;
    if (const int code = load(tool, &loaded, codes::kNotATool)) return code;
    return code_of(loaded->inputFormats(count, formats));
}

int AE_create_dataset_with_id(tag_t type, const char* name, const char* description, const char* /*id*/,
                              const char* /*revision*/, tag_t* dataset) {
    if (dataset == nullptr) return stored(codes::kBadArgument);
    *dataset = 0;
    DatasetType* datasetType = nullptr;
    // The type is loaded before the dataset is made, so a wrong type tag leaves no new object
    // behind. Its name is needed further down as the dataset's type text.
    if (const int code = load(type, &datasetType, codes::kNotADatasetType)) return code;
    Dataset* made_dataset = made<Dataset>();
    if (made_dataset == nullptr) return platform::last_code();
    status_t step = made_dataset->initialize(name != nullptr ? name : "", description != nullptr ? description : "");
    if (step.ok()) step = made_dataset->setDatasetType(type);
    if (step.ok()) step = made_dataset->setType(datasetType->typeName().c_str());
    if (!step.ok()) {
        // The code is read before unload(), so that the caller gets the one from the failed step
        // even if unloading stores another.
        const int code = platform::last_code();
        (void)made_dataset->unload();
        return code;
    }
    *dataset = made_dataset->tag();
    return 0;
}

int AE_set_dataset_tool(tag_t dataset, tag_t tool) {
    return change_dataset(dataset, [&](Dataset& d) { return d.setTool(tool); });
}

int AE_set_dataset_format(tag_t dataset, const char* format) {
    return change_dataset(dataset, [&](Dataset& d) { return d.setFormat(format); });
}

int AE_add_dataset_named_ref(tag_t dataset, const char* referenceName, int kind, tag_t object) {
    if (referenceName == nullptr || *referenceName == '\0') return stored(codes::kBadArgument);
    return change_dataset(dataset, [&](Dataset& d) { return d.addNamedReference(referenceName, kind, object); });
}

int AE_ask_dataset_named_ref(tag_t dataset, const char* referenceName, int* kind, tag_t* object) {
    if (kind == nullptr || object == nullptr) return stored(codes::kBadArgument);
    *kind = 0;
    *object = 0;
    Dataset* loaded = nullptr;
    if (const int code = load(dataset, &loaded, codes::kNotADataset)) return code;
    if (const int code = code_of(loaded->namedReference(referenceName, kind, object))) return code;
    // Finding nothing is not a failure for namedReference(), so an object of 0 after an ok status
    // is turned into an error here.
    return *object != 0 ? 0 : stored(codes::kNoNamedReference);
}

namespace {

// A null `referenceName` selects every named reference, otherwise only those of that name. An
// empty selection is a success with count 0 and a null array.
int list_named_refs(tag_t dataset, const char* referenceName, int* count, tag_t** objects) {
    if (count == nullptr || objects == nullptr) return stored(codes::kBadArgument);
    *count = 0;
    *objects = nullptr;
    Dataset* loaded = nullptr;
    if (const int code = load(dataset, &loaded, codes::kNotADataset)) return code;
    TagList found;
    if (!loaded->namedReferences(referenceName, found).ok()) return platform::last_code();
    if (found.size() == 0) return 0;
    if (!found.list(count, objects).ok()) {
        *count = 0;
        *objects = nullptr;
        return platform::last_code();
    }
    return 0;
}

}  // namespace

int AE_ask_dataset_named_refs(tag_t dataset, int* count, tag_t** objects) {
    return list_named_refs(dataset, nullptr, count, objects);
}

int AE_ask_dataset_ref_count(tag_t dataset, int* count) {
    if (count == nullptr) return stored(codes::kBadArgument);
    *count = 0;
    // Counted into a local, so `*count` stays 0 if the listing fails. The array is built only to
    // be counted and is freed at once.
    int n = 0;
    tag_t* objects = nullptr;
    if (const int code = list_named_refs(dataset, nullptr, &n, &objects)) return code;
    SM_free(objects);
    *count = n;
    return 0;
}

int AE_ask_all_dataset_named_refs(tag_t dataset, const char* referenceName, int* count, tag_t** objects) {
    // Null must be refused here, since list_named_refs() would take it as a request for all
    // references.
    if (referenceName == nullptr) return stored(codes::kBadArgument);
    return list_named_refs(dataset, referenceName, count, objects);
}

namespace {

// The texts as one block: the pointers first, the texts after them; null for none.
char** packed(const std::vector<std::string>& texts) {
    if (texts.empty()) return nullptr;
    // For {"ab", "c"} with 8-byte pointers, the size is 16 + 3 + 2 = 21 bytes; the first text
    // starts at offset 16 and the second at 19. Each text counts one extra byte for its
    // terminator, which memcpy copies along.
    std::size_t size = texts.size() * sizeof(char*);
    for (const std::string& text : texts) size += text.size() + 1;
    auto* block = static_cast<char**>(SM_alloc(size));
    if (block == nullptr) return nullptr;
    char* next = reinterpret_cast<char*>(block + texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::memcpy(next, texts[i].c_str(), texts[i].size() + 1);
        block[i] = next;
        next += texts[i].size() + 1;
    }
    return block;
}

}  // namespace

int AE_ask_dataset_datasettype(tag_t dataset, tag_t* type) {
    if (type == nullptr) return stored(codes::kBadArgument);
    *type = 0;
    Dataset* loaded = nullptr;
    if (const int code = load(dataset, &loaded, codes::kNotADataset)) return code;
    return code_of(loaded->datasetType(type));
}

int AE_ask_datasettype_file_refs(tag_t type, const char* referenceName, int* count, char*** templates,
                                 char*** formats) {
    if (referenceName == nullptr || count == nullptr || templates == nullptr || formats == nullptr)
        return stored(codes::kBadArgument);
    *count = 0;
    *templates = nullptr;
    *formats = nullptr;
    DatasetType* loaded = nullptr;
    if (const int code = load(type, &loaded, codes::kNotADatasetType)) return code;
    std::vector<std::pair<std::string, std::string>> all;
    if (!loaded->referenceTemplates(all).ok()) return platform::last_code();
    std::vector<std::string> names;
    std::vector<std::string> kinds;
    for (const auto& [name, format] : all) {
        if (name != referenceName) continue;
        names.push_back(name);
        kinds.push_back(format);
    }
    // packed() returns null both for no texts and for no memory. Leaving here when nothing matched
    // means a null below can only be the latter.
    if (names.empty()) return 0;
    char** madeNames = packed(names);
    char** madeFormats = packed(kinds);
    // Either block may have been made when the other failed, so both are released and the results
    // keep their zeroed values.
    if (madeNames == nullptr || madeFormats == nullptr) {
        SM_free(madeNames);
        SM_free(madeFormats);
        return stored(codes::kNoMemory);
    }
    *count = static_cast<int>(names.size());
    *templates = madeNames;
    *formats = madeFormats;
    return 0;
}

namespace platform::datasets {

tag_t define_type(const std::string& name, const std::vector<std::pair<std::string, std::string>>& references,
                  const std::string& tool, const std::vector<std::string>& inputFormats) {
    // Stays 0 when no tool name is given; the type then has no default tool and `inputFormats` is
    // ignored.
    tag_t toolTag = 0;
    if (!tool.empty()) {
        Tool* madeTool = made<Tool>();
        std::vector<const char*> formats;
        // These pointers borrow the characters of `inputFormats`, which outlives the initialize()
        // call that reads them.
        for (const std::string& format : inputFormats) formats.push_back(format.c_str());
        // The order matters: the null test guards the calls after it, and the tool is saved and
        // unlocked before the type refers to its tag.
        if (madeTool == nullptr ||
            !madeTool->initialize(tool.c_str(), static_cast<int>(formats.size()), formats.data()).ok() ||
            !madeTool->save().ok() || !madeTool->unlock().ok())
            return 0;
        toolTag = madeTool->tag();
    }
    DatasetType* type = made<DatasetType>();
    if (type == nullptr || !type->initialize(name.c_str(), toolTag).ok()) return 0;
    for (const auto& [referenceName, format] : references) {
        if (!type->addReferenceTemplate(referenceName.c_str(), format.c_str()).ok()) return 0;
    }
    if (!type->save().ok() || !type->unlock().ok()) return 0;
    return type->tag();
}

}  // namespace platform::datasets

namespace {

struct Version {
    int number = 0;
    tag_t dataset = 0;
};

// The versions of the dataset's chain ordered by number (ties by age), and the position
// of the dataset among them.
int version_chain(tag_t dataset, std::vector<Version>& chain, std::size_t* at) {
    chain.clear();
    *at = 0;
    Dataset* loaded = nullptr;
    if (const int code = load(dataset, &loaded, codes::kNotADataset)) return code;
    Dataset* first = loaded->version0();
    if (first == nullptr) return platform::last_code();
    const tag_t anchor = first->tag();
    int classId = 0;
    int anchorAttr = 0;
    int numberAttr = 0;
    if (const int code = POM_class_id_of_class("Dataset", &classId)) return code;
    if (const int code = POM_attr_id_of_attr("rev_chain_anchor", "Dataset", &anchorAttr)) return code;
    if (const int code = POM_attr_id_of_attr("revision_number", "Dataset", &numberAttr)) return code;
    int n = 0;
    tag_t* all = nullptr;
    if (const int code = POM_instances_of_class(classId, 1, &n, &all)) return code;
    int code = 0;
    for (int i = 0; i < n && code == 0; ++i) {
        tag_t named = 0;
        code = POM_ask_attr_tag(all[i], anchorAttr, &named);
        // A failed read also takes this path: the loop condition then sees the code and stops, and
        // the array is still freed before the code is returned.
        if (code != 0 || (all[i] != anchor && named != anchor)) continue;
        int number = 0;
        bool isNull = false;
        code = POM_ask_attr_int(all[i], numberAttr, &number, &isNull);
        // The anchor counts as 0 whatever number it carries, and so does a dataset whose number is
        // null.
        chain.push_back({all[i] == anchor || isNull ? 0 : number, all[i]});
    }
    SM_free(all);
    if (code != 0) return code;
    std::sort(chain.begin(), chain.end(), [](const Version& a, const Version& b) {
        // Tags break ties between equal numbers, so the order does not depend on how the instances
        // were listed and both version calls agree on it.
        return a.number != b.number ? a.number < b.number : a.dataset < b.dataset;
    });
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].dataset == dataset) *at = i;
    }
    return 0;
}

}  // namespace

int AE_ask_dataset_prev_rev(tag_t dataset, tag_t* previous) {
    if (previous == nullptr) return stored(codes::kBadArgument);
    *previous = 0;
    std::vector<Version> chain;
    std::size_t at = 0;
    if (const int code = version_chain(dataset, chain, &at)) return code;
    // Position 0 has no predecessor, and this test also keeps `at - 1` from wrapping around, as
    // `at` is unsigned.
    if (at == 0) return stored(codes::kNoEarlierVersion);
    *previous = chain[at - 1].dataset;
    return 0;
}

int AE_ask_dataset_latest_rev(tag_t dataset, tag_t* latest) {
    if (latest == nullptr) return stored(codes::kBadArgument);
    *latest = 0;
    std::vector<Version> chain;
    std::size_t at = 0;
    // Only the end of the chain matters here; the position is computed because version_chain()
    // requires somewhere to put it.
    if (const int code = version_chain(dataset, chain, &at)) return code;
    *latest = chain.empty() ? dataset : chain.back().dataset;
    return 0;
}
