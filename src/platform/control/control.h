#pragma once
// The control API of the platform stand-in: set-up, switches, recorders and faults.
// Tests and fixtures call it; the engine never does.

#include "platform/control/cadlink.h"
#include "platform/control/classify.h"
#include "platform/control/clock.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/journal.h"
#include "platform/control/memory.h"
#include "platform/control/org.h"
#include "platform/control/preferences.h"
#include "platform/control/process.h"
#include "platform/control/queries.h"
#include "platform/control/recorders.h"
#include "platform/control/store.h"
#include "platform/control/texts.h"
#include "platform/control/types.h"
#include "platform/control/valuelists.h"
#include "platform/control/variantcheck.h"

namespace platform::control {
// Puts every service back to its state at process start: empty error stack and log,
// default clock and switches, no preferences beyond the seeds, a fresh store.
void reset_world();
}  // namespace platform::control
