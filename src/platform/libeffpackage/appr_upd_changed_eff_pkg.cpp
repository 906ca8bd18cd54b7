/*
 * Appends each reported status tag to one process-wide list, in call order and with repeats kept;
 * the control API reads that list by reference, and reset empties it between uses.
 */
#include "platform/libeffpackage/appr_upd_changed_eff_pkg.h"

#include <vector>

#include "platform/control/recorders.h"

namespace {
std::vector<tag_t>& notified() {
    static std::vector<tag_t> statuses;
    return statuses;
}
}  // namespace

status_t ApprUpdChangedEffPkg::effectivityModified(tag_t status) {
    notified().push_back(status);
    return status_t::OK;
}

namespace platform::effpackage {
void reset() { notified().clear(); }
}  // namespace platform::effpackage

namespace platform::control {
const std::vector<tag_t>& effectivity_packages_notified() { return notified(); }
}  // namespace platform::control
