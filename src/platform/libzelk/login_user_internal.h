#pragma once
// The login state that the control API sets and reads. Private to the login service
// and control/org.cpp.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::login {

void reset();
// The login record's words; null texts keep a word null.
void set_record(const char* userId, const char* credential);
const std::vector<std::string>& subprocess_credentials();
// The name of the system-administration group ("dba" after a reset).
const std::string& sa_group_name();
void set_sa_group_name(const char* name);
// True when the user has a membership in a group of the system-administration group's
// name.
bool is_sa_member(tag_t user);

}  // namespace platform::login

namespace platform::login {
bool bypass();
}  // namespace platform::login

namespace platform::login {
// 0 or the code (stored) of the fault switch that refused it.
int set_bypass(bool on);
// Turns the privilege off without asking the fault switches (a new login).
void clear_bypass();
void record_credential(const char* credential);
}  // namespace platform::login
