// "EPM-run-external-command" and what the process decides once: the ENTER and LEAVE
// traces of its steps when ZELK_HANDLERS_DEBUG names it, and the reports of badly written
// lines of a data list, given by the first data list read in the life of the process
// only. Each case runs in a fresh process. The earlier release has no such handler.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "external_command_fixture.h"

namespace {

using namespace epm_test;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ExternalCommandOnce : public ExternalCommandTest {
protected:
    // The handler called directly (a fresh process keeps standard output captured) and
    // what it added to the system log.
    HandlerRun call(const std::vector<const char*>& texts = {"-lov=cmd"}) {
        Arguments arguments(texts);
        const std::size_t logged = platform::control::system_log().size();
        HandlerRun ran;
        ran.result = EPM_run_external_command(action_message(work_, EPM_complete_action, arguments.get()));
        ran.log = platform::control::system_log().substr(logged);
        return ran;
    }
};

TEST_F(ExternalCommandOnce, StepsAreTracedWhenTheDebugListNamesTheHandler) {
    const struct {
        const char* debugList;
        bool traced;
    } cases[] = {{"EPM-run-external-command", true}, {"ALL", true}, {nullptr, false}, {"notify", false}};
    for (const auto& c : cases) {
        in_fresh_process(c.debugList, [&](FreshRun& fresh) {
            ASSERT_NO_FATAL_FAILURE(start({parts_[0].revisions[0]}));
            ASSERT_NO_FATAL_FAILURE(list({"ARG~%object_name%"}));
            const HandlerRun ran = call();
            const HandlerRun refused = call({});
            fresh.expect(ran.result == 0, "the run succeeds");
            fresh.expect(refused.result == 33032, "the run without a list is refused");
            const std::vector<std::string> traces = {
                "\n--> ENTER Function \"EPM_run_external_command()\"  { (File [",
                "\n--> ENTER Function \"epm_run_ext_cmd_process_lov()\"  { (File [",
                "<-- LEAVE Function \"epm_run_ext_cmd_run_command()\"  }\n\n",
                "<-- LEAVE Function \"EPM_run_external_command()\"  }\n\n",
            };
            for (const std::string& trace : traces)
                fresh.expect(count_of(ran.log, trace) == (c.traced ? 1u : 0u), "trace " + trace + " in\n" + ran.log);
            fresh.expect(count_of(refused.log,
                                  "<-- LEAVE Function \"EPM_run_external_command( Missing required args )()\"  }") ==
                             (c.traced ? 1u : 0u),
                         "the reason of the early way out in\n" + refused.log);
        });
    }
}

// Two data lists read in one process: the badly written lines are reported by the first
// only; the unknown object options are reported every time.
TEST_F(ExternalCommandOnce, BadLinesOfADataListAreReportedOnce) {
    in_fresh_process(nullptr, [&](FreshRun& fresh) {
        ASSERT_NO_FATAL_FAILURE(start({parts_[0].revisions[0], parts_[1].revisions[0]}));
        ASSERT_NE(platform::control::define_lov("props", {"OTHER:x", "no colon", "OBJECT:$FOO.x", "OBJECT:$TARGET",
                                                          "PROP:%object_name%"}),
                  tag_t{0});
        ASSERT_NO_FATAL_FAILURE(list({"INPUT~DATAPATH=" + data_, "DATA~LOV=props"}));
        const HandlerRun result = call();
        fresh.expect(result.result == 0, "the run succeeds:\n" + result.log);
        const struct {
            std::string line;
            std::size_t times;
        } expected[] = {
            {"EPM-run-external-command: DATA~LOV: Ignoring LOV line 'OTHER:x'\n"
             "  Unknown option 'OTHER' in LOV 'props', line 1\n"
             "  Correct usage for LOV <lov_name> used in DATA~LOV=<lov_name> is...\n"
             "    OBJECT:<object_path1>\n    PROP:<%formatted_string1%>\n"
             "    OBJECT:<object_path2>\n    PROP:<%formatted_string2%>\n    ...\n",
             1},
            {"EPM-run-external-command: DATA~LOV: Ignoring LOV line 'no colon'\n"
             "  Wrong format in LOV 'props', line 2\n",
             1},
            {"EPM-run-external-command: DATA~LOV: Ignoring LOV line 'OBJECT:$FOO.x'.\n"
             "  Unknown option '$FOO' in LOV 'props', line 3.\n"
             "  Available options are '$TARGET' or '$PROCESS'.\n",
             2},
            {"  Unknown option '$TARGET' in LOV 'props', line 4.\n", 2},
        };
        for (const auto& e : expected)
            fresh.expect(count_of(result.log, e.line) == e.times, e.line + " in\n" + result.log);
        // The lines passed over select nothing: the name of each target is written.
        const std::size_t made = runs().size();
        fresh.expect(made == 2, "a run per target: " + std::to_string(made));
        for (int n = 1; n <= 2; ++n) {
            std::ifstream in(data_ + "/" + dataFile("data", n));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fresh.expect(text == "A\n", "the data file of target " + std::to_string(n) + ": " + text);
        }
    });
}

}  // namespace

#endif  // !WF_RELEASE9
