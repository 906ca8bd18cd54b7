// Fuzz target of the list splitters handlers read their list arguments with: the first
// line of the input is the separator text, the rest the list. Cutting at any separator
// character (EPM__parse_input_string) and at the whole separator (EPM__str_split_string)
// hand out terminated parts, none longer than the list, in arrays of the caller's.

#include <cstdint>
#include <cstring>
#include <string>

#include "epm/include/epm_handler_utils.h"
#include "fuzz_support.h"
#include "platform/libsysbase/sm.h"

namespace {

void take(int count, char** parts, std::size_t longest) {
    fuzz::check(count >= 0, "a negative count");
    fuzz::check(count == 0 || parts != nullptr, "parts counted but not handed out");
    for (int i = 0; i < count; ++i) {
        fuzz::check(parts[i] != nullptr && std::strlen(parts[i]) <= longest, "a part longer than the list");
        SM_free(parts[i]);
    }
    SM_free(parts);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text_of(data, size);
    const std::size_t newline = input.find('\n');
    const std::string separators = input.substr(0, newline);
    const std::string list = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const std::size_t longest = std::strlen(list.c_str());

    int count = 0;
    char** parts = nullptr;
    EPM__parse_input_string(list.c_str(), separators.c_str(), &count, &parts);
    take(count, parts, longest);

    count = 0;
    parts = nullptr;
    EPM__str_split_string(list.c_str(), separators.c_str(), &count, &parts);
    take(count, parts, longest);
    platform::control::reset_errors();
    return 0;
}
