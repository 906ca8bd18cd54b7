#pragma once
// What the targets reading definition texts share: a text compiled, its definitions
// printed and let go, and the print compared without the numbers of its id comments.

#include <stdio.h>

#include <cstdlib>
#include <string>

#include "epm/code/epmcompiler_internal.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "fuzz_support.h"

namespace fuzz {

struct Compiled {
    std::string printed;
    bool carried = true;
};

// The definitions' printed text; the definitions a list of roots holds go with it.
inline Compiled print_and_release(EPMTaskDefinition* roots) {
    Compiled compiled;
    char* buffer = nullptr;
    std::size_t length = 0;
    FILE* output = open_memstream(&buffer, &length);
    check(output != nullptr, "no stream to print to");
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

inline Compiled compile_and_print(const char* data, std::size_t size) {
    std::string text(data, size);
    FILE* input = size > 0 ? fmemopen(text.data(), size, "r") : std::fopen("/dev/null", "r");
    check(input != nullptr, "no stream to compile from");
    EPMTaskDefinition* roots = EPM__compile_stream(input);
    std::fclose(input);
    return print_and_release(roots);
}

// The print without the numbers of its id comments: a reference the first compile could
// not resolve took an id that the second compile gives the next task.
inline std::string without_ids(const std::string& text) {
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

}  // namespace fuzz
