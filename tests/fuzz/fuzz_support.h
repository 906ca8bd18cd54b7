#pragma once
// What the fuzz targets share: the check that stops a run, the input cut into lines or
// handed over as a terminated text, the world of a test fixture made once per process,
// and the watch on the store that a reader must leave as it found it.
//
// A target is built twice: with libFuzzer (`make fuzz`), and with the normal compiler
// into a replay program that feeds it every corpus and findings file (`make test`).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/control/control.h"
#include "platform/control/store.h"

namespace fuzz {

// A broken invariant ends the run like a sanitizer report does, so that libFuzzer keeps
// the input as a finding.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at each newline, the newlines dropped; a last line without one counts.
inline std::vector<std::string> lines_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The world a test fixture sets up, made once per process and never torn down (the
// targets share it across inputs). `Fixture` is a fixture of the engine's tests; the
// target derives from World<Fixture> to reach what the fixture made.
template <class Fixture>
class World : public Fixture {
public:
    void TestBody() override {}
    // Sets the world up; a failed set-up stops the run. The folder a fixture made for
    // its files goes when the process ends.
    void make() {
        const char* before = std::getenv("ZELK_TMP_DIR");
        this->SetUp();
        check(!::testing::Test::HasFailure(), "the fuzz target's world could not be set up");
        const char* folder = std::getenv("ZELK_TMP_DIR");
        if (folder == nullptr || (before != nullptr && std::string(before) == folder)) return;
        static std::string made;
        made = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
    }
};

// Counts the store's commits while it lives: a reader that only reads commits nothing,
// whatever text it was given.
class StoreWatch {
public:
    StoreWatch() {
        platform::control::count_store_work(true);
        (void)platform::control::store_counts(true);
    }
    ~StoreWatch() { platform::control::count_store_work(false); }
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;
    long commits() const { return platform::control::store_counts().commits; }
};

// What every target does once before its first input: the engine's warnings and traces
// are not the run's output, and no client listens for the lists of changed objects.
inline void quiet_process() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    platform::control::set_client_update_enabled(false);
}

}  // namespace fuzz
