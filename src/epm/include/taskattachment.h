#pragma once
// Views for callers that present the attachments and the signoffs of a task: a
// TaskAttachment shows one attached object with its attachment type, a SignoffAttachment
// one signoff or, without a signoff, the group and role asked for. Both live in memory
// only, are built from objects the caller holds, and keep no link back to the task. They
// keep what they show by its tag and look it up when asked (loading it again when it was
// unloaded): a view may outlive the loaded object it was built from.

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libstoreclasses/pom_object.h"

class Signoff;

class TaskAttachment : public EIMObject {
public:
    static int object_class_id;

    // A dataset is shown as the version 0 of its chain.
    TaskAttachment(POMObject* object, int attachmentType);
    TaskAttachment(const TaskAttachment& other);
    TaskAttachment& operator=(const TaskAttachment& other);
    ~TaskAttachment() override;

    // Overrides in slot order.
    const char* className() const override;
    const int* classId() const override;
    // The object's identifier: a workspace object's idName, else the object's own; 33033
    // without an object.
    [[nodiscard]] status_t idString(String& out) override;
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    // The object shown, loaded again when it was unloaded; null (the cause stored) when
    // it cannot be loaded, or without one.
    POMObject* attachedObject() const;
    int attachmentType() const;
    // The type name of a workspace object; "" otherwise.
    const char* typeAsString();
    // The display name of the attachment type, in a buffer of 36 bytes that every view
    // shares and the next call overwrites (a longer name is cut at a character
    // boundary); null when it cannot be had.
    const char* relationshipAsString();

private:
    int is_dataset_ = 0;
    int attachment_type_ = 0;
    tag_t attached_ = 0;
};

class SignoffAttachment : public POMObject {
public:
    static int object_class_id;

    // Keeps copies of the group and role texts ("" for none) and refreshes the signoff.
    SignoffAttachment(Signoff* signoff, char* groupSpec, char* roleSpec);
    // A copy owns texts and a date of its own.
    SignoffAttachment(const SignoffAttachment& other);
    SignoffAttachment& operator=(const SignoffAttachment& other);
    ~SignoffAttachment() override;

    // Overrides in slot order.
    const char* className() const override;
    const int* classId() const override;
    // The signoff's user name; " " without a signoff.
    [[nodiscard]] status_t idString(String& out) override;
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    // The signoff shown, loaded again when it was unloaded; null without one, or (the
    // cause stored) when it cannot be loaded.
    Signoff* signoffObject() const;
    Signoff* signoffObject(Signoff* signoff);
    const char* groupSpec() const;
    const char* roleSpec() const;
    // The signoff's group (role) name; the text asked for without a signoff.
    void group(String& out);
    void role(String& out);
    // "None", "Approved", "Rejected" or "No Decision".
    const char* statusAsString();
    // A copy of the signoff's decision date, kept until the next call; without a
    // signoff the kept copy (none at first).
    const Date* decisionDate();
    int ask_index_of_required_roles() const;
    void set_index_of_required_roles(int index);

private:
    void copyFrom(const SignoffAttachment& other);

    Date* decision_date_ = nullptr;
    char* group_spec_ = nullptr;
    char* role_spec_ = nullptr;
    EPMObjectLink<Signoff> signoff_;
    int index_of_required_roles_ = 0;
};
