#include "platform/libobjstream/export_record.h"

#include <vector>

#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"

namespace {
std::vector<tag_t>& refreshed() {
    static std::vector<tag_t> effectivities;
    return effectivities;
}
}  // namespace

status_t ZelkExportRecord::refreshReferringTo(tag_t effectivity) {
    if (int code = 0; platform::faults::take("export_record_refresh", &code)) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    refreshed().push_back(effectivity);
    return status_t::OK;
}

namespace platform::objstream {
void reset() { refreshed().clear(); }
}  // namespace platform::objstream

namespace platform::control {
const std::vector<tag_t>& export_record_refreshes() { return refreshed(); }
}  // namespace platform::control
