/*
 * Finds lists of values by name, reads their texts, and lets the control API create them as stored
 * "ListOfValues" instances. Nothing is cached here: each call resolves the class and attribute ids
 * again and goes to the object store. The name is read and written through the POM string calls,
 * while the values are reached through the object's attribute holder, which must be a
 * POMStringList. A list made by define_lov is filled first and saved last, and its tag then serves
 * LOV_ask_values_string.
 */
#include "platform/libvaluelists/lov.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/valuelists.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kClass = "ListOfValues";

int stored(int code) { return ERROR_store(3, code); }

int attr_id(const char* attr, int* id) { return POM_attr_id_of_attr(attr, kClass, id); }

// 0 when the tag is a list of values; the code stored otherwise.
int check_class(tag_t lov) {
    int wanted = 0;
    int actual = 0;
    // Both ids come from the store, so a tag whose class cannot be determined returns the store's
    // code, and kWrongClass is kept for an instance of another class.
    if (const int code = POM_class_id_of_class(kClass, &wanted)) return code;
    if (const int code = POM_class_of_instance(lov, &actual)) return code;
    return actual == wanted ? 0 : stored(platform::codes::kWrongClass);
}

}  // namespace

int LOV_find(const char* name, int* n, tag_t** lovs) {
    if (n == nullptr || lovs == nullptr || name == nullptr) return stored(platform::codes::kBadArgument);
    *n = 0;
    *lovs = nullptr;
    // The switch is read after the out-arguments are zeroed, so a forced failure also leaves 0 and
    // null behind.
    if (int code = 0; platform::faults::take("LOV_find", &code)) return stored(code);
    int classId = 0;
    int nameAttr = 0;
    if (const int code = POM_class_id_of_class(kClass, &classId)) return code;
    if (const int code = attr_id("lov_name", &nameAttr)) return code;
    int all = 0;
    tag_t* instances = nullptr;
    if (const int code = POM_instances_of_class(classId, 0, &all, &instances)) return code;
    std::vector<tag_t> found;
    int result = 0;
    // The first failed read ends the loop through result instead of returning, so the instance
    // array is still freed below.
    for (int i = 0; i < all && result == 0; ++i) {
        char* text = nullptr;
        result = POM_ask_attr_string(instances[i], nameAttr, &text);
        // The match is exact and case-sensitive: "Colors" does not find "colors". Several lists
        // may share a name, and each one is collected.
        if (result == 0 && text != nullptr && std::strcmp(text, name) == 0) found.push_back(instances[i]);
        SM_free(text);
    }
    SM_free(instances);
    // No match returns 0 with the zeroed out-arguments, and the allocation below is never asked
    // for zero bytes.
    if (result != 0 || found.empty()) return result;
    auto* array = static_cast<tag_t*>(SM_alloc(found.size() * sizeof(tag_t)));
    if (array == nullptr) return stored(platform::codes::kNoMemory);
    std::memcpy(array, found.data(), found.size() * sizeof(tag_t));
    *n = static_cast<int>(found.size());
    *lovs = array;
    return 0;
}

int LOV_ask_values_string(tag_t lov, int* n, char*** values) {
    if (n == nullptr || values == nullptr) return stored(platform::codes::kBadArgument);
    *n = 0;
    *values = nullptr;
    if (int code = 0; platform::faults::take("LOV_ask_values_string", &code)) return stored(code);
    if (const int code = check_class(lov)) return code;
    int valuesAttr = 0;
    if (const int code = attr_id("lov_values", &valuesAttr)) return code;
    POMObject* object = nullptr;
    if (!Tag(lov).object(&object).ok()) return platform::last_code();
    // The cast confirms that the attribute really holds a list of strings before it is read as
    // one.
    const auto* list = dynamic_cast<const POMStringList*>(object->holderFor(valuesAttr));
    if (list == nullptr) return stored(platform::codes::kWrongClass);
    // Returning early keeps the promise of a null array for an empty list.
    if (list->size() == 0) return 0;
    // The out-arguments are cleared again in case getValues had set them before it failed.
    if (!list->getValues(n, values).ok()) {
        *n = 0;
        *values = nullptr;
        return platform::last_code();
    }
    return 0;
}

namespace platform::control {

// Gives the new list's tag, or 0 as soon as one step fails. The ids are resolved before the
// instance is created, so an unknown class or attribute creates nothing.
tag_t define_lov(const std::string& name, const std::vector<std::string>& values) {
    int classId = 0;
    int nameAttr = 0;
    int valuesAttr = 0;
    tag_t lov = 0;
    if (POM_class_id_of_class(kClass, &classId) != 0 || attr_id("lov_name", &nameAttr) != 0 ||
        attr_id("lov_values", &valuesAttr) != 0 || POM_create_instance(classId, &lov) != 0)
        return 0;
    if (POM_set_attr_string(1, &lov, nameAttr, name.c_str()) != 0) return 0;
    POMObject* object = nullptr;
    if (!Tag(lov).object(&object).ok()) return 0;
    auto* list = dynamic_cast<POMStringList*>(object->holderFor(valuesAttr));
    if (list == nullptr) return 0;
    // Appending in the given order fixes the order in which LOV_ask_values_string returns the
    // texts.
    for (const std::string& value : values) {
        if (!list->append(value.c_str()).ok()) return 0;
    }
    return POM_save_instances(1, &lov, 0) == 0 ? lov : 0;
}

}  // namespace platform::control
