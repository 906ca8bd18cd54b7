#pragma once
// Inside view of the process service, for the control API: the record of child
// commands, the run-or-record switch and a command line set by a test.

#include <string>
#include <vector>

#include "platform/control/process.h"

namespace platform::process {

struct Control {
    std::vector<platform::control::ChildCommand> commands;
    bool record_only = false;
    int canned_status = 0;
    bool command_line_set = false;
    std::vector<std::string> command_line;
    // POSIX_sleep: record the seconds asked and return at once.
    bool record_sleeps = false;
    std::vector<unsigned int> sleeps;
};

Control& control();

}  // namespace platform::process
