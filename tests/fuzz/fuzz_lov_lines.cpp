// Fuzz target of the list-of-values reader: each line of the input is one value of a
// site's list, read back as instruction lines. Whatever the values, the reader answers
// 0 with lines that are each a terminated text without surrounding blanks, and leaves
// nothing on the error stack; the list is defined under a markpoint given back after
// each input, so the store stays as it was.

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "epm/include/epm_handler_utils.h"
#include "fuzz_support.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    platform::control::reset_world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> values = fuzz::lines_of(data, size);
    // A stored value is a terminated text: what follows a zero byte is not part of it.
    for (std::string& value : values) value = value.c_str();

    int mark = 0;
    fuzz::check(POM_place_markpoint(&mark) == 0, "no markpoint");
    fuzz::check(platform::control::define_lov("Fuzzed", values) != 0, "the list could not be defined");
    platform::control::reset_errors();

    int count = -1;
    char** lines = nullptr;
    const int code = EPM__lov_read_lov("Fuzzed", &count, &lines);
    fuzz::check(code == 0, "a list that exists was refused");
    fuzz::check(platform::control::error_codes().empty(), "a list read with an error stored");
    fuzz::check(count >= 0 && count <= static_cast<int>(values.size()), "more lines than values");
    fuzz::check((count == 0) == (lines == nullptr), "lines and their count disagree");
    for (int i = 0; i < count; ++i) {
        const std::size_t length = std::strlen(lines[i]);
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        fuzz::check(length == 0 || (!blank(lines[i][0]) && !blank(lines[i][length - 1])),
                    "a line keeps a surrounding blank");
        SM_free(lines[i]);
    }
    SM_free(lines);

    bool changed = false;
    fuzz::check(POM_roll_to_markpoint(mark, &changed) == 0, "the markpoint could not be given back");
    platform::control::reset_errors();
    return 0;
}
