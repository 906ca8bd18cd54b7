#pragma once
// Failure capture for the engine's guarded methods, built on the one failure rule of
// epm_failure.h: a guarded method never lets an exception of a lower layer through and
// never fails without a code on the error stack.

#include <source_location>

#include "epm/include/epm_failure.h"
#include "platform/libbaseclasses/exception.h"
#include "platform/libbaseclasses/status.h"

// Notes the error-stack depth when an operation starts, so that its failure can be
// turned into a code afterwards: the code its failing layer stored, or 33001 stored here
// when that layer stored nothing.
class EPMFailureScope {
public:
    EPMFailureScope() : depth_(EPM__error_depth()) {}

    // True when anything was stored since the scope started.
    [[nodiscard]] bool storedSince() const { return EPM__error_depth() > depth_; }
    // The int result of a failed operation; never 0.
    [[nodiscard]] int failureCode() const { return EPM__failure_code(depth_); }
    // 0 for a success, else failureCode().
    [[nodiscard]] int resultCode(status_t result) const { return result.ok() ? 0 : failureCode(); }

private:
    int depth_;
};

enum class EPMCapturePolicy {
    // The template side: an exception gives NOT_OK; 33001 is stored only when nothing was
    // stored since the guard started, so the lower layer's own code stays the last one.
    kKeepStoredCode,
    // Classes of later subsystems: an exception always stores 33001, and a bypass privilege
    // that the guarded method granted through grantBypass() is revoked after the work.
    kStoreInternalError,
    // Methods whose failure has a code of its own: an exception stores that code (given
    // to the guard), as the internal error would be otherwise.
    kStoreOwnCode,
};

// Runs a method's work so that an exception of a lower layer ends it with NOT_OK instead
// of unwinding through the engine. The exception gets the place of the guard (the unit's
// file name and the line where the guard was made; the earlier release names the bare
// unit) and is closed. The earlier release also brackets the work with its handler-based
// error stack (ERROR_set_handler / ERROR_cancel_handler); lower layers still report by
// exception there, so nothing jumps across C++ frames.
//
//     EPMFailureCapture capture("epmhandler");
//     return capture.run([&] { return assignName(name); });
class EPMFailureCapture {
public:
    explicit EPMFailureCapture(const char* unit, EPMCapturePolicy policy = EPMCapturePolicy::kKeepStoredCode,
                               std::source_location where = std::source_location::current());
    // The kStoreOwnCode guard: an exception stores `exceptionCode` (severity 3).
    EPMFailureCapture(const char* unit, int exceptionCode,
                      std::source_location where = std::source_location::current());
    ~EPMFailureCapture();
    EPMFailureCapture(const EPMFailureCapture&) = delete;
    EPMFailureCapture& operator=(const EPMFailureCapture&) = delete;

    // Runs `body` (returning status_t) under the guard; the guard's result.
    template <class Body>
    [[nodiscard]] status_t run(Body&& body) {
        const HandlerLevel level;
        status_t result = status_t::NOT_OK;
        try {
            result = body();
        } catch (Halvet::Error::Exception& exception) {
            result = caught(exception);
        }
        return finish(result);
    }

    // For the later-subsystem policy: turns the bypass privilege on for the guarded work
    // unless it is on already; the guard turns it off again after the work.
    [[nodiscard]] status_t grantBypass();

private:
    // The earlier release's guard level around the work; nothing in the later release.
    class HandlerLevel {
    public:
        HandlerLevel();
        ~HandlerLevel();
        HandlerLevel(const HandlerLevel&) = delete;
        HandlerLevel& operator=(const HandlerLevel&) = delete;
    };

    status_t caught(Halvet::Error::Exception& exception);
    status_t finish(status_t result);
    status_t revokeGrantedBypass();

    const char* file_;
    int line_;
    EPMCapturePolicy policy_;
    int exception_code_ = 0;
    EPMFailureScope scope_;
    bool granted_bypass_ = false;
};

// The bypass privilege for a stretch of work, in pairs: the grant takes the privilege
// only when the login does not hold it and tells, through `heldBefore` (kept by the
// caller), whether it was held; the revoke gives it back only when the grant took it.
// The privilege is one switch, not a counter, so a pair must never revoke what it did
// not grant. Each answers 0 or the privilege service's code (the revoke 0 when it had
// nothing to give back).
[[nodiscard]] int grantBypassPrivilegeIfNeeded(bool* heldBefore);
int revokeBypassPrivilegeIfGranted(const bool* heldBefore);

// The same pair as a guard, for work with several ways out: made, it grants the
// privilege unless the login holds it; it gives back what it granted when released, or
// at the end of its scope when nobody released it. The rule of the handlers: the
// give-back's code becomes the result only when everything before it succeeded.
//
//     EPMBypassPrivilege privilege;
//     if (const int code = privilege.grantCode()) return code;
//     int result = work();                    // any early return still gives it back
//     return privilege.releaseInto(result);
class EPMBypassPrivilege {
public:
    EPMBypassPrivilege() : grant_(grantBypassPrivilegeIfNeeded(&heldBefore_)) {}
    ~EPMBypassPrivilege() { (void)release(); }
    EPMBypassPrivilege(const EPMBypassPrivilege&) = delete;
    EPMBypassPrivilege& operator=(const EPMBypassPrivilege&) = delete;

    // 0 when the privilege is held now (granted here or held before), else the grant's
    // code; nothing is given back then.
    [[nodiscard]] int grantCode() const { return grant_; }
    // True while the guard holds a privilege it granted and has not given back.
    [[nodiscard]] bool granted() const { return !heldBefore_; }
    // Gives back a privilege this guard granted: 0 or the revoke's code. Later calls
    // answer 0.
    [[nodiscard]] int release() {
        const int code = revokeBypassPrivilegeIfGranted(&heldBefore_);
        heldBefore_ = true;
        return code;
    }
    // `result` when it is a failure, else the code of the give-back.
    [[nodiscard]] int releaseInto(int result) {
        const int revoked = release();
        return result != 0 ? result : revoked;
    }

private:
    bool heldBefore_ = true;
    int grant_;
};

// The frame of one run of an action or rule handler's function, for the bypass privilege:
// a site handler may grant it for its own work, and one that answered 0 with it still on
// would spare every later call of the login its access checks. So the privilege goes
// back to the state the handler found, whatever the handler answered (one that failed is
// taken back by its step's rollback as well).
//
//     const EPMHandlerPrivilege privilege;
//     const int result = function(message);
//     return privilege.giveBackInto(result);
class EPMHandlerPrivilege {
public:
    EPMHandlerPrivilege();
    EPMHandlerPrivilege(const EPMHandlerPrivilege&) = delete;
    EPMHandlerPrivilege& operator=(const EPMHandlerPrivilege&) = delete;

    // Puts the privilege back as it was found: 0, or the privilege service's code
    // (stored) when it cannot be changed back.
    [[nodiscard]] int giveBack() const;
    // `result` when it is a failure, else the code of the give-back.
    [[nodiscard]] int giveBackInto(int result) const {
        const int givenBack = giveBack();
        return result != 0 ? result : givenBack;
    }

private:
    bool found_ = false;
};
