#pragma once
// Reservation (check-out) of objects: who holds an object checked out, with which change
// id and reason. Check-outs are made through the control API (set_checked_out).

#include "platform/libbaseclasses/tag_t.h"

inline constexpr int RES_CHANGE_ID_SIZE = 35;

// 0 when the object may be changed: not checked out, or checked out by the login user.
// kCheckedOutByOther otherwise.
int RES__assert_object_modifiable(tag_t object);
// Whether the object is checked out. Fault switch "RES_is_checked_out": the code is stored
// and answered.
int RES_is_checked_out(tag_t object, bool* checkedOut);
// The holder of the check-out; both 0 when the object is not checked out.
int RES_who_checked_object_out(tag_t object, tag_t* user, tag_t* group);
// Hands the check-out to another user (group 0 keeps the holder's group); kNotCheckedOut
// when the object is not checked out. Fault switch "RES_transfer_checkout": the code is
// stored and answered, the check-out unchanged.
int RES_transfer_checkout(tag_t object, tag_t user, tag_t group);
// Checks the object out to the login user in the login group, with the reason and
// change id (the directory and the mode are accepted and not used by this stand-in);
// kCheckedOutByOther when another user holds it, 0 when the login user does already.
// Fault switch "RES_checkout": the code is stored and answered, nothing checked out.
int RES_checkout(tag_t object, const char* reason, const char* change_id, const char* directory, int mode);
// Checks the object back in; kCheckinNotCheckedOut (stored) when it is not checked out.
// Fault switch "RES_checkin": the code is stored and answered, the check-out kept.
int RES_checkin(tag_t object);
// The reservation record of a checked-out object (0 when none).
int RES_ask_reservation_object(tag_t object, tag_t* reservation);
// Texts of a reservation record (or of the object); new SM texts, "" when unset.
// The change id has at most RES_CHANGE_ID_SIZE characters.
int RES_ask_change_id(tag_t reservation, char** changeId);
int RES_ask_reason(tag_t reservation, char** reason);
int RES_ask_user(tag_t reservation, tag_t* user);

namespace platform::checkout {
void reset();
}  // namespace platform::checkout
