// The preference gate of the site-command handlers. Start-up runs once per process, so
// each case starts up in a child process of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

#include "epm/include/epm_handlers.h"
#include "handler_registry_support.h"
#include "platform/control/control.h"
#include "platform/libzelk/preferences.h"

namespace {

using platform::control::kSiteLayer;
using platform::control::kUserLayer;

// Runs `body` in a forked child and gives what it reported: empty when all was well.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        const std::string report = body();
        ssize_t written = write(fds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child ended abnormally)";
    return report;
}

struct GateCase {
    const char* label;
    int layer;  // 0: the preference is not defined
    std::vector<std::string> values;
    bool open;
};

const GateCase kCases[] = {
    {"unset", 0, {}, false},
    {"defined without a value", kSiteLayer, {}, false},
    {"empty", kSiteLayer, {""}, false},
    {"lower case", kSiteLayer, {"yes"}, false},
    {"trailing blank", kSiteLayer, {"YES "}, false},
    {"YES for one user only", kUserLayer, {"YES"}, false},
    {"YES", kSiteLayer, {"YES"}, true},
    {"YES as the first of two values", kSiteLayer, {"YES", "NO"}, true},
};

std::string start_up(const GateCase& c) {
    std::ostringstream report;
    platform::control::reset_world();
    epm_test::declare_release_level();
    if (c.layer != 0)
        platform::control::define_preference(c.layer, "ENABLE_invoke_system_handlers", c.values);
    // A caller's own scope: the gate reads at site scope and must give this one back.
    if (PREF_set_search_scope(1) != 0) return "cannot set the search scope";

    if (const int code = EPM_init_module()) report << "start-up returned " << code << "; ";

    int scope = -1;
    if (PREF_ask_search_scope(&scope) != 0 || scope != 1) report << "search scope now " << scope << "; ";
    if (!platform::control::error_codes().empty()) report << "error stack not empty; ";

    const auto actions = epm_test::list_registry(true);
    const auto rules = epm_test::list_registry(false);
    if (actions.names != epm_test::sorted(epm_test::builtin_action_names(c.open)))
        report << actions.count << " action names, not the expected set; ";
    if (rules.names != epm_test::sorted(epm_test::builtin_rule_names(c.open)))
        report << rules.count << " rule names, not the expected set; ";
    return report.str();
}

TEST(StartupGate, SiteCommandHandlersOnlyForExactlyYesAtSiteScope) {
#if WF_RELEASE9
    // The earlier release has 48 action and 26 rule rows.
    ASSERT_EQ(epm_test::builtin_action_names(true).size(), 48u);
    ASSERT_EQ(epm_test::builtin_rule_names(true).size(), 26u);
#else
    ASSERT_EQ(epm_test::builtin_action_names(true).size(), 50u);
    ASSERT_EQ(epm_test::builtin_rule_names(true).size(), 27u);
#endif
    for (const GateCase& c : kCases) {
        EXPECT_EQ(in_child([&] { return start_up(c); }), "") << c.label;
    }
}

}  // namespace
