#pragma once
// Control API (process): for tests and fixtures only, never for the engine.
// Every child command is recorded, run or not. In "record only" mode nothing runs and
// each command gives the canned status.

#include <string>
#include <vector>

namespace platform::control {

struct ChildCommand {
    enum class Kind { argv, shell, background };
    Kind kind = Kind::argv;
    // argv and background: the vector as the program received it (argv[0] resolved);
    // shell: empty.
    std::vector<std::string> argv;
    // shell: the text given to /bin/sh -c; otherwise empty.
    std::string command_line;
    // The decoded status the caller got (for background: 0 once started, or the
    // start failure).
    int status = 0;
};

// Clears the record, runs programs again and sets the canned status back to 0.
void reset_process();
std::vector<ChildCommand> child_commands();
void clear_child_commands();
// On: record the commands and give the canned status without running anything.
void set_record_only(bool on);
// The decoded status that record-only commands give (127 or -1 act as "cannot start").
void set_canned_exit_status(int status);
// The command line that ITK_ask_cli_argument reads, program name first (until reset).
void set_command_line(std::vector<std::string> arguments);
// On: POSIX_sleep records the seconds asked and returns at once (until reset).
void record_sleeps(bool on);
// The seconds of every recorded pause, oldest first.
std::vector<unsigned int> recorded_sleeps();

}  // namespace platform::control
