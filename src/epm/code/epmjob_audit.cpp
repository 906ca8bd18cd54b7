// The process audit file: its creation with the header, the record and comment lines of
// audited actions, free-text access-control blocks, and the readers of the file. Not
// built yet: every operation is a placeholder.

#include "epm/include/epmjob.h"

#include "epm/code/epm_handler_placeholder.h"

status_t EPMJob::createTheAuditFile(const char* /*name*/, const char* /*description*/,
                                       const char* /*fullName*/, const char* /*tagText*/) {
    // PLACEHOLDER(epmjob_audit)
    return EPM__method_not_built_status("EPMJob::createTheAuditFile");
}

ZelkFile* EPMJob::auditFile() {
    // PLACEHOLDER(epmjob_audit)
    (void)EPM__method_not_built("EPMJob::auditFile");
    return nullptr;
}

status_t EPMJob::auditFileTag(tag_t* file) {
    // PLACEHOLDER(epmjob_audit)
    *file = 0;
    return EPM__method_not_built_status("EPMJob::auditFileTag");
}

status_t EPMJob::addAuditInfo(int /*action*/, char* /*taskName*/, const char* /*comment*/,
                              const char* /*principal*/) {
    // PLACEHOLDER(epmjob_audit)
    return EPM__method_not_built_status("EPMJob::addAuditInfo");
}

status_t EPMJob::printAclComments(const char* /*text*/) {
    // PLACEHOLDER(epmjob_audit)
    return EPM__method_not_built_status("EPMJob::printAclComments");
}

status_t EPMJob::filterAuditFile(ZelkFile* /*file*/, void* /*context*/, EPMAuditLineCallback /*callback*/) {
    // PLACEHOLDER(epmjob_audit)
    return EPM__method_not_built_status("EPMJob::filterAuditFile");
}

status_t EPMJob::getAclFromAudit(tag_t /*object*/, int* n, tag_t** accessors, int** values) {
    // PLACEHOLDER(epmjob_audit)
    *n = 0;
    *accessors = nullptr;
    *values = nullptr;
    return EPM__method_not_built_status("EPMJob::getAclFromAudit");
}
