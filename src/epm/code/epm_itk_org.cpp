// The set-up functions that the suite's utilities use to make the groups and roles a
// site's processes name: found when they exist, made when they do not. Each failure is
// noted in the system log with its place, and its code returned.

#include "epm/include/epm_itk.h"

#include <string>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"

namespace {

// The group of a full name "own.parent.grandparent...", made (parents first) when it
// does not exist.
int find_or_make_group(const char* fullName, tag_t* group) {
    // A nonzero code means the lookup itself failed, while code 0 with tag 0 means there is no
    // such group and the work goes on to making it. *group is written only at the two successful
    // exits, so a caller that sets its tag to 0 beforehand can read 0 as "not made"; the recursive
    // call below relies on this.
    tag_t found = 0;
    if (const int code = SA_find_group(fullName, &found)) {
        ERROR_note(__FILE__, __LINE__, "ERROR finding group \"%s\": %d from SA_find_group.\n", fullName, code);
        return code;
    }
    if (found != 0) {
        *group = found;
        return 0;
    }
    std::string own = fullName;
    std::string parentName;
    // The split is at the first point, and the parent's name is taken before resize() cuts it off.
    // "weld.body.plant" gives own "weld" and parent "body.plant"; the next level gives "body" and
    // "plant", and "plant", having no point, is made with parent tag 0.
    if (const auto point = own.find('.'); point != std::string::npos) {
        parentName = own.substr(point + 1);
        own.resize(point);
    }
    tag_t parent = 0;
    if (!parentName.empty()) {
        if (const int code = SA_find_group(parentName.c_str(), &parent)) {
            ERROR_note(__FILE__, __LINE__, "ERROR finding parent group \"%s\": %d from SA_find_group.\n",
                       parentName.c_str(), code);
            return code;
        }
        // The code can be dropped because the tag tells the outcome: parent stays 0 unless the
        // call succeeded. The inner call has already noted the exact cause, so this level only
        // adds its own line and answers the general code. The recursion ends at the first ancestor
        // that exists or that has no point in its name.
        if (parent == 0) (void)find_or_make_group(parentName.c_str(), &parent);
        if (parent == 0) {
            ERROR_note(__FILE__, __LINE__, "ERROR creating group \"%s\"\n", parentName.c_str());
            return EPM_unexplained_failure;
        }
    }
    tag_t made = 0;
    // A parent of 0 can only mean here that the name had no parent part, since a parent that could
    // not be made has returned above. The creation takes the group's own name alone, while the
    // messages show the full one.
    if (const int code = SA_create_h_group(own.c_str(), nullptr, parent, &made)) {
        ERROR_note(__FILE__, __LINE__, "ERROR creating group \"%s\": %d from SA_create_group.\n", fullName, code);
        return code;
    }
    if (made != 0) ERROR_lprintf("Created Group  \"%s\"\n", fullName);
    if (const int code = AOM_save(made)) {
        ERROR_note(__FILE__, __LINE__, "ERROR creating group \"%s\": error %d from AOM_save\n", fullName, code);
        return code;
    }
    if (const int code = AOM_refresh(made, 0)) {
        ERROR_note(__FILE__, __LINE__, "ERROR unlock group \"%s\": error %d from AOM_unlock\n", fullName, code);
        return code;
    }
    *group = made;
    return 0;
}

}  // namespace

int create_new_group(const char* name, tag_t* group) {
    const epm_itk::Outputs outputs(group);
    return epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure&) -> int {
        // Both pointers must be checked before the call, as find_or_make_group builds a
        // std::string from the name and writes through group without a test of its own.
        if (name == nullptr || group == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return find_or_make_group(name, group);
    });
}

int create_new_role(const char* name, tag_t* role) {
    const epm_itk::Outputs outputs(role);
    return epm_itk::run(__FILE__, __LINE__, outputs, [&](const epm_itk::Failure&) -> int {
        if (name == nullptr || role == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // The order is the same as for a group: find, create, save, refresh, and only then hand
        // out the tag. Roles have no parents, so the name is used whole and a point in it has no
        // meaning.
        tag_t found = 0;
        if (const int code = SA_find_role(name, &found)) {
            ERROR_note(__FILE__, __LINE__, "ERROR creating role \"%s\": %d from SA_find_role.\n", name, code);
            return code;
        }
        if (found != 0) {
            *role = found;
            return 0;
        }
        tag_t made = 0;
        if (const int code = SA_create_role(name, &made)) {
            ERROR_note(__FILE__, __LINE__, "ERROR creating role \"%s\": %d from SA_create_role.\n", name, code);
            return code;
        }
        if (const int code = AOM_save(made)) {
            ERROR_note(__FILE__, __LINE__, "ERROR creating role \"%s\": %d from AOM_save.\n", name, code);
            return code;
        }
        if (const int code = AOM_refresh(made, 0)) {
            ERROR_note(__FILE__, __LINE__, "ERROR unlock role \"%s\": %d from AOM_unlock.\n", name, code);
            return code;
        }
        ERROR_lprintf("Created Role \"%s\"\n", name);
        *role = made;
        return 0;
    });
}

int add_role_to_group(tag_t group, tag_t role) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure&) -> int {
        epm_itk::AomStep failedStep = epm_itk::AomStep::kNone;
        // The lambda is only the change itself; aom_change reports through failedStep whether it
        // ended at the lock, the change, the save or the release. The step only chooses the text
        // for the log: the code returned is the same one in every case.
        const int code = epm_itk::aom_change(group, [&] { return SA_add_role_to_group(group, role); }, &failedStep);
        switch (failedStep) {
            case epm_itk::AomStep::kNone:
                break;
            case epm_itk::AomStep::kLock:
                ERROR_note(__FILE__, __LINE__, "ERROR %d locking group from AOM_refresh.\n", code);
                break;
            case epm_itk::AomStep::kChange:
                ERROR_note(__FILE__, __LINE__, "ERROR %d adding role to group.\n", code);
                break;
            case epm_itk::AomStep::kSave:
                ERROR_note(__FILE__, __LINE__, "ERROR saving group : error %d from AOM_save\n", code);
                break;
            case epm_itk::AomStep::kRelease:
                ERROR_note(__FILE__, __LINE__, "ERROR unlock group : error %d from AOM_unlock\n", code);
                break;
        }
        return code;
    });
}
