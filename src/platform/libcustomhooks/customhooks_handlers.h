#pragma once
// The three handlers of the site customisation library that the engine registers by
// name among its built-in ones. A site that customises nothing gets these: they accept
// every task and change nothing.

#include "platform/libcustomhooks/handler_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Action handler "EPM-attach-item-revision-targets": 0.
int EPM_attach_item_revision_targets(EPM_action_message_s message);
// Rule handler "check-responsible-party": EPM_go.
EPM_decision_e EPM_check_responsible_party(EPM_rule_message_s message);
// Rule handler "CR-check-item-status": EPM_go.
EPM_decision_e CR_check_item_status(EPM_rule_message_s message);

#ifdef __cplusplus
}
#endif
