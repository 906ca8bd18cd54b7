#include "platform/libsysbase/undo.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/control/memory.h"

// The records keep their copies in ordinary C++ memory, not in SM blocks: saving a
// range must not fail through the allocation fault switch, nor show up in the live
// block counts that tests compare.

namespace {

// A saved range. Most are a flag, a counter or a pointer: those are kept in the record
// itself, so that saving one costs no heap block.
struct Record {
    void* address = nullptr;
    std::size_t size = 0;
    unsigned char small[16] = {};
    std::vector<unsigned char> large;
    const unsigned char* bytes() const { return size <= sizeof small ? small : large.data(); }
};

struct Level {
    std::vector<Record> records;                // oldest first
    std::vector<std::function<void()>> actions;  // oldest first
    std::vector<std::function<void()>> commits;  // oldest first
    void clear() {
        records.clear();
        actions.clear();
        commits.clear();
    }
};

std::vector<Level>& levels() {
    static std::vector<Level> open;
    return open;
}

// Closed levels, emptied with their lists' room kept: an action like one run before
// opens its levels and saves its ranges without a heap block.
std::vector<Level>& spare_levels() {
    static std::vector<Level> spare;
    return spare;
}

Level take_innermost() {
    auto& open = levels();
    Level level = std::move(open.back());
    open.pop_back();
    return level;
}

void keep_for_reuse(Level&& level) {
    level.clear();
    spare_levels().push_back(std::move(level));
}

}  // namespace

void UNDO_save_bytes(void* addr, size_t n) {
    auto& open = levels();
    if (open.empty() || !addr || n == 0) return;
    Record& record = open.back().records.emplace_back();
    record.address = addr;
    record.size = n;
    auto* first = static_cast<unsigned char*>(addr);
    if (n <= sizeof record.small) std::memcpy(record.small, first, n);
    else record.large.assign(first, first + n);
}

namespace platform::undo {

void on_roll_back(std::function<void()> action) {
    auto& open = levels();
    if (open.empty() || !action) return;
    open.back().actions.push_back(std::move(action));
}

void on_commit(std::function<void()> action) {
    if (!action) return;
    auto& open = levels();
    if (open.empty()) {
        action();
        return;
    }
    open.back().commits.push_back(std::move(action));
}

void open_level() {
    auto& spare = spare_levels();
    if (spare.empty()) {
        levels().emplace_back();
        return;
    }
    levels().push_back(std::move(spare.back()));
    spare.pop_back();
}

void forget_level() {
    auto& open = levels();
    if (open.empty()) return;
    Level inner = take_innermost();
    if (open.empty()) {
        // The outermost level commits: nothing is left to undo, and what waited for the
        // commit runs now, oldest first.
        for (auto& action : inner.commits) action();
        keep_for_reuse(std::move(inner));
        return;
    }
    // Everything in the inner level was saved after what the enclosing level holds,
    // so appending keeps the enclosing level in time order.
    auto& outer = open.back();
    for (auto& record : inner.records) outer.records.push_back(std::move(record));
    for (auto& action : inner.actions) outer.actions.push_back(std::move(action));
    for (auto& action : inner.commits) outer.commits.push_back(std::move(action));
    keep_for_reuse(std::move(inner));
}

void drop_levels() {
    while (!levels().empty()) keep_for_reuse(take_innermost());
}

bool roll_back_level() {
    auto& open = levels();
    if (open.empty()) return false;
    Level level = take_innermost();
    // Newest first, so a range saved twice ends with its oldest copy.
    for (auto it = level.records.rbegin(); it != level.records.rend(); ++it)
        std::memcpy(it->address, it->bytes(), it->size);
    for (auto it = level.actions.rbegin(); it != level.actions.rend(); ++it) (*it)();
    // What waited for a commit that will not come is dropped with the level.
    const bool held = !level.records.empty() || !level.actions.empty() || !level.commits.empty();
    keep_for_reuse(std::move(level));
    return held;
}

int depth() { return static_cast<int>(levels().size()); }

}  // namespace platform::undo

namespace platform::control {

void open_undo_level() { platform::undo::open_level(); }
void forget_undo_level() { platform::undo::forget_level(); }
bool roll_back_undo_level() { return platform::undo::roll_back_level(); }
int undo_depth() { return platform::undo::depth(); }

}  // namespace platform::control
