#pragma once
// Definition texts compiled in memory and the trees printed back: what one compile left
// (the roots as printed text, standard output and the system log it wrote), and the
// printed text with the id comments taken out, for comparing two prints of one tree.

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epm/code/epmcompiler_internal.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"

namespace epm_test {

// What `print(stream)` wrote.
template <class Print>
std::string printed_text(Print&& print) {
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    print(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The roots of one compile, each printed.
inline std::string printed_roots(const EPMTaskDefinition* first) {
    return printed_text([first](FILE* stream) {
        for (const EPMTaskDefinition* root = first; root != nullptr; root = root->next()) root->printSelf(stream);
    });
}

// Destroys the roots of one compile.
inline void destroy_roots(EPMTaskDefinition* first) {
    while (EPMTaskDefinition* root = first) {
        first = root->next();
        root->next(nullptr);
        delete root;
    }
}

struct CompiledText {
    std::string printed;  // every root, printed in order
    std::string out;      // standard output
    std::string log;      // the system log
    int roots = 0;
};

// The roots compiled from `text` (any bytes), read as the compiler reads a file.
inline EPMTaskDefinition* compile_in_memory(const std::string& text) {
    std::string input = text;
    FILE* stream = fmemopen(input.data(), input.size(), "r");
    // An empty text still needs a stream to read nothing from.
    if (stream == nullptr) stream = std::fopen("/dev/null", "r");
    EPMTaskDefinition* roots = EPM__compile_stream(stream);
    std::fclose(stream);
    return roots;
}

// Compiles `text`, prints what it gave and destroys it.
inline CompiledText compile_text(const std::string& text) {
    platform::control::clear_system_log();
    testing::internal::CaptureStdout();
    EPMTaskDefinition* roots = compile_in_memory(text);
    CompiledText compiled;
    compiled.out = testing::internal::GetCapturedStdout();
    compiled.log = platform::control::system_log();
    compiled.printed = printed_roots(roots);
    for (const EPMTaskDefinition* root = roots; root != nullptr; root = root->next()) ++compiled.roots;
    destroy_roots(roots);
    return compiled;
}

// The printed text without the numbers of its id comments, which are made afresh with
// every compile.
inline std::string without_ids(const std::string& text) {
    static const std::regex ids("/\\* id: -?[0-9]+");
    return std::regex_replace(text, ids, "/* id: #");
}

// A fresh folder, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wfdeftext.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `text` into the file `name` of the folder and gives its path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // The names of the files in the folder.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

}  // namespace epm_test
