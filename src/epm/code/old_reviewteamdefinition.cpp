// Review teams of legacy review tasks: the reviewer entry with its own texts, the access
// texts, the team's resource pool, the signoffs that fall to the team, and the runtime
// type with its ten properties.

#include "epm/include/old_reviewteamdefinition.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "epm/code/epm_reviewer_texts.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

#if !WF_RELEASE9
EPM_logical_t ReviewTeamDefinition::is_type_message_initialized = false;
EPM_logical_t ReviewTeamDefinition::is_prop_message_initialized = false;
#endif

namespace {

constexpr const char* kSourceUnit = "old_reviewteamdefinition";

bool class_initialized = false;
bool properties_registered = false;

// Replaces a held text by an own copy of `text` ("" for none). When no copy can be had
// the held text stays: a team never holds a dangling or missing text.
void replace_text(char*& held, const char* text) {
    char* copy = SM_string_copy(text != nullptr ? text : "");
    if (copy == nullptr) return;
    SM_free(held);
    held = copy;
}

int internal_error() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error); }

// The scratch memory of one signoff walk, given back at its end.
class ScratchArea {
public:
    ScratchArea() : area_(SM_create_area("__RLMSIGNOFFs", 8192)) {}
    ~ScratchArea() {
        if (area_ != nullptr) SM_free_area(area_);
    }
    ScratchArea(const ScratchArea&) = delete;
    ScratchArea& operator=(const ScratchArea&) = delete;
    bool usable() const { return area_ != nullptr; }
    // The first `length` bytes of `text` as a terminated text of the area; null when the
    // area cannot hold it.
    char* copy(const char* text, std::size_t length) {
        auto* out = static_cast<char*>(SM_alloc_in_area(area_, length + 1));
        if (out == nullptr) return nullptr;
        std::memcpy(out, text, length);
        out[length] = '\0';
        return out;
    }

private:
    SM_area_t area_;
};

// The assigned profiles of a task, given back when the walk ends.
struct AssignedProfiles {
    int profileCount = 0;
    char** texts = nullptr;
    int signoffCount = 0;
    tag_t* signoffs = nullptr;

    AssignedProfiles() = default;
    AssignedProfiles(const AssignedProfiles&) = delete;
    AssignedProfiles& operator=(const AssignedProfiles&) = delete;
    ~AssignedProfiles() {
        for (int i = 0; i < profileCount; ++i) SM_free(texts[i]);
        SM_free(texts);
        SM_free(signoffs);
    }
};

bool team_matches(const ReviewTeamDefinition& team, const char* group, const char* role) {
    return EPM__reviewer_names_match(team.group(), group, std::strlen(group)) &&
           EPM__reviewer_names_match(team.role(), role, std::strlen(role));
}

}  // namespace

// ---- the object ----

ReviewTeamDefinition::ReviewTeamDefinition(const ZELK_reviewer_s* reviewer) {
    const EPMClientUpdateGuard hold(kSourceUnit, __LINE__);
    role(reviewer != nullptr ? reviewer->role : nullptr);
    group(reviewer != nullptr ? reviewer->group : nullptr);
    allowSubGroups(reviewer != nullptr ? reviewer->allow_sub_groups != 0 : true);
}

ReviewTeamDefinition::ReviewTeamDefinition(const ReviewTeamDefinition& other)
    : EIMObject(other),
      number_to_signoff_(other.number_to_signoff_),
      task_(other.task_),
      task_definition_(other.task_definition_),
      first_(other.first_),
      next_(other.next_),
      pool_(other.pool_) {
    role(other.role());
    group(other.group());
    control_.allow_sub_groups = other.control_.allow_sub_groups;
}

ReviewTeamDefinition& ReviewTeamDefinition::operator=(const ReviewTeamDefinition& other) {
    if (this == &other) return *this;
    role(other.role());
    group(other.group());
    control_.allow_sub_groups = other.control_.allow_sub_groups;
    number_to_signoff_ = other.number_to_signoff_;
    return *this;
}

ReviewTeamDefinition::~ReviewTeamDefinition() {
    OLD_EPM__mark_deleted(this);
    SM_free(control_.role);
    SM_free(control_.group);
}

ReviewTeamDefinition* ReviewTeamDefinition::createInstance(const ZELK_reviewer_s* reviewer) {
    return new (std::nothrow) ReviewTeamDefinition(reviewer);
}

void ReviewTeamDefinition::role(const char* text) { replace_text(control_.role, text); }

void ReviewTeamDefinition::group(const char* text) { replace_text(control_.group, text); }

EPMTask* ReviewTeamDefinition::task() const { return task_.get(); }
void ReviewTeamDefinition::task(EPMTask* task) { task_.set(task); }

// ---- texts ----

bool ReviewTeamDefinition::compareTheGroup() const { return EPM__role_stands_alone(role()); }

void ReviewTeamDefinition::accessor(String& text) const {
    (void)text.assign(EPM__accessor_text(group(), allowSubGroups(), role()).c_str());
}

void ReviewTeamDefinition::asArgument(String& text) const {
    std::string out = EPM__accessor_text(group(), allowSubGroups(), role());
    if (!out.empty() && out.back() == ',') out.pop_back();
    (void)text.assign(out.c_str());
}

// ---- pool and signoffs ----

ResourcePool* ReviewTeamDefinition::resourcePool() {
    ResourcePool* pool = nullptr;
    (void)resourcePool(pool);
    return pool;
}

status_t ReviewTeamDefinition::resourcePool(ResourcePool*& pool) {
    pool = nullptr;
    // The pool found once is held by its tag, which a rollback of the action that found
    // (or made) it forgets: then it is looked up again.
    if (const tag_t held = pool_.get(); held != 0) {
        POMObject* object = nullptr;
        if (Tag(held).object(ResourcePool::kClassName, &object).ok()) pool = dynamic_cast<ResourcePool*>(object);
        if (pool != nullptr) return status_t::OK;
    }
    ResourcePool* found = nullptr;
    if (!ResourcePool::get(this, found).ok()) return status_t::NOT_OK;
    if (found != nullptr) pool_.set(found->tag());
    pool = found;
    return status_t::OK;
}

status_t ReviewTeamDefinition::getSignoffs(int* count, tag_t** signoffs) const {
    *count = 0;
    *signoffs = nullptr;
    EPMTask* held = task();
    if (held == nullptr) return status_t::NOT_OK;
    AssignedProfiles assigned;
    if (!held->getAssignedProfiles(&assigned.profileCount, &assigned.texts, &assigned.signoffCount,
                                    &assigned.signoffs)
             .ok())
        return status_t::NOT_OK;
    ScratchArea scratch;
    if (!scratch.usable()) {
        (void)internal_error();
        return status_t::NOT_OK;
    }
    // The signoff tags follow the profiles' "##" marks in order: `next` is the first tag
    // of the profile at hand.
    int next = 0;
    for (int i = 0; i < assigned.profileCount && first_ != nullptr; ++i) {
        const char* text = assigned.texts[i] != nullptr ? assigned.texts[i] : "";
        // A profile without signoffs is no team's.
        if (std::strstr(text, "##") == nullptr) continue;
        EPMProfileParts parts;
        if (!EPM__split_profile_text(text, parts)) {
            (void)internal_error();
            return status_t::NOT_OK;
        }
        const char* group = scratch.copy(text, parts.groupLength);
        const char* role = group != nullptr ? scratch.copy(parts.role, parts.roleLength) : nullptr;
        if (role == nullptr) {
            (void)internal_error();
            return status_t::NOT_OK;
        }
        // The first team of the chain that matches owns the profile.
        const ReviewTeamDefinition* owner = first_;
        while (owner != nullptr && !team_matches(*owner, group, role)) owner = owner->next();
        if (owner != this) {
            // Another team's profile, or one no team matches: its signoffs keep their
            // places, so that the profiles after it get their own.
            next += parts.marks;
            continue;
        }
        if (next >= assigned.signoffCount) return status_t::OK;
        // The tags from here on are the most the team can take.
        if (*signoffs == nullptr) {
            *signoffs = static_cast<tag_t*>(
                SM_alloc_persistent(static_cast<std::size_t>(assigned.signoffCount - next) * sizeof(tag_t)));
            if (*signoffs == nullptr) {
                (void)EPM__out_of_memory();
                return status_t::NOT_OK;
            }
        }
        for (int mark = 0; mark < parts.marks; ++mark) {
            if (next >= assigned.signoffCount) {
                (void)internal_error();
                return status_t::NOT_OK;
            }
            (*signoffs)[(*count)++] = assigned.signoffs[next++];
        }
        // The task lists one text per signoff, so a team that wants several signoffs
        // owns several texts: the walk goes on to the end.
    }
    return status_t::OK;
}

// ---- property methods ----

namespace {

using T = ReviewTeamDefinition;

int hand_out(const std::string& text, char** value) {
    *value = SM_string_copy_persistent(text.c_str());
    return *value != nullptr ? 0 : EPM__out_of_memory();
}

// "group[++]/role/number", "*" for a part the team leaves open; the group is shown even
// for a role that stands alone.
std::string object_string(const T& team) {
    std::string text = team.group()[0] != '\0' ? team.group() : "*";
    if (team.allowSubGroups()) text += "++";
    text += "/";
    text += team.role()[0] != '\0' ? team.role() : "*";
    text += "/" + std::to_string(team.numberToSignoff());
    return text;
}

int ask_object_string(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    return hand_out(object_string(*team), value);
}

int ask_group_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    return hand_out(team->group(), value);
}

int ask_role_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    return hand_out(team->role(), value);
}

// The group a team's group name stands for. A name several groups share means the
// top-level group of that name (its full name is the name with a full stop), else the
// first of them; the lookup's "not unique" is then answered and goes. 33077 when no
// group has the name.
int find_group(const char* name, tag_t* group) {
    *group = 0;
    if (name[0] == '\0') return 0;
    constexpr int kNotUnique = platform::codes::kGroupNameNotUnique;
    const EPMFailureScope scope;
    int code = SA_find_group(name, group);
    int ambiguous = 0;
    if (code == kNotUnique) {
        ++ambiguous;
        const std::string topLevel = std::string(name) + ".";
        code = SA_find_group(topLevel.c_str(), group);
        if (code == kNotUnique) ++ambiguous;
        if (code == kNotUnique || (code == 0 && *group == 0)) {
            *group = 0;
            int n = 0;
            tag_t* groups = nullptr;
            if (!POMGroup::findAll(name, &n, &groups, 0).ok()) return scope.failureCode();
            if (n > 0) *group = groups[0];
            SM_free(groups);
            code = 0;
        }
        // The choice answers the lookups' "not unique".
        if (code == 0)
            for (; ambiguous > 0; --ambiguous) ERROR_store_forget_last_error(kNotUnique);
    }
    if (code != 0) return code;
    if (*group == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_group_of_name, name);
    return 0;
}

int ask_group(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    return find_group(team->group(), value);
}

int ask_role(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    if (team->role()[0] == '\0') return 0;
    if (const int code = SA_find_role(team->role(), value)) return code;
    if (*value == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_role_of_name, team->role());
    return 0;
}

// The writes by tag: tag 0 leaves the part open; the name of the group or role given
// otherwise, the team unchanged when it cannot be read.
template <int (*askName)(tag_t, char*), void (T::*store)(const char*)>
int set_by_tag(METHOD_message_s* message, va_list args) {
    const tag_t value = EPM__prop_input<tag_t>(args);
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    char name[SA_name_size_c + 1] = "";
    if (value != 0) {
        if (const int code = askName(value, name)) return code;
    }
    (team->*store)(name);
    return 0;
}

int ask_group_name_of(tag_t group, char* name) { return SA_ask_group_name(group, name); }
int ask_role_name_of(tag_t role, char* name) { return SA_ask_role_name(role, name); }

// Whether a signoff's origin profile is the team's pool: the same object, or a pool of the
// same profile text.
bool same_pool(POMObject* profile, ResourcePool* pool) {
    if (profile->tag() == pool->tag()) return true;
    auto* other = dynamic_cast<ResourcePool*>(profile);
    if (other == nullptr) return false;
    char* theirs = other->profile();
    char* ours = pool->profile();
    const bool same = theirs != nullptr && ours != nullptr && std::strcmp(theirs, ours) == 0;
    SM_free(theirs);
    SM_free(ours);
    return same;
}

// The valid signoffs of the team's task that came from the team's profile, in task
// order, at most the number to sign off when that is above 0. Ad-hoc signoffs are never
// the team's. What was taken before a failure stays in the output.
int valid_signoffs(T& team, int* count, tag_t** signoffs) {
    EPMTask* task = team.task();
    if (task == nullptr) return 0;
    const EPMFailureScope scope;
    ResourcePool* pool = nullptr;
    if (!ResourcePool::get(&team, pool).ok()) return scope.failureCode();
    if (pool == nullptr) return 0;
    int n = 0;
    tag_t* listed = nullptr;
    if (!task->askValidSignoffs(&n, &listed).ok()) return scope.failureCode();
    const epm_itk::SmFree releaseListed(listed);
    if (n <= 0) return 0;
    auto* out = static_cast<tag_t*>(SM_alloc_persistent(static_cast<std::size_t>(n) * sizeof(tag_t)));
    if (out == nullptr) return EPM__out_of_memory();
    *signoffs = out;
    for (int i = 0; i < n; ++i) {
        POMObject* object = nullptr;
        if (!Tag(listed[i]).object(Signoff::kClassName, &object).ok()) return scope.failureCode();
        auto* signoff = dynamic_cast<Signoff*>(object);
        if (signoff == nullptr) return internal_error();
        int origin = 0;
        if (!signoff->OLD_origin(&origin).ok()) return scope.failureCode();
        if (origin != SIGNOFF_from_profile) continue;
        POMObject* profile = signoff->OLD_originProfile();
        if (profile == nullptr || !same_pool(profile, pool)) continue;
        out[(*count)++] = listed[i];
        if (*count == team.numberToSignoff()) break;
    }
    if (*count == 0) {
        SM_free(out);
        *signoffs = nullptr;
    }
    return 0;
}

int ask_valid_signoffs(METHOD_message_s* message, va_list args) {
    const EPMPropListOutput<tag_t> out = EPM__prop_list_output<tag_t>(args);
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    return valid_signoffs(*team, out.n, out.values);
}

int ask_resource_pool(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    *value = 0;
    T* team = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &team)) return code;
    const EPMFailureScope scope;
    ResourcePool* pool = nullptr;
    if (!team->resourcePool(pool).ok()) return scope.failureCode();
    *value = pool != nullptr ? pool->tag() : tag_t{0};
    return 0;
}

const PROPUTILS_method_s kObjectStringMethods[] = {
    {"PROP_ask_value_string", &ask_object_string, nullptr}, {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kGroupNameMethods[] = {
    {"PROP_ask_value_string", &ask_group_name, nullptr},
    {"PROP_set_value_string", &EPM__prop_set<T, const char*, [](T& t, const char* v) { t.group(v); }>, nullptr},
    {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kRoleNameMethods[] = {
    {"PROP_ask_value_string", &ask_role_name, nullptr},
    {"PROP_set_value_string", &EPM__prop_set<T, const char*, [](T& t, const char* v) { t.role(v); }>, nullptr},
    {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kGroupMethods[] = {
    {"PROP_ask_value_tag", &ask_group, nullptr},
    {"PROP_set_value_tag", &set_by_tag<&ask_group_name_of, &T::group>, nullptr},
    {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kRoleMethods[] = {
    {"PROP_ask_value_tag", &ask_role, nullptr},
    {"PROP_set_value_tag", &set_by_tag<&ask_role_name_of, &T::role>, nullptr},
    {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kNumberMethods[] = {
    {"PROP_ask_value_int", &EPM__prop_ask<T, int, [](T& t) { return t.numberToSignoff(); }>, nullptr},
    {"PROP_set_value_int", &EPM__prop_set<T, int, [](T& t, int v) { t.numberToSignoff(v); }>, nullptr},
    {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kAllowSubGroupsMethods[] = {
    {"PROP_ask_value_logical", &EPM__prop_ask<T, bool, [](T& t) { return t.allowSubGroups(); }>, nullptr},
    // Logicals arrive promoted to int: any non-zero value allows sub-groups.
    {"PROP_set_value_logical", &EPM__prop_set<T, int, [](T& t, int v) { t.allowSubGroups(v != 0); }>, nullptr},
    {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kValidSignoffsMethods[] = {
    {"PROP_ask_value_tags", &ask_valid_signoffs, nullptr}, {nullptr, nullptr, nullptr}};
const PROPUTILS_method_s kResourcePoolMethods[] = {
    {"PROP_ask_value_tag", &ask_resource_pool, nullptr}, {nullptr, nullptr, nullptr}};

// {name, methods, kind, value type, maximum}
const PROPUTILS_prop_row_s kPropertyRows[ReviewTeamDefinition::kPropertyCount] = {
    {"object_name", kObjectStringMethods, PROP_computed, PROP_string, 80},
    {"object_string", kObjectStringMethods, PROP_computed, PROP_string, 80},
    {"group_name", kGroupNameMethods, PROP_runtime, PROP_string, 80},
    {"role_name", kRoleNameMethods, PROP_runtime, PROP_string, 32},
    {"group", kGroupMethods, PROP_runtime, PROP_tag, 1},
    {"role", kRoleMethods, PROP_runtime, PROP_tag, 1},
    {"number_to_signoff", kNumberMethods, PROP_runtime, PROP_int, 1},
    {"allow_subgroups", kAllowSubGroupsMethods, PROP_runtime, PROP_logical, 1},
    {"valid_signoffs", kValidSignoffsMethods, PROP_computed, PROP_tag, -1},
    {"resource_pool", kResourcePoolMethods, PROP_computed, PROP_tag, 1},
};

}  // namespace

// ---- runtime type ----

int ReviewTeamDefinition::initializeClass() {
    return EPM__register_class_once<ReviewTeamDefinition>(&class_initialized, OLD_EPM__create_type, kSourceUnit);
}

int ReviewTeamDefinition::initProps(METHOD_message_s* /*message*/, va_list args) {
    return EPM__init_class_properties<ReviewTeamDefinition>(args, &properties_registered, kPropertyRows,
                                                            kPropertyCount);
}

#if !WF_RELEASE9
const BMF_MSG_MAP* ReviewTeamDefinition::GetMethodMap() {
    return EPM__init_props_method_map<ReviewTeamDefinition>("ReviewTeamDefinition::initProps");
}

const BMF_PROP_MSG_MAP* ReviewTeamDefinition::GetPropMethodMap() {
    return EPM__empty_prop_method_map<ReviewTeamDefinition>();
}
#endif
