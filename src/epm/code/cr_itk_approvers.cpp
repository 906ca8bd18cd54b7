// Approver objects and the accessors of reviewers: found or made for an accessor,
// deleted with the access-control entries that name it, and computed from group and role
// names or tags, from the signoff profiles of a template and from the reviewer types of a
// release level.

#include "epm/include/cr_approvers.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/exception.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"

using epm_itk::Failure;
using epm_itk::UnguardedJournal;

namespace {

bool given(const char* text) { return text != nullptr && *text != '\0'; }


// ---- approver objects ----

[[noreturn]] void raise(int line, int code, const std::string& text) {
    ERROR_raise(__FILE__, line, code, text.c_str());
}

// The approver class and its "accessor" attribute, and the enquiry of its instances for
// one accessor; the enquiry goes when the look-up ends, raised or not.
class ApproverEnquiry {
public:
    ApproverEnquiry(const char* cls, tag_t accessor, const char* attrFailure) : accessor_(accessor) {
        if (const int code = POM_class_id_of_class(cls, &class_)) raise(__LINE__, code, "Failed to look up class");
        if (const int code = POM_attr_id_of_attr("accessor", cls, &attr_)) raise(__LINE__, code, attrFailure);
        if (const int code = POM_create_enquiry_on_tag(class_, attr_, POM_is_equal_to, &accessor_, &enquiry_)) {
            raise(__LINE__, code, "Failed to create enq");
        }
    }
    ~ApproverEnquiry() {
        if (enquiry_ != 0) EPM__quietly_on_failure([&] { return POM_delete_enquiries(1, &enquiry_); });
    }
    ApproverEnquiry(const ApproverEnquiry&) = delete;
    ApproverEnquiry& operator=(const ApproverEnquiry&) = delete;

    int classId() const { return class_; }
    int attrId() const { return attr_; }
    int handle() const { return enquiry_; }
    tag_t accessor() const { return accessor_; }

private:
    tag_t accessor_;  // read by the enquiry at each execution
    int class_ = 0;
    int attr_ = 0;
    int enquiry_ = 0;
};

// A new approver of the class for the accessor, saved (not kept locked) and read back.
// An approver that could not be saved does not stay in memory either.
tag_t create_approver(const ApproverEnquiry& kind) {
    tag_t approver = 0;
    if (const int code = POM_create_instance(kind.classId(), &approver)) {
        raise(__LINE__, code, "Failed to create approver");
    }
    const tag_t accessor = kind.accessor();
    const auto drop = [&] { EPM__quietly_on_failure([&] { return POM_unload_instances(1, &approver); }); };
    if (const int code = POM_set_attr_tag(1, &approver, kind.attrId(), accessor)) {
        drop();
        raise(__LINE__, code, "Failed to append attr ");
    }
    if (const int code = POM_save_instances(1, &approver, 0)) {
        drop();
        raise(__LINE__, code, "Failed to save approver");
    }
    if (const int code = POM_refresh_instances(1, &approver, kind.classId(), 0)) {
        raise(__LINE__, code, "Failed to refresh approver");
    }
    return approver;
}

// The first approver of the kind for the accessor, 0 when there is none.
tag_t stored_approver(const ApproverEnquiry& kind) {
    int n = 0;
    tag_t* found = nullptr;
    if (const int code = POM_execute_enquiry(kind.handle(), &n, &found)) {
        raise(__LINE__, code, "Failed to execute enquiry");
    }
    const tag_t first = n > 0 ? found[0] : 0;
    SM_free(found);
    return first;
}

// The approver found again, or made, in one unit of the store: a step that fails after
// the save (the refresh, the commit) keeps no approver. Asked again inside the unit, since
// another process may have made one since the first look. A failure raises as the steps
// do: the exception a step raised, else the unit's own code (a refused commit), which the
// store has stored already.
tag_t made_approver(const ApproverEnquiry& kind) {
    tag_t approver = 0;
    std::exception_ptr raised;
    const int code = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        try {
            approver = stored_approver(kind);
            if (approver == 0) approver = create_approver(kind);
            return 0;
        } catch (...) {
            raised = std::current_exception();
            return failed();
        }
    });
    if (code == 0) return approver;
    if (raised) std::rethrow_exception(raised);
    throw Halvet::Error::Exception(code, "Failed to save approver", __FILE__, __LINE__);
}

int find_approver(const char* cls, tag_t accessor, tag_t* approver) {
    if (approver == nullptr) raise(__LINE__, EPM_invalid_argument, "No approver output given");
    const ApproverEnquiry kind(cls, accessor, "Failed to look up attribute");
    // Found, the approver is only read: no unit, and no wait for the store's write lock.
    const tag_t found = stored_approver(kind);
    *approver = found != 0 ? found : made_approver(kind);
    return 0;
}

// The entries naming the accessor and its approvers go together or not at all.
int delete_approvers(const char* cls, tag_t accessor) {
    const ApproverEnquiry kind(cls, accessor, "Failed to look up attr");
    EPMMarkpoint mark;
    if (const int code = mark.place()) raise(__LINE__, code, "Failed to delete ACEs that reference the accessor");
    if (const int code = AM_delete_accessor(accessor)) {
        raise(__LINE__, code, "Failed to delete ACEs that reference the accessor");
    }
    if (const int code = POM_delete_instances_by_enq(kind.handle())) {
        raise(__LINE__, code, "Failed to delete instances");
    }
    if (const int code = mark.keep()) raise(__LINE__, code, "Failed to delete instances");
    return 0;
}

// ---- accessors of group and role names ----

std::string formatted(const char* format, int count, const char* name) {
    char text[400];
    if (count < 0) {
        (void)std::snprintf(text, sizeof text, format, name);
    } else {
        (void)std::snprintf(text, sizeof text, format, count, name);
    }
    return text;
}

// The groups of a name, or a group and those below it, as an owned list.
int groups_of(const char* name, tag_t parent, std::vector<tag_t>& out) {
    out.clear();
    int n = 0;
    tag_t* groups = nullptr;
    if (const int code = POM_find_h_groups(name, parent, &n, &groups)) return code;
    out.assign(groups, groups + n);
    SM_free(groups);
    return 0;
}

// Each group followed by everything below it.
int with_sub_groups(std::vector<tag_t>& groups) {
    std::vector<tag_t> all;
    for (const tag_t group : groups) {
        std::vector<tag_t> below;
        if (const int code = groups_of(nullptr, group, below)) return code;
        all.insert(all.end(), below.begin(), below.end());
    }
    groups = std::move(all);
    return 0;
}

// The role-in-group accessor; 0 with accessor 0, and nothing left on the stack, when the
// group does not have the role.
int role_in_group(tag_t role, tag_t group, tag_t* accessor) {
    *accessor = 0;
    const tag_t pair[] = {role, group};
    int mark = 0;
    const int depth = EPM__error_depth();
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    int code = POM_find_accessor(2, pair, accessor);
    if (code == CR_accessor_not_found) {
        EPM__drop_errors_since(depth);
        code = 0;
    }
    ERROR_store_clear_protect_mark(mark);
    return code;
}

// The accessors in a new SM array for the caller (null for none).
int hand_out(const std::vector<tag_t>& found, int* n, tag_t** accessors) {
    *n = 0;
    *accessors = nullptr;
    if (found.empty()) return 0;
    auto* block = static_cast<tag_t*>(SM_alloc(found.size() * sizeof(tag_t)));
    if (block == nullptr) return EPM__out_of_memory();
    std::copy(found.begin(), found.end(), block);
    *accessors = block;
    *n = static_cast<int>(found.size());
    return 0;
}

// The groups found for a name (none: the note and 22124), each with its sub-groups when
// asked, then, with a role, the role in each group that has it.
template <class FindRole>
int accessors_of_groups(std::vector<tag_t> groups, const char* groupName, bool subGroups, FindRole&& findRole,
                        int* n, tag_t** accessors) {
    if (groups.empty()) {
        ERROR_note(__FILE__, __LINE__, "<%s> is not a valid group name",
                   groupName != nullptr ? groupName : "(NULL)");
        return CR_group_not_found;
    }
    if (subGroups) {
        if (const int code = with_sub_groups(groups)) return code;
    }
    tag_t role = 0;
    if (const int code = findRole(&role)) return code;
    if (role == 0) return hand_out(groups, n, accessors);
    std::vector<tag_t> kept;
    for (const tag_t group : groups) {
        tag_t accessor = 0;
        if (const int code = role_in_group(role, group, &accessor)) return code;
        if (accessor != 0) kept.push_back(accessor);
    }
    return hand_out(kept, n, accessors);
}

// The role of a name for the accessor functions: 22123 with its note when none has it.
int named_role(const char* name, tag_t* role) {
    *role = 0;
    if (const int code = SA_find_role(name, role)) return code;
    if (*role != 0) return 0;
    ERROR_note(__FILE__, __LINE__, "<%s> is not a valid role name", name);
    return CR_role_not_found;
}

int missing_output() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument); }

// The first accessor of a group and role, 0 when they have none.
template <class Ask>
int first_accessor(Ask&& ask, tag_t* first) {
    *first = 0;
    int n = 0;
    tag_t* accessors = nullptr;
    const int code = ask(&n, &accessors);
    if (code == 0 && n > 0) *first = accessors[0];
    SM_free(accessors);
    return code;
}

// The reviewer types of a level turned into accessors, one entry per type; the first type
// without accessor leaves the rest 0.
template <class AskTypes>
int reviewer_type_accessors(AskTypes&& askTypes, int* n, tag_t** accessors) {
    if (n == nullptr || accessors == nullptr) return missing_output();
    int count = 0;
    char** types = nullptr;
    if (const int code = askTypes(&count, &types)) return code;
    const epm_itk::SmFree freeTypes(types);
    std::vector<tag_t> entries(static_cast<std::size_t>(count > 0 ? count : 0), 0);
    for (int i = 0; i < count; ++i) {
        char* group = nullptr;
        char* role = nullptr;
        EPM_logical_t subGroups = false;
        (void)CR_parse_reviewer_type(types[i], &group, &subGroups, &role);
        tag_t accessor = 0;
        const int code = first_accessor(
            [&](int* found, tag_t** list) { return CR_ask_accessor_tags(group, subGroups, role, found, list); },
            &accessor);
        SM_free(group);
        SM_free(role);
        if (code != 0) return code;
        if (accessor == 0) break;
        entries[static_cast<std::size_t>(i)] = accessor;
    }
    if (const int code = epm_itk::give_array(count, entries.data(), accessors)) return code;
    *n = count;
    return 0;
}

}  // namespace

// ---- approver objects ----

int CR_find_approver_role(tag_t accessor, tag_t* approver) {
    return find_approver("CR_approver_role", accessor, approver);
}

int CR_find_approver_group(tag_t accessor, tag_t* approver) {
    return find_approver("CR_approver_group", accessor, approver);
}

int CR_find_approver_rig(tag_t accessor, tag_t* approver) {
    return find_approver("CR_approver_rig", accessor, approver);
}

int CR_delete_approver_role(tag_t accessor) { return delete_approvers("CR_approver_role", accessor); }

int CR_delete_approver_group(tag_t accessor) { return delete_approvers("CR_approver_group", accessor); }

// ---- accessors by name ----

int get_role_accessor_tag(const char* role_name, tag_t* accessor) {
    static constexpr const char* kEnquiry = "find role accessor";
    static constexpr const char* kName = "rolenameStr";
    // Built once per process; the flag goes through the undo buffer, so rolling the undo
    // state back past the build has the next call build it again.
    static bool built = false;
    if (accessor == nullptr) return missing_output();
    const char* name = role_name != nullptr ? role_name : "";
    if (!built) {
        static const char* const kSelect[] = {"puid"};
        int code = POM_enquiry_create(kEnquiry);
        if (code == 0) code = POM_enquiry_set_string_value(kEnquiry, kName, 1, &name, 1);
        if (code == 0) code = POM_enquiry_add_select_attrs(kEnquiry, "role", 1, kSelect);
        if (code == 0) {
            code = POM_enquiry_set_attr_expr(kEnquiry, "role_expr", "role", "role_name", POM_enquiry_equal, kName);
        }
        if (code == 0) code = POM_enquiry_set_where_expr(kEnquiry, "role_expr");
        if (code != 0) return code;
        UNDO_save_bytes(&built, sizeof built);
        built = true;
    }
    if (const int code = POM_enquiry_set_string_value(kEnquiry, kName, 1, &name, 1)) return code;
    int rows = 0;
    int columns = 0;
    void*** report = nullptr;
    if (const int code = POM_enquiry_execute(kEnquiry, &rows, &columns, &report)) return code;
    if (rows > 0 && columns > 0) *accessor = *static_cast<const tag_t*>(report[0][0]);
    SM_free(report);
    return 0;
}

int get_group_accessor_tag(const char* group_name, tag_t* accessor) {
    const char* name = group_name != nullptr ? group_name : "";
    if (accessor == nullptr) raise(__LINE__, EPM_invalid_argument, "No accessor output given");
    std::vector<tag_t> groups;
    if (const int code = groups_of(name, 0, groups)) {
        raise(__LINE__, code, formatted("Failed to find group \"%s\"\n", -1, name));
    }
    if (groups.empty()) {
        raise(__LINE__, CR_accessor_not_found, formatted("Failed to find group \"%s\"\n", -1, name));
    }
    if (groups.size() > 1) {
        raise(__LINE__, CR_group_name_ambiguous,
              formatted("Found %d groups called \"%s\"\n", static_cast<int>(groups.size()), name));
    }
    *accessor = groups.front();
    return 0;
}

int get_rig_accessor_tag(const char* role_name, const char* group_name, tag_t* accessor) {
    if (accessor == nullptr) return missing_output();
    tag_t role = 0;
    if (const int code = get_role_accessor_tag(role_name, &role)) return code;
    std::vector<tag_t> groups;
    if (const int code = groups_of(group_name != nullptr ? group_name : "", 0, groups)) return code;
    // The groups tried before the one that has the role are no failure of the look-up;
    // one the store failed to look in ends it: the role may have been there.
    int mark = 0;
    const int depth = EPM__error_depth();
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    int code = 0;
    for (const tag_t group : groups) {
        const tag_t pair[] = {role, group};
        tag_t found = 0;
        code = POM_find_accessor(2, pair, &found);
        if (code != 0 && EPM__store_failure_since(depth) != 0) break;
        if (code == 0) {
            EPM__drop_errors_since(depth);
            *accessor = found;
            break;
        }
    }
    ERROR_store_clear_protect_mark(mark);
    return code;
}

int get_signoff_accessor_tag(const char* role_name, const char* group_name, tag_t* accessor) {
    if (given(role_name) && given(group_name)) return get_rig_accessor_tag(role_name, group_name, accessor);
    if (given(role_name)) return get_role_accessor_tag(role_name, accessor);
    if (given(group_name)) return get_group_accessor_tag(group_name, accessor);
    return -1;
}

// ---- accessors of groups and roles ----

int EPM_ask_accessor_tags(tag_t group, EPM_logical_t sub_groups, tag_t role, int* n, tag_t** accessors) {
    epm_itk::clear(n, accessors);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        if (n == nullptr || accessors == nullptr) return missing_output();
        if (group == 0 && role == 0) return static_cast<int>(CR_no_group_or_role);
        if (group == 0) return hand_out({role}, n, accessors);
        char* name = nullptr;
        if (const int code = SA_ask_group_name(group, &name)) return code;
        const epm_itk::SmFree freeName(name);
        std::vector<tag_t> groups;
        if (const int code = groups_of(name, 0, groups)) return code;
        return accessors_of_groups(
            std::move(groups), name, sub_groups,
            [&](tag_t* found) {
                *found = role;
                return 0;
            },
            n, accessors);
    });
}

int CR_ask_accessor_tags(const char* group_name, EPM_logical_t sub_groups, const char* role_name, int* n,
                         tag_t** accessors) {
    epm_itk::clear(n, accessors);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        if (n == nullptr || accessors == nullptr) return missing_output();
        if (!given(group_name) && !given(role_name)) return static_cast<int>(CR_no_group_or_role);
        if (!given(group_name)) {
            tag_t role = 0;
            if (const int code = named_role(role_name, &role)) return code;
            return hand_out({role}, n, accessors);
        }
        std::vector<tag_t> groups;
        if (const int code = groups_of(group_name, 0, groups)) return code;
        return accessors_of_groups(
            std::move(groups), group_name, sub_groups,
            [&](tag_t* role) { return given(role_name) ? named_role(role_name, role) : 0; }, n, accessors);
    });
}

// ---- accessors a review asks for ----

int EPM_ask_required_reviewer_types(tag_t task, int* n, tag_t** accessors) {
    UnguardedJournal journal("EPM_ask_required_reviewer_types", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(n, accessors);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (n == nullptr || accessors == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        Tag taskTemplate;
        if (!loaded->getTaskTemplate(taskTemplate).ok()) return failed();
        int quorum = 0;
        int profiles = 0;
        tag_t* roles = nullptr;
        tag_t* groups = nullptr;
        EPM_logical_t* subGroups = nullptr;
        int* signoffs = nullptr;
        if (const int code = EPM_ask_signoff_profiles(taskTemplate, &quorum, &profiles, &roles, &groups, &subGroups,
                                                      &signoffs)) {
            return code;
        }
        const epm_itk::SmFree freeRoles(roles);
        const epm_itk::SmFree freeGroups(groups);
        const epm_itk::SmFree freeSubGroups(subGroups);
        const epm_itk::SmFree freeSignoffs(signoffs);
        // A profile whose number of signoffs is not set (-1) wants none.
        std::size_t wanted = 0;
        for (int p = 0; p < profiles; ++p) wanted += static_cast<std::size_t>(signoffs[p] > 0 ? signoffs[p] : 0);
        std::vector<tag_t> entries(wanted, 0);
        std::size_t next = 0;
        for (int p = 0; p < profiles; ++p) {
            for (int k = 0; k < signoffs[p]; ++k) {
                tag_t accessor = 0;
                const int code = first_accessor(
                    [&](int* found, tag_t** list) {
                        return EPM_ask_accessor_tags(groups[p], subGroups[p], roles[p], found, list);
                    },
                    &accessor);
                if (code != 0) return code;
                if (accessor == 0) break;
                entries[next++] = accessor;
            }
        }
        if (const int code = epm_itk::give_array(static_cast<int>(wanted), entries.data(), accessors)) return code;
        *n = static_cast<int>(wanted);
        return 0;
    });
    return journal.end(result, [&] {
        const int count = n != nullptr ? *n : 0;
        JOURNAL_integer_out("count", count);
        JOURNAL_tag_array_out("required_accessors", count, accessors != nullptr ? *accessors : nullptr);
    });
}

int CR_ask_required_reviewer_types(tag_t job, const char* level, int* n, tag_t** accessors) {
    UnguardedJournal journal("CR_ask_required_reviewer_types", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, accessors);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        return reviewer_type_accessors(
            [&](int* count, char*** types) { return CR_ask_required_roles(job, level, count, types); }, n,
            accessors);
    });
    return journal.end(result, [&] {
        const int count = n != nullptr ? *n : 0;
        JOURNAL_integer_out("count", count);
        JOURNAL_tag_array_out("required_accessors", count, accessors != nullptr ? *accessors : nullptr);
    });
}

int CR_ask_unassigned_reviewer_types(tag_t job, const char* level, int* n, tag_t** accessors) {
    UnguardedJournal journal("CR_ask_unassigned_reviewer_types", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(level);
    });
    epm_itk::clear(n, accessors);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure&) {
        return reviewer_type_accessors(
            [&](int* count, char*** types) { return CR_ask_unassigned_roles(job, level, count, types); }, n,
            accessors);
    });
    return journal.end(result, [&] {
        const int count = n != nullptr ? *n : 0;
        JOURNAL_integer_out("count", count);
        JOURNAL_tag_array_out("unassigned_accessors", count, accessors != nullptr ? *accessors : nullptr);
    });
}
