/*
 * Start-up and clean-up only consult their fault switches, errors are read straight from errno,
 * and a pause is either recorded or really slept.
 */
#include "platform/libossvc/sockets.h"

#include <unistd.h>

#include <cerrno>

#include "platform/libossvc/process_int.h"
#include "platform/libsysbase/faults.h"

int WSAStartup(unsigned short /*version*/, void* /*data*/) {
    int code = 0;
    return platform::faults::take("sockets.start", &code) ? code : 0;
}

int WSACleanup() {
    int code = 0;
    return platform::faults::take("sockets.cleanup", &code) ? code : 0;
}

int WSAGetLastError() { return errno; }

int POSIX_sleep(unsigned int seconds) {
    auto& control = platform::process::control();
    if (control.record_sleeps) {
        control.sleeps.push_back(seconds);
        return 0;
    }
    // A signal can end sleep early with the unslept seconds returned, so the loop goes on until
    // none are left.
    unsigned int left = seconds;
    while (left > 0) left = ::sleep(left);
    return 0;
}
