// Fuzz target of the definition compiler: any bytes are compiled as a definition text;
// what compiles is printed, compiled again and printed again. The run stops on a
// sanitizer report or a leak, and on a broken invariant: the second compile reports
// nothing, both prints are the same text apart from the id comments, every compiled tree
// is one the text can carry, and no definition outlives its compile.

#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "epm/code/epmcompiler_internal.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"

namespace {

struct Compiled {
    std::string printed;
    bool carried = true;
};

Compiled compile_and_print(const char* data, std::size_t size) {
    std::string text(data, size);
    FILE* input = size > 0 ? fmemopen(text.data(), size, "r") : std::fopen("/dev/null", "r");
    if (input == nullptr) std::abort();
    EPMTaskDefinition* roots = EPM__compile_stream(input);
    std::fclose(input);

    Compiled compiled;
    char* buffer = nullptr;
    std::size_t length = 0;
    FILE* output = open_memstream(&buffer, &length);
    for (const EPMTaskDefinition* root = roots; root != nullptr; root = root->next()) {
        root->printSelf(output);
        compiled.carried = compiled.carried && OLD_EPM__text_carries(*root);
    }
    std::fclose(output);
    compiled.printed.assign(buffer, length);
    std::free(buffer);

    while (EPMTaskDefinition* root = roots) {
        roots = root->next();
        root->next(nullptr);
        delete root;
    }
    return compiled;
}

// The print without the numbers of its id comments: a reference the first compile could
// not resolve took an id that the second compile gives the next task.
std::string without_ids(const std::string& text) {
    static constexpr char kId[] = "/* id: ";
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(kId, at)) != std::string::npos;) {
        found += sizeof kId - 1;
        out.append(text, at, found - at);
        at = found;
        while (at < text.size() && (text[at] == '-' || (text[at] >= '0' && text[at] <= '9'))) ++at;
    }
    return out.append(text, at, std::string::npos);
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The warnings of the compiler are not the run's output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    // No client listens: its lists would only grow from run to run.
    platform::control::set_client_update_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int alive = OLD_EPM__live_definition_count();
    platform::control::clear_system_log();

    const Compiled first = compile_and_print(reinterpret_cast<const char*>(data), size);
    check(first.carried, "a compiled tree the text cannot carry");
    platform::control::clear_system_log();
    const Compiled second = compile_and_print(first.printed.data(), first.printed.size());
    check(platform::control::system_log().empty(), "a printed text does not compile cleanly");
    check(without_ids(first.printed) == without_ids(second.printed), "print, compile, print changed the text");
    check(OLD_EPM__live_definition_count() == alive, "definitions outlive their compile");
    platform::control::reset_errors();
    return 0;
}
