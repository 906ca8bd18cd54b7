#pragma once
// What the tests of actions that wait for a program or a peer share: the object Y that an
// action refers its root task to before it waits, the scripts such an action runs, and a
// bounded wait for the files those scripts leave.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/tag_t.h"

namespace epm_test {

// The object Y that the tests' handlers refer to.
inline tag_t& object_y() {
    static tag_t y = 0;
    return y;
}

// Y among the root task's references: work of the action before it waits.
inline int refer_root_to_y(EPM_action_message_s m) {
    tag_t root = 0;
    if (const int code = EPM_ask_root_task(m.task, &root)) return code;
    const int type = EPM_reference_attachment;
    return EPM_add_attachments(root, 1, &object_y(), &type);
}

// A shell script at `path` with the body given, ready to run.
inline void write_script(const std::string& path, const std::string& body) {
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
    }
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

// Waits up to a minute for the file; false when it never appeared.
inline bool appeared(const std::string& path) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

}  // namespace epm_test
