/*
 * Empties the records of the services that the engine hands work to, then sets up the workspace
 * classes again. The class step belongs to a fresh world, which is why reset_world opens the store
 * and resets the types before it comes here.
 */
#include "platform/control/recorders.h"

#include "platform/libchangemgmt/engineering_change.h"
#include "platform/libcheckout/res.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libeffpackage/appr_upd_changed_eff_pkg.h"
#include "platform/libmessages/group_rel_proc.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libxchange/ai.h"
#include "platform/libxchange/pie.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/proxy.h"
#include "platform/libzelkcore/effectivity.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace platform::control {

// Each service keeps its own records; this empties them all and readies the workspace
// classes of the fresh world.
void reset_recorders() {
    platform::mail::reset();
    platform::events::reset();
    platform::proxy::reset();
    platform::changemgmt::reset();
    platform::effpackage::reset();
    platform::customhooks::reset();
    platform::checkout::reset();
    platform::relproc::reset();
    platform::xchange::reset();
    // The AI exports have a reset of their own beside the one for the other exchange records.
    platform::xchange::reset_ai();
    // The mode is switched off before the classes are initialised, so they are set up under the
    // default.
    platform::workspace::set_v7_mode(false);
    platform::workspace::initialize_classes();
}

}  // namespace platform::control
