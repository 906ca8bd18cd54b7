#pragma once
// File objects: a stored object naming an operating-system text file in the platform's
// file directory (platform::tempfile::dir()), opened for writing, appending or reading.
//
// Fault switch (platform::control::fail_next_calls): "file" fails createOSFile, open,
// write, readLine, copyIn and copyOut with the armed code, and IMF_import_file and
// IMF_export_file. copyOut asks it before anything else, so a test's pause at that
// switch (platform::control::at_store_call("file", ...)) runs inside the copy.

#include <cstdio>
#include <string>

#include "platform/libbaseclasses/status.h"
#include "platform/libstoreclasses/pom_object.h"

class ZelkFile : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "ZelkFile"; }
    static POMObject* constructor() { return new ZelkFile; }

    // Open modes.
    static constexpr int kRead = 1;
    static constexpr int kAppend = 4;
    static constexpr int kNew = 4100;
    // The longest line readLine gives in one piece; longer lines come in pieces.
    static constexpr int kLineSize = 1024;

    // A new file object (locked by its creator) for the file `name` of that format; the
    // caller saves it. The operating-system file is made by createOSFile.
    [[nodiscard]] static status_t createInstance(int format, const char* name, ZelkFile** out);

    ZelkFile();
    ~ZelkFile() override;
    const char* className() const override { return "ZelkFile"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override;

    // The name of the operating-system file in the file directory, a plain file name as
    // createInstance takes it; the object must be new or locked.
    [[nodiscard]] status_t fileName(const char* name);
    std::string fileName() const;
    [[nodiscard]] status_t originalFileName(const char* name);
    std::string originalFileName() const;
    // The full path of the operating-system file.
    std::string path() const;
    // Creates (or empties) the operating-system file with the permission bits (0666),
    // subject to the process umask. A file this call made is removed again when the
    // enclosing markpoint is rolled back, and kept when it is forgotten.
    [[nodiscard]] status_t createOSFile(int mode);

    // Makes the operating-system file a copy of what `source` (open for reading) holds,
    // as createOSFile makes it. A source that is this very file already is kept as it is;
    // any other copy is written to a new file beside it and renamed into place, so that
    // a copy that fails leaves whole the file that was there.
    [[nodiscard]] status_t copyOSFile(std::FILE* source);

    // Makes the operating-system file a copy of the local file at `path`, as copyOSFile
    // does; the original file name becomes the path's last component. A "%NAME%" in the
    // path stands for the environment variable's value, and "\" in a word that holds one
    // is "/" (platform::env::expand_percent_names): the stored settings name Windows
    // paths such as "%ZELK_DATA%\base.dat".
    [[nodiscard]] status_t copyIn(const char* path);

    // copyOut modes.
    static constexpr int kNewOnly = 0;       // the path must name nothing yet
    static constexpr int kReservedName = 1;  // the path names the empty file that
                                             // platform::tempfile::name reserved for it
    // Copies the operating-system file to the local `path`. Never over another writer's
    // file: 14100 stored with the path when something else is there. A reserved name
    // takes the whole copy at once (a new file beside it renamed into place). A copy
    // that fails stores 14030 with the path on top of the reason and leaves no copy.
    [[nodiscard]] status_t copyOut(const char* path, int mode);

    // Deletes the file object; its operating-system file goes once the deletion is kept
    // for good (at the commit of the outermost markpoint, at once without one). A
    // deletion that is rolled back keeps both.
    [[nodiscard]] status_t destroy() override;

    [[nodiscard]] status_t open(int mode);
    [[nodiscard]] status_t write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reads one line without its line end (a trailing "\r" is dropped) into a buffer of
    // kLineSize; at the end of the file NOT_OK with 1104 stored.
    [[nodiscard]] status_t readLine(char buffer[kLineSize]);
    [[nodiscard]] status_t close();
    bool isOpen() const { return stream_ != nullptr; }

private:
    POMString file_name_;
    POMString original_file_name_;
    POMInteger format_;
    std::FILE* stream_ = nullptr;
    int mode_ = 0;
};

// C forms over file objects; each returns 0 or a code it has stored.
using IMF_file_t = ZelkFile*;
inline constexpr int IMF_LINE_SIZE = ZelkFile::kLineSize;
int IMF_ask_file_descriptor(tag_t file, IMF_file_t* descriptor);
int IMF_open_file(IMF_file_t descriptor, int mode);
// At the end of the file: 14135, with 1104 beneath it.
int IMF_read_file_line(IMF_file_t descriptor, char line[IMF_LINE_SIZE]);
int IMF_close_file(IMF_file_t descriptor);
// A new file object (new and locked; the caller saves it) named `newName` in the file
// directory, holding a copy of the local file at `path`, which stays where it is; its
// original file name is the last component of `path`. `format` as for createInstance.
// Importing never destroys a file: a `path` that is the new object's own file is kept as
// it is, and a copy that fails leaves the file of that name whole (copyOSFile).
int IMF_import_file(const char* path, const char* newName, int format, tag_t* file);
// The file's original name into `name` (at least SS_MAXPATHLEN + 1 characters).
int IMF_ask_original_file_name(tag_t file, char* name);
// Copies the file object's operating-system file to the local `path`: 0; 14100 (stored
// with the path) when something is there already; 14030 stored with the
// path on top of the reason when the copy cannot be made (nothing is left at the path).
int IMF_export_file(tag_t file, const char* path);
// The machine types of file path names; only the one of this system is known, and it
// names the file's POSIX path.
inline constexpr int SS_WNT_MACHINE = 0;
inline constexpr int SS_MAXPATHLEN = 1024;
// The full path of the file object's operating-system file into `buffer` (at least
// SS_MAXPATHLEN + 1 characters). A longer path, or a null buffer, gives kBadArgument.
int IMF_ask_file_pathname(tag_t file, int machine, char* buffer);
// What the operating system says of the file object's file: its size in bytes.
struct IMF_stat_t {
    long long size;
};
// 0, or kFileIoFailed (stored with the path and the reason) when the file cannot be
// examined.
int IMF_stat(tag_t file, IMF_stat_t* st);
