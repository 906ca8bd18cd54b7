#pragma once
// Export records: for each object sent out in the suite's exchange format, when it was
// last exported. When an effectivity changes, the objects that carry a release status
// referring to it must read as changed since their last export, so that the next export
// sends them again. The stand-in keeps no records: it records each refresh it is asked
// for (platform::control::export_record_refreshes), in order.
//
// Fault switch (platform::control::fail_next_calls):
//   "export_record_refresh"  refreshReferringTo: the switch's code is stored and nothing
//                            is recorded

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class ZelkExportRecord {
public:
    // Refreshes the export records of the objects that refer to the effectivity.
    [[nodiscard]] static status_t refreshReferringTo(tag_t effectivity);
};

namespace platform::objstream {
void reset();
}  // namespace platform::objstream
