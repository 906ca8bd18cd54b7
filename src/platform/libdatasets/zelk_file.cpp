#include "platform/libdatasets/zelk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libbaseclasses/result_code.h"

int ZelkFile::object_class_id = 0;

namespace {

status_t fail(int code) {
    ERROR_store(3, code);
    return status_t::NOT_OK;
}

status_t fail_with_path(int code, const char* path) {
    ERROR_store(3, code, path);
    return status_t::NOT_OK;
}

// A name is a plain file name: no directory part can lead it out of the file directory.
bool valid_file_name(const char* name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, "..") != 0;
}

// The fault switch "file" fails the next file operations.
bool injected() {
    int code = 0;
    if (!platform::faults::take("file", &code)) return false;
    ERROR_store(3, code);
    return true;
}

}  // namespace

ZelkFile::ZelkFile() {
    bindHolders(pomClassName(),
                {{&file_name_, "file_name"}, {&original_file_name_, "original_file_name"}, {&format_, "format"}});
}

ZelkFile::~ZelkFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool ZelkFile::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

status_t ZelkFile::createInstance(int format, const char* name, ZelkFile** out) {
    if (out == nullptr) return fail(platform::codes::kBadArgument);
    *out = nullptr;
    if (!valid_file_name(name)) return fail(platform::codes::kBadArgument);
    platform::workspace::initialize_classes();
    auto* file = new ZelkFile;
    if (!file->create().ok()) {
        delete file;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(file);
    if (!file->file_name_.assign(name).ok() || !file->format_.assign(format).ok()) {
        (void)file->unload();
        return status_t::NOT_OK;
    }
    *out = file;
    return status_t::OK;
}

status_t ZelkFile::originalFileName(const char* name) { return original_file_name_.assign(name ? name : ""); }

std::string ZelkFile::originalFileName() const {
    std::string out;
    (void)original_file_name_.getValue(out);
    return out;
}

std::string ZelkFile::path() const {
    std::string name;
    (void)file_name_.getValue(name);
    return platform::tempfile::dir() + "/" + name;
}

status_t ZelkFile::createOSFile(int mode) {
    if (injected()) return status_t::NOT_OK;
    const std::string file = path();
    struct stat before {};
    const bool existed = ::stat(file.c_str(), &before) == 0;
    // A new file gets the mode less the process umask, as any file the process makes; a
    // file that is there already is emptied and keeps its permissions.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode) & 0777);
    if (fd < 0) return fail(platform::codes::kFileIoFailed);
    (void)::close(fd);
    // A file made here belongs to the work of the enclosing markpoint: rolling that work
    // back takes the file away with the object that names it. A file that was there
    // before is someone else's and stays.
    if (!existed) platform::undo::on_roll_back([file] { (void)std::remove(file.c_str()); });
    // Text still owed to the file that was there would land in the new one.
    if (existed && platform::store::forget_file_appends(file) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

namespace {

// Copies the rest of `in` to the descriptor `out`: whether all of it got there.
bool copy_stream(std::FILE* in, int out) {
    char buffer[4096];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        for (size_t written = 0; written < n;) {
            const ssize_t step = ::write(out, buffer + written, n - written);
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) return false;
            written += static_cast<size_t>(step);
        }
        if (n < sizeof buffer) return std::ferror(in) == 0;
    }
}

// A new file beside `file` (in its directory, so that a rename puts it in place) for a
// copy that is to take its place, made with `mode` less the umask: the descriptor and
// the name, or -1.
int new_file_beside(const std::string& file, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = file + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    return -1;
}

}  // namespace

status_t ZelkFile::copyOSFile(std::FILE* source) {
    if (injected()) return status_t::NOT_OK;
    const std::string file = path();
    struct stat from {};
    if (::fstat(::fileno(source), &from) != 0) return fail(platform::codes::kFileIoFailed);
    struct stat before {};
    const bool existed = ::stat(file.c_str(), &before) == 0;
    // A file written where the file objects keep theirs may be this object's own file:
    // it holds what the copy would, and copying it onto itself would empty it first.
    if (existed && from.st_dev == before.st_dev && from.st_ino == before.st_ino) return status_t::OK;
    // A new file gets the mode less the process umask, as any file the process makes; the
    // copy that replaces a file keeps that file's permissions.
    std::string copy;
    const int fd = new_file_beside(file, existed ? (before.st_mode & 07777) : 0666, copy);
    if (fd < 0) return fail(platform::codes::kFileIoFailed);
    bool whole = (!existed || ::fchmod(fd, before.st_mode & 07777) == 0) && copy_stream(source, fd);
    if (::close(fd) != 0) whole = false;
    if (!whole || std::rename(copy.c_str(), file.c_str()) != 0) {
        (void)std::remove(copy.c_str());
        return fail(platform::codes::kFileIoFailed);
    }
    // As createOSFile: a file made here goes when the enclosing markpoint is rolled back;
    // text still owed to a file that was there would land in the copy.
    if (!existed) platform::undo::on_roll_back([file] { (void)std::remove(file.c_str()); });
    if (existed && platform::store::forget_file_appends(file) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

status_t ZelkFile::destroy() {
    std::string name;
    (void)file_name_.getValue(name);
    const std::string file = path();
    if (!POMAppObject::destroy().ok()) return status_t::NOT_OK;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    // An object without a file name names no file (the path would be the directory).
    if (name.empty()) return status_t::OK;
    // Text still owed to the file would make it again, after its removal.
    if (platform::store::forget_file_appends(file) != 0) return status_t::NOT_OK;
    platform::undo::on_commit([file] { (void)std::remove(file.c_str()); });
    return status_t::OK;
}

status_t ZelkFile::fileName(const char* name) {
    if (!valid_file_name(name)) return fail(platform::codes::kBadArgument);
    if (!okToModify().ok()) return status_t::NOT_OK;
    return file_name_.assign(name);
}

std::string ZelkFile::fileName() const {
    std::string name;
    (void)file_name_.getValue(name);
    return name;
}

namespace {

// The file object's operating-system file made a copy of the local file at `path`; its
// original file name becomes the path's last component.
status_t copy_in(ZelkFile* file, const std::string& path) {
    if (injected()) return status_t::NOT_OK;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        (void)ERROR_store(3, platform::codes::kFileIoFailed, path.c_str());
        return status_t::NOT_OK;
    }
    const std::size_t slash = path.rfind('/');
    status_t step = file->originalFileName(slash != std::string::npos ? path.c_str() + slash + 1 : path.c_str());
    // The copy goes through the file object's own operations, so that a rollback of the
    // enclosing markpoint takes the copy away with the object.
    if (step.ok()) step = file->copyOSFile(in);
    std::fclose(in);
    return step;
}

}  // namespace

status_t ZelkFile::copyIn(const char* path) {
    if (path == nullptr || *path == '\0') return fail(platform::codes::kBadArgument);
    return copy_in(this, platform::env::expand_percent_names(path));
}

// The suite's own codes of a file export.
constexpr int kExportFailed = 14030;
constexpr int kExportTargetExists = 14100;

status_t ZelkFile::copyOut(const char* path, int mode) {
    if (path == nullptr || *path == '\0' || (mode != kNewOnly && mode != kReservedName))
        return fail(platform::codes::kBadArgument);
    if (int code = 0; platform::faults::take("file", &code)) {
        (void)ERROR_store(3, code);
        return fail_with_path(kExportFailed, path);
    }
    struct stat info {};
    const bool there = ::stat(path, &info) == 0;
    // Never over another writer's file: a new name only, or the empty file reserved for
    // this copy.
    if (there && (mode == kNewOnly || !S_ISREG(info.st_mode) || info.st_size != 0))
        return fail_with_path(kExportTargetExists, path);
    if (!there && mode == kReservedName) return fail_with_path(kExportTargetExists, path);
    std::FILE* in = std::fopen(this->path().c_str(), "rb");
    std::string copy = path;
    int fd = -1;
    if (in != nullptr) fd = mode == kNewOnly ? ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666) : new_file_beside(path, 0666, copy);
    const std::string reason = fd >= 0 ? "" : std::strerror(errno);
    bool copied = fd >= 0 && copy_stream(in, fd);
    if (in != nullptr) std::fclose(in);
    if (fd >= 0 && ::close(fd) != 0) copied = false;
    // The reserved name takes the whole copy at once, or keeps its empty file.
    if (copied && mode == kReservedName && std::rename(copy.c_str(), path) != 0) copied = false;
    if (copied) return status_t::OK;
    if (fd >= 0) (void)std::remove(copy.c_str());
    (void)ERROR_store(3, platform::codes::kFileIoFailed, path, reason.empty() ? "write failed" : reason.c_str());
    return fail_with_path(kExportFailed, path);
}

status_t ZelkFile::open(int mode) {
    if (injected()) return status_t::NOT_OK;
    const char* how = mode == kNew ? "w" : mode == kAppend ? "a" : mode == kRead ? "r" : nullptr;
    if (how == nullptr) return fail(platform::codes::kBadArgument);
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = std::fopen(path().c_str(), how);
    if (stream_ == nullptr) return fail(platform::codes::kFileIoFailed);
    mode_ = mode;
    return status_t::OK;
}

status_t ZelkFile::write(const char* format, ...) {
    if (stream_ == nullptr || mode_ == kRead) return fail(platform::codes::kFileNotOpen);
    if (injected()) return status_t::NOT_OK;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stream_, format, args);
    va_end(args);
    if (n < 0) return fail(platform::codes::kFileIoFailed);
    return status_t::OK;
}

status_t ZelkFile::readLine(char buffer[kLineSize]) {
    if (buffer == nullptr) return fail(platform::codes::kBadArgument);
    buffer[0] = '\0';
    if (stream_ == nullptr || mode_ != kRead) return fail(platform::codes::kFileNotOpen);
    if (injected()) return status_t::NOT_OK;
    if (std::fgets(buffer, kLineSize, stream_) == nullptr) {
        buffer[0] = '\0';
        return fail(std::ferror(stream_) ? platform::codes::kFileIoFailed : platform::codes::kEndOfFile);
    }
    size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == '\n') buffer[--len] = '\0';
    if (len > 0 && buffer[len - 1] == '\r') buffer[--len] = '\0';
    return status_t::OK;
}

status_t ZelkFile::close() {
    if (stream_ == nullptr) return fail(platform::codes::kFileNotOpen);
    int rc = std::fclose(stream_);
    stream_ = nullptr;
    mode_ = 0;
    if (rc != 0) return fail(platform::codes::kFileIoFailed);
    return status_t::OK;
}

int IMF_ask_file_descriptor(tag_t file, IMF_file_t* descriptor) {
    if (descriptor == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *descriptor = nullptr;
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(file).object(ZelkFile::pomClassName(), &object).ok()) return platform::last_code();
    auto* f = dynamic_cast<ZelkFile*>(object);
    if (f == nullptr) return ERROR_store(3, platform::codes::kWrongClass);
    *descriptor = f;
    return 0;
}

int IMF_open_file(IMF_file_t descriptor, int mode) {
    if (descriptor == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    return descriptor->open(mode).ok() ? 0 : platform::last_code();
}

int IMF_read_file_line(IMF_file_t descriptor, char line[IMF_LINE_SIZE]) {
    if (descriptor == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    if (descriptor->readLine(line).ok()) return 0;
    int code = platform::last_code();
    if (code != platform::codes::kEndOfFile) return code;
    return ERROR_store(3, platform::codes::kFileEndOfFile);
}

int IMF_close_file(IMF_file_t descriptor) {
    if (descriptor == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    return descriptor->close().ok() ? 0 : platform::last_code();
}

int IMF_import_file(const char* path, const char* newName, int format, tag_t* file) {
    if (file == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    *file = 0;
    if (path == nullptr || *path == '\0') return ERROR_store(3, platform::codes::kBadArgument);
    ZelkFile* made = nullptr;
    if (!ZelkFile::createInstance(format, newName, &made).ok()) return platform::last_code();
    if (!copy_in(made, path).ok()) {
        const int code = platform::last_code();
        (void)made->unload();
        return code;
    }
    *file = made->tag();
    return 0;
}

int IMF_ask_file_pathname(tag_t file, int /*machine*/, char* buffer) {
    if (buffer == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    IMF_file_t f = nullptr;
    if (const int code = IMF_ask_file_descriptor(file, &f)) return code;
    const std::string path = f->path();
    if (path.size() > static_cast<std::size_t>(SS_MAXPATHLEN)) return ERROR_store(3, platform::codes::kBadArgument);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

int IMF_stat(tag_t file, IMF_stat_t* st) {
    if (st == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    IMF_file_t f = nullptr;
    if (const int code = IMF_ask_file_descriptor(file, &f)) return code;
    const std::string path = f->path();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return ERROR_store(3, platform::codes::kFileIoFailed, path.c_str(), std::strerror(errno));
    st->size = static_cast<long long>(info.st_size);
    return 0;
}

int IMF_ask_original_file_name(tag_t file, char* name) {
    if (name == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    IMF_file_t f = nullptr;
    if (const int code = IMF_ask_file_descriptor(file, &f)) return code;
    const std::string original = f->originalFileName();
    if (original.size() > static_cast<std::size_t>(SS_MAXPATHLEN)) return ERROR_store(3, platform::codes::kBadArgument);
    std::memcpy(name, original.c_str(), original.size() + 1);
    return 0;
}

int IMF_export_file(tag_t file, const char* path) {
    if (path == nullptr || *path == '\0') return ERROR_store(3, platform::codes::kBadArgument);
    IMF_file_t f = nullptr;
    if (const int code = IMF_ask_file_descriptor(file, &f)) return code;
    return f->copyOut(path, ZelkFile::kNewOnly).ok() ? 0 : platform::last_code();
}
