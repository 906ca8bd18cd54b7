// The attachment views: a task attachment with its type, and a signoff (or a group and
// role specification) as callers outside the engine present them. The views themselves
// (construction, copies, class identity, the kept members) are built; what they show is
// still a placeholder.

#include "epm/include/taskattachment.h"

#include <cstring>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/signoff.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/dataset.h"

namespace {

char* own_copy(const char* text) { return SM_string_copy(text != nullptr ? text : ""); }

}  // namespace

// ---- TaskAttachment ----

int TaskAttachment::object_class_id = 0;

TaskAttachment::TaskAttachment(POMObject* object, int attachmentType)
    : attachment_type_(attachmentType), attached_object_(object) {
    if (object == nullptr || !object->areYouA("Dataset")) return;
    // A process holds a dataset as the version 0 of its chain, whatever version it was given.
    is_dataset_ = 1;
    if (auto* dataset = dynamic_cast<Dataset*>(object)) {
        if (Dataset* anchor = dataset->version0()) attached_object_ = anchor;
    }
}

TaskAttachment::TaskAttachment(const TaskAttachment& other) = default;
TaskAttachment& TaskAttachment::operator=(const TaskAttachment& other) = default;
TaskAttachment::~TaskAttachment() = default;

const char* TaskAttachment::className() const { return "TaskAttachment"; }
const int* TaskAttachment::classId() const { return &object_class_id; }
bool TaskAttachment::areYouA(const int* id) const { return id == &object_class_id || EIMObject::areYouA(id); }
bool TaskAttachment::areYouA(const char* cls) const {
    return (cls != nullptr && std::strcmp(cls, className()) == 0) || EIMObject::areYouA(cls);
}

POMObject* TaskAttachment::attachedObject() const { return attached_object_; }
int TaskAttachment::attachmentType() const { return attachment_type_; }

status_t TaskAttachment::idString(String& out) {
    // PLACEHOLDER(taskattachment)
    (void)out.assign("");
    return EPM__method_not_built_status("TaskAttachment::idString");
}

const char* TaskAttachment::typeAsString() {
    // PLACEHOLDER(taskattachment)
    (void)EPM__method_not_built("TaskAttachment::typeAsString");
    return nullptr;
}

const char* TaskAttachment::relationshipAsString() {
    // PLACEHOLDER(taskattachment)
    (void)EPM__method_not_built("TaskAttachment::relationshipAsString");
    return nullptr;
}

// ---- SignoffAttachment ----

int SignoffAttachment::object_class_id = 0;

SignoffAttachment::SignoffAttachment(Signoff* signoff, char* groupSpec, char* roleSpec)
    : group_spec_(own_copy(groupSpec)), role_spec_(own_copy(roleSpec)), signoff_(signoff) {
    if (signoff_ != nullptr) (void)signoff_->refresh(0, 0);
}

SignoffAttachment::SignoffAttachment(const SignoffAttachment& other) : POMObject(other) { copyFrom(other); }

SignoffAttachment& SignoffAttachment::operator=(const SignoffAttachment& other) {
    if (this == &other) return *this;
    POMObject::operator=(other);
    copyFrom(other);
    return *this;
}

SignoffAttachment::~SignoffAttachment() {
    delete decision_date_;
    SM_free(group_spec_);
    SM_free(role_spec_);
}

void SignoffAttachment::copyFrom(const SignoffAttachment& other) {
    // Texts and the date of its own: a copy never shares what its source releases.
    delete decision_date_;
    SM_free(group_spec_);
    SM_free(role_spec_);
    decision_date_ = other.decision_date_ != nullptr ? new Date(*other.decision_date_) : nullptr;
    group_spec_ = own_copy(other.group_spec_);
    role_spec_ = own_copy(other.role_spec_);
    signoff_ = other.signoff_;
    index_of_required_roles_ = other.index_of_required_roles_;
}

const char* SignoffAttachment::className() const { return "SignoffAttachment"; }
const int* SignoffAttachment::classId() const { return &object_class_id; }
bool SignoffAttachment::areYouA(const int* id) const { return id == &object_class_id || POMObject::areYouA(id); }
bool SignoffAttachment::areYouA(const char* cls) const {
    return (cls != nullptr && std::strcmp(cls, className()) == 0) || POMObject::areYouA(cls);
}

Signoff* SignoffAttachment::signoffObject() const { return signoff_; }
Signoff* SignoffAttachment::signoffObject(Signoff* signoff) { return signoff_ = signoff; }
const char* SignoffAttachment::groupSpec() const { return group_spec_; }
const char* SignoffAttachment::roleSpec() const { return role_spec_; }
int SignoffAttachment::ask_index_of_required_roles() const { return index_of_required_roles_; }
void SignoffAttachment::set_index_of_required_roles(int index) { index_of_required_roles_ = index; }

status_t SignoffAttachment::idString(String& out) {
    // PLACEHOLDER(taskattachment)
    (void)out.assign("");
    return EPM__method_not_built_status("SignoffAttachment::idString");
}

void SignoffAttachment::group(String& out) {
    // PLACEHOLDER(taskattachment)
    (void)out.assign("");
    (void)EPM__method_not_built("SignoffAttachment::group");
}

void SignoffAttachment::role(String& out) {
    // PLACEHOLDER(taskattachment)
    (void)out.assign("");
    (void)EPM__method_not_built("SignoffAttachment::role");
}

const char* SignoffAttachment::statusAsString() {
    // PLACEHOLDER(taskattachment)
    (void)EPM__method_not_built("SignoffAttachment::statusAsString");
    return nullptr;
}

const Date* SignoffAttachment::decisionDate() {
    // PLACEHOLDER(taskattachment)
    (void)EPM__method_not_built("SignoffAttachment::decisionDate");
    return nullptr;
}
