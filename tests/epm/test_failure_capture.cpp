// The failure rule and the failure-capture guard: a guarded method never lets a lower
// layer's exception through and never fails without a code on the error stack.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_errors.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"

namespace {

namespace control = platform::control;

constexpr int kLayerCode = 515177;  // a code a lower layer stores before it raises

// An exception that reports, when it is destroyed after the catch, where the guard put it.
struct Sighting {
    std::string file;
    int line = 0;
    bool closed = false;
};
// Written by the destructor of WatchedException and read after the guard has returned; it is not
// cleared between tests, so a test that reads it must throw a WatchedException first.
Sighting g_sighting;

class WatchedException : public Halvet::Error::Exception {
public:
    using Halvet::Error::Exception::Exception;
    WatchedException(const WatchedException&) = default;
    // The base part still exists while this body runs, so the accessors still give the final
    // values. If the exception is copied, each copy writes here and the one destroyed last decides
    // what the test sees.
    ~WatchedException() override { g_sighting = {file(), line(), closed()}; }
};

class FailureCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { control::reset_world(); }
};

// Each row leaves the stack in a different state and asks the scope for a code. The scope counts
// only what was stored after it began: an older kLayerCode alone gives EPM_internal_error, not
// kLayerCode.
TEST_F(FailureCaptureTest, FailureCodeIsNeverZero) {
    struct Case {
        const char* name;
        std::vector<int> before;  // stored before the operation started
        std::function<void()> operation;
        int expected;
    };
    const Case cases[] = {
        {"the layer stored its code", {}, [] { (void)ERROR_store(3, kLayerCode); }, kLayerCode},
        {"nothing stored", {}, [] {}, EPM_internal_error},
        {"only older entries", {kLayerCode}, [] {}, EPM_internal_error},
        {"the layer emptied the stack", {kLayerCode}, [] { ERROR_store_clear(); }, EPM_internal_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        for (const int code : c.before) (void)ERROR_store(3, code);
        // Must come after the older codes are stored and before the operation runs, since its
        // construction marks the border between the two.
        const EPMFailureScope scope;
        c.operation();
        // Asked before the stack is read, because this call puts EPM_internal_error on the stack
        // when the operation left nothing there. In the last row the operation empties the stack,
        // yet the next check finds that code on it.
        EXPECT_EQ(scope.failureCode(), c.expected);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.expected);
        // A good status gives 0 even though the stack holds a code by now.
        EXPECT_EQ(scope.resultCode(status_t::OK), 0);
    }
}

TEST_F(FailureCaptureTest, GuardOutcomes) {
    struct Case {
        const char* name;
        EPMCapturePolicy policy;
        std::function<status_t()> body;
        bool ok;
        // The whole stack expected after the run, oldest first, so a code stored once too often
        // fails the row as well.
        std::vector<int> stack;
    };
    // Stores the code and then throws, which is why the lambda needs no return statement.
    const auto raiseStored = []() -> status_t { ERROR_raise(__FILE__, __LINE__, kLayerCode, "gone"); };
    // The code travels only inside the exception and never reaches the stack. The guard does not
    // take it from there: the expected stack is EPM_internal_error alone under both policies.
    const auto raiseBare = []() -> status_t { throw Halvet::Error::Exception(kLayerCode, "gone"); };
    const auto failStored = [] {
        (void)ERROR_store(3, kLayerCode);
        return status_t::NOT_OK;
    };
    // The policies differ when a layer stored its code and then raised: this one leaves kLayerCode
    // alone on the stack, the other adds EPM_internal_error after it.
    constexpr auto keep = EPMCapturePolicy::kKeepStoredCode;
    constexpr auto always = EPMCapturePolicy::kStoreInternalError;
    const Case cases[] = {
        {"success", keep, [] { return status_t::OK; }, true, {}},
        {"raised after storing", keep, raiseStored, false, {kLayerCode}},
        {"raised without storing", keep, raiseBare, false, {EPM_internal_error}},
        {"plain failure keeps its code", keep, failStored, false, {kLayerCode}},
        {"later subsystem: raised after storing", always, raiseStored, false, {kLayerCode, EPM_internal_error}},
        {"later subsystem: raised without storing", always, raiseBare, false, {EPM_internal_error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        EPMFailureCapture capture("epm_unit", c.policy);
        EXPECT_EQ(capture.run(c.body).ok(), c.ok);
        EXPECT_EQ(control::error_codes(), c.stack);
        // Holds for the rows that raise too: the guard must leave no error bracket open on the
        // exception path.
        EXPECT_EQ(control::error_guard_depth(), 0);
    }
}

TEST_F(FailureCaptureTest, ExceptionGetsThePlaceOfTheGuardAndIsClosed) {
    // The guard takes its line from where it is constructed, so its declaration must stay directly
    // below this one. Anything put between the two, even a comment, makes the line check fail.
    const int guardLine = __LINE__ + 1;
    EPMFailureCapture capture("epm_unit");
    // Thrown with "deep.cpp" and 7 so that the checks can tell the guard's place from the place of
    // the throw.
    const status_t result = capture.run([]() -> status_t { throw WatchedException(kLayerCode, "gone", "deep.cpp", 7); });
    EXPECT_EQ(result, status_t::NOT_OK);
#if WF_RELEASE9
    // In this build the exception's file becomes the name handed to the guard; in the other it is
    // the source file's name without its directory. The line is the guard's in both.
    EXPECT_EQ(g_sighting.file, "epm_unit");
    EXPECT_EQ(control::acknowledged_error_count(), 1);
#else
    EXPECT_EQ(g_sighting.file, "test_failure_capture.cpp");
#endif
    EXPECT_EQ(g_sighting.line, guardLine);
    EXPECT_TRUE(g_sighting.closed);
}

#if WF_RELEASE9
TEST_F(FailureCaptureTest, EarlierReleaseBracketsTheWorkWithItsHandler) {
    // Starts at a value no depth can have, so a body that never ran cannot pass for one run at
    // depth 0.
    int depthInside = -1;
    EPMFailureCapture capture("epm_unit");
    EXPECT_TRUE(capture.run([&] {
                           depthInside = control::error_guard_depth();
                           return status_t::OK;
                       }).ok());
    EXPECT_EQ(depthInside, 1);
    EXPECT_EQ(control::error_guard_depth(), 0);
    EXPECT_EQ(control::acknowledged_error_count(), 0);
}
#endif

bool bypass_on() {
    bool on = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
    return on;
}

// The privilege must end as it began: a grant the method made is taken back, one held before the
// call stays, whether the body returns or throws.
TEST_F(FailureCaptureTest, BypassGrantedByTheMethodIsRevokedAfterIt) {
    struct Case {
        const char* name;
        bool heldBefore;
        bool raises;
    };
    const Case cases[] = {
        {"granted, work succeeds", false, false},
        {"granted, work raises", false, true},
        {"held before, work succeeds", true, false},
        {"held before, work raises", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        ASSERT_EQ(ITK_set_bypass(c.heldBefore ? 1 : 0), 0);
        bool onInside = false;
        EPMFailureCapture capture("epm_unit", EPMCapturePolicy::kStoreInternalError);
        const status_t result = capture.run([&]() -> status_t {
            if (!capture.grantBypass().ok()) return status_t::NOT_OK;
            onInside = bypass_on();
            if (c.raises) throw Halvet::Error::Exception(kLayerCode, "gone");
            return status_t::OK;
        });
        EXPECT_EQ(result.ok(), !c.raises);
        EXPECT_TRUE(onInside);
        // The capture is still in scope here, so the privilege has to be given back by the end of
        // run() and not by the destructor.
        EXPECT_EQ(bypass_on(), c.heldBefore);
    }
}

// The handlers' guard: the privilege is taken only when not held and given back only
// when taken, on every way out; the give-back's failure is the result only when the work
// succeeded.
TEST_F(FailureCaptureTest, BypassGuardGivesBackWhatItTookOnEveryWayOut) {
    constexpr int kRefused = 990250;
    constexpr int kWorkFailed = 990251;
    const struct {
        const char* name;
        bool heldBefore;
        int work;          // the work's result
        bool giveBackFails;
        int expected;
    } cases[] = {
        {"taken and given back", false, 0, false, 0},
        {"taken, work fails, given back", false, kWorkFailed, false, kWorkFailed},
        {"give-back fails after good work", false, 0, true, kRefused},
        {"give-back fails after failed work", false, kWorkFailed, true, kWorkFailed},
        {"held before, never given back", true, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        ASSERT_EQ(ITK_set_bypass(c.heldBefore ? 1 : 0), 0);
        // Armed after the starting state is set, because ITK_set_bypass(0) can itself meet this
        // failure, as the check at the end of the loop body shows.
        if (c.giveBackFails) control::fail_next_calls("revoke_bypass", 1, kRefused);
        int result = -1;
        {
            EPMBypassPrivilege privilege;
            ASSERT_EQ(privilege.grantCode(), 0);
            EXPECT_TRUE(bypass_on());
            // A failed work code wins over the give-back's: with both failing the result is
            // kWorkFailed, with work 0 it is kRefused.
            result = privilege.releaseInto(c.work);
            EXPECT_EQ(privilege.release(), 0) << "a second give-back does nothing";
        }
        EXPECT_EQ(result, c.expected);
        // Held before: never given back, so the armed failure is still waiting.
        EXPECT_EQ(ITK_set_bypass(0), c.heldBefore && c.giveBackFails ? kRefused : 0);
        control::clear_faults();
    }

    // An early way out gives back at the end of the scope; a grant that fails takes nothing.
    ASSERT_EQ(ITK_set_bypass(0), 0);
    { const EPMBypassPrivilege privilege; }
    // The guard above was never released by hand, so its destructor alone has turned the privilege
    // off.
    EXPECT_FALSE(bypass_on());
    control::fail_next_calls("grant_bypass", 1, kRefused);
    {
        const EPMBypassPrivilege privilege;
        EXPECT_EQ(privilege.grantCode(), kRefused);
    }
    EXPECT_FALSE(bypass_on());
}

// The body succeeds, yet the run fails, because the revocation after it does. The revocation's own
// code stays last on the stack: even under kStoreInternalError no EPM_internal_error follows it.
TEST_F(FailureCaptureTest, FailedRevocationFailsTheMethod) {
    control::fail_next_calls("revoke_bypass", 1, 990249);
    EPMFailureCapture capture("epm_unit", EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] { return capture.grantBypass(); });
    EXPECT_EQ(result, status_t::NOT_OK);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 990249);
}

}  // namespace
