/*
 * Turns directory and file requests into stat, mkdir, remove and stdio calls, and stores a failure
 * as a code with the path and the text of errno. An OSFile starts with just a path: open gives it
 * a stream, freadLine reads from that stream, and close, deleteFile or the destructor gives it
 * back. A null stream means the file is not open.
 */
#include "platform/libzelk/os_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/ss_files.h"

std::string OSDir::uniqueName(const char* dir, const char* prefix) {
    const std::string base = prefix != nullptr ? prefix : "";
    // With prefix "log" and entries log1 and log2 in the directory, the loop returns "log3".
    for (long n = 1;; ++n) {
        const std::string name = base + std::to_string(n);
        if (!OSFile::exists(mergePath(dir, name.c_str()).c_str())) return name;
    }
}

std::string OSDir::mergePath(const char* dir, const char* name) { return SS_merge_path(dir, name); }

int OSDir::mkdir(const char* path, int mode) {
    if (path == nullptr || ::mkdir(path, static_cast<mode_t>(mode)) != 0)
        return ERROR_store(3, platform::codes::kFileIoFailed, path != nullptr ? path : "", std::strerror(errno));
    return 0;
}

bool OSFile::exists(const char* path) {
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0;
}

OSFile::OSFile(const char* path, int /*kind*/, int /*bufferSize*/) : path_(path != nullptr ? path : "") {}

OSFile::~OSFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

namespace {

// Reads errno, so it must be called straight after the failed call, before another library call
// can change it.
status_t failed_on(const std::string& path) {
    (void)ERROR_store(3, platform::codes::kFileIoFailed, path.c_str(), std::strerror(errno));
    return status_t::NOT_OK;
}

}  // namespace

status_t OSFile::exists(bool* there) const {
    *there = false;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        *there = true;
        return status_t::OK;
    }
    // A missing entry, or a parent that is no directory, is a definite "no" and so OK; other
    // errors leave the question open.
    return errno == ENOENT || errno == ENOTDIR ? status_t::OK : failed_on(path_);
}

status_t OSFile::open(int mode) {
    if (mode != 1) {
        (void)ERROR_store(3, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    // Reopening starts again at the first line; the old stream would leak if its pointer were just
    // overwritten.
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = SS_fopen(path_.c_str(), "r");
    return stream_ != nullptr ? status_t::OK : failed_on(path_);
}

status_t OSFile::freadLine(std::string& line) {
    line.clear();
    if (stream_ == nullptr) {
        (void)ERROR_store(3, platform::codes::kFileNotOpen);
        return status_t::NOT_OK;
    }
    // A line of any length, read byte by byte through the stream's buffer, so that nothing
    // is cut or overrun; a zero byte is one byte of the line like any other (a text read in
    // pieces with fgets could not tell where a piece holding one ends).
    for (int c; (c = std::getc(stream_)) != EOF;) {
        // c stays an int up to here, so a 0xFF byte, read as 255, is not taken for EOF.
        line.push_back(static_cast<char>(c));
        if (c == '\n') return status_t::OK;
    }
    // EOF can also mean a read error, so that is ruled out before a partial text counts as the
    // last line: "a\nb" gives "a\n", then "b", then kEndOfFile.
    if (std::ferror(stream_)) return failed_on(path_);
    if (!line.empty()) return status_t::OK;
    (void)ERROR_store(3, platform::codes::kEndOfFile);
    return status_t::NOT_OK;
}

status_t OSFile::close() {
    if (stream_ == nullptr) return status_t::OK;
    const int rc = std::fclose(stream_);
    // The stream is gone even when fclose fails; without this the destructor would close it twice.
    stream_ = nullptr;
    return rc == 0 ? status_t::OK : failed_on(path_);
}

status_t OSFile::deleteFile() {
    (void)close();
    return std::remove(path_.c_str()) == 0 ? status_t::OK : failed_on(path_);
}
