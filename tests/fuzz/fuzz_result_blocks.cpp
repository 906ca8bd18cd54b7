// Fuzz target of the site command's result blocks: the input is what the command adds to
// its file before it exits, read back by invoke-system-action at the completion of a
// waiting task with every result clause switched on (new processes, mail, responsible
// parties, reviewers, the sign-off comment, status changes, occurrence notes). The
// command is a real child program, as the engine runs it; each input runs inside a
// markpoint given back after it, so every input meets the same world.

#include <cstdint>
#include <string>

#include "../epm/site_command_fixture.h"
#include "fuzz_support.h"
#include "platform/libobjstore/objstore.h"

namespace {

class ResultWorld : public fuzz::World<epm_test::SiteCommandTest> {
public:
    void answer(const std::string& results) {
        answerWith(results);
        (void)runAction({command(), "-initiate_process", "-send_mail", "-responsible_party", "-reviewer", "-signoff",
                         "-change_status_on_go=", "-add_occurrence_notes"});
    }
};

ResultWorld* g_world = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    g_world = new ResultWorld;
    g_world->make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int mark = 0;
    fuzz::check(POM_place_markpoint(&mark) == 0, "no markpoint");
    g_world->answer(fuzz::text_of(data, size));
    bool changed = false;
    fuzz::check(POM_roll_to_markpoint(mark, &changed) == 0, "the markpoint could not be given back");
    platform::control::reset_errors();
    return 0;
}
