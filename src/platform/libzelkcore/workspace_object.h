#pragma once
// The suite's base class of named, owned workspace objects: a name, a description, a
// type text, the release statuses the object carries and the tasks working on it.
// Items, datasets, folders, envelopes and the engine's processes and tasks derive from it.

#include <string>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"

class WSOWhereRefEntry;
using Node = WSOWhereRefEntry;

class WorkspaceObject : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "WorkspaceObject"; }
    // The factory the object layer uses for workspace objects without a class of their own.
    static POMObject* constructor();
    // Registers the factories of the workspace classes; repeated calls do nothing.
    static void initializeClass();

    WorkspaceObject();
    WorkspaceObject(const WorkspaceObject& other);
    WorkspaceObject& operator=(const WorkspaceObject& other);

    const char* className() const override { return "WorkspaceObject"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    // Sets name and description of a new object; the name is cut to the stored maximum.
    [[nodiscard]] virtual status_t initialize(const char* name, const char* description);

    // Name: the stored object_name ("" when null); valid until the next call.
    using EIMObject::name;
    const char* name() const override;
    [[nodiscard]] status_t askName(String& out) const;
    [[nodiscard]] status_t setName(const char* name);
    // The name the object shows in messages; subclasses with ids override it.
    virtual const char* idName() const { return name(); }
    // The holder of the name, for enquiries on it.
    POMString& objectName() { return object_name_; }

    // The owning user alone; the owning group stays. The object must be new or locked.
    [[nodiscard]] status_t setOwner(tag_t user);

    [[nodiscard]] status_t description(String& out) const;
    [[nodiscard]] status_t setDescription(const char* text);
    // The type text and the application text, as stored.
    [[nodiscard]] status_t objectType(const char* text);
    const char* objectType() const;
    [[nodiscard]] status_t objectApplication(const char* text);
    std::string objectApplication() const;
    // By name: the type text becomes the name and the business type of that name, when
    // there is one, becomes the object's type. By tag: the type's name becomes the text.
    // Both keep the type and the text together, so askTypeName (POMObject) agrees with
    // either.
    [[nodiscard]] virtual status_t setType(const char* typeName);
    [[nodiscard]] virtual status_t setType(tag_t type);

    [[nodiscard]] status_t save() override;
    [[nodiscard]] status_t refresh(int lock, int mode = 0) override;
    [[nodiscard]] status_t destroy() override;
    // Whether the login may delete the object: its DELETE privilege (the bypass privilege
    // grants it); NOT_OK with kNoDeleteAccess when refused. Whether other objects still
    // name it is the persistence layer's question (POMObject::okToDelete), which
    // AOM_delete asks as well.
    [[nodiscard]] status_t okToDelete() override;
    // Adds this object under the parent entry of a where-referenced report and goes on
    // with its own referencers up to the maximum level (-1: no limit).
    [[nodiscard]] virtual status_t whereReferenced(int level, int maxLevel, Node* parent, bool flag);

    // Release statuses; the object must be new or locked.
    [[nodiscard]] status_t addStatus(tag_t status, bool retain);
    // Removes every status of that name (none is no error).
    [[nodiscard]] status_t removeStatus(const char* statusName, bool retain);
    [[nodiscard]] status_t removeAllStatus();
    // Replaces each status named `from` (every status when `from` is null or empty) by a
    // new status of name `to`, a copy that belongs to this object alone; a status shared
    // with other objects is left to them. `*changed` tells whether any was replaced;
    // `*tags` (SM array, freed by the caller) lists the new statuses.
    [[nodiscard]] status_t renameStatus(const char* from, const char* to, bool retain, bool* changed,
                                        int* n, tag_t** tags, date_s releaseDate);
    [[nodiscard]] status_t listMyStatuses(TagList& statuses) const;
    // The statuses in the same order as records, as a new SM array (null for none): the
    // last record is the object's current status.
    [[nodiscard]] status_t askStatus(int* count, struct WSO_status_s** statuses) const;
    [[nodiscard]] status_t releaseDate(date_s* date) const;
    [[nodiscard]] status_t creationDate(date_s* date) const { return creation_date_.getValue(date); }

    // The tasks working on the object; the object must be new or locked to change them.
    [[nodiscard]] status_t addTask(tag_t task);
    // 7006 when the task is not listed.
    [[nodiscard]] status_t removeTask(tag_t task);
    [[nodiscard]] status_t listMyTasks(TagList& tasks) const;
    // Whether the object is checked out; NOT_OK (the code stored) when the checkout
    // service cannot tell, which is never "not reserved".
    [[nodiscard]] status_t isReserved(bool* reserved) const;

protected:
    POMString object_name_;
    POMString object_desc_;
    POMString object_type_;
    POMString object_application_;
    POMTagList release_status_list_;
    POMTagList process_stage_list_;
    POMDate date_released_;

private:
    void bindWorkspaceAttributes();
    mutable std::string name_cache_;
    mutable std::string type_cache_;
};

// The name of a status object (its stored "name"; "" when its class has none). NOT_OK (the
// code stored) when the status or its name cannot be read: a name taken for "" would
// leave a status that was asked for on its object.
[[nodiscard]] status_t WSOM_status_name(tag_t status, std::string& name);
// Its release date (its stored "date_released"; the null date when its class has none),
// or NOT_OK (the code stored) when it cannot be read.
[[nodiscard]] status_t WSOM_status_date(tag_t status, date_s* date);

// One release status of an object: the status and its name, cut to the stored length.
struct WSO_status_s {
    tag_t status;
    char name[129];
};
