// The legacy user inbox: the class as stored inboxes load it, its reads and changes, and
// the runtime properties clients read and edit it through. The rights rule and the
// out-of-office rules are the current user inbox's.

#include "epm/include/old_userinbox.h"

#include <cstdarg>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/userinbox_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/resourcepool.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type.h"

namespace {

// A new SM array for `n` pointers, the caller's; null (33001 stored) when memory is short.
template <class T>
T** new_pointer_array(int n) {
    // Both callers ask for at least one pointer: one returns before this on an empty list, the
    // other adds 1 to its count. The entries are not set here, so a caller must fill each one
    // before it hands the block out.
    auto* block = static_cast<T**>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(T*)));
    if (block == nullptr) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return block;
}

}  // namespace

// ---- the class ----

int OLD_UserInBox::initializeClass() {
    // The id is kept for the life of the process and 0 means "not found yet", so the database is
    // asked only until the class turns up.
    if (stored_class_id == 0) {
        // A database without the class is no failure: its "no such class" is dropped,
        // and a later call asks again.
        int id = 0;
        const int code = EPM__quietly([&] { return POM_class_id_of_class(kClassName, &id); });
        // Returning here also skips the base registration below: without a stored class nothing is
        // registered, and the caller still sees success.
        if (code != 0 || id == 0) return 0;
        stored_class_id = id;
    }
    // Reached on every call once the id is known, not only on the call that found it.
    return Pattern::initializeClass();
}

// No inbox is made this way: whatever the arguments, the output is null and the answer NOT_OK, and
// no error is stored here to explain it.
status_t OLD_UserInBox::createInstance(tag_t /*user*/, tag_t /*delegate*/, OLD_UserInBox*& out) {
    out = nullptr;
    return status_t::NOT_OK;
}

// Each step runs only if the one before it succeeded, and the first failure is the result. Values
// assigned before the failure stay, so after NOT_OK the object may be partly filled.
status_t OLD_UserInBox::initialize(tag_t user, tag_t delegate) {
    status_t result = inbox_user_.assign(user);
    if (result.ok()) result = delegate != 0 ? inbox_delegate_.assign(delegate) : inbox_delegate_.setNull();
    if (result.ok()) result = start_date_.setNull();
    if (result.ok()) result = end_date_.setNull();
    if (result.ok()) result = inbox_resourcepools_.clear();
    return result;
}

tag_t OLD_UserInBox::user() const {
    tag_t user = 0;
    // A failed read looks the same as tag 0 to the caller. The rights checks and the user lookups
    // in this class all start from this value.
    return inbox_user_.getValue(&user).ok() ? user : 0;
}

tag_t OLD_UserInBox::delegate() const {
    tag_t delegate = 0;
    return inbox_delegate_.getValue(&delegate).ok() ? delegate : 0;
}

// Only the status matters: the loaded user is dropped, and the call tells whether the inbox's user
// can be loaded at all.
status_t OLD_UserInBox::loadUser() const {
    User* owner = nullptr;
    return userinbox_load_user(user(), &owner);
}

// ---- out of office ----

status_t OLD_UserInBox::delegate(tag_t delegate) {
    if (!UserInbox::mayChange(user()).ok()) return status_t::NOT_OK;
    // Tag 0 clears the attribute instead of being stored as a reference.
    if (!(delegate != 0 ? inbox_delegate_.assign(delegate) : inbox_delegate_.setNull()).ok()) return status_t::NOT_OK;
    // A NOT_OK from this step comes after the delegate was already assigned; nothing here takes
    // the assignment back.
    return loadUser();
}

// Despite its name, periodEnd serves both ends of the period; the holder passed in decides which
// date is read.
Date OLD_UserInBox::startDate(bool& isNull) const { return UserInbox::periodEnd(start_date_, isNull); }
Date OLD_UserInBox::endDate(bool& isNull) const { return UserInbox::periodEnd(end_date_, isNull); }

// Shared by both date setters, so the rights check comes before either date is touched.
status_t OLD_UserInBox::setDate(POMDate& holder, const Date& date) {
    if (!UserInbox::mayChange(user()).ok()) return status_t::NOT_OK;
    return UserInbox::periodEnd(holder, date);
}

// Sends no change notice, unlike the end date's setter. A caller that changes both dates and
// writes the start first has both stored when the notices go out.
status_t OLD_UserInBox::startDate(const Date& date) { return setDate(start_date_, date); }

status_t OLD_UserInBox::endDate(const Date& date) {
    // The notices below go out only for a date that was really stored; a refused or failed change
    // leaves through here.
    if (!setDate(end_date_, date).ok()) return status_t::NOT_OK;
    // The end of an absence is what the clients show of the inbox and of its user; the
    // user's entry is made whether or not client update is on.
    EPM__notice_changed(tag());
    (void)ZelkType::addToChangedTagList(user());
    return status_t::OK;
}

status_t OLD_UserInBox::outOfOffice(bool& out) const {
    return UserInbox::outOfOffice(delegate(), start_date_, end_date_, out);
}

// ---- subscriptions ----

status_t OLD_UserInBox::subscribedResourcePools(int& count, ResourcePool**& pools) const {
    count = 0;
    pools = nullptr;
    TagList listed;
    if (!inbox_resourcepools_.getValues(listed).ok()) return status_t::NOT_OK;
    // Tag 0 names no pool and could not be loaded below. It goes before the size is read, so a
    // list holding just one such entry ends as the empty case: OK, count 0, null array.
    listed.remove(tag_t{0});
    if (listed.size() == 0) return status_t::OK;
    ResourcePool** block = new_pointer_array<ResourcePool>(listed.size());
    if (block == nullptr) return status_t::NOT_OK;
    for (int i = 0; i < listed.size(); ++i) {
        // One pool that cannot be loaded fails the whole read. Only the array is freed, not the
        // pools already loaded into it, and the outputs keep the 0 and null set at the start.
        if (!userinbox_load_as(listed.at(i), &block[i]).ok()) {
            SM_free(block);
            return status_t::NOT_OK;
        }
    }
    pools = block;
    count = listed.size();
    return status_t::OK;
}

status_t OLD_UserInBox::subscribedResourcePools(int count, const tag_t* pools) {
    if (!UserInbox::mayChange(user()).ok()) return status_t::NOT_OK;
    // A null array or a count of 0 or less is passed on as an empty list: count 3 with a null
    // array becomes 0, as does count -2.
    return inbox_resourcepools_.reset(pools != nullptr && count > 0 ? count : 0, pools);
}

status_t OLD_UserInBox::addSubscribedResourcePools(int count, const tag_t* pools) {
    if (!UserInbox::mayChange(user()).ok()) return status_t::NOT_OK;
    // Uses the same guard as the replacing setter, so here a null array appends nothing. Pools
    // already subscribed are not filtered out at this point.
    return inbox_resourcepools_.append(TagList(pools != nullptr && count > 0 ? count : 0, pools));
}

status_t OLD_UserInBox::removeSubscribedResourcePools(int count, const tag_t* pools) {
    if (!UserInbox::mayChange(user()).ok()) return status_t::NOT_OK;
    // A null array or a count of 0 or less removes nothing and answers OK, but only after the
    // rights check. A failure midway stops the loop with the earlier pools already removed.
    for (int i = 0; pools != nullptr && i < count; ++i) {
        if (!inbox_resourcepools_.remove(pools[i]).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t OLD_UserInBox::subscribedInboxes(int& count, TaskInbox**& inboxes) const {
    count = 0;
    inboxes = nullptr;
    User* owner = nullptr;
    if (!userinbox_load_user(user(), &owner).ok()) return status_t::NOT_OK;
    int poolCount = 0;
    ResourcePool** pools = nullptr;
    if (!subscribedResourcePools(poolCount, pools).ok()) return status_t::NOT_OK;
    // One entry more than there are pools, because the user's own inbox comes first. With 3 pools
    // the block has 4 entries: entry 0 for the user, entries 1 to 3 for pools 0 to 2.
    TaskInbox** block = new_pointer_array<TaskInbox>(poolCount + 1);
    if (block == nullptr) {
        SM_free(pools);
        return status_t::NOT_OK;
    }
    // Entries a failed lookup leaves unfilled read as none.
    for (int i = 0; i <= poolCount; ++i) block[i] = nullptr;
    status_t result = owner->taskInbox(block[0], false);
    // The first failed lookup ends the loop. If pool 1 of 3 fails, entry 3 is never asked for and
    // stays null, while the count handed out is still 4.
    for (int i = 0; result.ok() && i < poolCount; ++i) result = pools[i]->taskInbox(block[i + 1], false);
    SM_free(pools);
    // The block goes out even when a lookup failed, so the caller has to free it whatever the
    // result and must expect null entries.
    inboxes = block;
    count = poolCount + 1;
    return result;
}

// ---- runtime properties ----
//
// Each method finds its inbox from the message and answers 0 or the code of the failure.
// Texts and lists handed out are new SM blocks the caller frees.

namespace {

// The work gets the inbox and a failure scope, and has to return a property code: a failed
// status_t is turned into one through the scope.
template <class Work>
int on_inbox(const METHOD_message_s* message, Work&& work) {
    return OLD_UserInBox::onObjectOfMessage(message, work);
}

int ask_object_string(METHOD_message_s* message, va_list args) {
    // The output is taken from the arguments and cleared before the inbox is looked up, so a
    // failure on the way leaves a null text.
    char** value = EPM__prop_output<char*>(args);
    *value = nullptr;
    return on_inbox(message, [&](OLD_UserInBox& inbox, const EPMFailureScope& scope) {
        User* owner = nullptr;
        if (!userinbox_load_user(inbox.user(), &owner).ok()) return scope.failureCode();
        char* text = SM_string_copy_persistent(owner->name());
        // A user named "user1" gives "user1 inbox". A failed copy skips the append, so both
        // shortages meet in the one check below.
        char* shown = text != nullptr ? SM_string_append(text, " inbox") : nullptr;
        if (shown == nullptr) {
            // After a failed append the copy is still held and must be freed here; after a failed
            // copy this is null.
            SM_free(text);
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return scope.failureCode();
        }
        *value = shown;
        return 0;
    });
}


int ask_user(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_inbox(message, [&](OLD_UserInBox& inbox, const EPMFailureScope&) {
        *value = inbox.user();
        // A user that could not be read comes out as tag 0 with code 0, since user() does not
        // report the failure.
        return 0;
    });
}



int ask_resource_pools(METHOD_message_s* message, va_list args) {
    const auto out = EPM__prop_list_output<tag_t>(args);
    return on_inbox(message, [&](OLD_UserInBox& inbox, const EPMFailureScope& scope) {
        int count = 0;
        ResourcePool** pools = nullptr;
        if (!inbox.subscribedResourcePools(count, pools).ok()) return scope.failureCode();
        // Nothing to free on this path: an empty list comes with a null array.
        if (count == 0) return 0;
        auto* tags = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(count) * sizeof(tag_t)));
        if (tags == nullptr) {
            SM_free(pools);
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return scope.failureCode();
        }
        for (int i = 0; i < count; ++i) tags[i] = pools[i]->tag();
        // The array of pool pointers was only needed to read the tags; the tag array is the one
        // that goes to the caller.
        SM_free(pools);
        *out.n = count;
        *out.values = tags;
        return 0;
    });
}

int set_resource_pools(METHOD_message_s* message, va_list args) {
    const auto in = EPM__prop_list_input<tag_t>(args);
    return on_inbox(message, [&](OLD_UserInBox& inbox, const EPMFailureScope& scope) {
        // The rights check happens inside this call, and the given tags replace the subscriptions
        // rather than add to them.
        return scope.resultCode(inbox.subscribedResourcePools(in.n, in.values));
    });
}





using Absence = UserInboxAbsenceProps<OLD_UserInBox>;

// The empty last row ends each of these tables and has to stay last.
constexpr PROPUTILS_method_s kObjectStringMethods[] = {{"PROP_ask_value_string", &ask_object_string, nullptr}, {}};
// No set method: the state is worked out from the delegate and the two dates, so it changes only
// through them.
constexpr PROPUTILS_method_s kOutOfOfficeMethods[] = {{"PROP_ask_value_logical", Absence::askOutOfOffice, nullptr},
                                                      {}};
constexpr PROPUTILS_method_s kUserMethods[] = {{"PROP_ask_value_tag", &ask_user, nullptr}, {}};
// These two methods are also named in kPropMethodEntries, which is built when WF_RELEASE9 is off;
// a change to the pairing belongs in both places.
constexpr PROPUTILS_method_s kResourcePoolMethods[] = {
    {"PROP_ask_value_tags", &ask_resource_pools, nullptr}, {"PROP_set_value_tags", &set_resource_pools, nullptr}, {}};
constexpr PROPUTILS_method_s kStartDateMethods[] = {
    {"PROP_ask_value_date", Absence::askStart, nullptr}, {"PROP_set_value_date", Absence::setStart, nullptr}, {}};
constexpr PROPUTILS_method_s kEndDateMethods[] = {
    {"PROP_ask_value_date", Absence::askEnd, nullptr}, {"PROP_set_value_date", Absence::setEnd, nullptr}, {}};
constexpr PROPUTILS_method_s kDelegateMethods[] = {
    {"PROP_ask_value_tag", Absence::askDelegate, nullptr}, {"PROP_set_value_tag", Absence::setDelegate, nullptr}, {}};

}  // namespace

// {name, methods, kind, value type, maximum}. Kind 0 rows stand for the stored attributes
// and take their type and limits from them.
const PROPUTILS_prop_row_s OLD_UserInBox::kPropertyRows[7] = {
    {"object_string", kObjectStringMethods, 5, 8, 132},
    {"is_out_of_office", kOutOfOfficeMethods, 5, 6, 1},
    {"inbox_user", kUserMethods, 0, 0, 0},
    {"inbox_resourcepools", kResourcePoolMethods, 0, 0, 0},
    {"start_date", kStartDateMethods, 0, 0, 0},
    {"end_date", kEndDateMethods, 0, 0, 0},
    {"inbox_delegate", kDelegateMethods, 0, 0, 0},
};

#if !WF_RELEASE9
// The runtime rows are registered by the table only.
const EPMPropMethodEntry OLD_UserInBox::kPropMethodEntries[9] = {
    {"PROP_ask_value_tag", "inbox_user", &ask_user},
    {"PROP_ask_value_tags", "inbox_resourcepools", &ask_resource_pools},
    {"PROP_set_value_tags", "inbox_resourcepools", &set_resource_pools},
    {"PROP_ask_value_date", "start_date", Absence::askStart},
    {"PROP_set_value_date", "start_date", Absence::setStart},
    {"PROP_ask_value_date", "end_date", Absence::askEnd},
    {"PROP_set_value_date", "end_date", Absence::setEnd},
    {"PROP_ask_value_tag", "inbox_delegate", Absence::askDelegate},
    {"PROP_set_value_tag", "inbox_delegate", Absence::setDelegate},
};
#endif
