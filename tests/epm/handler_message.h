#pragma once
// Shared by the tests that call handlers directly: an argument block over texts, its
// cursor at 0, as the engine hands it to an action or rule handler.

#include <vector>

#include "epm/include/epm_types.h"

namespace epm_test {

class Arguments {
public:
    explicit Arguments(std::vector<const char*> texts) : texts_(std::move(texts)) {
        for (const char* text : texts_) entries_.push_back({2008, 1, const_cast<char*>(text)});
        list_.count = static_cast<int32_t>(entries_.size());
        list_.entries = entries_.data();
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    // Null for no texts, as a handler without arguments gets it.
    ZELK_argument_list_s* get() { return texts_.empty() ? nullptr : &list_; }

private:
    std::vector<const char*> texts_;
    std::vector<EPM_argument_entry_s> entries_;
    ZELK_argument_list_s list_{};
};

}  // namespace epm_test
