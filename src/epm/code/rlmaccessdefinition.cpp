// Access definitions: the accessor and argument texts, the signoffs that fall to a
// definition of a chain, and the runtime type with its 16 properties.

#include "epm/include/rlmaccessdefinition.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "epm/code/epm_reviewer_texts.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtask.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/type.h"

int RLMAccessDefinition::object_class_id = 0;
#if !WF_RELEASE9
EPM_logical_t RLMAccessDefinition::is_type_message_initialized = false;
EPM_logical_t RLMAccessDefinition::is_prop_message_initialized = false;
#endif

namespace {

// Passed to the class registration in initializeClass as the name of this unit.
constexpr const char* kSourceUnit = "rlmaccessdefinition";

// Both flags are handed by address to the registration helpers at the end of the file, one for the
// class and one for its properties, so the two steps are tracked apart.
bool class_initialized = false;
bool properties_registered = false;

// Texts of a record are kept as own copies; no text is kept as "".
char* own_copy(const char* text) { return SM_string_copy(text != nullptr ? text : ""); }

// The rights in the order the legacy parser reads them back.
struct AccessWord {
    int bit;
    // The comma is part of the word, so asArgument can append words without asking whether another
    // follows, and has one comma at most to trim.
    const char* word;
};
// The order of the rows is the order of the output. Codes with the copy and read bits give
// "read,copy," whichever bit was set first. A bit without a row here is left out of the argument
// text.
constexpr AccessWord kAccessWords[] = {
    {ZELK_read_access, "read,"},       {ZELK_write_access, "write,"},     {ZELK_delete_access, "delete,"},
    {ZELK_copy_access, "copy,"},       {ZELK_promote_access, "promote,"}, {ZELK_demote_access, "demote,"},
};

// ---- valid signoffs ----

bool matches(const char* own, const std::string& profile) {
    return EPM__reviewer_names_match(own, profile.data(), profile.size());
}

// One assigned profile "group[++]::role##user##user" split for the walk.
struct ProfileText {
    std::string group;
    std::string role;
    // How many consecutive entries of the task's signoff list belong to this profile;
    // askValidSignoffs moves its position forward by this number.
    int reviewers = 0;
};

// The split reports the role as a pointer with a length, so both names are copied into strings of
// their own. On false, out is left as it was, and the caller must not use it.
bool split_profile(const std::string& text, ProfileText& out) {
    EPMProfileParts parts;
    if (!EPM__split_profile_text(text.c_str(), parts)) return false;
    out.group = text.substr(0, parts.groupLength);
    out.role = std::string(parts.role, parts.roleLength);
    out.reviewers = parts.marks;
    return true;
}

// The scratch memory of one walk, released at its end.
class ScratchArea {
public:
    // The area may fail to be created. That is not reported here: copy then returns null, and the
    // walk turns the null into an out-of-memory code.
    ScratchArea() : area_(SM_create_area("__RLMSIGNOFFs", 8192)) {}
    ~ScratchArea() {
        if (area_ != nullptr) SM_free_area(area_);
    }
    // Copying is ruled out because two holders of one area would both free it.
    ScratchArea(const ScratchArea&) = delete;
    ScratchArea& operator=(const ScratchArea&) = delete;
    char* copy(const char* text) { return area_ != nullptr ? SM_string_copy_in_area(area_, text) : nullptr; }

private:
    SM_area_t area_;
};

// ---- property methods ----

// The definition a property message is about: 0, or the code of the property service.
int definition_of(va_list args, tag_t* property, RLMAccessDefinition** out) {
    *property = va_arg(args, tag_t);
    return EPM__prop_owner(*property, out);
}

// Runs `work(definition, args)` on the definition of the message; the further arguments
// follow the property's tag.
template <class Work>
int on_definition(va_list args, Work&& work) {
    tag_t property = 0;
    RLMAccessDefinition* definition = nullptr;
    // A nonzero code ends the message before the work runs, so the property functions below can
    // use their definition without checking for it.
    if (const int code = definition_of(args, &property, &definition)) return code;
    return work(*definition);
}

// Gives the receiver a persistent copy, so a later change of the definition does not touch a value
// already handed out. A missing text arrives as an empty string, and a null result is left only
// when memory ran out.
int hand_out(const char* text, char** value) {
    *value = SM_string_copy_persistent(text != nullptr ? text : "");
    return *value != nullptr ? 0 : EPM__out_of_memory();
}

int ask_object_name(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) { return hand_out(d.name(), va_arg(args, char**)); });
}

int set_object_name(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        const char* text = va_arg(args, const char*);
        // Has to be opened before the name is set, because resultCode turns a failure raised
        // during that call into the return value of the message.
        const EPMFailureScope scope;
        return scope.resultCode(d.name(text));
    });
}

int ask_group_name(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) { return hand_out(d.group(), va_arg(args, char**)); });
}

// Takes the name as given, without looking up whether such a group exists; a wrong name shows up
// when ask_group tries to find it.
int set_group_name(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        d.group(va_arg(args, const char*));
        return 0;
    });
}

int ask_role_name(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) { return hand_out(d.role(), va_arg(args, char**)); });
}

int set_role_name(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        d.role(va_arg(args, const char*));
        return 0;
    });
}

// The definition stores a name and no tag, so the group is searched for again at each read, and
// the search's code becomes the answer.
int ask_group(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) { return SA_find_group(d.group(), va_arg(args, tag_t*)); });
}

// Translates the tag into a name and stores that. When the translation fails the old group stays
// in place. Since the tag is not kept, a group renamed later is not followed.
int set_group(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        char name[SA_name_size_c + 1] = "";
        if (const int code = SA_ask_group_name(va_arg(args, tag_t), name)) return code;
        d.group(name);
        return 0;
    });
}

int ask_role(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        tag_t* value = va_arg(args, tag_t*);
        // A definition for anybody in its group has no role to find.
        if (d.role() == nullptr || d.role()[0] == '\0') {
            *value = 0;
            // Success with a null tag means "no particular role", which callers must tell apart
            // from a failed search, where the code is nonzero.
            return 0;
        }
        return SA_find_role(d.role(), value);
    });
}

// Works as set_group does: the name is fetched into a local buffer first, so a failed lookup
// leaves the stored role unchanged.
int set_role(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        char name[SA_name_size_c + 1] = "";
        if (const int code = SA_ask_role_name(va_arg(args, tag_t), name)) return code;
        d.role(name);
        return 0;
    });
}

int ask_access_codes(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        *va_arg(args, int*) = d.accessCodes();
        return 0;
    });
}

int set_access_codes(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        // The message carries the whole set of rights, not one of them. To add a single right, a
        // caller has to read the codes, set the bit and write the result back.
        d.accessCodes(va_arg(args, int));
        return 0;
    });
}

int ask_number_to_signoff(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        *va_arg(args, int*) = d.numberToSignoff();
        return 0;
    });
}

int set_number_to_signoff(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        d.numberToSignoff(va_arg(args, int));
        return 0;
    });
}

int ask_allow_subgroups(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        *va_arg(args, bool*) = d.allowSubGroups();
        return 0;
    });
}

int set_allow_subgroups(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        // Read as an int because a bool passed through variable arguments is promoted to int;
        // asking va_arg for a bool would be undefined behavior.
        d.allowSubGroups(va_arg(args, int) != 0);
        return 0;
    });
}

// The computed rights, one reader per bit.
template <int Bit>
int ask_access(METHOD_message_s*, va_list args) {
    // Worked out from the access codes at each read, so a change of the codes shows at once. With
    // just the read and copy bits set, the reader for copy answers true and the one for promote
    // false.
    return on_definition(args, [&](RLMAccessDefinition& d) {
        *va_arg(args, bool*) = (d.accessCodes() & Bit) != 0;
        return 0;
    });
}

int ask_valid_signoffs(METHOD_message_s*, va_list args) {
    return on_definition(args, [&](RLMAccessDefinition& d) {
        // The two arguments are fetched in separate statements because the order in which function
        // arguments are evaluated is not fixed; inside the call below they could be read the wrong
        // way round.
        int* n = va_arg(args, int*);
        tag_t** signoffs = va_arg(args, tag_t**);
        return d.askValidSignoffs(n, signoffs);
    });
}

// Each method table ends with an empty row, and the property rows pass the table without a length,
// so the empty row must stay last. The object_name and object_string rows share this table, so
// setting either property changes both.
constexpr PROPUTILS_method_s kObjectNameMethods[] = {
    {"PROP_ask_value_string", &ask_object_name, nullptr}, {"PROP_set_value_string", &set_object_name, nullptr}, {}};
constexpr PROPUTILS_method_s kGroupNameMethods[] = {
    {"PROP_ask_value_string", &ask_group_name, nullptr}, {"PROP_set_value_string", &set_group_name, nullptr}, {}};
constexpr PROPUTILS_method_s kRoleNameMethods[] = {
    {"PROP_ask_value_string", &ask_role_name, nullptr}, {"PROP_set_value_string", &set_role_name, nullptr}, {}};
constexpr PROPUTILS_method_s kGroupMethods[] = {
    {"PROP_ask_value_tag", &ask_group, nullptr}, {"PROP_set_value_tag", &set_group, nullptr}, {}};
constexpr PROPUTILS_method_s kRoleMethods[] = {
    {"PROP_ask_value_tag", &ask_role, nullptr}, {"PROP_set_value_tag", &set_role, nullptr}, {}};
constexpr PROPUTILS_method_s kAccessCodesMethods[] = {
    {"PROP_ask_value_int", &ask_access_codes, nullptr}, {"PROP_set_value_int", &set_access_codes, nullptr}, {}};
constexpr PROPUTILS_method_s kNumberToSignoffMethods[] = {{"PROP_ask_value_int", &ask_number_to_signoff, nullptr},
                                                          {"PROP_set_value_int", &set_number_to_signoff, nullptr},
                                                          {}};
constexpr PROPUTILS_method_s kAllowSubgroupsMethods[] = {{"PROP_ask_value_logical", &ask_allow_subgroups, nullptr},
                                                         {"PROP_set_value_logical", &set_allow_subgroups, nullptr},
                                                         {}};
// The tables for single rights have no set message: a right is changed through access_codes or not
// at all.
constexpr PROPUTILS_method_s kReadMethods[] = {{"PROP_ask_value_logical", &ask_access<ZELK_read_access>, nullptr}, {}};
constexpr PROPUTILS_method_s kWriteMethods[] = {{"PROP_ask_value_logical", &ask_access<ZELK_write_access>, nullptr},
                                                {}};
constexpr PROPUTILS_method_s kCopyMethods[] = {{"PROP_ask_value_logical", &ask_access<ZELK_copy_access>, nullptr}, {}};
constexpr PROPUTILS_method_s kDeleteMethods[] = {{"PROP_ask_value_logical", &ask_access<ZELK_delete_access>, nullptr},
                                                 {}};
constexpr PROPUTILS_method_s kPromoteMethods[] = {
    {"PROP_ask_value_logical", &ask_access<ZELK_promote_access>, nullptr}, {}};
constexpr PROPUTILS_method_s kDemoteMethods[] = {{"PROP_ask_value_logical", &ask_access<ZELK_demote_access>, nullptr},
                                                 {}};
// Answers the plural message, whose reader fills a count and an array, where the tables above deal
// in single values.
constexpr PROPUTILS_method_s kValidSignoffsMethods[] = {{"PROP_ask_value_tags", &ask_valid_signoffs, nullptr}, {}};

// {name, methods, kind (4 runtime, 5 computed), value type, maximum}.
constexpr PROPUTILS_prop_row_s kPropertyRows[RLMAccessDefinition::kPropertyCount] = {
    {"object_name", kObjectNameMethods, 4, 8, 32},
    {"object_string", kObjectNameMethods, 4, 8, 32},
    {"group_name", kGroupNameMethods, 4, 8, 256},
    {"role_name", kRoleNameMethods, 4, 8, 32},
    {"group", kGroupMethods, 4, 10, 1},
    {"role", kRoleMethods, 4, 10, 1},
    {"access_codes", kAccessCodesMethods, 4, 5, 1},
    {"number_to_signoff", kNumberToSignoffMethods, 4, 5, 1},
    {"allow_subgroups", kAllowSubgroupsMethods, 4, 6, 1},
    {"read_access", kReadMethods, 5, 6, 1},
    {"write_access", kWriteMethods, 5, 6, 1},
    {"copy_access", kCopyMethods, 5, 6, 1},
    {"delete_access", kDeleteMethods, 5, 6, 1},
    {"promote_access", kPromoteMethods, 5, 6, 1},
    {"demote_access", kDemoteMethods, 5, 6, 1},
    {"valid_signoffs", kValidSignoffsMethods, 5, 10, -1},
};

}  // namespace

// ---- the object ----

RLMAccessDefinition::RLMAccessDefinition(const ZELK_access_control_s* control) {
    // Both texts are copied because the setters and the destructor free them; keeping the caller's
    // pointers would free memory that belongs to someone else. Without a control the definition
    // starts with empty names, subgroups allowed and no rights.
    control_.role = own_copy(control != nullptr ? control->role : nullptr);
    control_.group = own_copy(control != nullptr ? control->group : nullptr);
    control_.allow_sub_groups = control != nullptr ? control->allow_sub_groups : true;
    control_.access_codes = control != nullptr ? control->access_codes : 0;
}

RLMAccessDefinition::~RLMAccessDefinition() {
    SM_free(control_.role);
    SM_free(control_.group);
}

RLMAccessDefinition* RLMAccessDefinition::createInstance(const ZELK_access_control_s* control) {
    // Returns null instead of throwing when there is no memory for the object, so callers have to
    // check the result.
    return new (std::nothrow) RLMAccessDefinition(control);
}

bool RLMAccessDefinition::areYouA(const char* cls) const {
    if (cls != nullptr && std::strcmp(cls, kClassName) == 0) return true;
    return EIMObject::areYouA(cls);
}

// The old text is freed before the new one is copied, so the argument must not point at the text
// stored here. Passing null clears the role to an empty string, which stands for anybody in the
// group.
void RLMAccessDefinition::role(const char* text) {
    SM_free(control_.role);
    control_.role = own_copy(text);
}

void RLMAccessDefinition::group(const char* text) {
    SM_free(control_.group);
    control_.group = own_copy(text);
}

// Can be null although a task is set. askValidSignoffs keeps the two cases apart: no task set
// gives an empty answer, a task that cannot be had gives a failure code.
EPMTask* RLMAccessDefinition::task() const { return task_.get(); }
void RLMAccessDefinition::task(EPMTask* task) { task_.set(task); }

// The answer depends on the role text alone; the group is not looked at.
bool RLMAccessDefinition::compareTheGroup() const { return EPM__role_stands_alone(control_.role); }

// The same text forms the front of asArgument, so a change in how it is built also changes the
// arguments.
void RLMAccessDefinition::accessor(String& text) const {
    (void)text.assign(EPM__accessor_text(control_.group, control_.allow_sub_groups, control_.role).c_str());
}

// Builds the accessor text, a colon and the rights. With accessor text A and the read and copy
// bits the result is "A:read,copy"; without rights it is "A:", since the colon is not trimmed.
void RLMAccessDefinition::asArgument(String& text) const {
    String accessorText;
    accessor(accessorText);
    std::string out = std::string(accessorText.c_str()) + ":";
    for (const AccessWord& word : kAccessWords) {
        if ((control_.access_codes & word.bit) != 0) out += word.word;
    }
    // The colon added above keeps the string from being empty, so looking at its last character is
    // valid.
    if (out.back() == ',') out.pop_back();
    (void)text.assign(out.c_str());
}

// The task gives its profiles and one flat list of signoffs, in which each profile covers a run of
// entries. The walk tracks where the current run starts and offers each profile to the chain in
// order. Take profiles of 2 and 1 reviewers, the first matching definition A and the second
// matching only B, which follows A. Asked on B, the walk lets A claim the first profile, moves to
// position 2, and returns the one signoff there.
int RLMAccessDefinition::askValidSignoffs(int* n, tag_t** signoffs) const {
    *n = 0;
    *signoffs = nullptr;
    if (!task_.isSet()) return 0;
    // Opened before the task is fetched, so that failures of the fetch and of getAssignedProfiles
    // can both be answered through failureCode.
    const EPMFailureScope scope;
    EPMTask* held = task();
    if (held == nullptr) return scope.failureCode();
    int profileCount = 0;
    char** profiles = nullptr;
    int signoffCount = 0;
    tag_t* assigned = nullptr;
    if (!held->getAssignedProfiles(&profileCount, &profiles, &signoffCount, &assigned).ok())
        return scope.failureCode();

    ScratchArea scratch;
    std::vector<char*> texts;
    // The walk blanks texts it has dealt with, so it works on scratch copies, and the originals
    // can be freed before any of the early returns below. A missing profile becomes an empty text;
    // a null entry therefore means that the copy failed.
    for (int i = 0; i < profileCount; ++i) texts.push_back(scratch.copy(profiles[i] != nullptr ? profiles[i] : ""));
    for (int i = 0; i < profileCount; ++i) SM_free(profiles[i]);
    SM_free(profiles);
    // Frees the signoff list on every way out, so the result must be a copy and not a pointer into
    // it.
    const epm_itk::SmFree releaseAssigned(assigned);

    // Index in assigned of the first signoff of the current profile. It has to advance for every
    // profile, claimed or not, or all later runs would be shifted.
    int position = 0;
    for (char* text : texts) {
        if (text == nullptr) return EPM__out_of_memory();
        // Starts at the head of the chain rather than at this definition, because an earlier
        // definition that matches has the first claim.
        for (const RLMAccessDefinition* e = first_; e != nullptr; e = e->next()) {
            // Taken afresh for each definition, since an earlier round may have blanked the text.
            const std::string profile = text;
            // Skips profiles without reviewers, and also those just claimed, whose text is now
            // empty.
            if (profile.find("##") == std::string::npos) continue;
            ProfileText split;
            if (!split_profile(profile, split)) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            const bool match = matches(e->group(), split.group) && matches(e->role(), split.role);
            if (e == this) {
                // A definition takes the signoffs only of a profile that is its own.
                if (!match) continue;
                // The list ended before this profile's run began; the answer is then empty and not
                // an error. The check also keeps the size computed below at one entry or more.
                if (position >= signoffCount) return 0;
                // Sized for all signoffs that remain, which can be more than the profile takes;
                // the count handed out is what tells the valid entries.
                auto* out = static_cast<tag_t*>(
                    SM_alloc_persistent(static_cast<std::size_t>(signoffCount - position) * sizeof(tag_t)));
                if (out == nullptr) return EPM__out_of_memory();
                int taken = 0;
                for (int k = 0; k < split.reviewers; ++k) {
                    // The profile names more reviewers than there are signoffs left. At position 2
                    // with 2 reviewers and 3 signoffs, the second round reaches index 3 and fails.
                    // The outputs are still empty then, as they are set after the loop.
                    if (position + k >= signoffCount) {
                        SM_free(out);
                        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
                    }
                    out[taken++] = assigned[position + k];
                }
                *n = taken;
                *signoffs = out;
                // Ends at the first profile that falls to this definition; later profiles are not
                // looked at, even if they would match too.
                return 0;
            }
            if (!match) continue;
            // Claimed: no later definition takes the profile.
            position += split.reviewers;
            // An empty text marks the profile as claimed, both for the rest of the chain and for
            // the check after it, which would otherwise count its reviewers twice.
            text[0] = '\0';
        }
        // A profile nobody claimed still holds its place in the list of signoffs.
        if (text[0] != '\0') position += EPM__profile_marks(text);
    }
    // No profile fell to this definition: success, with a count of zero and a null array.
    return 0;
}

// ---- registration ----

int RLMAccessDefinition::initializeClass() {
    // The flag goes along by address so that the helper can tell a repeated call from the first
    // one.
    return EPM__register_class_once<RLMAccessDefinition>(&class_initialized, &ZELKTYPE_create_for_runtime_class,
                                                         kSourceUnit);
}

int RLMAccessDefinition::initProps(METHOD_message_s* /*message*/, va_list args) {
    // Ties the runtime type to kPropertyRows. The table is declared with kPropertyCount entries,
    // so a new property needs both the row and a higher count.
    return EPM__init_class_properties<RLMAccessDefinition>(args, &properties_registered, kPropertyRows,
                                                           kPropertyCount);
}

#if !WF_RELEASE9
const BMF_MSG_MAP* RLMAccessDefinition::GetMethodMap() {
    // The method is named as text, which the compiler does not check against initProps; rename
    // both together.
    return EPM__init_props_method_map<RLMAccessDefinition>("RLMAccessDefinition::initProps");
}

const BMF_PROP_MSG_MAP* RLMAccessDefinition::GetPropMethodMap() {
    // The map is empty because the property functions of this class are reached through the method
    // tables in kPropertyRows.
    return EPM__empty_prop_method_map<RLMAccessDefinition>();
}
#endif
