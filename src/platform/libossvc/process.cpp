#include "platform/libossvc/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/process_int.h"
#include "platform/libsysbase/faults.h"

namespace {

using platform::control::ChildCommand;
using platform::process::kCannotCreate;
using platform::process::kCannotExecute;

bool blank(char c) { return c == ' ' || c == '\t'; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// What became of one start: the decoded status the caller sees, and the system's
// error number when the program never ran.
struct Outcome {
    int status = 0;
    int error = 0;
    int storeCode = 0;  // the store could not keep or take up the action's work around the wait
    bool signalled = false;  // a signal ended the program
};

std::vector<char*> c_vector(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The child's side: runs the program or reports why it could not, and never returns.
[[noreturn]] void exec_program(char* const* argv, char* const* sh_argv, int report_fd) {
    execvp(argv[0], argv);
    int error = errno;
    if (sh_argv && error == EACCES) {
        execv(sh_argv[0], sh_argv);
        error = errno;
    }
    const ssize_t written = write(report_fd, &error, sizeof error);
    (void)written;
    _exit(kCannotExecute);
}

int wait_for(pid_t pid, bool* signalled) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return kCannotCreate;
    *signalled = WIFSIGNALED(status);
    return platform::process::decode_wait_status(status);
}

// Starts the program; a pipe that closes on exec tells whether the exec happened. In
// the background the program runs as a grandchild, so that nobody has to reap it.
Outcome start(std::vector<std::string> argv, bool background) {
    // A script that lost its execute permission still runs through the shell.
    std::vector<std::string> sh_texts;
    if (ends_with_ignoring_case(argv[0], ".sh")) {
        sh_texts = argv;
        sh_texts.insert(sh_texts.begin(), "/bin/sh");
    }
    std::vector<char*> c_argv = c_vector(argv);
    std::vector<char*> c_sh_argv = c_vector(sh_texts);
    char* const* sh_argv = sh_texts.empty() ? nullptr : c_sh_argv.data();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {kCannotCreate, errno};
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return {kCannotCreate, error};
    }
    if (child == 0) {
        close(report[0]);
        if (background) {
            const pid_t grandchild = fork();
            if (grandchild < 0) {
                const int error = errno;
                const ssize_t written = write(report[1], &error, sizeof error);
                (void)written;
                _exit(kCannotExecute);
            }
            if (grandchild > 0) _exit(0);
        }
        exec_program(c_argv.data(), sh_argv, report[1]);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error)) error = 0;

    bool signalled = false;
    const int waited = wait_for(child, &signalled);
    if (error != 0) return {kCannotExecute, error};
    if (background) return {0, 0};
    return {waited, 0, 0, signalled};
}

Outcome execute(const std::vector<std::string>& argv, bool background) {
    // The Parts flush every stream before a child runs (_flushall), so that the child's
    // output and the caller's appear in order; recording or not, the flush is the same.
    std::fflush(nullptr);
    const auto& control = platform::process::control();
    if (control.record_only) return {control.canned_status, 0};
    int code = 0;
    if (platform::faults::take("process.start", &code)) return {kCannotCreate, EAGAIN};
    if (argv.empty() || argv[0].empty()) return {kCannotExecute, ENOENT};
    if (background) return start(argv, background);
    // The caller waits for the program's answer: no write lock of the store may be held
    // meanwhile, so the engine's open frames are rolled back before it and taken up again
    // after it. A store that cannot keep or take up their work fails the run, with its code
    // on the stack; the program does not run when their work cannot be kept.
    platform::store::OutsideWait wait;
    if (wait.code() != 0) return {kCannotCreate, 0, wait.code()};
    Outcome outcome = start(argv, background);
    if (int code = wait.resume(); code != 0) return {kCannotCreate, 0, code};
    return outcome;
}

void record(ChildCommand command) { platform::process::control().commands.push_back(std::move(command)); }

std::string without_leading_blanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    return std::string(text.substr(i));
}

std::string start_failure_text(const Outcome& outcome) {
    if (outcome.error != 0) return std::strerror(outcome.error);
    return "status " + std::to_string(outcome.status);
}

}  // namespace

namespace platform::process {

Control& control() {
    static Control instance;
    return instance;
}

std::string shell_quote(std::string_view datum) {
    std::string out = "'";
    for (char c : datum) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string resolve_program(std::string_view program_text) {
    std::string path = platform::env::expand_percent_names(program_text);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!ends_with_ignoring_case(path, ".bat")) return path;
    const std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = path.substr(base_start, path.size() - base_start - 4);
    if (const char* bin = ZELK_getenv("ZELK_BIN"); bin && *bin) directory = bin;
    return directory.empty() ? base + ".sh" : directory + "/" + base + ".sh";
}

CommandLine& CommandLine::text(std::string_view written) {
    if (!line_.empty()) {
        line_ += platform::env::expand_percent_names(written);
        return *this;
    }
    std::size_t start = 0;
    while (start < written.size() && blank(written[start])) ++start;
    std::size_t end = start;
    while (end < written.size() && !blank(written[end])) ++end;
    line_ += written.substr(0, start);
    if (end > start) line_ += resolve_program(written.substr(start, end - start));
    line_ += platform::env::expand_percent_names(written.substr(end));
    return *this;
}

CommandLine& CommandLine::datum(std::string_view value) {
    line_ += shell_quote(value);
    return *this;
}

CommandLine from_template(std::string_view site_template, const std::vector<std::string>& data) {
    CommandLine line;
    std::size_t piece = 0;
    for (std::size_t i = 0; i + 1 < site_template.size(); ++i) {
        if (site_template[i] != '%' || site_template[i + 1] < '1' || site_template[i + 1] > '9') continue;
        if (i > piece) line.text(site_template.substr(piece, i - piece));
        const std::size_t number = static_cast<std::size_t>(site_template[i + 1] - '0');
        line.datum(number <= data.size() ? std::string_view(data[number - 1]) : std::string_view());
        piece = i + 2;
        ++i;
    }
    if (piece < site_template.size()) line.text(site_template.substr(piece));
    return line;
}

int run(const std::vector<std::string>& argv, bool* signalled, int* storeCode) {
    ChildCommand command;
    command.kind = ChildCommand::Kind::argv;
    command.argv = argv;
    if (!command.argv.empty()) command.argv[0] = resolve_program(command.argv[0]);
    const Outcome outcome = execute(command.argv, false);
    command.status = outcome.status;
    if (signalled != nullptr) *signalled = outcome.signalled;
    if (storeCode != nullptr) *storeCode = outcome.storeCode;
    record(std::move(command));
    return outcome.status;
}

int run_shell(const CommandLine& line, int* storeCode) {
    ChildCommand command;
    command.kind = ChildCommand::Kind::shell;
    command.command_line = line.str();
    const Outcome outcome = execute({"/bin/sh", "-c", line.str()}, false);
    command.status = outcome.status;
    if (storeCode != nullptr) *storeCode = outcome.storeCode;
    record(std::move(command));
    return outcome.status;
}

std::vector<std::string> command_line() {
    if (control().command_line_set) return control().command_line;
    std::vector<std::string> arguments;
    FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (!file) return arguments;
    std::string current;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\0') {
            current += static_cast<char>(c);
            continue;
        }
        arguments.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) arguments.push_back(std::move(current));
    std::fclose(file);
    return arguments;
}

int decode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kCannotCreate;
}

}  // namespace platform::process

int SS_create_process(const char* program, const char* const* argv, int mode) {
    namespace codes = platform::codes;
    if (mode != 1 && mode != 2)
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kBadProcessMode, std::to_string(mode).c_str());
    if (!program || !*program)
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kProgramCannotStart, "", "no program given");

    ChildCommand command;
    command.kind = mode == 1 ? ChildCommand::Kind::background : ChildCommand::Kind::argv;
    command.argv.push_back(platform::process::resolve_program(program));
    for (int i = 1; argv && argv[0] && argv[i]; ++i) {
        std::string argument = without_leading_blanks(argv[i]);
        if (!argument.empty()) command.argv.push_back(std::move(argument));
    }
    const Outcome outcome = execute(command.argv, mode == 1);
    command.status = outcome.status;
    record(command);

    if (outcome.storeCode != 0) return outcome.storeCode;  // stored by the store
    if (outcome.status == 0) return 0;
    if (outcome.status == kCannotCreate || outcome.status == kCannotExecute || mode == 1)
        return ERROR_store(ERROR_SEVERITY_ERROR, codes::kProgramCannotStart, program,
                           start_failure_text(outcome).c_str());
    return ERROR_store(ERROR_SEVERITY_ERROR, codes::kProgramFailed, program,
                       std::to_string(outcome.status).c_str());
}
