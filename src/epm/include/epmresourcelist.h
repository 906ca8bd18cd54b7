#pragma once
// The resource list of one task template in an assignment list, as it crosses the
// engine's interface: who takes part in the tasks made from that template and how. The
// earlier release has no resource lists.

#include "platform/libbaseclasses/tag_t.h"

#if !WF_RELEASE9

#ifdef __cplusplus
extern "C" {
#endif

// What an entry's resource becomes on a task (actions[i]).
typedef enum EPM_resource_action_e {
    EPM_resource_responsible_party = 0,
    EPM_resource_reviewer = 1,
    EPM_resource_acknowledger = 2,
    EPM_resource_notified = 3  // of a route task only
} EPM_resource_action_e;

// The arrays hold `count` entries each and stay the builder's. A resource is a group
// member or a resource pool; a profile is a signoff profile, or 0 for none (a null
// `profiles` array means no entry has one).
typedef struct EPM_resource_list_s {
    int count;
    tag_t* resources;
    tag_t* profiles;
    int* actions;
    int rev_quorum;  // the review task's signoff quorum; none when 0 or less
    int ack_quorum;  // the acknowledge task's signoff quorum; none when 0 or less
} EPM_resource_list_s;

#ifdef __cplusplus
}
#endif

#endif  // !WF_RELEASE9
