#pragma once
// The exported functions over release statuses, with undecorated C names: creating and
// naming statuses, their legacy date and serial-number effectivity, their job, putting
// them on objects and taking them off a task's targets, and whether the login user may
// edit effectivity. None locks, saves or unlocks the status: the caller does. Every
// function answers 0, or the code of the failure (the code stored last during the call).

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new status of that name, no effectivity and no job, not saved; 0 first, then its tag.
int CR_create_release_status(const char* name, tag_t* release_status);
// A new name, no job, null dates and serial numbers -1.
int CR_initialize_release_status(tag_t release_status, const char* name);
// The legacy dates; both null first.
int CR_ask_date_effectivity(tag_t release_status, date_s* start_date, date_s* end_date);
int CR_set_date_effectivity(tag_t release_status, date_s start_date, date_s end_date);
// The legacy serial numbers; both -1 first (-1: not set, or open at the end).
int CR_ask_unit_effectivity(tag_t release_status, int* start_num, int* end_num);
int CR_set_unit_effectivity(tag_t release_status, int start_num, int end_num);
// The process the status was made under (not written when the tag is no status).
int CR_ask_status_job(tag_t release_status, tag_t* job);
int CR_set_status_job(tag_t release_status, tag_t job);
// The status name, at most 32 characters and the terminator: the buffer holds 33.
int CR_ask_release_status_type(tag_t release_status, char* release_status_type);
// Renames the status; a refused name keeps the old one.
int CR_set_release_status_type(tag_t release_status, const char* release_status_type);
// Takes the status off every target of the task.
int CR_remove_status_from_targets(tag_t release_status, tag_t task);
#if !WF_RELEASE9
// Gives the status to the objects, stamping its release date on first use; every object
// is tried, and a failure on any of them is the answer.
int EPM_add_release_status(tag_t release_status, int count, const tag_t* objects, EPM_logical_t retain);
#endif
// Whether the login user may edit effectivity: a listed user id or current role, or
// anybody when the site lists neither ("ZELK_effectivity_users", "ZELK_effectivity_roles").
// False after a failure.
int CR_ask_is_effectivity_user(EPM_logical_t* answer);

#ifdef __cplusplus
}
#endif
