// The exported functions over release statuses, on the engine's exported-function
// frame, and the effectivity-user test that the status's own setters ask as well.

#include "epm/include/releasestatus_itk.h"

#include <cstring>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/releasestatus.h"
#include "platform/libadmin/group.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

// Passed with the line number to the error store when a protect mark is set, to tell where the
// mark comes from.
constexpr const char* kUnit = "releasestatus_itk";
// Its values are compared with the id of the logged-in user.
constexpr const char* kUsersPreference = "ZELK_effectivity_users";
// Its values are compared with the name of the user's current role, and only when the user list
// gave no match.
constexpr const char* kRolesPreference = "ZELK_effectivity_roles";

// The values of a site list; a list the site does not define has none.
status_t list_size(const char* preference, int* count) {
    *count = 0;
    // Asking for existence first keeps an undefined list apart from one that cannot be read: the
    // first counts as 0 values and succeeds, the second fails the whole test.
    if (!Preferences::exists(preference)) return status_t::OK;
    return PREF_ask_value_count(preference, count) == 0 ? status_t::OK : status_t::NOT_OK;
}

// Whether one of the list's values is exactly `wanted`.
status_t listed(const char* preference, int count, const char* wanted, bool* found) {
    *found = false;
    // The loop ends at the first match. A count of 0 skips it altogether, which answers "not
    // found" with success.
    for (int i = 0; !*found && i < count; ++i) {
        char* value = nullptr;
        // A value that cannot be read fails the search, since it could have been the wanted one.
        if (PREF_ask_char_value(preference, i, &value) != 0) return status_t::NOT_OK;
        *found = value != nullptr && std::strcmp(value, wanted) == 0;
        SM_free(value);
    }
    return status_t::OK;
}

// The test itself, with the search scope at the site's.
status_t effectivity_user_at_site(bool* answer) {
    int users = 0;
    int roles = 0;
    // Both counts are needed before any decision: only two empty lists open editing to everybody.
    // With 0 users and 2 roles the user list cannot match, and the role alone decides.
    if (!list_size(kUsersPreference, &users).ok() || !list_size(kRolesPreference, &roles).ok())
        return status_t::NOT_OK;
    // With no list configured, everybody may edit effectivity.
    if (users == 0 && roles == 0) {
        *answer = true;
        return status_t::OK;
    }
    char* userId = nullptr;
    if (const int code = POM_get_user_id(&userId)) {
        // The code is stored only if it is not already the last one on the stack, so the same
        // failure does not appear twice.
        if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    // Copied into a string so that the buffer can be freed at once, ahead of the several returns
    // that follow.
    const std::string id = userId != nullptr ? userId : "";
    SM_free(userId);
    // listed sets the answer to false before it searches, so after this call the answer reflects
    // the user list alone; the role is looked up only if that list did not match.
    if (!listed(kUsersPreference, users, id.c_str(), answer).ok()) return status_t::NOT_OK;
    if (*answer) return status_t::OK;
    const tag_t role = loginUser::currentRoleTag();
    // Without a current role there is nothing to compare with the role list. That is a valid "no",
    // not a failure.
    if (role == 0) return status_t::OK;
    POMObject* object = nullptr;
    if (!Tag(role).object(Role::pomClassName(), &object).ok()) return status_t::NOT_OK;
    const auto* current = dynamic_cast<const Role*>(object);
    if (current == nullptr) return status_t::NOT_OK;
    const std::string roleName = current->roleName();
    // The last word: the result of the role search becomes the answer, and a failed read of the
    // list becomes the failure of the test.
    return listed(kRolesPreference, roles, roleName.c_str(), answer);
}

// The lists are the site's: read at site scope, the caller's scope restored in every
// outcome. Restoring it must not disturb the error stack, so what it stores goes again.
status_t ask_is_effectivity_user(bool* answer) {
    *answer = false;
    int scope = 0;
    // The caller's scope has to be read before it is replaced, because the restoring step below
    // depends on it. The calls are chained so that a failure of one stops those after it.
    if (PREF_initialize() != 0 || PREF_ask_search_scope(&scope) != 0 || PREF_set_search_scope(4) != 0)
        return status_t::NOT_OK;
    const status_t result = effectivity_user_at_site(answer);
    // A failed test must never read as permission, whatever the answer held when the failure came.
    if (!result.ok()) *answer = false;
    // Runs before the return on both outcomes of the test. A failure to restore the scope is not
    // reported, and the result of the test stands.
    EPM__quietly([&] { (void)PREF_set_search_scope(scope); });
    return result;
}

// A status read under a protect mark: the last code stored while reading, which stays on
// the stack; 33001 when the read failed and stored nothing; 0 otherwise.
template <class Read>
int read_protected(const Failure& failed, int line, Read&& read) {
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, kUnit, line);
    // The depth is noted before the read, so errors the caller already had on the stack do not
    // count. With 2 entries before and 3 after, the code is that of the third; with 2 and 2 and a
    // successful read, it is 0.
    const int depth = EPM__error_depth();
    // The growth of the stack is looked at first and outweighs the result of the read: a read that
    // returns true but stored an error still yields that error's code.
    const bool ok = read();
    int code = 0;
    if (EPM__error_depth() > depth)
        code = ERROR_store_ask_last_ifail();
    else if (!ok)
        code = failed();
    ERROR_store_clear_protect_mark(mark);
    return code;
}

}  // namespace

// The null test sits inside the frame, so a missing output argument is reported as a stored
// EPM_invalid_argument and the call is still journaled with its result.
int CR_create_release_status(const char* name, tag_t* release_status) {
    CallJournal journal("CR_create_release_status", [&] { JOURNAL_string_in(name); });
    const epm_itk::Outputs outputs(release_status);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (release_status == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* created = nullptr;
        // The new status is loaded but this function does not save it; the caller gets its tag
        // only when createInstance succeeded.
        if (!ReleaseStatus::createInstance(name, nullptr, nullptr, -1, -1, 0, &created).ok()) return failed();
        *release_status = created->tag();
        return 0;
    });
    // Runs after a refused call as well, so the null pointer has to be checked again before the
    // tag is read for the journal.
    return journal.endResultFirst(result, [&] {
        JOURNAL_tag_out("release_status", release_status != nullptr ? *release_status : tag_t{0});
    });
}

int CR_initialize_release_status(tag_t release_status, const char* name) {
    CallJournal journal("CR_initialize_release_status", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_string_in(name);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        ReleaseStatus* status = nullptr;
        // The order of the two conditions matters: `status` may be used only after load_as has
        // succeeded. The other functions here chain their calls in the same way.
        if (!epm_itk::load_as(release_status, status).ok() || !status->initialize(name).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int CR_ask_date_effectivity(tag_t release_status, date_s* start_date, date_s* end_date) {
    CallJournal journal("CR_ask_date_effectivity", [&] { JOURNAL_tag_in(release_status); });
    // Both outputs receive the null date before anything can fail, so a caller who ignores the
    // result does not read leftovers. Each pointer is checked by itself because either one may be
    // missing.
    if (start_date != nullptr) *start_date = POM_null_date();
    if (end_date != nullptr) *end_date = POM_null_date();
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (start_date == nullptr || end_date == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* status = nullptr;
        if (!epm_itk::load_as(release_status, status).ok()) return failed();
        // The getters return values and no status, so the reader always answers true; a failure
        // inside them is noticed only by what it leaves on the error stack.
        return read_protected(failed, __LINE__, [&] {
            *start_date = status->startDate().value();
            *end_date = status->endDate().value();
            return true;
        });
    });
    return journal.endResultFirst(result, [&] {
        JOURNAL_date_out("start_date", start_date != nullptr ? *start_date : POM_null_date());
        JOURNAL_date_out("end_date", end_date != nullptr ? *end_date : POM_null_date());
    });
}

int CR_set_date_effectivity(tag_t release_status, date_s start_date, date_s end_date) {
    CallJournal journal("CR_set_date_effectivity", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_date_in(start_date);
        JOURNAL_date_in(end_date);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        ReleaseStatus* status = nullptr;
        // The dates are handed over by address, but they are this function's own copies, so
        // nothing done to them reaches the caller.
        if (!epm_itk::load_as(release_status, status).ok() ||
            !status->effectivityDates(&start_date, &end_date, false).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

int CR_ask_unit_effectivity(tag_t release_status, int* start_num, int* end_num) {
    CallJournal journal("CR_ask_unit_effectivity", [&] { JOURNAL_tag_in(release_status); });
    // Here -1 is the starting value of both numbers, and the journal writes the same -1 for an
    // output whose pointer is missing.
    if (start_num != nullptr) *start_num = -1;
    if (end_num != nullptr) *end_num = -1;
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (start_num == nullptr || end_num == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* status = nullptr;
        if (!epm_itk::load_as(release_status, status).ok()) return failed();
        // As with the dates, both numbers are written even if reading them stored an error; the
        // returned code then tells the caller not to rely on them.
        return read_protected(failed, __LINE__, [&] {
            *start_num = status->startSerialNumber();
            *end_num = status->endSerialNumber();
            return true;
        });
    });
    return journal.endResultFirst(result, [&] {
        JOURNAL_integer_out("start_num", start_num != nullptr ? *start_num : -1);
        JOURNAL_integer_out("end_num", end_num != nullptr ? *end_num : -1);
    });
}

int CR_set_unit_effectivity(tag_t release_status, int start_num, int end_num) {
    CallJournal journal("CR_set_unit_effectivity", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_integer_in(start_num);
        JOURNAL_integer_in(end_num);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        ReleaseStatus* status = nullptr;
        if (!epm_itk::load_as(release_status, status).ok() || !status->serialNumbers(start_num, end_num, false).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

int CR_ask_status_job(tag_t release_status, tag_t* job) {
    CallJournal journal("CR_ask_status_job", [&] { JOURNAL_tag_in(release_status); });
    // The job output is not preset, so after an early failure it may hold anything. The flag lets
    // the journal read it only once it has been written, and otherwise write 0.
    bool written = false;
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (job == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* status = nullptr;
        if (!epm_itk::load_as(release_status, status).ok()) return failed();
        return read_protected(failed, __LINE__, [&] {
            *job = status->jobTag();
            written = true;
            return true;
        });
    });
    return journal.end(result, [&] { JOURNAL_tag_out("job", written ? *job : tag_t{0}); });
}

int CR_set_status_job(tag_t release_status, tag_t job) {
    CallJournal journal("CR_set_status_job", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_tag_in(job);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        ReleaseStatus* status = nullptr;
        // Here jobTag with an argument is the setter and returns a status, while CR_ask_status_job
        // uses the form without one to read.
        if (!epm_itk::load_as(release_status, status).ok() || !status->jobTag(job).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int CR_ask_release_status_type(tag_t release_status, char* release_status_type) {
    CallJournal journal("CR_ask_release_status_type", [&] { JOURNAL_tag_in(release_status); });
    // The caller's buffer must have room for 33 bytes: 32 characters and the terminator.
    constexpr std::size_t kBuffer = 33;
    bool written = false;
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (release_status_type == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* status = nullptr;
        if (!epm_itk::load_as(release_status, status).ok()) return failed();
        // strncpy adds no terminator when the name fills its limit, so the last byte is set by
        // hand. A name of 40 characters comes out as its first 32, with the terminator at index
        // 32. A shorter name is padded with zeros, so all 33 bytes are written either way.
        std::strncpy(release_status_type, status->name(), kBuffer - 1);
        release_status_type[kBuffer - 1] = '\0';
        written = true;
        return 0;
    });
    return journal.end(result, [&] {
        // The buffer is read for the journal only if this call filled it, because before that it
        // may hold no terminated text.
        const std::string text = written ? epm_itk::buffer_text(release_status_type, kBuffer) : std::string();
        JOURNAL_string_out("release_status_type", text.c_str());
    });
}

int CR_set_release_status_type(tag_t release_status, const char* release_status_type) {
    CallJournal journal("CR_set_release_status_type", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_string_in(release_status_type);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        ReleaseStatus* status = nullptr;
        // The setter form of name reports failure with a null pointer instead of a status, hence
        // the comparison.
        if (!epm_itk::load_as(release_status, status).ok() || status->name(release_status_type) == nullptr)
            return failed();
        return 0;
    });
    return journal.end(result);
}

int CR_remove_status_from_targets(tag_t release_status, tag_t task) {
    CallJournal journal("CR_remove_status_from_targets", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_tag_in(task);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        ReleaseStatus* status = nullptr;
        // A tag that is no task counts as having no targets, so the removal succeeds without
        // changing anything. Otherwise the targets are taken one after another, and the first
        // failure ends the removal.
        if (!epm_itk::load_as(release_status, status).ok() || !status->removeStatusFromTargets(Tag(task)).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

#if !WF_RELEASE9
int EPM_add_release_status(tag_t release_status, int count, const tag_t* objects, EPM_logical_t retain) {
    CallJournal journal("EPM_add_release_status", [&] {
        JOURNAL_tag_in(release_status);
        JOURNAL_integer_in(count);
        // The array is journaled with length 0 when the pointer is null or the count is not
        // positive, while the count itself is journaled as it was passed in.
        JOURNAL_tag_array_in(objects != nullptr && count > 0 ? count : 0, objects);
        JOURNAL_logical_in(retain);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // A null array is refused only when the count promises entries; with a count of 0 or less
        // it is accepted as an empty list.
        if (count > 0 && objects == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        ReleaseStatus* status = nullptr;
        if (!epm_itk::load_as(release_status, status).ok()) return failed();
        // A negative count becomes 0, so -3 gives an empty list. The call still goes through to
        // addStatusToObjects, which stamps the release date if there is none, even with no object
        // to work on.
        TagList list(count > 0 ? count : 0, objects);
        return status->addStatusToObjects(list, retain).ok() ? 0 : failed();
    });
    return journal.end(result);
}
#endif

int CR_ask_is_effectivity_user(EPM_logical_t* answer) {
    CallJournal journal("CR_ask_is_effectivity_user", [] { JOURNAL_output_argument("answer"); });
    if (answer != nullptr) *answer = false;
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (answer == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // The test writes to a local variable, and the caller's answer changes only after success;
        // until then it keeps the false set above.
        bool isUser = false;
        if (!ask_is_effectivity_user(&isUser).ok()) return failed();
        *answer = isUser;
        return 0;
    });
    return journal.endResultFirst(result, [&] { JOURNAL_logical_out("answer", answer != nullptr && *answer); });
}
