// The runtime properties of the user inbox types: the rows clients of the suite read and
// write through the property framework, and the property-method map. The class's
// property initialiser, method maps and registration are the persistent-class pattern's.
//
// Each method finds its inbox from the property (a property of an object that is no user
// inbox stores 33001) and answers 0 or the code of the failure. Lists handed out are new
// SM arrays the caller frees.

#include <cstdarg>

#include "epm/code/userinbox_internal.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelk/login_user.h"

namespace {

template <class Work>
int on_inbox(const METHOD_message_s* message, Work&& work) {
    return UserInbox::onObjectOfMessage(message, work);
}

int hand_out(const TagList& list, const EPMPropListOutput<tag_t>& out, const EPMFailureScope& scope) {
    if (list.size() == 0) return 0;
    return list.list(out.n, out.values).ok() ? 0 : scope.failureCode();
}

using Absence = UserInboxAbsenceProps<UserInbox>;

// ---- count and contents ----

int ask_new_tasks(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.getNewTasks(value));
    });
}

// The later release recounts whatever value is given; the earlier one adds it.
int set_new_tasks(METHOD_message_s* message, va_list args) {
    const int given = EPM__prop_input<int>(args);
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.updateNewTasks(given));
    });
}

// A client opening the inbox finds the owner's own task inbox there, made when missing.
int ask_contents(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope& scope) {
        if (const tag_t owner = inbox.user(); owner != 0) {
            if (TaskInbox::initializeClass() != 0) return scope.failureCode();
            POMObject* object = nullptr;
            if (!Tag(owner).object(&object).ok()) return scope.failureCode();
            TaskInbox* own = nullptr;
            if (auto* user = dynamic_cast<User*>(object); user != nullptr && !user->taskInbox(own, true).ok())
                return scope.failureCode();
        }
        TagList contents;
        if (!inbox.visibleContents(contents).ok()) return scope.failureCode();
        return hand_out(contents, out, scope);
    });
}

#if !WF_RELEASE9
// ---- surrogates ----

int ask_surrogates(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope& scope) {
        TagList users;
        if (!inbox.listSurrogates(users).ok()) return scope.failureCode();
        return hand_out(users, out, scope);
    });
}

int ask_surrogate_start_dates(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<date_s>(args);
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.listSurrogateStartDates(out.n, out.values));
    });
}

int ask_surrogate_end_dates(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<date_s>(args);
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.listSurrogateEndDates(out.n, out.values));
    });
}

// Whether the login user may act for the inbox's owner today.
int ask_is_valid_surrogate(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return on_inbox(message, [&](UserInbox& inbox, const EPMFailureScope&) {
        *value = inbox.isValidSurrogate(Tag(loginUser::currentUserTag()));
        return 0;
    });
}
#endif

// ---- tables ----

constexpr PROPUTILS_method_s kOutOfOfficeMethods[] = {{"PROP_ask_value_logical", Absence::askOutOfOffice, nullptr},
                                                      {}};
constexpr PROPUTILS_method_s kStartDateMethods[] = {
    {"PROP_ask_value_date", Absence::askStart, nullptr}, {"PROP_set_value_date", Absence::setStart, nullptr}, {}};
constexpr PROPUTILS_method_s kEndDateMethods[] = {
    {"PROP_ask_value_date", Absence::askEnd, nullptr}, {"PROP_set_value_date", Absence::setEnd, nullptr}, {}};
constexpr PROPUTILS_method_s kDelegateMethods[] = {
    {"PROP_ask_value_tag", Absence::askDelegate, nullptr}, {"PROP_set_value_tag", Absence::setDelegate, nullptr}, {}};
constexpr PROPUTILS_method_s kNewTasksMethods[] = {
    {"PROP_ask_value_int", &ask_new_tasks, nullptr}, {"PROP_set_value_int", &set_new_tasks, nullptr}, {}};
constexpr PROPUTILS_method_s kContentsMethods[] = {{"PROP_ask_value_tags", &ask_contents, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kSurrogateMethods[] = {{"PROP_ask_value_tags", &ask_surrogates, nullptr}, {}};
constexpr PROPUTILS_method_s kSurrogateStartMethods[] = {
    {"PROP_ask_value_dates", &ask_surrogate_start_dates, nullptr}, {}};
constexpr PROPUTILS_method_s kSurrogateEndMethods[] = {{"PROP_ask_value_dates", &ask_surrogate_end_dates, nullptr},
                                                       {}};
constexpr PROPUTILS_method_s kValidSurrogateMethods[] = {
    {"PROP_ask_value_logical", &ask_is_valid_surrogate, nullptr}, {}};
#endif

}  // namespace

// {name, methods, kind, value type, maximum}. Kind 0 rows stand for stored attributes and
// take their type and limits from them.
#if WF_RELEASE9
const PROPUTILS_prop_row_s UserInbox::kPropertyRows[6] = {
#else
const PROPUTILS_prop_row_s UserInbox::kPropertyRows[10] = {
#endif
    {"is_out_of_office", kOutOfOfficeMethods, 5, 6, 1},
    {"start_date", kStartDateMethods, 0, 0, 0},
    {"end_date", kEndDateMethods, 0, 0, 0},
    {"inbox_delegate", kDelegateMethods, 0, 0, 0},
    {"new_tasks", kNewTasksMethods, 0, 0, 0},
    {"contents", kContentsMethods, 0, 0, 0},
#if !WF_RELEASE9
    {"surrogate_list", kSurrogateMethods, 0, 0, 0},
    {"surrogate_st_dates", kSurrogateStartMethods, 0, 0, 0},
    {"surrogate_end_dates", kSurrogateEndMethods, 0, 0, 0},
    {"is_valid_surrogate", kValidSurrogateMethods, 5, 6, 1},
#endif
};

#if !WF_RELEASE9
// The runtime flags are registered by the table only.
const EPMPropMethodEntry UserInbox::kPropMethodEntries[12] = {
    {"PROP_ask_value_date", "start_date", Absence::askStart},
    {"PROP_set_value_date", "start_date", Absence::setStart},
    {"PROP_ask_value_date", "end_date", Absence::askEnd},
    {"PROP_set_value_date", "end_date", Absence::setEnd},
    {"PROP_ask_value_tag", "inbox_delegate", Absence::askDelegate},
    {"PROP_set_value_tag", "inbox_delegate", Absence::setDelegate},
    {"PROP_ask_value_int", "new_tasks", &ask_new_tasks},
    {"PROP_set_value_int", "new_tasks", &set_new_tasks},
    {"PROP_ask_value_tags", "contents", &ask_contents},
    {"PROP_ask_value_tags", "surrogate_list", &ask_surrogates},
    {"PROP_ask_value_dates", "surrogate_st_dates", &ask_surrogate_start_dates},
    {"PROP_ask_value_dates", "surrogate_end_dates", &ask_surrogate_end_dates},
};
#endif
