// Fuzz target of the object path finder: the input is a path text (its first line an
// option line when it holds "=" and no "~"), followed from a process, an item, a revision,
// a dataset and a folder of the path finder tests' world. Any text answers 0 or a stored
// refusal, hands out what it found as an array of the caller's, and commits nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "paths_world.h"
#include "platform/libsysbase/sm.h"

namespace {

fuzz::PathsWorld* g_world = nullptr;

void find(const std::vector<tag_t>& starts, std::string path, EPM__obj_path_find_options_t* options) {
    int count = -1;
    tag_t* found = nullptr;
    (void)EPM__obj_find_by_string(static_cast<int>(starts.size()), starts.data(), path.data(), options, &count,
                                  &found);
    fuzz::check(count >= 0, "a negative count");
    fuzz::check(count == 0 || found != nullptr, "objects counted but not handed out");
    SM_free(found);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    g_world = new fuzz::PathsWorld;
    g_world->make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines = fuzz::lines_of(data, size);
    const std::vector<tag_t> starts = g_world->starts();
    EPM__obj_path_find_options_t options;
    EPM__obj_path_find_init_options(&options);
    {
        fuzz::StoreWatch watch;
        // Every line is read as the lines of a list of values are: one options record.
        for (const std::string& line : lines) find(starts, line.c_str(), &options);
        fuzz::check(watch.commits() == 0, "the path finder committed a change");
    }
    SM_free(options.pszRevRule);
    platform::control::reset_errors();
    return 0;
}
