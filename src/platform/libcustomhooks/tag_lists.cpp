/*
 * Grows and searches a plain tag array whose length the caller keeps, with no capacity stored
 * beside it.
 */
#include "platform/libcustomhooks/tag_lists.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {
constexpr int kChunk = 16;
}  // namespace

int EPM__add_to_tag_list(int* count, tag_t** tags, tag_t tag) {
    if (count == nullptr || tags == nullptr) return ERROR_store(3, platform::codes::kBadArgument);
    if (*count < 0) return ERROR_store(3, platform::codes::kBadArgument);
    const std::size_t needed = static_cast<std::size_t>(*count + 1) * sizeof(tag_t);
    // The block itself tells its capacity, so memory is requested only when one more tag would not
    // fit.
    if (*tags == nullptr || SM_block_size(*tags) < needed) {
        // Rounds up to whole chunks with room for the new tag: a count of 15 gives 16 slots, a
        // count of 16 gives 32.
        const std::size_t slots = static_cast<std::size_t>((*count / kChunk + 1) * kChunk);
        void* grown = *tags == nullptr ? SM_alloc_persistent(slots * sizeof(tag_t))
                                       : SM_realloc_persistent(*tags, slots * sizeof(tag_t));
        if (grown == nullptr) return ERROR_store(3, platform::codes::kNoMemory);
        *tags = static_cast<tag_t*>(grown);
    }
    (*tags)[(*count)++] = tag;
    return 0;
}

int EPM__ask_if_target(tag_t tag, const tag_t* tags, int count) {
    if (tags == nullptr) return 0;
    for (int i = 0; i < count; ++i)
        if (tags[i] == tag) return 1;
    return 0;
}
