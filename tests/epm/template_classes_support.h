#pragma once
// Shared by the template-side tests: a fresh world with the stored classes of templates,
// actions, handlers and rules declared.

#include "epm/include/epm_schema.h"
#include "platform/control/control.h"

namespace epm_test {

// Resets the world and declares the template side's classes, referenced classes first:
// the template refers to actions, actions to handlers and rules, rules to rule handlers.
inline void reset_world_with_template_classes() {
    platform::control::reset_world();
    defineEPMHandler();
    defineEPMBRHandler();
    defineEPMBusinessRule();
    defineEPMAction();
    defineEPMTaskTemplate();
}

}  // namespace epm_test
