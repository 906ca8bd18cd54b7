// The attachment views: a task attachment with its type, and a signoff (or the group and
// role asked for in its place) as callers outside the engine present them.

#include "epm/include/taskattachment.h"

#include <cstring>

#include "epm/code/epm_texts.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/signoff.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/workspace_object.h"

namespace {

char* own_copy(const char* text) { return SM_string_copy(text != nullptr ? text : ""); }

// The display name of an attachment type, shared by every view: the next call of any
// view writes over it. Its size is what callers of the view have always had.
constexpr std::size_t kRelationshipSize = 36;
char relationship_text[kRelationshipSize];

}  // namespace

// ---- TaskAttachment ----

int TaskAttachment::object_class_id = 0;

namespace {

// The version 0 of a dataset's chain, or the object itself.
POMObject* shown(POMObject* object) {
    auto* dataset = dynamic_cast<Dataset*>(object);
    Dataset* anchor = dataset != nullptr ? dataset->version0() : nullptr;
    return anchor != nullptr ? anchor : object;
}

}  // namespace

TaskAttachment::TaskAttachment(POMObject* object, int attachmentType) : attachment_type_(attachmentType) {
    if (object == nullptr) return;
    attached_ = object->tag();
    if (!object->areYouA("Dataset")) return;
    // A process holds a dataset as the version 0 of its chain, whatever version it was given.
    is_dataset_ = 1;
    attached_ = shown(object)->tag();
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

POMObject* TaskAttachment::attachedObject() const {
    POMObject* object = nullptr;
    return attached_ != 0 && Tag(attached_).object(&object).ok() ? object : nullptr;
}
int TaskAttachment::attachmentType() const { return attachment_type_; }

status_t TaskAttachment::idString(String& out) {
    POMObject* attached = attachedObject();
    if (attached == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_attached_object);
        return status_t::NOT_OK;
    }
    // The dataset stands for its whole chain: the identifier is its version 0's.
    if (is_dataset_ != 0) {
        attached = shown(attached);
        attached_ = attached->tag();
    }
    if (attached->areYouA(WorkspaceObject::pomClassName())) {
        if (const auto* object = dynamic_cast<const WorkspaceObject*>(attached)) return out.assign(object->idName());
    }
    return attached->idString(out);
}

const char* TaskAttachment::typeAsString() {
    const POMObject* attached = attachedObject();
    if (attached == nullptr || !attached->areYouA(WorkspaceObject::pomClassName())) return "";
    const auto* object = dynamic_cast<const WorkspaceObject*>(attached);
    return object != nullptr ? object->objectType() : "";
}

const char* TaskAttachment::relationshipAsString() {
    // Cut to the shared buffer at a character boundary: a long display name must not run
    // past it.
    char text[EPM_DISPLAY_TEXT_SIZE] = "";
    if (EPM_ask_attachment_string(attachment_type_, text) != 0) return nullptr;
    EPM__copy_cut(relationship_text, kRelationshipSize, text);
    return relationship_text;
}

// ---- SignoffAttachment ----

int SignoffAttachment::object_class_id = 0;

SignoffAttachment::SignoffAttachment(Signoff* signoff, char* groupSpec, char* roleSpec)
    : group_spec_(own_copy(groupSpec)), role_spec_(own_copy(roleSpec)) {
    signoff_.set(signoff);
    if (signoff != nullptr) (void)signoff->refresh(0, 0);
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

Signoff* SignoffAttachment::signoffObject() const { return signoff_.get(); }
Signoff* SignoffAttachment::signoffObject(Signoff* signoff) {
    signoff_.set(signoff);
    return signoff;
}
const char* SignoffAttachment::groupSpec() const { return group_spec_; }
const char* SignoffAttachment::roleSpec() const { return role_spec_; }
int SignoffAttachment::ask_index_of_required_roles() const { return index_of_required_roles_; }
void SignoffAttachment::set_index_of_required_roles(int index) { index_of_required_roles_ = index; }

status_t SignoffAttachment::idString(String& out) {
    if (!signoff_.isSet()) return out.assign(" ");
    Signoff* signoff = signoff_.get();
    return signoff != nullptr ? signoff->userName(out) : status_t::NOT_OK;
}

void SignoffAttachment::group(String& out) {
    if (Signoff* signoff = signoff_.get())
        signoff->groupName(out);
    else
        (void)out.assign(group_spec_);
}

void SignoffAttachment::role(String& out) {
    if (Signoff* signoff = signoff_.get())
        signoff->roleName(out);
    else
        (void)out.assign(role_spec_);
}

const char* SignoffAttachment::statusAsString() {
    Signoff* signoff = signoff_.get();
    if (signoff == nullptr) return "None";
    switch (signoff->decision()) {
        case SIGNOFF_rejected: return "Rejected";
        case SIGNOFF_approved: return "Approved";
        default: return "No Decision";
    }
}

const Date* SignoffAttachment::decisionDate() {
    Signoff* signoff = signoff_.get();
    if (signoff == nullptr) return decision_date_;
    // A new copy each time; the one handed out before goes.
    delete decision_date_;
    decision_date_ = nullptr;
    decision_date_ = new Date(signoff->decisionDate());
    return decision_date_;
}
