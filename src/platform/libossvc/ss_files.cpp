/*
 * Thin wrappers over the C library's file calls, plus path joining. The access check and the
 * removal store their failure code, whereas opening reports through errno and the buffer form of
 * the join returns its code unstored.
 */
#include "platform/libossvc/ss_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"

int SS_access(const char* path, int mode) {
    // Bits other than read and write are refused. Mode 0 passes and asks only whether the file
    // exists.
    if (path == nullptr || (mode & ~(W_OK | R_OK)) != 0) return ERROR_store(3, platform::codes::kBadArgument);
    if (::access(path, mode) != 0) return ERROR_store(3, platform::codes::kFileIoFailed, path);
    return 0;
}

int SS_delete(const char* path, int /*mode*/) {
    if (path == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    if (std::remove(path) != 0) return ERROR_store(3, platform::codes::kFileIoFailed, path);
    return 0;
}

std::FILE* SS_fopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // The armed code itself is dropped; the caller sees only null and EIO.
    if (int code = 0; platform::faults::take("SS_fopen", &code)) {
        errno = EIO;
        return nullptr;
    }
    return std::fopen(path, mode);
}

std::string SS_merge_path(const char* dir, const char* name) {
    std::string path = dir != nullptr ? dir : "";
    const std::string tail = name != nullptr ? name : "";
    if (path.empty()) return tail;
    if (path.back() != '/') path += '/';
    // The directory part already ends in a slash, so one leading slash of the name is dropped: "a"
    // and "/b" give "a/b".
    return path + (tail.starts_with('/') ? tail.substr(1) : tail);
}

int SS_merge_path(const char* dir, const char* name, char* path, int size) {
    if (name == nullptr || path == nullptr || size < 1) return platform::codes::kBadArgument;
    const std::string merged = SS_merge_path(dir, name);
    // The terminating zero needs a byte too: a path of 7 characters needs a size of at least 8.
    if (merged.size() >= static_cast<std::size_t>(size)) return platform::codes::kBadArgument;
    std::memcpy(path, merged.c_str(), merged.size() + 1);
    return 0;
}
