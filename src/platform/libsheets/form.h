#pragma once
// Forms, as far as the workflow sees them: workspace objects of the stored class "Form"
// (declared by the engine's schema functions) that processes carry as attachments.
//
// A form's own data lives in its stored instance, an object of the form type's storage
// class that the form names in "data_file". The storage class of a form type is the
// stored class named like the type followed by "Storage"; a type without such a class
// makes forms without a stored instance. A property of the form type's data is
// therefore missing on the form itself (38015) and found on the stored instance.

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libzelkcore/workspace_object.h"

class Form : public WorkspaceObject {
public:
    static const char* pomClassName() { return "Form"; }
};

// A new form of business type `type` with name and description, new and locked until
// the caller saves it; its stored instance, when the type has a storage class, is made
// and saved at once. 0, or the code stored (the class "Form" not declared, an unknown
// type among them).
int FORM_create(const char* name, const char* description, const char* type, tag_t* form);
// The form's stored instance; tag 0 when it has none. 0, or the code stored.
int FORM_ask_pom_instance(tag_t form, tag_t* instance);
