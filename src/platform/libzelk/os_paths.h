#pragma once
// Directory and file paths of the local file system, as the suite's core library offers
// them: joined with "/", names not yet taken in a directory, directories made with a mode,
// and whether a file is there.

#include <string>

class OSDir {
public:
    // "<prefix><n>" for the smallest n from 1 up that names nothing in `dir` yet: the
    // same directory contents give the same name.
    static std::string uniqueName(const char* dir, const char* prefix);
    // The path of `name` inside `dir` ("/" between them, never doubled).
    static std::string mergePath(const char* dir, const char* name);
    // Makes the directory with the permission bits (less the umask); 0, or kFileIoFailed
    // stored with the path and the reason.
    static int mkdir(const char* path, int mode);
};

class OSFile {
public:
    static std::string mergePath(const char* dir, const char* name) { return OSDir::mergePath(dir, name); }
    static bool exists(const char* path);
};
