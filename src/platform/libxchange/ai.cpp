/*
 * Creates stored "AppInterface" objects and records exports made through them. An export is
 * accepted only when its tag is an instance of that class, and it then lands in one process-wide
 * list, which ai_exports() exposes and reset_ai() empties.
 */
#include "platform/libxchange/ai.h"

#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_object.h"

namespace {

constexpr const char* kClass = "AppInterface";

// The vector is allocated once and never destroyed, so it stays usable while other static objects
// are torn down at exit.
std::vector<platform::control::AiExport>& recorded() {
    static auto& exports = *new std::vector<platform::control::AiExport>;
    return exports;
}

int fail(int code) { return ERROR_store(3, code); }

// 0 when the tag is an object of the application-interface class.
int check_class(tag_t object) {
    int wanted = 0;
    int actual = 0;
    if (const int code = POM_class_id_of_class(kClass, &wanted)) return code;
    if (const int code = POM_class_of_instance(object, &actual)) return code;
    return actual == wanted ? 0 : fail(platform::codes::kWrongClass);
}

}  // namespace

int AI_create_instance(const char* type, const char* name, const char* description, tag_t* appInterface) {
    if (appInterface == nullptr || type == nullptr || *type == '\0') return fail(platform::codes::kBadArgument);
    *appInterface = 0;
    if (int code = 0; platform::faults::take("AI_create_instance", &code)) return fail(code);
    // Has to come before the class lookup, which relies on the workspace classes being set up.
    platform::workspace::initialize_classes();
    int classId = 0;
    tag_t made = 0;
    if (const int code = POM_class_id_of_class(kClass, &classId)) return code;
    if (const int code = POM_create_instance(classId, &made)) return code;
    WorkspaceObject* object = nullptr;
    if (const int code = platform::workspace::load(made, &object)) return code;
    // The steps run in order and stop at the first failure. The tag reaches the caller only after
    // the save, so a failed call leaves it 0.
    if (!object->initialize(name != nullptr ? name : "", description != nullptr ? description : "").ok() ||
        !object->objectType(type).ok() || !object->save().ok())
        return platform::last_code();
    (void)object->unlock();
    *appInterface = made;
    return 0;
}

int AI_export_objects(tag_t appInterface, int n, const tag_t* objects, bool flag) {
    if (n < 0 || (n > 0 && objects == nullptr)) return fail(platform::codes::kBadArgument);
    if (int code = 0; platform::faults::take("AI_export_objects", &code)) return fail(code);
    if (const int code = check_class(appInterface)) return code;
    // The tags are copied, so the caller may release its array afterwards. With n 0 a null array
    // is fine and gives an empty list.
    recorded().push_back({appInterface, std::vector<tag_t>(objects, objects + n), flag});
    return 0;
}

namespace platform::xchange {
void reset_ai() { recorded().clear(); }
}  // namespace platform::xchange

namespace platform::control {
// This is a reference to the live list: later exports appear in it and reset_ai() empties it.
const std::vector<AiExport>& ai_exports() { return recorded(); }
}  // namespace platform::control
