#pragma once
// The resource list of one task template in an assignment list: who takes part in the
// tasks made from that template and how. It crosses the engine's interface as the record
// EPM_resource_list_s and is kept as the persistent class EPMResourceList, which only an
// assignment list creates, changes and deletes. The earlier release has no resource
// lists.

#include "platform/libbaseclasses/tag_t.h"

#if !WF_RELEASE9

#ifdef __cplusplus
extern "C" {
#endif

// What an entry's resource becomes on a task (actions[i]).
typedef enum EPM_resource_action_e {
    EPM_resource_responsible_party = 0,
    EPM_resource_reviewer = 1,
    EPM_resource_acknowledger = 2,
    EPM_resource_notified = 3  // of a route task only
} EPM_resource_action_e;

// The arrays hold `count` entries each and stay the builder's. A resource is a user, a
// group member or a resource pool; a profile is a signoff profile, or 0 for none (a null
// `profiles` array means no entry has one). The record keeps the profiles before the
// actions, the stored class the other way round.
typedef struct EPM_resource_list_s {
    int count;
    tag_t* resources;
    tag_t* profiles;
    int* actions;
    int rev_quorum;  // the review task's signoff quorum; none when 0 or less
    int ack_quorum;  // the acknowledge task's signoff quorum; none when 0 or less
} EPM_resource_list_s;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"

// The stored list: "resources" and "actions" run in step, one action per resource;
// "profiles" is empty or runs in step with them. An empty list has no entries left and
// its owning assignment list deletes it. Every change locks, changes, saves and releases
// the list under a markpoint of its own, all or nothing.
class EPMResourceList : public EPMPersistentClass<EPMResourceList, POMObject> {
    using Pattern = EPMPersistentClass<EPMResourceList, POMObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMResourceList";
    static constexpr const char* kSourceUnit = "epmresourcelist";

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "EPMResourceList" is not declared.
    using Pattern::initializeClass;
    // The list of `tag`, loaded; NOT_OK with a null list when the tag is no resource
    // list or cannot be loaded.
    using Pattern::loadByTag;

    // A new list holding the record's entries and quorums, saved and released. NOT_OK
    // with `list` null and nothing stored in the database on failure: 33232 once per bad
    // entry then 33230 for a refused record, 33230 for a failed step.
    [[nodiscard]] static status_t createInstance(EPM_resource_list_s record, EPMResourceList** list);
    // Every entry needs a resource and an action of 0 or more: 33232 for each one that
    // has not. Profiles and quorums are not examined.
    [[nodiscard]] static status_t validateInputs(EPM_resource_list_s record);

    // Writes all five attributes of a locked list from the record; a null profiles array
    // leaves "profiles" as it is.
    [[nodiscard]] status_t initialize(EPM_resource_list_s record);
    // Replaces the list's content by the record (not validated). NOT_OK, the list as it
    // was, when it cannot be locked (held by another session) or changed.
    [[nodiscard]] status_t modifyInstance(EPM_resource_list_s record);
    // Fills the caller's record with new SM arrays (profiles 0 where the list keeps
    // none). 33233, the record untouched, for a list without entries or with fewer
    // actions than resources.
    [[nodiscard]] status_t describe(EPM_resource_list_s* record);
    // Removes every entry of the resource. When no entry is left `emptied` is set and the
    // list stays locked and unsaved, for its owner to delete. 33249 on failure, the list
    // as it was.
    [[nodiscard]] status_t removeResource(tag_t resource, bool* emptied);
    // Puts `newResource` in place of every entry of `oldResource`, in one save (a new
    // resource of 0 changes nothing). An absent resource: OK, nothing touched. 33249 on
    // failure, the list as it was.
    [[nodiscard]] status_t replace(tag_t oldResource, tag_t newResource);

    // The stored values; arrays are new SM blocks (null when empty) the caller frees.
    [[nodiscard]] status_t askGrpMembersAttr(int* count, tag_t** resources) const;
    [[nodiscard]] status_t askActionsAttr(int* count, int** actions) const;
    [[nodiscard]] status_t askProfilesAttr(int* count, tag_t** profiles) const;
    [[nodiscard]] status_t askRevQuorumAttr(int* quorum) const;
    [[nodiscard]] status_t askAckQuorumAttr(int* quorum) const;

    // Deletes the list when nothing refers to it any more; 33231 when the deletion fails.
    [[nodiscard]] virtual status_t deleteInstance();

protected:
    EPMResourceList() { (void)bindPomDefinition(); }

private:
    // Clear the attribute, then append the `count` values in order.
    [[nodiscard]] status_t setGrpMembersAttr(int count, const tag_t* resources);
    [[nodiscard]] status_t setActionsAttr(int count, const int* actions);
    [[nodiscard]] status_t setProfilesAttr(int count, const tag_t* profiles);
    // The five attributes in the order the stored class keeps them.
    [[nodiscard]] status_t setContent(const EPM_resource_list_s& record);

    POMTagList resources_;
    POMIntegerList actions_;
    POMTagList profiles_;
    POMInteger rev_quorum_;
    POMInteger ack_quorum_;

    static constexpr EPMAttributeBinding<EPMResourceList> kAttributes[] = {
        {"resources", &EPM_holder<&EPMResourceList::resources_>},
        {"actions", &EPM_holder<&EPMResourceList::actions_>},
        {"profiles", &EPM_holder<&EPMResourceList::profiles_>},
        {"rev_quorum", &EPM_holder<&EPMResourceList::rev_quorum_>},
        {"ack_quorum", &EPM_holder<&EPMResourceList::ack_quorum_>},
    };
};

#endif  // __cplusplus

#endif  // !WF_RELEASE9
