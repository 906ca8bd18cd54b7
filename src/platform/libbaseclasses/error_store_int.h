#pragma once
// Inside view of the error stack, for the platform's own readers (the EMH_ forms, the
// message catalogue, the system log's trace-back and the control API). Engine code
// uses error_store.h only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::error_stack {

inline constexpr int kMaxTexts = 7;

struct Entry {
    int severity = 0;
    int code = 0;
    // The texts as given; a null text before a given one reads as the empty text.
    std::array<std::string, kMaxTexts> texts{};
    int text_count = 0;
    bool chain_start = false;
    // When it was stored, counted over the process: an entry put back on top
    // (ERROR_store_keep_on_top) or beneath the latest keeps its place in time.
    std::uint64_t stored = 0;

    // The first text, or null when the entry has none.
    const char* first_text() const { return text_count > 0 ? texts[0].c_str() : nullptr; }
};

// Oldest first.
const std::vector<Entry>& entries();
// The most recent entry with that code, or null.
const Entry* latest_with_code(int code);
// The number of entries beneath each protect mark, outermost mark first.
std::vector<int> mark_depths();
// Empties the stack and drops every mark (process-start state, numbering restarts).
void reset();

}  // namespace platform::error_stack
