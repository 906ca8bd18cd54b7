// Fuzz target of the definition compiler: any bytes are compiled as a definition text;
// what compiles is printed, compiled again and printed again. The run stops on a
// sanitizer report or a leak, and on a broken invariant: the second compile reports
// nothing, both prints are the same text apart from the id comments, every compiled tree
// is one the text can carry, and no definition outlives its compile.

#include <cstdint>

#include "definition_print.h"
#include "platform/control/control.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int alive = OLD_EPM__live_definition_count();
    platform::control::clear_system_log();

    const fuzz::Compiled first = fuzz::compile_and_print(reinterpret_cast<const char*>(data), size);
    fuzz::check(first.carried, "a compiled tree the text cannot carry");
    platform::control::clear_system_log();
    const fuzz::Compiled second = fuzz::compile_and_print(first.printed.data(), first.printed.size());
    fuzz::check(platform::control::system_log().empty(), "a printed text does not compile cleanly");
    fuzz::check(fuzz::without_ids(first.printed) == fuzz::without_ids(second.printed),
                "print, compile, print changed the text");
    fuzz::check(OLD_EPM__live_definition_count() == alive, "definitions outlive their compile");
    platform::control::reset_errors();
    return 0;
}
