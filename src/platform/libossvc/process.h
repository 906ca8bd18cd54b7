#pragma once
// Running programs: the one door through which the platform and the engine start child
// programs (the mail command, batch scripts, site commands, external commands).
//
// A program runs from an argument vector, without a shell, wherever the caller can.
// Where a Part runs a command line through the command interpreter, the line is built
// as a CommandLine: the site's (or the Part's) text goes in as written, and every datum
// spliced into it (names, paths, ids, texts of objects) goes in quoted, so that the
// shell sees it as one literal word. No shell line is ever made from unquoted data.
//
// Every run flushes all open streams first (the Parts' _flushall) and waits for the
// program. The result is the decoded exit status: the exit code, 128 + the signal for
// a program that a signal ended, 127 when the program could not be executed, and -1
// when no child process could be made at all.
//
// The control API records every child command and can switch to "record only": the
// command is recorded and a canned status returned, and nothing runs.

#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

inline constexpr int kCannotCreate = -1;    // no child process could be made
inline constexpr int kCannotExecute = 127;  // the child could not execute the program

// One literal word for /bin/sh: the datum between single quotes, each single quote
// inside written as '\''. The empty datum gives ''.
std::string shell_quote(std::string_view datum);

// The program that a command text names: %NAME% references expanded (see
// platform::env::expand_percent_names), every "\" turned into "/", and a ".bat"
// program (any case) turned into the script of the same base name with ".sh" in
// $ZELK_BIN (kept in its own directory when ZELK_BIN is unset).
std::string resolve_program(std::string_view program_text);

// A command line for /bin/sh.
class CommandLine {
public:
    // Text as written, with %NAME% expanded. The first word of the whole line is its
    // program and is resolved as resolve_program says.
    CommandLine& text(std::string_view written);
    // One datum, quoted; it reaches the program byte for byte, unexpanded.
    CommandLine& datum(std::string_view value);

    const std::string& str() const { return line_; }

private:
    std::string line_;
};

// A site's command template: its text as written (as CommandLine::text) with each "%1"
// to "%9" replaced by the quoted datum of that number; a number without a datum gives
// the empty word ''.
CommandLine from_template(std::string_view site_template, const std::vector<std::string>& data);

// Runs argv[0] (resolved as resolve_program says; searched in PATH when it holds no
// "/") with argv[1..] as its arguments, no shell, and waits. A ".sh" script without
// the execute permission runs through /bin/sh. An empty vector gives kCannotExecute.
// When `signalled` is given it tells whether a signal ended the program, which its
// decoded status alone cannot: a program may exit with 128 + n itself.
//
// While the caller waits, the store holds none of the engine's work (see OutsideWait).
// When the store cannot keep that work for the wait, or cannot take it up again after
// it (busy past its time-out, or changed meanwhile by another session), the status is
// kCannotCreate and `storeCode` (when given) gets the store's code, which the store has
// stored: whatever the program did, the action can only fail with that code. 0 otherwise.
int run(const std::vector<std::string>& argv, bool* signalled = nullptr, int* storeCode = nullptr);

// Runs the command line through /bin/sh -c and waits; `storeCode` as for run.
int run_shell(const CommandLine& command, int* storeCode = nullptr);

// The decoded form of a waitpid status.
int decode_wait_status(int status);

// The process's command-line arguments, the program name first: as the system gives
// them (/proc/self/cmdline), unless the control API has set others.
std::vector<std::string> command_line();

}  // namespace platform::process

// The suite's process service. Starts `program` (a command text, resolved as
// resolve_program says) with the arguments argv[1..] up to a null end marker; argv[0]
// is the caller's copy of the program text and is not passed on. The blanks that lead
// an argument are dropped: on the suite's first platform the arguments were joined
// into one command line, where they only separated words. Mode 1 starts the program
// in the background and does not wait; mode 2 waits.
// Returns 0, or stores and returns an OS-service code (pass it to EMH_get_err_code):
// 990010 the program could not be started, 990011 (mode 2) the program ended with a
// non-zero status, 990012 a mode other than 1 or 2.
int SS_create_process(const char* program, const char* const* argv, int mode);
