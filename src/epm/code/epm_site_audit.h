#pragma once
// Whether the site's audit service is on. While it is, processes keep no audit files of
// their own and attachment texts name the object's tag inline.

#include "epm/code/epm_dropped_errors.h"
#include "platform/libnotifyevents/zelkeventmgr.h"

// A question that fails counts as "off", and what it stored is dropped: the site audit
// decides only the form of a record, never whether the caller's work succeeds.
inline bool EPM__site_audit_enabled() {
    return EPM__quietly([] {
        bool enabled = false;
        if (AUDIT__is_site_audit_enable(&enabled) != 0) enabled = false;
        return enabled;
    });
}
