/*
 * Makes forms and ties each to a second object that holds its data. FORM_create makes and fills
 * the form, then makes the data object and writes its tag into the form's attribute, which
 * FORM_ask_pom_instance reads back. The data object is saved on the way, while the form is left
 * for the caller to save.
 */
#include "platform/libsheets/form.h"

#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

constexpr const char* kStoredInstance = "data_file";

int stored_instance_attr(int* attr) { return POM_attr_id_of_attr(kStoredInstance, Form::pomClassName(), attr); }

// The new form's stored instance, saved: 0 and tag 0 when the type has no storage class.
int create_stored_instance(const char* type, tag_t* instance) {
    *instance = 0;
    const std::string storage = std::string(type) + "Storage";
    // For type "Weld" the class looked up is "WeldStorage". If it is not defined, 0 is returned
    // with the tag still 0, which FORM_create takes as a form without stored data.
    if (!classDefined(storage.c_str())) return 0;
    int classId = 0;
    if (const int code = POM_class_id_of_class(storage.c_str(), &classId)) return code;
    if (const int code = POM_create_instance(classId, instance)) return code;
    return POM_save_instances(1, instance, 0);
}

}  // namespace

int FORM_create(const char* name, const char* description, const char* type, tag_t* form) {
    if (form == nullptr || type == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *form = 0;
    platform::workspace::initialize_classes();
    int classId = 0;
    if (const int code = POM_class_id_of_class(Form::pomClassName(), &classId)) return code;
    int attr = 0;
    if (const int code = stored_instance_attr(&attr)) return code;
    tag_t made = 0;
    if (const int code = POM_create_instance(classId, &made)) return code;
    WorkspaceObject* wso = nullptr;
    if (const int code = platform::workspace::load(made, &wso)) return code;
    if (!wso->initialize(name != nullptr ? name : "", description != nullptr ? description : "").ok() ||
        !wso->setType(type).ok()) {
        // The code is read before unload, which could store another one in its place.
        const int code = platform::last_code();
        (void)wso->unload();
        return code;
    }
    tag_t instance = 0;
    int code = create_stored_instance(type, &instance);
    // Without a stored instance the attribute is left as the new form has it. A failure here or in
    // the step before unloads the form, and the out-tag stays 0.
    if (code == 0 && instance != 0) code = POM_set_attr_tag(1, &made, attr, instance);
    if (code != 0) {
        (void)wso->unload();
        return code;
    }
    *form = made;
    return 0;
}

int FORM_ask_pom_instance(tag_t form, tag_t* instance) {
    if (instance == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *instance = 0;
    int attr = 0;
    if (const int code = stored_instance_attr(&attr)) return code;
    return POM_ask_attr_tag(form, attr, instance);
}
