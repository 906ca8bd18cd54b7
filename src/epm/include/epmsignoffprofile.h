#pragma once
// EPMSignoffProfile: which reviewers a review task asks for. A profile names a group and
// a role (0 for any), whether members of sub-groups qualify, how many signoffs of that
// kind are wanted and a quorum. A template holds its profiles through the relation
// "EPM_signoff_profile" (template primary, profile secondary); running processes match
// reviewers and report open slots with the texts built here.

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"

class EPMSignoffProfile : public EPMPersistentClass<EPMSignoffProfile> {
    using Pattern = EPMPersistentClass<EPMSignoffProfile>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMSignoffProfile";
    static constexpr const char* kSourceUnit = "epmsignoffprofile";
    // Its type initialiser is known to the method-map framework under its historical label.
    static constexpr const char* kInitPropsLabel = "EPMSignoffProfile::EPMSignoffProfile__initProps";

    // Class registration as for every persistent class of the engine; the earlier release
    // also reports a failed registration of the property initialiser as an internal error.
    [[nodiscard]] static int initializeClass();

    // A new, unsaved profile locked by this session, remembering `taskTemplate` as its
    // template. The number of signoffs is stored as given. The caller relates it to the
    // template and saves it. On failure `profile` is null and nothing is left registered.
    [[nodiscard]] static status_t createInstance(tag_t taskTemplate, tag_t role, tag_t group,
                                                 EPM_logical_t allowSubGroups, int numberOfSignoffs,
                                                 int signoffQuorum, EPMSignoffProfile** profile);

    // The first stored profile (creation order) whose five values equal these, whatever
    // template it belongs to, refreshed with its lock state kept. When none matches the
    // result is OK and `profile` keeps what the caller put there; on failure it is null.
    [[nodiscard]] static status_t findSignoffProfile(tag_t role, tag_t group, EPM_logical_t allowSubGroups,
                                                     int numberOfSignoffs, int signoffQuorum,
                                                     EPMSignoffProfile** profile);

    // Readers. A null number of signoffs reads as -1; a null role or group as 0.
    [[nodiscard]] status_t getRole(tag_t& role) const;
    [[nodiscard]] status_t getGroup(tag_t& group) const;
    // True only when the flag reads as true; a read failure answers false.
    EPM_logical_t isAllowSubGroups() const;
    [[nodiscard]] status_t getNumberOfSignoffs(int& numberOfSignoffs) const;
    [[nodiscard]] status_t getSignoffQuorum(int& signoffQuorum) const;

    // The template the profile belongs to: the one given at creation, else the primary
    // object of its first "EPM_signoff_profile" relation (0 and OK when it has none).
    // NOT_OK with 0 when the relation type or the relations cannot be read.
    [[nodiscard]] status_t getTaskTemplate(tag_t& taskTemplate) const;

    // "<group>[++]/<role>/<number>", "*" standing for no group or no role, for example
    // "Design++/Checker/2" or "*/*/-1". On failure the text is left as it was.
    [[nodiscard]] status_t askName(String& name) const;
    // The form reviewers are matched in: "<group>[++]::<role>", the role alone when there
    // is no group, "<group>[++]::" when there is no role, "*::" for neither. On failure the
    // text is left as it was.
    [[nodiscard]] status_t askGroupRoleName(String& name) const;

    // Setters: on a profile this session has locked they change it in memory only; else
    // they lock, change, save and unlock. A negative number of signoffs is stored as -1.
    [[nodiscard]] status_t setRole(tag_t role);
    [[nodiscard]] status_t setGroup(tag_t group);
    [[nodiscard]] status_t setAllowSubGroups(EPM_logical_t allowSubGroups);
    [[nodiscard]] status_t setNumberOfSignoffs(int numberOfSignoffs);
    [[nodiscard]] status_t setSignoffQuorum(int signoffQuorum);

    // The persistence layer's save, then the changed-tag notice to clients.
    [[nodiscard]] status_t save() override;
    // The persistence layer's destroy, then the deleted-tag notice to clients.
    [[nodiscard]] status_t destroy() override;

protected:
    EPMSignoffProfile() { (void)bindPomDefinition(); }

    [[nodiscard]] status_t initialize(tag_t taskTemplate, tag_t role, tag_t group, EPM_logical_t allowSubGroups,
                                      int numberOfSignoffs, int signoffQuorum);

private:
    // The runtime property methods of the table below (epmsignoffprofile.cpp).
    struct Properties;

    POMTag role_;
    POMTag group_;
    POMLogical allow_subgroups_;
    POMInteger number_of_signoffs_;
    POMInteger signoff_quorum_;
    // The template this profile belongs to; never stored. Found on demand, hence mutable.
    mutable EPMTransientTag task_template_;

    static constexpr EPMAttributeBinding<EPMSignoffProfile> kAttributes[] = {
        {"role", &EPM_holder<&EPMSignoffProfile::role_>},
        {"group", &EPM_holder<&EPMSignoffProfile::group_>},
        {"allow_subgroups", &EPM_holder<&EPMSignoffProfile::allow_subgroups_>},
        {"number_of_signoffs", &EPM_holder<&EPMSignoffProfile::number_of_signoffs_>},
        {"signoff_quorum", &EPM_holder<&EPMSignoffProfile::signoff_quorum_>},
    };
    static const PROPUTILS_prop_row_s kPropertyRows[8];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[10];
#endif
};
