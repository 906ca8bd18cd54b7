#pragma once
// Release-progression rules under test: a progression file in a data directory made once
// per test program (ZELK_DATA is read once per process), handed on to the fresh processes
// the program starts, and processes whose root task waits while a rule is run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "epm/include/epm_handlers.h"
#include "epm/include/epmtask.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/clock.h"
#include "platform/control/errors.h"
#include "platform/control/types.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "review_fixture.h"
#include "stored_objects.h"

namespace epm_test {

// One data directory for the test program (the rule reads ZELK_DATA once per process):
// made by the first process, handed to the fresh processes it starts through the
// environment, and removed when the first process ends its tests. Its progression file
// holds the progression of the test at hand, since the test files of one program run in
// one process when it is run whole.
inline constexpr const char* kSharedFolder = "STATUS_PROGRESSION_TEST_DATA";

inline std::string data_directory(const char* progression) {
    static const std::string path = [] {
        if (const char* shared = std::getenv(kSharedFolder)) return std::string(shared);
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("progression_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ::setenv(kSharedFolder, folder.c_str(), 1);
        return folder.string();
    }();
    const std::filesystem::path file = std::filesystem::path(path) / "ProgressionPath.prodxml";
    std::ifstream in(file, std::ios::binary);
    const std::string held{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (held != progression) std::ofstream(file, std::ios::binary | std::ios::trunc) << progression;
    return path;
}

class DataDirectoryCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        const char* shared = std::getenv(kSharedFolder);
        if (shared == nullptr) return;
        std::error_code ignored;
        std::filesystem::remove_all(shared, ignored);
        ::unsetenv(kSharedFolder);
    }
};
[[maybe_unused]] inline ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new DataDirectoryCleanup);

class ProgressionTest : public ReviewTest {
protected:
    // The progression file of the tests at hand.
    virtual const char* progression() const = 0;

    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        ::setenv("ZELK_DATA", data_directory(progression()).c_str(), 1);
        platform::control::reset_errors();
    }
    void TearDown() override {
        platform::control::reset_clock();
        ReviewTest::TearDown();
    }

    static tag_t typed(const char* cls, const char* name, const char* type) {
        return stored_instance(cls, {{"object_name", name}, {"object_type", type}});
    }

    // Gives the object saved statuses of these names, released on the days given (the
    // object itself is released then as well).
    static void release(tag_t object, const std::vector<std::pair<const char*, const char*>>& statuses) {
        change_stored(object, [&](POMObject& loaded) {
            auto& wso = dynamic_cast<WorkspaceObject&>(loaded);
            for (const auto& [name, when] : statuses) {
                ReleaseStatus* status = new_status(name);
                ASSERT_NE(status, nullptr);
                ASSERT_TRUE(status->dateReleased(Date(day(when))).ok());
                ASSERT_TRUE(status->save().ok());
                ASSERT_TRUE(status->unlock().ok());
                platform::control::fix_clock(day(when));
                ASSERT_TRUE(wso.addStatus(status->tag(), false).ok());
            }
        });
    }

    // proc (its root task waits in "work") with the targets given; "create-status" with
    // its one argument on the root's start action when given.
    void start(const std::vector<tag_t>& targets, const char* createStatus = nullptr) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        if (createStatus != nullptr) addHandler(proc, EPM_start_action, "create-status", {createStatus});
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        platform::control::reset_errors();
    }

    HandlerRun check(std::vector<const char*> texts, const char* task = "proc") {
        Arguments arguments(std::move(texts));
        return run_rule_handler(rule(), rule_message(tasks.at(task), EPM_complete_action, arguments.get()));
    }

    // The registered name of the rule under test.
    virtual const char* rule() const = 0;

    std::map<std::string, tag_t> tasks;
};

struct Case {
    const char* label;
    std::vector<const char*> arguments;
    int decision;
    int code;  // the last code stored, 0 for none
};

inline std::string codes_of(const HandlerRun& run) {
    std::string text;
    for (const auto& [code, severity] : run.stack) text += std::to_string(code) + "/" + std::to_string(severity) + " ";
    return text;
}

inline void expect_case(const Case& c, const HandlerRun& run) {
    EXPECT_EQ(run.result, c.decision) << codes_of(run);
    if (c.code == 0) {
        EXPECT_TRUE(run.stack.empty()) << run.stack.size();
    } else {
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back(), std::make_pair(c.code, 3));
    }
}

}  // namespace epm_test
