#pragma once
// Access definitions: one accessor of a release level (a group, a role, or a role within
// a group, with or without the group's sub-groups), the rights it gets on the targets and
// how many signoffs it owes. The legacy definitions build them from their protection and
// review arguments and compare their argument text with the arguments of rule handlers;
// the property framework shows them as runtime objects of the type
// "RLMAccessDefinition". They live in memory only and are never saved.
//
// The record ZELK_access_control_s carries the same data between the engine's parts; its
// access bits are the ones every part uses.

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"
#if !WF_RELEASE9
#include "platform/libmodeler/bmf.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Access rights, as bits of ZELK_access_control_s::access_codes.
enum {
    ZELK_delete_access = 1,
    ZELK_change_access = 2,
    ZELK_write_access = 4,
    ZELK_read_access = 8,
    ZELK_copy_access = 0x10,
    ZELK_promote_access = 0x20,
    ZELK_demote_access = 0x40
};

// One accessor with its rights. The role is a role name or one of the words "world",
// "owner" and "group"; the group may be empty.
typedef struct ZELK_access_control_s {
    char* role;
    char* group;
    EPM_logical_t allow_sub_groups;
    int access_codes;
} ZELK_access_control_s;

#ifdef __cplusplus
}
#endif

class EPMTask;
class EPMTaskDefinition;

class RLMAccessDefinition : public EIMObject {
public:
    static constexpr const char* kClassName = "RLMAccessDefinition";
    static int object_class_id;
    // The runtime properties, in table order.
    static constexpr int kPropertyCount = 16;
#if !WF_RELEASE9
    static EPM_logical_t is_type_message_initialized;
    static EPM_logical_t is_prop_message_initialized;
#endif

    // Role, group (own copies; a null text is stored as ""), access codes and the
    // sub-group flag of the record. No record: an empty role and group, no access, and
    // sub-groups allowed.
    explicit RLMAccessDefinition(const ZELK_access_control_s* control = nullptr);
    ~RLMAccessDefinition() override;
    // The definition owns its texts; a copy would free them twice.
    RLMAccessDefinition(const RLMAccessDefinition&) = delete;
    RLMAccessDefinition& operator=(const RLMAccessDefinition&) = delete;

    // A new definition, or null when there is no memory.
    static RLMAccessDefinition* createInstance(const ZELK_access_control_s* control);

    const char* className() const override { return kClassName; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override { return id == &object_class_id || EIMObject::areYouA(id); }
    bool areYouA(const char* cls) const override;

    const char* role() const { return control_.role; }
    void role(const char* text);
    const char* group() const { return control_.group; }
    void group(const char* text);
    bool allowSubGroups() const { return control_.allow_sub_groups; }
    void allowSubGroups(bool allow) { control_.allow_sub_groups = allow; }
    int accessCodes() const { return control_.access_codes; }
    void accessCodes(int codes) { control_.access_codes = codes; }
    ZELK_access_control_s& accessControl() { return control_; }
    int numberToSignoff() const { return number_to_signoff_; }
    void numberToSignoff(int n) { number_to_signoff_ = n; }
    // The running task of the definition (loaded again when it was unloaded); null
    // without one, or when it cannot be loaded.
    EPMTask* task() const;
    void task(EPMTask* task);
    EPMTaskDefinition* taskDefinition() const { return task_definition_; }
    void taskDefinition(EPMTaskDefinition* definition) { task_definition_ = definition; }
    // The chain of definitions this one belongs to: its head and the next one. Neither
    // is owned.
    RLMAccessDefinition* first() const { return first_; }
    void first(RLMAccessDefinition* head) { first_ = head; }
    RLMAccessDefinition* next() const { return next_; }
    void next(RLMAccessDefinition* definition) { next_ = definition; }

    bool readAccess() const { return (control_.access_codes & ZELK_read_access) != 0; }
    bool writeAccess() const { return (control_.access_codes & ZELK_write_access) != 0; }
    bool deleteAccess() const { return (control_.access_codes & ZELK_delete_access) != 0; }
    bool copyAccess() const { return (control_.access_codes & ZELK_copy_access) != 0; }
    bool promoteAccess() const { return (control_.access_codes & ZELK_promote_access) != 0; }
    bool demoteAccess() const { return (control_.access_codes & ZELK_demote_access) != 0; }

    // True for the roles "world", "owner" and "group": no group qualifies such an
    // accessor.
    bool compareTheGroup() const;
    // "group[++]::role", or the role alone when no group qualifies it.
    void accessor(String& text) const;
    // The accessor text, ":" and the rights as "read,write,delete,copy,promote,demote"
    // (those set, in that order); the change right has no word.
    void asArgument(String& text) const;

    // The signoffs of the task's assigned profiles that fall to this definition: the
    // definitions of the chain before it claim the profiles they match, and it takes the
    // signoffs of the first remaining profile that it matches. Empty without a task or a
    // chain. `signoffs` is a new persistent array (the caller's). 0, or the failure code
    // (33001 for a profile text without "::" or a list of signoffs that runs out).
    int askValidSignoffs(int* n, tag_t** signoffs) const;

    // Registers the runtime type and its property initialiser with the suite, once per
    // process. Problems are reported as internal errors and do not stop it; the answer is
    // that of the method registration.
    static int initializeClass();
    // The property initialiser: the 16 rows, once per process.
    static int initProps(METHOD_message_s* message, va_list args);
#if !WF_RELEASE9
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static EPM_logical_t* IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif

private:
    ZELK_access_control_s control_{};
    int number_to_signoff_ = 0;
    EPMObjectLink<EPMTask> task_;
    EPMTaskDefinition* task_definition_ = nullptr;
    RLMAccessDefinition* first_ = nullptr;
    RLMAccessDefinition* next_ = nullptr;
};
