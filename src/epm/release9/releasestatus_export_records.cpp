// The earlier release keeps the export records of released objects in step with the
// effectivities of their statuses: when a status saves or destroys an effectivity, the
// objects that carry a status referring to it must be exported again.

#include "epm/include/releasestatus.h"
#include "platform/libobjstream/export_record.h"

status_t ReleaseStatus::updateZXRsOfObjectsReferringEffectivity(const Tag& effectivity) {
    return ZelkExportRecord::refreshReferringTo(effectivity.tag());
}
