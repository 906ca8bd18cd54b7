#include "platform/libossvc/ss_files.h"

#include <unistd.h>

#include <cstdio>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"

int SS_access(const char* path, int mode) {
    if (path == nullptr || (mode & ~(W_OK | R_OK)) != 0) return ERROR_store(3, platform::codes::kBadArgument);
    if (::access(path, mode) != 0) return ERROR_store(3, platform::codes::kFileIoFailed, path);
    return 0;
}

int SS_delete(const char* path, int /*mode*/) {
    if (path == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    if (std::remove(path) != 0) return ERROR_store(3, platform::codes::kFileIoFailed, path);
    return 0;
}
