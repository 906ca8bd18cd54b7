/*
 * Formats diagnostic messages and appends them to one log stream that is opened on first use and
 * shared for the life of the process. The message functions build a complete string first and pass
 * it to a single writer, which flushes it and may copy it to standard error. Counters, switches,
 * the guard stack and the journal hook sit in one shared state object, which the platform::syslog
 * functions read, set and reset. Raising an error goes another way: it records on the error stack
 * and throws, without writing to the log.
 */
#include "platform/libsysbase/syslog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/error_store_int.h"
#include "platform/libbaseclasses/exception.h"
#include "platform/libossvc/tempfile.h"
#include "platform/libsysbase/syslog_int.h"
#include "platform/libzelk/error_messages.h"

namespace {

struct Guard {
    ERROR_handler_t handler = nullptr;
};

struct Diagnostics {
    bool mirror = false;
    int internal_errors = 0;
    int checking_level = 0;
    std::vector<Guard> guards;
    int acknowledged = 0;
    int last_handled_code = 0;
    platform::syslog::JournalExceptionHook journal_hook = nullptr;
};

// Built on first call, so code running during static initialisation can already use it.
Diagnostics& diagnostics() {
    static Diagnostics state;
    return state;
}

// An unlinked file in the temporary directory: a real stream that leaves nothing
// behind, whose text can still be read back through its descriptor.
FILE* open_log() {
    // mkstemp replaces the six X characters in place, hence the writable string; unlink below
    // needs the resulting name.
    std::string path = platform::tempfile::dir() + "/zelk_syslog_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) {
        // The open descriptor keeps the file's data alive after its name is gone.
        unlink(path.c_str());
        if (FILE* stream = fdopen(fd, "w+")) return stream;
        close(fd);
    }
    if (FILE* stream = std::tmpfile()) return stream;
    return stderr;  // nowhere to keep a log; the text reads back empty
}

// Every caller shares this one stream, so closing it would leave later writes with a dead pointer.
FILE* log_stream() {
    static FILE* stream = open_log();
    return stream;
}

std::string vformat(const char* format, va_list args) {
    if (!format) return {};
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    // One extra byte holds vsnprintf's terminating zero and is cut off again: "%d" with 42
    // measures 2, allocates 3 and returns 2 characters.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

void write_text(const std::string& text) {
    FILE* stream = log_stream();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    // When the log itself fell back to stderr, mirroring would print everything twice.
    if (diagnostics().mirror && stream != stderr) std::fwrite(text.data(), 1, text.size(), stderr);
}

// "<label> <file>:<line>: <text>", ended by one newline.
void write_positioned(const char* label, const char* file, int line, const std::string& text) {
    std::string out = std::string(label) + " " + (file ? file : "?") + ":" + std::to_string(line) + ": " + text;
    if (out.empty() || out.back() != '\n') out += '\n';
    write_text(out);
}

}  // namespace

void ERROR_lprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_text(vformat(format, args));
    va_end(args);
}

void ZELK_write_syslog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_text(vformat(format, args));
    va_end(args);
}

void ERROR_note(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_positioned("NOTE", file, line, vformat(format, args));
    va_end(args);
}

void ERROR_internal(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_positioned("INTERNAL ERROR", file, line, vformat(format, args));
    va_end(args);
    ++diagnostics().internal_errors;
}

void ERROR_raise(const char* file, int line, int code, const char* text) {
    // Stored before the throw, so the entry is already on the error stack when a catch block
    // looks.
    ERROR_store(ERROR_SEVERITY_ERROR, code, text);
    throw Halvet::Error::Exception(code, text ? text : "", file, line);
}

FILE* ERROR_ask_system_log_stream() { return log_stream(); }
FILE* EIM_ask_system_log_stream() { return log_stream(); }

void ERROR_trace_back(FILE* stream) {
    if (!stream) return;
    const auto& entries = platform::error_stack::entries();
    std::fprintf(stream, "Error trace back: %d entries\n", static_cast<int>(entries.size()));
    int number = 0;
    // Entries are stored oldest first; with three of them, #1 is the one at index 2.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string text = platform::error_messages::format(it->code, it->texts.data(), it->text_count);
        std::fprintf(stream, "  #%d error %d (severity %d): %s\n", ++number, it->code, it->severity, text.c_str());
    }
    std::fflush(stream);
}

void LM_post_journal_exception(const char* file, int line, int code, const char* text) {
    write_positioned("JOURNAL EXCEPTION", file, line,
                     "error " + std::to_string(code) + ": " + (text ? text : ""));
    // Runs after the log line is written. The hook gets text as passed, so it must cope with null.
    if (auto hook = diagnostics().journal_hook) hook(code, text);
}

int MACH__checking_level() { return diagnostics().checking_level; }

void ERROR__default_handler(int code) { diagnostics().last_handled_code = code; }

int ERROR_set_handler(ERROR_handler_t handler, ERROR_return_point_t& point) {
    auto& guards = diagnostics().guards;
    guards.push_back(Guard{handler});
    // Taken after the push, so the first guard opens depth 1.
    point.depth = static_cast<int>(guards.size());
    return 0;
}

void ERROR_cancel_handler() {
    auto& guards = diagnostics().guards;
    if (guards.empty()) {
        ERROR_internal(__FILE__, __LINE__, "ERROR_cancel_handler: no handler is set");
        return;
    }
    guards.pop_back();
}

void ERROR_acknowledge_handled() { ++diagnostics().acknowledged; }

namespace platform::syslog {

void set_journal_exception_hook(JournalExceptionHook hook) { diagnostics().journal_hook = hook; }

std::string text() {
    FILE* stream = log_stream();
    if (stream == stderr) return {};
    std::fflush(stream);
    const int fd = fileno(stream);
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread carries its own offset, so reading back leaves the stream's write position alone.
        // An error ends the loop like end of file, keeping what was read.
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return out;
}

void clear() {
    FILE* stream = log_stream();
    if (stream == stderr) return;
    // Pushes out buffered text first; otherwise it would reach the file after the truncation.
    std::fflush(stream);
    if (ftruncate(fileno(stream), 0) != 0) return;
    // Truncating does not move the write position. After 100 logged bytes, the next write would
    // land at offset 100 and read back behind 100 zero bytes.
    std::rewind(stream);
}

void set_mirror(bool on) { diagnostics().mirror = on; }
int internal_error_count() { return diagnostics().internal_errors; }
void set_checking_level(int level) { diagnostics().checking_level = level; }
int guard_depth() { return static_cast<int>(diagnostics().guards.size()); }
int acknowledged_count() { return diagnostics().acknowledged; }
int last_handled_code() { return diagnostics().last_handled_code; }

void reset() {
    clear();
    // The hook belongs to the journal service, which installs it once.
    const JournalExceptionHook hook = diagnostics().journal_hook;
    // Replaces the whole state, open guards included, so a field added to Diagnostics is reset too
    // unless it is carried over like the hook.
    diagnostics() = Diagnostics{};
    diagnostics().journal_hook = hook;
}

}  // namespace platform::syslog
