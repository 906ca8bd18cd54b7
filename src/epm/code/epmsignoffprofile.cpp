#include "epm/include/epmsignoffprofile.h"

#include <iterator>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/code/epm_relation_types.hxx"
#include "epm/include/epm_errors.h"
#include "platform/libadmin/group.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/relation.h"

namespace {


// The stored values a search compares, in the order the conditions are joined.
constexpr const char* kMatchAttributes[] = {"role", "group", "allow_subgroups", "number_of_signoffs",
                                            "signoff_quorum"};
constexpr int kMatchCount = static_cast<int>(std::size(kMatchAttributes));

// The object of a tag, loaded with the class check of C; NOT_OK (code stored) when it
// cannot be loaded or is not a C.
template <class C>
status_t load_as(tag_t tag, const C*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    if (!Tag(tag).object(C::pomClassName(), &object).ok()) return status_t::NOT_OK;
    out = dynamic_cast<const C*>(object);
    if (out != nullptr) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

status_t group_display_name(tag_t group, std::string& name) {
    const POMGroup* object = nullptr;
    if (!load_as(group, object).ok()) return status_t::NOT_OK;
    name = object->displayName();
    return status_t::OK;
}

status_t role_name(tag_t role, std::string& name) {
    const Role* object = nullptr;
    if (!load_as(role, object).ok()) return status_t::NOT_OK;
    name = object->roleName();
    return status_t::OK;
}

// The names of a profile's group and role, "" for each that is not set.
struct GroupAndRole {
    std::string group;
    std::string role;
    bool hasGroup = false;
    bool hasRole = false;
};

// The enquiries of one search. Every handle built is deleted on the way out; on the way
// out of a failed search a failed delete must not bury the failure that ended it.
class SearchEnquiries {
public:
    SearchEnquiries() = default;
    SearchEnquiries(const SearchEnquiries&) = delete;
    SearchEnquiries& operator=(const SearchEnquiries&) = delete;
    ~SearchEnquiries() {
        if (count_ == 0) return;
        (void)EPM__quietly([&] { return POM_delete_enquiries(count_, handles_); });
    }

    // Keeps the handle of a create call that returned `code`; false when that call failed.
    bool add(int code, int handle) {
        if (code != 0) return false;
        handles_[count_++] = handle;
        return true;
    }
    // Deletes them all now; 0 or the code.
    int release() {
        const int code = POM_delete_enquiries(count_, handles_);
        count_ = 0;
        return code;
    }

private:
    // One per stored value, and one per joining of two.
    int handles_[2 * kMatchCount - 1] = {};
    int count_ = 0;
};

}  // namespace

// ---- class registration ----

int EPMSignoffProfile::initializeClass() {
    const int result = Pattern::initializeClass();
#if WF_RELEASE9
    // With the stored class restored, a failure can only be the registration of the
    // property initialiser; the earlier release reports it for the administrator.
    if (result != 0 && pomClassDefinition != nullptr)
        ERROR_internal(__FILE_NAME__, __LINE__, "Unable to register type properties for '%s' ZELK type", kClassName);
#endif
    return result;
}

// ---- creation and search ----

status_t EPMSignoffProfile::createInstance(tag_t taskTemplate, tag_t role, tag_t group, EPM_logical_t allowSubGroups,
                                           int numberOfSignoffs, int signoffQuorum, EPMSignoffProfile** profile) {
    return Pattern::createWith(profile, [&](EPMSignoffProfile& created) {
        return created.initialize(taskTemplate, role, group, allowSubGroups, numberOfSignoffs, signoffQuorum);
    });
}

status_t EPMSignoffProfile::initialize(tag_t taskTemplate, tag_t role, tag_t group, EPM_logical_t allowSubGroups,
                                       int numberOfSignoffs, int signoffQuorum) {
    task_template_.set(taskTemplate);
    if (!role_.assign(role).ok()) return status_t::NOT_OK;
    if (!group_.assign(group).ok()) return status_t::NOT_OK;
    if (!allow_subgroups_.assign(allowSubGroups != 0).ok()) return status_t::NOT_OK;
    // Stored as given: only the setter turns a negative number into -1.
    if (!number_of_signoffs_.assign(numberOfSignoffs).ok()) return status_t::NOT_OK;
    return signoff_quorum_.assign(signoffQuorum);
}

status_t EPMSignoffProfile::findSignoffProfile(tag_t role, tag_t group, EPM_logical_t allowSubGroups,
                                               int numberOfSignoffs, int signoffQuorum, EPMSignoffProfile** profile) {
    const auto failed = [profile] {
        *profile = nullptr;
        return status_t::NOT_OK;
    };
    int classId = 0;
    int attrIds[kMatchCount] = {};
    if (POM_class_id_of_class(kClassName, &classId) != 0) return failed();
    for (int i = 0; i < kMatchCount; ++i)
        if (POM_attr_id_of_attr(kMatchAttributes[i], kClassName, &attrIds[i]) != 0) return failed();

    // The enquiries read the values through these addresses when they run. The first two
    // conditions compare tags, the others integers (the flag as 0 or 1).
    const int allowed = allowSubGroups != 0 ? 1 : 0;
    const tag_t* tagValues[] = {&role, &group};
    const int* intValues[] = {&allowed, &numberOfSignoffs, &signoffQuorum};
    SearchEnquiries enquiries;
    int simple[kMatchCount] = {};
    for (int i = 0; i < kMatchCount; ++i) {
        int handle = 0;
        const int code =
            i < 2 ? POM_create_enquiry_on_tag(classId, attrIds[i], POM_is_equal_to, tagValues[i], &handle)
                  : POM_create_enquiry_on_int(classId, attrIds[i], POM_is_equal_to, intValues[i - 2], &handle);
        if (!enquiries.add(code, handle)) return failed();
        simple[i] = handle;
    }
    // Each joining takes the previous result and the next condition.
    int joined = simple[0];
    for (int i = 1; i < kMatchCount; ++i) {
        int handle = 0;
        const int code = POM_combine_enquiries(joined, POM_enquiry_both, simple[i], &handle);
        if (!enquiries.add(code, handle)) return failed();
        joined = handle;
    }

    int n = 0;
    tag_t* found = nullptr;
    if (POM_execute_enquiry(joined, &n, &found) != 0) return failed();
    const tag_t first = n > 0 ? found[0] : 0;
    SM_free(found);
    if (enquiries.release() != 0) return failed();
    if (first == 0) return status_t::OK;

    EPMSignoffProfile* loaded = nullptr;
    if (!Pattern::loadByTag(first, loaded).ok()) return failed();
    if (!loaded->refresh(loaded->isLocked() ? 1 : 0, 0).ok()) return failed();
    *profile = loaded;
    return status_t::OK;
}

// ---- readers ----

status_t EPMSignoffProfile::getRole(tag_t& role) const {
    role = 0;
    return role_.getValue(&role);
}

status_t EPMSignoffProfile::getGroup(tag_t& group) const {
    group = 0;
    return group_.getValue(&group);
}

EPM_logical_t EPMSignoffProfile::isAllowSubGroups() const {
    bool allowed = false;
    if (!allow_subgroups_.getValue(&allowed).ok()) return false;
    return allowed;
}

status_t EPMSignoffProfile::getNumberOfSignoffs(int& numberOfSignoffs) const {
    bool isNull = false;
    const status_t result = number_of_signoffs_.getValue(&numberOfSignoffs, &isNull);
    // A profile that never said how many signoffs it wants reads as "unspecified".
    if (result.ok() && isNull) numberOfSignoffs = -1;
    return result;
}

status_t EPMSignoffProfile::getSignoffQuorum(int& signoffQuorum) const { return signoff_quorum_.getValue(&signoffQuorum); }

status_t EPMSignoffProfile::getTaskTemplate(tag_t& taskTemplate) const {
    taskTemplate = 0;
    if (const tag_t known = task_template_.get(); known != 0) {
        taskTemplate = known;
        return status_t::OK;
    }
    tag_t relationType = 0;
    if (!EPM__find_relation_type(EPM_signoff_profile_relation, &relationType).ok()) return status_t::NOT_OK;
    int n = 0;
    GRM_relation_t* relations = nullptr;
    if (GRM_list_primary_objects(tag(), relationType, &n, &relations) != 0) return status_t::NOT_OK;
    if (n > 1 && MACH__checking_level() > 0)
        ERROR_note(__FILE_NAME__, __LINE__, "ERROR: EPMSignoffProfile is being referenced by %d EPMTaskTemplate\n", n);
    // A profile belongs to one template; when the data says otherwise, the first
    // relation made stands.
    if (n > 0) task_template_.set(relations[0].primary);
    SM_free(relations);
    taskTemplate = task_template_.get();
    return status_t::OK;
}

namespace {

// The names of the group and role that are set; NOT_OK when one cannot be loaded.
status_t read_group_and_role(tag_t group, tag_t role, GroupAndRole& names) {
    names.hasGroup = group != 0;
    names.hasRole = role != 0;
    if (names.hasGroup && !group_display_name(group, names.group).ok()) return status_t::NOT_OK;
    if (names.hasRole && !role_name(role, names.role).ok()) return status_t::NOT_OK;
    return status_t::OK;
}

}  // namespace

status_t EPMSignoffProfile::askName(String& name) const {
    int number = 0;
    if (!getNumberOfSignoffs(number).ok()) return status_t::NOT_OK;
    tag_t group = 0;
    tag_t role = 0;
    GroupAndRole names;
    if (!getGroup(group).ok() || !getRole(role).ok() || !read_group_and_role(group, role, names).ok())
        return status_t::NOT_OK;
    std::string text = names.hasGroup ? names.group : "*";
    text += isAllowSubGroups() ? "++/" : "/";
    text += names.hasRole ? names.role : "*";
    text += '/';
    text += std::to_string(number);
    return name.assign(text.c_str());
}

status_t EPMSignoffProfile::askGroupRoleName(String& name) const {
    Journal journal(kEPMJournalModule, "EPMSignoffProfile::askGroupRoleName");
    journal.in(tag());
    journal.call();
    const EPMFailureScope scope;
    const status_t result = [&] {
        tag_t group = 0;
        tag_t role = 0;
        GroupAndRole names;
        if (!getGroup(group).ok() || !getRole(role).ok() || !read_group_and_role(group, role, names).ok())
            return status_t::NOT_OK;
        std::string text;
        if (names.hasGroup)
            text = names.group + (isAllowSubGroups() ? "++" : "") + "::" + names.role;
        else
            text = names.hasRole ? names.role : "*::";
        return name.assign(text.c_str());
    }();
    journal.out("GroupRoleName", name.c_str());
    journal.returnValue(scope.resultCode(result));
    return result;
}

// ---- setters, save and destroy ----

status_t EPMSignoffProfile::setRole(tag_t role) {
    return setAttribute([&] { return role_.assign(role); });
}

status_t EPMSignoffProfile::setGroup(tag_t group) {
    return setAttribute([&] { return group_.assign(group); });
}

status_t EPMSignoffProfile::setAllowSubGroups(EPM_logical_t allowSubGroups) {
    return setAttribute([&] { return allow_subgroups_.assign(allowSubGroups != 0); });
}

status_t EPMSignoffProfile::setNumberOfSignoffs(int numberOfSignoffs) {
    // Every negative number means "unspecified", kept in one form.
    const int stored = numberOfSignoffs < 0 ? -1 : numberOfSignoffs;
    return setAttribute([&] { return number_of_signoffs_.assign(stored); });
}

status_t EPMSignoffProfile::setSignoffQuorum(int signoffQuorum) {
    return setAttribute([&] { return signoff_quorum_.assign(signoffQuorum); });
}

status_t EPMSignoffProfile::save() {
    const status_t result = POMObject::save();
    if (result.ok()) EPM__notice_changed(tag());
    return result;
}

status_t EPMSignoffProfile::destroy() {
    // The tag is gone from the object once it is destroyed.
    const tag_t own = tag();
    const status_t result = POMObject::destroy();
    if (result.ok()) EPM__notice_deleted(own);
    return result;
}

// ---- runtime properties ----
//
// Each method receives the property's tag, then the address to fill (ask) or the value
// (set). Readers clear the caller's value first, so a failure never hands back what the
// caller had there as if it were the profile's.

struct EPMSignoffProfile::Properties {
    template <class Use>
    static int withProfile(METHOD_message_s* message, Use&& use) {
        const EPMFailureScope scope;
        EPMSignoffProfile* profile = nullptr;
        if (!Pattern::objectOfMessage(message, profile).ok()) return scope.failureCode();
        return scope.resultCode(use(*profile));
    }

    // A text handed to the caller, who frees it.
    static status_t handOut(const std::string& text, char** value) {
        *value = String(text.c_str()).smString();
        return *value != nullptr ? status_t::OK : status_t::NOT_OK;
    }

    static int profile_ask_object_string(METHOD_message_s* message, va_list arguments) {
        char** value = EPM__prop_output<char*>(arguments);
        *value = nullptr;
        return withProfile(message, [value](EPMSignoffProfile& profile) {
            String name;
            if (!profile.askName(name).ok()) return status_t::NOT_OK;
            return handOut(name.c_str(), value);
        });
    }

    static int profile_ask_group(METHOD_message_s* message, va_list arguments) {
        tag_t* value = EPM__prop_output<tag_t>(arguments);
        *value = 0;
        return withProfile(message, [value](EPMSignoffProfile& profile) { return profile.getGroup(*value); });
    }
    static int profile_set_group(METHOD_message_s* message, va_list arguments) {
        const tag_t value = EPM__prop_input<tag_t>(arguments);
        return withProfile(message, [value](EPMSignoffProfile& profile) { return profile.setGroup(value); });
    }

    static int profile_ask_role(METHOD_message_s* message, va_list arguments) {
        tag_t* value = EPM__prop_output<tag_t>(arguments);
        *value = 0;
        return withProfile(message, [value](EPMSignoffProfile& profile) { return profile.getRole(*value); });
    }
    static int profile_set_role(METHOD_message_s* message, va_list arguments) {
        const tag_t value = EPM__prop_input<tag_t>(arguments);
        return withProfile(message, [value](EPMSignoffProfile& profile) { return profile.setRole(value); });
    }

    // The group's display name, "" without a group. A group that cannot be read or
    // loaded answers success with no value; clients show such a slot as blank.
    static int profile_ask_group_name(METHOD_message_s* message, va_list arguments) {
        char** value = EPM__prop_output<char*>(arguments);
        *value = nullptr;
        return withProfile(message, [value](EPMSignoffProfile& profile) {
            tag_t group = 0;
            std::string name;
            if (!profile.getGroup(group).ok() || (group != 0 && !group_display_name(group, name).ok()))
                return status_t::OK;
            return handOut(name, value);
        });
    }

    // The role's name, "" without a role; unreadable as for the group name.
    static int profile_ask_role_name(METHOD_message_s* message, va_list arguments) {
        char** value = EPM__prop_output<char*>(arguments);
        *value = nullptr;
        return withProfile(message, [value](EPMSignoffProfile& profile) {
            tag_t role = 0;
            std::string name;
            if (!profile.getRole(role).ok() || (role != 0 && !role_name(role, name).ok())) return status_t::OK;
            return handOut(name, value);
        });
    }

    static int profile_ask_number_of_signoffs(METHOD_message_s* message, va_list arguments) {
        int* value = EPM__prop_output<int>(arguments);
        *value = 0;
        return withProfile(message,
                           [value](EPMSignoffProfile& profile) { return profile.getNumberOfSignoffs(*value); });
    }
    static int profile_set_number_of_signoffs(METHOD_message_s* message, va_list arguments) {
        const int value = EPM__prop_input<int>(arguments);
        return withProfile(message,
                           [value](EPMSignoffProfile& profile) { return profile.setNumberOfSignoffs(value); });
    }

    static int profile_ask_allow_subgroups(METHOD_message_s* message, va_list arguments) {
        bool* value = EPM__prop_output<bool>(arguments);
        *value = false;
        return withProfile(message, [value](EPMSignoffProfile& profile) {
            *value = profile.isAllowSubGroups() != 0;
            return status_t::OK;
        });
    }
    static int profile_set_allow_subgroups(METHOD_message_s* message, va_list arguments) {
        const bool value = EPM__prop_logical_input(arguments);
        return withProfile(message,
                           [value](EPMSignoffProfile& profile) { return profile.setAllowSubGroups(value); });
    }

    // The quorum row answers for the stored attribute but neither reads nor writes it:
    // the profile's quorum is given at creation and is not edited as a property.
    static int profile_ask_signoff_quorum(METHOD_message_s*, va_list) { return 0; }
    static int profile_set_signoff_quorum(METHOD_message_s*, va_list) { return 0; }

    static constexpr PROPUTILS_method_s kEnd{nullptr, nullptr, nullptr};
    static constexpr PROPUTILS_method_s objectString[] = {
        {"PROP_ask_value_string", &profile_ask_object_string, nullptr}, kEnd};
    static constexpr PROPUTILS_method_s group[] = {{"PROP_ask_value_tag", &profile_ask_group, nullptr},
                                                   {"PROP_set_value_tag", &profile_set_group, nullptr},
                                                   kEnd};
    static constexpr PROPUTILS_method_s role[] = {{"PROP_ask_value_tag", &profile_ask_role, nullptr},
                                                  {"PROP_set_value_tag", &profile_set_role, nullptr},
                                                  kEnd};
    static constexpr PROPUTILS_method_s groupName[] = {{"PROP_ask_value_string", &profile_ask_group_name, nullptr},
                                                       kEnd};
    static constexpr PROPUTILS_method_s roleName[] = {{"PROP_ask_value_string", &profile_ask_role_name, nullptr},
                                                      kEnd};
    static constexpr PROPUTILS_method_s numberOfSignoffs[] = {
        {"PROP_ask_value_int", &profile_ask_number_of_signoffs, nullptr},
        {"PROP_set_value_int", &profile_set_number_of_signoffs, nullptr},
        kEnd};
    static constexpr PROPUTILS_method_s allowSubgroups[] = {
        {"PROP_ask_value_logical", &profile_ask_allow_subgroups, nullptr},
        {"PROP_set_value_logical", &profile_set_allow_subgroups, nullptr},
        kEnd};
    static constexpr PROPUTILS_method_s signoffQuorum[] = {
        {"PROP_ask_value_int", &profile_ask_signoff_quorum, nullptr},
        {"PROP_set_value_int", &profile_set_signoff_quorum, nullptr},
        kEnd};
};

// Rows of kind 0 take their value type and limit from the stored attribute.
const PROPUTILS_prop_row_s EPMSignoffProfile::kPropertyRows[8] = {
    {"object_string", Properties::objectString, 5, 8, 256},
    {"group", Properties::group, 0, 0, 0},
    {"role", Properties::role, 0, 0, 0},
    {"group_name", Properties::groupName, 5, 8, 32},
    {"role_name", Properties::roleName, 5, 8, 32},
    {"number_of_signoffs", Properties::numberOfSignoffs, 0, 0, 0},
    {"allow_subgroups", Properties::allowSubgroups, 0, 0, 0},
    {"signoff_quorum", Properties::signoffQuorum, 0, 0, 0},
};

#if !WF_RELEASE9
// Handed to the method-map framework when the suite keeps its methods in the database;
// the runtime rows have no stored attribute and stay out of it.
const EPMPropMethodEntry EPMSignoffProfile::kPropMethodEntries[10] = {
    {"PROP_ask_value_tag", "group", &Properties::profile_ask_group},
    {"PROP_set_value_tag", "group", &Properties::profile_set_group},
    {"PROP_ask_value_tag", "role", &Properties::profile_ask_role},
    {"PROP_set_value_tag", "role", &Properties::profile_set_role},
    {"PROP_ask_value_int", "number_of_signoffs", &Properties::profile_ask_number_of_signoffs},
    {"PROP_set_value_int", "number_of_signoffs", &Properties::profile_set_number_of_signoffs},
    {"PROP_ask_value_logical", "allow_subgroups", &Properties::profile_ask_allow_subgroups},
    {"PROP_set_value_logical", "allow_subgroups", &Properties::profile_set_allow_subgroups},
    {"PROP_ask_value_int", "signoff_quorum", &Properties::profile_ask_signoff_quorum},
    {"PROP_set_value_int", "signoff_quorum", &Properties::profile_set_signoff_quorum},
};
#endif
