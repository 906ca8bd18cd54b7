/*
 * Keeps a process-wide table of check-outs, one record per object tag, which the RES_ functions
 * read and change. A record comes from RES_checkout, for the login user, or directly from
 * set_checked_out. RES_transfer_checkout can pass it to another user, and RES_checkin,
 * clear_checked_out or reset ends it. A refused call stores its code and returns it. Armed faults
 * are taken before the table is touched, so a call that fails this way changes nothing.
 */
#include "platform/libcheckout/res.h"

#include <map>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

std::map<tag_t, platform::control::Checkout>& checkouts() {
    static std::map<tag_t, platform::control::Checkout> table;
    return table;
}

// The pointer leads into the table and is good only until that record is erased or the table is
// cleared.
const platform::control::Checkout* find(tag_t object) {
    auto it = checkouts().find(object);
    return it == checkouts().end() ? nullptr : &it->second;
}

int fail(int code) {
    ERROR_store(3, code);
    return code;
}

tag_t login_user() {
    char* name = nullptr;
    tag_t user = 0;
    // A failed query is answered with 0 and its error is dropped, so that a caller which then
    // succeeds does not leave that error on the stack.
    if (POM_get_user(&name, &user) != 0) {
        ERROR_store_forget_last_error();
        return 0;
    }
    SM_free(name);
    return user;
}

int copy_text(const std::string& text, char** out) {
    char* copy = SM_string_copy(text.c_str());
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *out = copy;
    return 0;
}

}  // namespace

int RES__assert_object_modifiable(tag_t object) {
    const auto* c = find(object);
    // The login user is asked for only when the object has a record.
    if (c == nullptr || c->user == login_user()) return 0;
    return fail(platform::codes::kCheckedOutByOther);
}

int RES_is_checked_out(tag_t object, bool* checkedOut) {
    if (checkedOut == nullptr) return fail(platform::codes::kBadArgument);
    if (int code = 0; platform::faults::take("RES_is_checked_out", &code)) return fail(code);
    *checkedOut = find(object) != nullptr;
    return 0;
}

int RES_who_checked_object_out(tag_t object, tag_t* user, tag_t* group) {
    if (user == nullptr || group == nullptr) return fail(platform::codes::kBadArgument);
    const auto* c = find(object);
    *user = c ? c->user : 0;
    *group = c ? c->group : 0;
    return 0;
}

int RES_transfer_checkout(tag_t object, tag_t user, tag_t group) {
    if (int code = 0; platform::faults::take("RES_transfer_checkout", &code)) return fail(code);
    auto it = checkouts().find(object);
    // This test comes before the one on the user, so an object that is not checked out gives
    // kNotCheckedOut even when user is 0.
    if (it == checkouts().end()) return fail(platform::codes::kNotCheckedOut);
    if (user == 0) return fail(platform::codes::kBadArgument);
    it->second.user = user;
    if (group != 0) it->second.group = group;
    return 0;
}

int RES_checkout(tag_t object, const char* reason, const char* change_id, const char* /*directory*/, int /*mode*/) {
    // RES_ask_reservation_object answers 0 for no check-out, so a record kept under tag 0 could
    // not be told from none.
    if (object == 0) return fail(platform::codes::kBadArgument);
    if (int code = 0; platform::faults::take("RES_checkout", &code)) return fail(code);
    const tag_t user = login_user();
    // A second check-out by the holder succeeds but keeps the first record; the reason and change
    // id passed with it are not taken over.
    if (const auto* c = find(object)) return c->user == user ? 0 : fail(platform::codes::kCheckedOutByOther);
    char* groupName = nullptr;
    tag_t group = 0;
    // A login group that cannot be had does not stop the check-out: the error is dropped and the
    // group is recorded as 0.
    if (POM_ask_group(&groupName, &group) != 0) {
        ERROR_store_forget_last_error();
        group = 0;
    }
    // Only the tag is wanted, but the query gives the name as well, and it has to be freed here.
    SM_free(groupName);
    platform::control::Checkout made;
    made.user = user;
    made.group = group;
    made.reason = reason != nullptr ? reason : "";
    made.changeId = change_id != nullptr ? change_id : "";
    checkouts()[object] = made;
    return 0;
}

int RES_checkin(tag_t object) {
    if (int code = 0; platform::faults::take("RES_checkin", &code)) return fail(code);
    auto it = checkouts().find(object);
    // The code differs from the one RES_transfer_checkout gives for the same state, so callers can
    // tell the two apart.
    if (it == checkouts().end()) return fail(platform::codes::kCheckinNotCheckedOut);
    checkouts().erase(it);
    return 0;
}

// The reservation record stands for itself by the object's tag: one check-out per object.
int RES_ask_reservation_object(tag_t object, tag_t* reservation) {
    if (reservation == nullptr) return fail(platform::codes::kBadArgument);
    *reservation = find(object) ? object : 0;
    return 0;
}

int RES_ask_change_id(tag_t reservation, char** changeId) {
    if (changeId == nullptr) return fail(platform::codes::kBadArgument);
    *changeId = nullptr;
    const auto* c = find(reservation);
    // The record keeps the whole change id and only the answer is cut: of 40 characters the first
    // 35 are given, while an id of 10 comes back whole.
    std::string text = c ? c->changeId.substr(0, RES_CHANGE_ID_SIZE) : "";
    return copy_text(text, changeId);
}

int RES_ask_reason(tag_t reservation, char** reason) {
    if (reason == nullptr) return fail(platform::codes::kBadArgument);
    *reason = nullptr;
    const auto* c = find(reservation);
    return copy_text(c ? c->reason : "", reason);
}

int RES_ask_user(tag_t reservation, tag_t* user) {
    if (user == nullptr) return fail(platform::codes::kBadArgument);
    const auto* c = find(reservation);
    *user = c ? c->user : 0;
    return 0;
}

namespace platform::checkout {
void reset() { checkouts().clear(); }
}  // namespace platform::checkout

namespace platform::control {
// Replaces an existing record whoever holds it, and takes user and group from the caller instead
// of from the login.
void set_checked_out(tag_t object, const Checkout& checkout) { checkouts()[object] = checkout; }
void clear_checked_out(tag_t object) { checkouts().erase(object); }
}  // namespace platform::control
