#pragma once
// Changed-effectivity packages follow the release statuses whose effectivities changed;
// here that is only recorded (platform::control::effectivity_packages_notified).

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class ApprUpdChangedEffPkg {
public:
    static status_t effectivityModified(tag_t status);
};

namespace platform::effpackage {
void reset();
}  // namespace platform::effpackage
