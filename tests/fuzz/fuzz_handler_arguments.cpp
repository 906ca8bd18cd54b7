// Fuzz target of a handler's argument reading: each line of the input is one argument of
// the block an action handler receives, read for the root task of a running process
// whose targets are revisions and a dataset ("-name=value" split, keywords and task
// keywords substituted, paths in brackets followed). Any block answers 0 with one name
// and one value per argument, or a stored refusal with the arguments read before it; the
// reading commits nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "paths_world.h"
#include "platform/libsysbase/sm.h"

namespace {

// The world lives as long as the process: its objects are what the inputs read.
fuzz::PathsWorld* g_world = nullptr;
tag_t g_task = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_task = fuzz::make_world_for_handlers(g_world);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> texts = fuzz::lines_of(data, size);
    std::vector<EPM_argument_entry_s> entries;
    for (std::string& text : texts) entries.push_back({2008, 1, text.data()});
    ZELK_argument_list_s list{};
    list.count = static_cast<int32_t>(entries.size());
    list.entries = entries.data();

    int count = -1;
    char** names = nullptr;
    char** values = nullptr;
    {
        fuzz::StoreWatch watch;
        const int code = EPM_args_process_args(g_task, entries.empty() ? nullptr : &list, &count, &names, &values);
        fuzz::check(watch.commits() == 0, "reading arguments committed a change");
        if (code == 0) {
            fuzz::check(count == static_cast<int>(texts.size()), "an argument went missing");
        } else {
            fuzz::check(count >= 0 && count < static_cast<int>(texts.size()), "a refusal with every argument read");
            fuzz::check(!platform::control::error_codes().empty(), "a refusal with nothing stored");
        }
    }
    for (int i = 0; i < count; ++i) {
        fuzz::check(names[i] != nullptr && values[i] != nullptr, "an argument without its texts");
        SM_free(names[i]);
        SM_free(values[i]);
    }
    if (count > 0) {
        SM_free(names);
        SM_free(values);
    }
    platform::control::reset_errors();
    return 0;
}
