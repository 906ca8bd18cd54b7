#pragma once
// Directory and file paths of the local file system, as the suite's core library offers
// them: joined with "/", names not yet taken in a directory, directories made with a mode,
// and whether a file is there.

#include <cstdio>
#include <string>

#include "platform/libbaseclasses/status.h"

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

// A local file by its path, opened for reading line by line; the open file is closed
// with the object. Opening goes through SS_fopen (its fault switch "SS_fopen").
class OSFile {
public:
    static std::string mergePath(const char* dir, const char* name) { return OSDir::mergePath(dir, name); }
    static bool exists(const char* path);

    // The kind (2, a text file) and the buffer size are those the callers name; the
    // standard library buffers the file itself.
    OSFile(const char* path, int kind, int bufferSize);
    ~OSFile();
    OSFile(const OSFile&) = delete;
    OSFile& operator=(const OSFile&) = delete;

    // Whether the file is there; NOT_OK (kFileIoFailed stored with the path and the
    // reason) when that cannot be told.
    [[nodiscard]] status_t exists(bool* there) const;
    // Opens the file; mode 1 reads, the only mode. NOT_OK, kFileIoFailed stored with the
    // path and the reason, when it cannot be opened.
    [[nodiscard]] status_t open(int mode);
    // The next line with its line end ("\n", or none on a last line without one), of any
    // length; at the end of the file NOT_OK with 1104 stored.
    [[nodiscard]] status_t freadLine(std::string& line);
    [[nodiscard]] status_t close();
    // Removes the file (closing it first); NOT_OK with kFileIoFailed stored when it
    // cannot be removed.
    [[nodiscard]] status_t deleteFile();

private:
    std::string path_;
    std::FILE* stream_ = nullptr;
};
