/*
 * Gives default handlers that ignore their message, let the task pass and store no error.
 */
#include "platform/libcustomhooks/customhooks_handlers.h"

int EPM_attach_item_revision_targets(EPM_action_message_s /*message*/) { return 0; }

EPM_decision_e EPM_check_responsible_party(EPM_rule_message_s /*message*/) { return EPM_go; }

EPM_decision_e CR_check_item_status(EPM_rule_message_s /*message*/) { return EPM_go; }
