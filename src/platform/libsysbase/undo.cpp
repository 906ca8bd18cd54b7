#include "platform/libsysbase/undo.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/control/memory.h"

// The records keep their copies in ordinary C++ memory, not in SM blocks: saving a
// range must not fail through the allocation fault switch, nor show up in the live
// block counts that tests compare.

namespace {

struct Record {
    void* address;
    std::vector<unsigned char> bytes;
};

struct Level {
    std::vector<Record> records;                // oldest first
    std::vector<std::function<void()>> actions;  // oldest first
    std::vector<std::function<void()>> commits;  // oldest first
};

std::vector<Level>& levels() {
    static std::vector<Level> open;
    return open;
}

}  // namespace

void UNDO_save_bytes(void* addr, size_t n) {
    auto& open = levels();
    if (open.empty() || !addr || n == 0) return;
    auto* first = static_cast<unsigned char*>(addr);
    open.back().records.push_back(Record{addr, std::vector<unsigned char>(first, first + n)});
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

void open_level() { levels().emplace_back(); }

void forget_level() {
    auto& open = levels();
    if (open.empty()) return;
    Level inner = std::move(open.back());
    open.pop_back();
    if (open.empty()) {
        // The outermost level commits: nothing is left to undo, and what waited for the
        // commit runs now, oldest first.
        for (auto& action : inner.commits) action();
        return;
    }
    // Everything in the inner level was saved after what the enclosing level holds,
    // so appending keeps the enclosing level in time order.
    auto& outer = open.back();
    for (auto& record : inner.records) outer.records.push_back(std::move(record));
    for (auto& action : inner.actions) outer.actions.push_back(std::move(action));
    for (auto& action : inner.commits) outer.commits.push_back(std::move(action));
}

void drop_levels() { levels().clear(); }

bool roll_back_level() {
    auto& open = levels();
    if (open.empty()) return false;
    Level level = std::move(open.back());
    open.pop_back();
    // Newest first, so a range saved twice ends with its oldest copy.
    for (auto it = level.records.rbegin(); it != level.records.rend(); ++it)
        std::memcpy(it->address, it->bytes.data(), it->bytes.size());
    for (auto it = level.actions.rbegin(); it != level.actions.rend(); ++it) (*it)();
    // What waited for a commit that will not come is dropped with the level.
    return !level.records.empty() || !level.actions.empty() || !level.commits.empty();
}

int depth() { return static_cast<int>(levels().size()); }

}  // namespace platform::undo

namespace platform::control {

void open_undo_level() { platform::undo::open_level(); }
void forget_undo_level() { platform::undo::forget_level(); }
bool roll_back_undo_level() { return platform::undo::roll_back_level(); }
int undo_depth() { return platform::undo::depth(); }

}  // namespace platform::control
