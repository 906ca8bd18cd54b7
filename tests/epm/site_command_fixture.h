#pragma once
// Shared by the tests of the site-command handlers: a running process whose task "work"
// waits to be completed, the two handlers registered under their names, and a site
// command that is a real script in a folder of the test's own (its path holds a blank;
// SiteCommandScript, for fixtures of another base).
// The script records what it was given in its capture folder: its arguments one per
// line ("args"), HTTP_COOKIE ("cookie"), the name after "-f" ("file-name"), whether
// that file was there while it ran ("file-existed") and a copy of it ("document"); then it
// exits with the status the test put into "status", or ends itself with SIGTERM for
// "TERM". Before it exits it appends what the test put into "results" to the file, or
// removes the file when the test made "remove".
//
//     const SiteRun run = runAction({"-system=" + command(), "-x"});
//     EXPECT_EQ(run.argv, (Words{"-x", "-f", run.fileName}));

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "handler_message.h"
#include "platform/control/process.h"
#include "release_status_fixture.h"
#include "state_machine_fixture.h"

namespace epm_test {

using Words = std::vector<std::string>;

#if WF_RELEASE9
inline constexpr bool kRelease9 = true;
#else
inline constexpr bool kRelease9 = false;
#endif

// The tag string of an object, as the job description writes it and result blocks name it.
inline std::string tag_string(tag_t tag) {
    char* text = nullptr;
    EXPECT_EQ(POM_tag_to_string(tag, &text), 0);
    std::string out = text != nullptr ? text : "";
    SM_free(text);
    return out;
}

// What one handler call left behind, and what its command saw.
struct SiteRun {
    HandlerRun handler;
    std::optional<Words> argv;  // none when the script did not run
    std::string cookie;
    bool fileExisted = false;
    std::string fileName;
    std::string document;  // the job description as the command read it
};

// The two site-command handlers registered under their names. The gate of the handler
// tables opens only at a start-up that finds the site's switch; the registry outlives the
// worlds of one test program.
inline void register_site_command_handlers() {
    for (const auto& [name, function, rule] :
         {std::tuple{"invoke-system-action", reinterpret_cast<const void*>(&EPM_invoke_system_action), false},
          std::tuple{"invoke-system-rule", reinterpret_cast<const void*>(&EPM_invoke_system_rule_handler), true}}) {
        const int code =
            rule ? EPM_register_rule_handler(name, "", function) : EPM_register_action_handler(name, "", function);
        ASSERT_TRUE(code == 0 || code == EPM_handler_already_registered) << name;
    }
}

// The site command of a test: the two handlers registered, the recording script in the
// folder "site cmds" of the test's own folder, and the handler calls that run it. A
// fixture of its own kind (a review's, say) holds one of these beside its base.
class SiteCommandScript {
protected:
    // Call from SetUp, with the test's own folder.
    void setUpSiteCommands(const std::string& folder) {
        ASSERT_NO_FATAL_FAILURE(register_site_command_handlers());
        platform::control::reset_process();
        ::unsetenv("HTTP_COOKIE");
        capture_ = folder + "/site cmds";
        std::filesystem::create_directory(capture_);
        script_ = capture_ + "/record.sh";
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "cap='" << capture_ << "'\n"
                                  ": > \"$cap/args\"\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$cap/args\"; done\n"
                                  "printf '%s' \"${HTTP_COOKIE-<unset>}\" > \"$cap/cookie\"\n"
                                  "prev=\n"
                                  "for a in \"$@\"; do\n"
                                  "  if [ \"$prev\" = -f ]; then\n"
                                  "    printf '%s' \"$a\" > \"$cap/file-name\"\n"
                                  "    [ -f \"$a\" ] && : > \"$cap/file-existed\" && cat \"$a\" > \"$cap/document\"\n"
                                  "    [ -f \"$cap/results\" ] && cat \"$cap/results\" >> \"$a\"\n"
                                  "    [ -f \"$cap/remove\" ] && rm -f \"$a\"\n"
                                  "  fi\n"
                                  "  prev=$a\n"
                                  "done\n"
                                  "status=$(cat \"$cap/status\")\n"
                                  "[ \"$status\" = TERM ] && kill -TERM $$\n"
                                  "exit \"$status\"\n";
        exitWith("0");
    }
    // Call from TearDown.
    void tearDownSiteCommands() {
        answerWith(std::nullopt);
        ::unsetenv("HTTP_COOKIE");
        if (path_) ::setenv("PATH", path_->c_str(), 1);
    }

    // From now on the set-default-variant command ("-system=" and its name alone) is the
    // recording script, found first on the path.
    void answerAsVariantCommand() {
        const std::string named = capture_ + "/kmx_set_default_variant_condition_pl";
        std::ofstream(named) << "#!/bin/sh\nexec sh '" << script_ << "' \"$@\"\n";
        ASSERT_EQ(::chmod(named.c_str(), 0755), 0);
        if (!path_) {
            const char* path = ::getenv("PATH");
            path_ = path != nullptr ? path : "";
        }
        ASSERT_EQ(::setenv("PATH", (capture_ + ":" + *path_).c_str(), 1), 0);
    }

    // "-system=" with the script, its path quoted for its blank.
    std::string command() const { return "-system=sh \"" + script_ + "\""; }
    void exitWith(const char* status) const { std::ofstream(capture_ + "/status") << status << "\n"; }
    // What the command adds to its file before it exits; none for nothing.
    void answerWith(const std::optional<std::string>& results) const {
        const std::string path = capture_ + "/results";
        if (!results) {
            std::filesystem::remove(path);
            return;
        }
        std::ofstream(path, std::ios::binary) << *results;
    }
    // The command removes its file before it exits.
    void removeFile(bool on) const {
        const std::string path = capture_ + "/remove";
        if (on) {
            std::ofstream{path};
        } else {
            std::filesystem::remove(path);
        }
    }

    // invoke-system-action, or invoke-system-rule, at the completion of the task.
    SiteRun runActionOn(const Words& arguments, tag_t task) {
        return run(arguments, [&](ZELK_argument_list_s* list) {
            return run_action_handler("invoke-system-action", action_message(task, EPM_complete_action, list));
        });
    }
    SiteRun runRuleOn(const Words& arguments, tag_t task) {
        return run(arguments, [&](ZELK_argument_list_s* list) {
            return run_rule_handler("invoke-system-rule", rule_message(task, EPM_complete_action, list));
        });
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string capture_;
    std::string script_;

private:
    std::optional<std::string> path_;  // the path before answerAsVariantCommand

    template <class Call>
    SiteRun run(const Words& arguments, Call&& call) {
        for (const char* name : {"args", "cookie", "file-name", "file-existed", "document"})
            std::filesystem::remove(capture_ + "/" + name);
        std::vector<const char*> texts;
        for (const std::string& text : arguments) texts.push_back(text.c_str());
        Arguments list(texts);
        SiteRun out;
        out.handler = call(list.get());
        if (std::filesystem::exists(capture_ + "/args")) {
            std::istringstream lines(read(capture_ + "/args"));
            Words argv;
            for (std::string line; std::getline(lines, line);) argv.push_back(line);
            out.argv = argv;
        }
        out.cookie = read(capture_ + "/cookie");
        out.fileName = read(capture_ + "/file-name");
        out.fileExisted = std::filesystem::exists(capture_ + "/file-existed");
        out.document = read(capture_ + "/document");
        return out;
    }
};

class SiteCommandTest : public StateMachineTest, protected SiteCommandScript {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        // The job description describes the process with its release statuses.
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        work_ = waitingTask("proc");
        platform::control::reset_errors();
    }
    void TearDown() override {
        tearDownSiteCommands();
        StateMachineTest::TearDown();
    }

    // The task "work" of a new running process of template `name`, waiting to be
    // completed; invoke-system-action with `arguments` at its completion when given. The
    // objects are attached to the process as `type`.
    tag_t waitingTask(const char* name, const std::optional<Words>& arguments = std::nullopt,
                      const std::vector<tag_t>& objects = {}, int type = EPM_reference_attachment) {
        hold_released() = false;
        EPMTaskTemplate* root = writeTemplate(name);
        EPMTaskTemplate* work = writeTemplate("work", root->tag());
        addRule(work, EPM_complete_action, "test-hold");
        if (arguments) addHandler(work, EPM_complete_action, "invoke-system-action", *arguments);
        const std::vector<int> types(objects.size(), type);
        tag_t process = 0;
        EXPECT_EQ(EPM_create_process(name, "", root->tag(), static_cast<int>(objects.size()), objects.data(),
                                     types.data(), &process),
                  0);
        hold_released() = true;
        return tasksOf(process).at("work");
    }

    // The handlers on "work", or on the task given.
    SiteRun runAction(const Words& arguments, tag_t task = 0) { return runActionOn(arguments, task != 0 ? task : work_); }
    SiteRun runRule(const Words& arguments, tag_t task = 0) { return runRuleOn(arguments, task != 0 ? task : work_); }

    // A set-default-variant run that keeps its mode: its command names one occurrence of a
    // structure as qualified (in lines that pair up however long the description before
    // them), and the condition applies to it. The options that go with the command.
    Words qualifiedOccurrence() {
        (void)stored_instance("Item", {{"object_name", "VARIANT-ITEM"}, {"item_id", "VARIANT-ITEM"}});
        const StoredItem top = stored_item("STRUCTURE", {"A"});
        const tag_t viewRevision = stored_bom_view_revision(top.item, top.revisions[0], "view");
        const tag_t occurrence = stored_instance("PSOccurrence", {{"parent_bvr", nullptr, viewRevision}});
        const std::string parent = "parent_bvr=" + tag_string(viewRevision) + "\n";
        answerWith(parent + "occ=" + tag_string(occurrence) + "\n" + parent);
        answerAsVariantCommand();
        return {"-system=kmx_set_default_variant_condition_pl", "-variant_condition=VARIANT-ITEM:colour:red"};
    }

    // The job description files in the temporary folder.
    std::vector<std::string> leftFiles(const std::string& folder = {}) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_ : folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("TM", 0) == 0) names.push_back(name);
        }
        return names;
    }

    tag_t work_ = 0;
};

}  // namespace epm_test
