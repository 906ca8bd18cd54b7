#pragma once
// What a file holds, for the tests that check the files the engine writes.

#include <fstream>
#include <sstream>
#include <string>

namespace epm_test {

// The whole content, byte for byte; empty when the file cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace epm_test
