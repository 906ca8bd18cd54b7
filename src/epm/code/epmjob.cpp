#include "epm/include/epmjob.h"

#include "epm/code/releaselevel.h"
#include "epm/include/epm_handlers.h"

namespace {

constexpr int kModuleStarted = 2;

}  // namespace

int EPMJob::module_state = 0;

int EPMJob::initializeModule() {
    if (module_state == kModuleStarted) return 0;
    // At start-up only the building of the enquiries matters; no object is bound yet.
    const CR_release_level_enquiries* enquiries = nullptr;
    if (const int code = CR__init_release_level_enquiry(0, enquiries)) return code;
    if (const int code = EPM_register_handlers()) return code;
    module_state = kModuleStarted;
    return 0;
}

status_t EPMJob::getProcessTemplate(tag_t& processTemplate) const {
    processTemplate = 0;
    return process_template_.getValue(&processTemplate);
}

status_t EPMJob::askProcessTemplate(tag_t process, tag_t* processTemplate) {
    *processTemplate = 0;
    EPMJob* job = nullptr;
    if (!loadByTag(process, job).ok()) return status_t::NOT_OK;
    tag_t found = 0;
    if (!job->getProcessTemplate(found).ok()) return status_t::NOT_OK;
    *processTemplate = found;
    return status_t::OK;
}
