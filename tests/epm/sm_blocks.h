#pragma once
// Lists the exported functions hand out as one memory block: read into a vector, and
// the block freed as a caller must.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libsysbase/sm.h"

namespace epm_test {

inline std::vector<tag_t> take_tags(int n, tag_t* block) {
    std::vector<tag_t> tags(block, block + std::max(n, 0));
    SM_free(block);
    return tags;
}

inline std::vector<std::string> take_texts(int n, char** block) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.emplace_back(block[i]);
    SM_free(block);
    return texts;
}

}  // namespace epm_test
