#pragma once
// What the units of the process class share and no caller of the engine may use.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class EPMJob;

// Whether the process runs on a private template: a template at stage 0 (OBSOLETE) that
// exactly one process refers to. A template that cannot be loaded, or whose stage cannot
// be read, counts as released. NOT_OK when the process's template reference cannot be
// read or a class test fails. Journalled (epmjob_destroy).
[[nodiscard]] status_t isAdhocProcess(EPMJob* job, bool* adhoc);

// Makes `acl` the process's current access-control list and saves it: the process is
// locked by a fresh read unless this session holds its lock, and a lock taken here is
// released (a failed change is dropped with it).
[[nodiscard]] status_t EPM__store_current_acl(EPMJob& job, tag_t acl);

#if !WF_RELEASE9
// Whether the site links processes to an external project: the preference naming the
// external application has a value. A preference that is not defined is "no" and no
// error; what the caller had on the error stack stays as it was. NOT_OK (the code stored)
// when the preference cannot be read.
[[nodiscard]] status_t EPM__external_project_linked(bool* linked);
#endif
