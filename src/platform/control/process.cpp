/*
 * Reads and sets the one Control record that the process service holds. The switches act on later
 * commands and pauses, while the readers return copies that a later clear does not touch.
 */
#include "platform/control/process.h"

#include "platform/libossvc/process_int.h"

namespace platform::control {

void reset_process() { platform::process::control() = platform::process::Control{}; }

std::vector<ChildCommand> child_commands() { return platform::process::control().commands; }

void clear_child_commands() { platform::process::control().commands.clear(); }

void set_record_only(bool on) { platform::process::control().record_only = on; }

void set_canned_exit_status(int status) { platform::process::control().canned_status = status; }

void set_command_line(std::vector<std::string> arguments) {
    auto& control = platform::process::control();
    control.command_line = std::move(arguments);
    // The separate flag lets an empty command line that was set be told from none set at all.
    control.command_line_set = true;
}

void record_sleeps(bool on) { platform::process::control().record_sleeps = on; }

std::vector<unsigned int> recorded_sleeps() { return platform::process::control().sleeps; }

}  // namespace platform::control
