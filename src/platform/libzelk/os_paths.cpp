#include "platform/libzelk/os_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"

std::string OSDir::uniqueName(const char* dir, const char* prefix) {
    const std::string base = prefix != nullptr ? prefix : "";
    for (long n = 1;; ++n) {
        const std::string name = base + std::to_string(n);
        if (!OSFile::exists(mergePath(dir, name.c_str()).c_str())) return name;
    }
}

std::string OSDir::mergePath(const char* dir, const char* name) {
    std::string path = dir != nullptr ? dir : "";
    const std::string tail = name != nullptr ? name : "";
    if (path.empty()) return tail;
    if (path.back() != '/') path += '/';
    return path + (tail.starts_with('/') ? tail.substr(1) : tail);
}

int OSDir::mkdir(const char* path, int mode) {
    if (path == nullptr || ::mkdir(path, static_cast<mode_t>(mode)) != 0)
        return ERROR_store(3, platform::codes::kFileIoFailed, path != nullptr ? path : "", std::strerror(errno));
    return 0;
}

bool OSFile::exists(const char* path) {
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0;
}
