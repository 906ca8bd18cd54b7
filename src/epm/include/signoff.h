#pragma once
// Signoff: one reviewer's duty and decision on a review level of a running process: who
// signs off (a group member or a resource pool), where the duty came from (a signoff
// profile of the template, an ad-hoc choice, a resource pool, an address list), the
// decision with its date, comment and performer, and (later release) an active
// surrogate. Signoffs hang on select-signoff tasks as attachments of type 4. The stored
// class belongs to the release-level access application "RLM", and its stored attributes
// are read and written under that application's identity or the bypass privilege.
//
// The class is declared whole here; its operations live in the units signoff (the class,
// decisions, origin, assignee, delegation and surrogates) and signoff_props (the runtime
// properties).

#include <cstdio>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

class AliasList;
class EPMTask;
class Group;
class GroupMember;
class ResourcePool;
class Role;
class User;

// The decision of a signoff. Plain integers in the interfaces.
typedef enum signoff_decision_e {
    SIGNOFF_no_decision = 0,
    SIGNOFF_approved = 'Y',
    SIGNOFF_rejected = 'N'
} signoff_decision_e;

// Where a signoff came from. A null stored value reads as a profile signoff.
typedef enum signoff_origin_e {
    SIGNOFF_from_profile = 0,       // a signoff profile of the task's template
    SIGNOFF_from_adhoc = 1,
    SIGNOFF_from_resource_pool = 2,
    SIGNOFF_from_address_list = 3,
    SIGNOFF_origin_unknown = 9999   // what a failed read gives; never stored
} signoff_origin_e;

// Who signs off.
typedef enum signoff_type_e {
    SIGNOFF_group_member = 0,
    SIGNOFF_resource_pool = 1,
    SIGNOFF_type_unknown = 9999     // neither assignee set
} signoff_type_e;

class Signoff : public EPMPersistentClass<Signoff, POMAppObject> {
    using Pattern = EPMPersistentClass<Signoff, POMAppObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "Signoff";
    static constexpr const char* kSourceUnit = "signoff";

    // Copies every attribute and the transient members; the copy's holders belong to
    // the copy.
    Signoff(const Signoff& other);
    Signoff& operator=(const Signoff& other);
    ~Signoff() override;

    // ---- creation and class (signoff) ----

    // A new, stored, registered signoff initialised for `member`, else for `pool`, else
    // left empty; on failure `out` is null and nothing of it remains.
    [[nodiscard]] static status_t createInstance(GroupMember* member, Signoff** out, ResourcePool* pool);
    // Initialisation as a group-member signoff (type 0).
    [[nodiscard]] status_t initialize(GroupMember* member);
    // Initialisation as a resource-pool signoff (type 1).
    [[nodiscard]] status_t initialize(ResourcePool* pool);
    // Registers the factory and restores the stored definition: 0, or 26003 when
    // "Signoff" is not declared.
    using Pattern::initializeClass;
    static const char* thisClassName() { return kClassName; }

    // Overrides in slot order; className, classId, areYouA, save, refresh,
    // bindPomDefinition and pomDefinition come from the pattern.
    void printSelf(FILE* stream) const override;
    // A new text (array delete) describing the signoff; null when the user cannot be read.
    virtual char* asString();
    // A new text (array delete): the base text, then the class.
    virtual char* dump();
    // The pattern's destroy, under the release-level access application's identity.
    [[nodiscard]] status_t destroy() override;

    // ---- decision, date, comments, accessor (signoff) ----

    int decision();
    // Records a decision while the owning task is started.
    [[nodiscard]] status_t decision(int value);
    // Records a decision after the current user's password is checked.
    [[nodiscard]] status_t decision(int value, const char* password);
    // An empty Date when the attribute cannot be read.
    Date decisionDate();
    [[nodiscard]] status_t decisionDate(date_s date);
    // The comment (its first piece).
    [[nodiscard]] status_t getComments(String& comments);
    // The stored comment, owned by the object; null when it cannot be read.
    const char* OLD_comments();
    // Does nothing: comments are written by setComments alone. OK.
    [[nodiscard]] status_t comments(const char* text);
    // Stores the comment, cut into pieces of 239 characters when it does not fit.
    [[nodiscard]] status_t setComments(const String& text);
    [[nodiscard]] status_t accessor(unsigned int user);
    // The stored accessor, read without the access bracket.
    tag_t accessorTag() const;
    // Decision 0, accessor and decision date null; the comments stay.
    [[nodiscard]] status_t reset();

    // ---- origin (signoff) ----

    // A null value reads as 0 (`isNull` tells); 9999 when it cannot be read.
    [[nodiscard]] status_t getOriginType(int* type, bool* isNull = nullptr);
    [[nodiscard]] status_t OLD_origin(int* type, bool* isNull = nullptr);
    bool fromAddressList();
    // 38059 outside 0 to 3; 33076 for 1 to 3 while ad-hoc signoffs are off.
    [[nodiscard]] status_t setOriginType(int type);
    tag_t getOriginTag();
    tag_t originProfileTag();
    // In memory; the caller saves.
    [[nodiscard]] status_t setOrigin(tag_t origin);
    // Does nothing. OK.
    [[nodiscard]] status_t origin(int type);
    [[nodiscard]] status_t originProfile(ResourcePool* pool);
    [[nodiscard]] status_t originProfile(AliasList* list);
    [[nodiscard]] status_t originProfile(tag_t origin);
    POMObject* getOrigin();
    POMObject* OLD_originProfile();
    // The signoff profile of a profile signoff when it is among the task's profiles.
    int getProfile(unsigned int* profile);

    // ---- assignee and names (signoff) ----

    GroupMember* member();
    ResourcePool* resourcePool();
    POMObject* signoffMember();
    tag_t signoffMemberTag();
    signoff_type_e signoffType();
    User* signoffUser();
    Role* signoffRole();
    Group* signoffGroup();
    // "*" for a resource-pool signoff; NOT_OK (empty text) without a user.
    [[nodiscard]] status_t userName(String& name);
    // "*" when there is none.
    void roleName(String& name);
    void groupName(String& name);
    // user - group/role
    void assigneeName(String& name);
    [[nodiscard]] status_t isMineToPerform(tag_t user, bool* answer);

    // ---- task link and texts (signoff) ----

    void task(EPMTask* task);
    // The task holding the signoff: the running perform-signoff step that held it last
    // time when that step, read as committed, still runs and holds it; else looked up.
    EPMTask* task();
    void decisionAsString(String& text);
    // A new text (array delete): the decision date, "" while undecided.
    char* decisionDateString(int dateOnly);

    // ---- delegation and surrogates (signoff) ----

    [[nodiscard]] status_t delegate(GroupMember* member);
    [[nodiscard]] status_t delegate(ResourcePool* pool);
    // After the signoff changed hands (it is initialised for its new assignee), the
    // origin it had (`oldType`, `oldOrigin`) is stored again by the reassignment rule:
    // profile and address-list signoffs keep theirs; an ad-hoc signoff given to a pool
    // becomes the pool's, a pool's signoff given to a member becomes ad hoc. The type
    // first, the origin only once the type is stored (the caller saves).
    [[nodiscard]] status_t applyReassignmentOrigin(int oldType, tag_t oldOrigin);
    // The membership of `user` that fits the signoff; null and OK for user 0.
    [[nodiscard]] status_t getGroupMemberFromUser(tag_t user, GroupMember*& member);
#if !WF_RELEASE9
    GroupMember* activeSurrogate();
    [[nodiscard]] status_t setSurrogate(GroupMember* surrogate);
    [[nodiscard]] status_t releaseSurrogate();
#endif

protected:
    Signoff();
    // Stamps the current time as the decision date.
    [[nodiscard]] status_t timeStamp();

private:
    // A refresh forgets the step found last; the object layer's read of other values
    // forgets the kind of the member (forgetDerived).
    [[nodiscard]] status_t refreshMembers(int lock);
    void forgetDerived();

    // The task holding the signoff by the look-up (null when none holds it and none was
    // set before), which then becomes the task set last.
    [[nodiscard]] status_t taskRefresh(EPMTask*& found);
    // The task set last, loaded again when it was unloaded; null without one or when it
    // was deleted since. NOT_OK (the store's code) when it cannot be loaded.
    [[nodiscard]] status_t lastTaskLoaded(EPMTask*& task) const;
    // The step remembered by the last look-up when it is a running perform-signoff step
    // that still holds the signoff; null when only a look-up can tell.
    EPMTask* stillRunningHolder();
    // Makes the signoff a new one for `assignee` (a GroupMember for type 0, a
    // ResourcePool for type 1); 33072 for none.
    [[nodiscard]] status_t initializeFor(signoff_type_e type, POMObject* assignee);
    // The change of one stored attribute by `assign`, inside the access bracket: locked,
    // changed and saved unless the caller holds the lock.
    template <class Assign>
    [[nodiscard]] status_t changeInAccess(Assign&& assign);
    // The delegation as a change of the signoff (delegate's step between the privilege).
    [[nodiscard]] status_t delegateAs(signoff_type_e kind, POMObject* assignee);
    [[nodiscard]] status_t delegateIt(signoff_type_e kind, POMObject* assignee);

    POMInteger decision_;
    POMInteger index_;
    POMTag origin_profile_;
    POMTag accessor_;
    POMDate decision_date_;
    POMString comments_{240};
    POMStringList comments_overflow_{240};
    POMTag group_member_;
    POMTag resource_pool_;
    POMTag origin_;
    POMInteger originated_from_;
#if !WF_RELEASE9
    POMTag active_surrogate_;
#endif

    // The runtime property table and (later release) the methods of its rows that stand
    // for stored attributes, in table order (signoff_props).
#if WF_RELEASE9
    static const PROPUTILS_prop_row_s kPropertyRows[15];
#else
    static const PROPUTILS_prop_row_s kPropertyRows[17];
    static const EPMPropMethodEntry kPropMethodEntries[16];
#endif

    // Worked out from the member, the pool and the origin; dropped whenever the object
    // layer gives them other values.
    int cachedSignoffType = SIGNOFF_type_unknown;
    // The task set last (found or told), the answer when the look-up finds no holder;
    // forgotten by a refresh. By tag: the task may be unloaded while the signoff stays.
    EPMObjectLink<EPMTask> lastTask;
    // The tag of the step last found, kept across a refresh, since task() checks it anew.
    tag_t cachedTaskTag = 0;
    bool passwordVerified = false;

    static constexpr EPMAttributeBinding<Signoff> kAttributes[] = {
        {"decision", &EPM_holder<&Signoff::decision_>},
        {"index", &EPM_holder<&Signoff::index_>},
        {"origin_profile", &EPM_holder<&Signoff::origin_profile_>},
        {"accessor", &EPM_holder<&Signoff::accessor_>},
        {"decision_date", &EPM_holder<&Signoff::decision_date_>},
        {"comments", &EPM_holder<&Signoff::comments_>},
        {"comments_overflow", &EPM_holder<&Signoff::comments_overflow_>},
        {"group_member", &EPM_holder<&Signoff::group_member_>},
        {"resource_pool", &EPM_holder<&Signoff::resource_pool_>},
        {"origin", &EPM_holder<&Signoff::origin_>},
        {"originated_from", &EPM_holder<&Signoff::originated_from_>},
#if !WF_RELEASE9
        {"active_surrogate", &EPM_holder<&Signoff::active_surrogate_>},
#endif
    };
};
