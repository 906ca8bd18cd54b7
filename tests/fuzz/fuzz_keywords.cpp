// Fuzz target of keyword substitution: the input (up to its first zero byte) is a value
// substituted first by the keyword parser set up for the root task of a running process,
// then with the task keywords ("$PROCESSOWNER", "$TARGETOWNERS[path]", ...), as a
// handler's argument value is. Either call answers 0 or a code, hands out a terminated
// text or nothing, and commits nothing.

#include <cstdint>
#include <cstring>
#include <string>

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
    const std::string value = fuzz::text_of(data, size);
    fuzz::StoreWatch watch;
    char* keywords = nullptr;
    const int parsed = EPM_substitute_keyword(value.c_str(), &keywords);
    fuzz::check(parsed != 0 || keywords != nullptr, "a substitution without its text");
    char* substituted = nullptr;
    (void)EPM_substitute_task_keyword(g_task, keywords != nullptr ? keywords : value.c_str(), &substituted);
    if (substituted != nullptr) (void)std::strlen(substituted);
    fuzz::check(watch.commits() == 0, "substituting keywords committed a change");
    SM_free(keywords);
    SM_free(substituted);
    platform::control::reset_errors();
    return 0;
}
