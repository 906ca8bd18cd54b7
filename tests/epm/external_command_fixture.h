#pragma once
// Shared by the tests of "EPM-run-external-command": a running process whose task "work"
// holds three item revisions as targets, the handler called with its arguments, lists of
// values, and an application that is a real script in a folder of the test's own. Each
// run of the script makes a folder "run<n>" in its capture folder, with its arguments one
// per line ("args") and a copy of every argument that names a file, so that a test sees
// the data files as they were when the application ran; then it exits with the status the
// test put into "status".

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "handler_message.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "state_machine_fixture.h"
#include "store_reads.h"
#include "stored_objects.h"

namespace epm_test {

// One run of the application: its arguments and the files it was given, by name.
struct ApplicationRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
};

class ExternalCommandTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        // A fresh process for one check works in its parent's folder.
        const char* folder = std::getenv("ZELK_TMP_DIR");
        ASSERT_NE(folder, nullptr);
        const std::string own = std::string(folder) + "/external";
        std::filesystem::create_directory(own);
        capture_ = own + "/capture";
        data_ = own + "/data";
        std::filesystem::remove_all(capture_);
        std::filesystem::remove_all(data_);
        std::filesystem::create_directory(capture_);
        std::filesystem::create_directory(data_);
        script_ = own + "/record.sh";
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "cap='" << capture_ << "'\n"
                                  "n=0\n"
                                  "[ -f \"$cap/count\" ] && read n < \"$cap/count\"\n"
                                  "n=$((n + 1))\n"
                                  "printf '%s' $n > \"$cap/count\"\n"
                                  "d=\"$cap/run$n\"\n"
                                  "mkdir \"$d\"\n"
                                  ": > \"$d/args\"\n"
                                  "for a in \"$@\"; do\n"
                                  "  printf '%s\\n' \"$a\" >> \"$d/args\"\n"
                                  "  [ -f \"$a\" ] && cp \"$a\" \"$d/\"\n"
                                  "done\n"
                                  "read status < \"$cap/status\"\n"
                                  "exit \"$status\"\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
        exitWith(0);
        for (const char* id : {"P-1", "P-2", "P-3"}) parts_.push_back(stored_item(id, {"A"}));
    }

    void exitWith(int status) { std::ofstream(capture_ + "/status") << status; }

    // The list "cmd": the application line first, then `lines`.
    void list(const std::vector<std::string>& lines, const std::string& name = "cmd") {
        std::vector<std::string> all = {"INPUT~APPLICATION=" + script_};
        all.insert(all.end(), lines.begin(), lines.end());
        ASSERT_NE(platform::control::define_lov(name, all), tag_t{0});
    }

    void start(const std::vector<tag_t>& targets, const char* name = "ECO-7") {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        WaitingProcess started;
        ASSERT_NO_FATAL_FAILURE(startWaitingProcess(name, attachments, &started));
        job_ = started.job;
        work_ = started.work;
    }
    void startWithParts() { start({parts_[0].revisions[0], parts_[1].revisions[0], parts_[2].revisions[0]}); }

    HandlerRun run(const std::vector<const char*>& texts = {"-lov=cmd"}) {
        Arguments arguments(texts);
        return run_action_handler("EPM-run-external-command",
                                  action_message(work_, EPM_complete_action, arguments.get()));
    }

    // The runs of the application so far, in order; each call forgets them.
    std::vector<ApplicationRun> runs() {
        std::vector<ApplicationRun> found;
        for (int n = 1; std::filesystem::is_directory(capture_ + "/run" + std::to_string(n)); ++n) {
            const std::filesystem::path folder = capture_ + "/run" + std::to_string(n);
            ApplicationRun one;
            std::ifstream args(folder / "args");
            for (std::string line; std::getline(args, line);) one.args.push_back(line);
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.path().filename() == "args") continue;
                std::ifstream in(entry.path());
                std::stringstream text;
                text << in.rdbuf();
                one.files[entry.path().filename()] = text.str();
            }
            found.push_back(std::move(one));
            std::filesystem::remove_all(folder);
        }
        std::filesystem::remove(capture_ + "/count");
        return found;
    }

    // The data file of that kind ("config", "data", "datasets") and target number (0 for
    // one call for all targets), as the handler names it in the data folder.
    std::string dataFile(const char* kind, int number = 0) const {
        std::string name = uid_of(job_);
        if (number > 0) name += "_" + std::to_string(number);
        return name + "_" + kind + ".txt";
    }

    std::string capture_;
    std::string data_;
    std::string script_;
    std::vector<StoredItem> parts_;
    tag_t job_ = 0;
    tag_t work_ = 0;
};

}  // namespace epm_test

#endif  // !WF_RELEASE9
