/*
 * Picks the temporary directory from the environment and creates uniquely named files. A file is
 * left on disk, empty and closed, so the caller has to remove it as well as free the name.
 */
#include "platform/libossvc/tempfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/libossvc/env.h"
#include "platform/libsysbase/faults.h"

namespace platform::tempfile {

std::string dir() {
    for (const char* name : {"ZELK_TMP_DIR", "TMPDIR"}) {
        const char* value = ZELK_getenv(name);
        if (value && *value) return value;
    }
    return "/tmp";
}

char* name(const char* directory, const char* prefix, const char* suffix) {
    if (int code = 0; platform::faults::take("tempfile.name", &code)) {
        errno = EIO;
        return nullptr;
    }
    // Neither branch can give an empty string, which the call of back() below relies on.
    std::string path = directory && *directory ? std::string(directory) : dir();
    if (path.back() != '/') path += '/';
    path += prefix ? prefix : "";
    path += "XXXXXX";
    const std::string end = suffix != nullptr ? suffix : "";
    path += end;
    // The X's are replaced in place inside path; the suffix length tells where they end, 4 for
    // ".txt".
    const int fd = mkstemps(path.data(), static_cast<int>(end.size()));
    if (fd < 0) return nullptr;
    close(fd);
    char* copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (!copy) {
        // unlink may change errno, so the reason is put back after it.
        const int saved = ENOMEM;
        unlink(path.c_str());
        errno = saved;
        return nullptr;
    }
    std::memcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}

}  // namespace platform::tempfile
