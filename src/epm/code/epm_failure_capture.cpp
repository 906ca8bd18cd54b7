#include "epm/include/epm_failure_capture.hxx"

#include <cstring>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"

namespace {

// The later release names the unit's source file; the earlier one the bare unit. Kept as
// given: a capture is set up around nearly every call and the name is needed only when
// an exception is caught (guard_file).
const char* guard_source([[maybe_unused]] const char* unit, [[maybe_unused]] const std::source_location& where) {
#if WF_RELEASE9
    return unit;
#else
    return where.file_name();
#endif
}

// The name an exception is located at: the source file without its folders.
const char* guard_file(const char* source) {
#if WF_RELEASE9
    return source;
#else
    const char* slash = std::strrchr(source, '/');
    return slash != nullptr ? slash + 1 : source;
#endif
}

}  // namespace

EPMFailureCapture::EPMFailureCapture(const char* unit, EPMCapturePolicy policy, std::source_location where)
    : file_(guard_source(unit, where)), line_(static_cast<int>(where.line())), policy_(policy) {}

EPMFailureCapture::EPMFailureCapture(const char* unit, int exceptionCode, std::source_location where)
    : file_(guard_source(unit, where)),
      line_(static_cast<int>(where.line())),
      policy_(EPMCapturePolicy::kStoreOwnCode),
      exception_code_(exceptionCode) {}

EPMFailureCapture::~EPMFailureCapture() {
    // A body that left by another kind of exception must not leave the privilege on.
    (void)revokeGrantedBypass();
}

#if WF_RELEASE9
EPMFailureCapture::HandlerLevel::HandlerLevel() {
    ERROR_return_point_t point;
    (void)ERROR_set_handler(ERROR__default_handler, point);
}
EPMFailureCapture::HandlerLevel::~HandlerLevel() { ERROR_cancel_handler(); }
#else
EPMFailureCapture::HandlerLevel::HandlerLevel() = default;
EPMFailureCapture::HandlerLevel::~HandlerLevel() = default;
#endif

status_t EPMFailureCapture::caught(Halvet::Error::Exception& exception) {
    exception.setLocation(guard_file(file_), line_, 0);
    exception.close(0);
#if WF_RELEASE9
    // The failure reached this guard's return point: the default handler takes it.
    ERROR__default_handler(exception.code());
    ERROR_acknowledge_handled();
#endif
    if (policy_ == EPMCapturePolicy::kStoreInternalError) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    } else if (policy_ == EPMCapturePolicy::kStoreOwnCode) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, exception_code_);
    } else {
        // A failure nobody stored would reach the caller as a bare NOT_OK.
        (void)scope_.failureCode();
    }
    return status_t::NOT_OK;
}

status_t EPMFailureCapture::finish(status_t result) {
    const status_t revoked = revokeGrantedBypass();
    return result.ok() ? revoked : result;
}

status_t EPMFailureCapture::grantBypass() {
    if (granted_bypass_) return status_t::OK;
    bool heldBefore = false;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) return status_t::NOT_OK;
    // Held before: not ours to take away.
    granted_bypass_ = !heldBefore;
    return status_t::OK;
}

status_t EPMFailureCapture::revokeGrantedBypass() {
    if (!granted_bypass_) return status_t::OK;
    granted_bypass_ = false;
    return loginUser::revokeByPassPrivilege() == 0 ? status_t::OK : status_t::NOT_OK;
}

int grantBypassPrivilegeIfNeeded(bool* heldBefore) {
    *heldBefore = false;
    int code = loginUser::isByPassPrivilege(heldBefore);
    if (code == 0 && !*heldBefore) code = loginUser::grantByPassPrivilege();
    // Nothing was granted on a failure: a revoke that runs all the same must not take
    // away a privilege the login may hold.
    if (code != 0) *heldBefore = true;
    return code;
}

int revokeBypassPrivilegeIfGranted(const bool* heldBefore) {
    return *heldBefore ? 0 : loginUser::revokeByPassPrivilege();
}

EPMHandlerPrivilege::EPMHandlerPrivilege() { (void)loginUser::isByPassPrivilege(&found_); }

int EPMHandlerPrivilege::giveBack() const {
    bool now = found_;
    (void)loginUser::isByPassPrivilege(&now);
    if (now == found_) return 0;
    return found_ ? loginUser::grantByPassPrivilege() : loginUser::revokeByPassPrivilege();
}
