/*
 * Keeps a table of armed failures by operation name and a separate countdown for allocations. The
 * control functions arm and clear them; services use them up through take() and take_allocation().
 * Each change that can empty or fill the table, or set the observer, must be followed by
 * note_watched(), or take() would go by an outdated flag.
 */
#include "platform/libsysbase/faults.h"

#include <map>
#include <string>

#include "platform/control/faults.h"
#include "platform/libsysbase/heap.h"

namespace {

struct Pending {
    int skip = 0;  // calls that still succeed before the failures begin
    int remaining = 0;
    int code = 0;
};

std::map<std::string, Pending>& pending() {
    static std::map<std::string, Pending> table;
    return table;
}

long allocation_countdown = 0;  // 0 = off; otherwise the allocation that fails

void (*call_observer)(const char*) = nullptr;

// After every change of the switches or the observer.
void note_watched() { platform::faults::detail::watched = !pending().empty() || call_observer != nullptr; }

}  // namespace

namespace platform::faults {

namespace detail {
bool watched = false;
}  // namespace detail

bool take(const char* operation, int* code) {
    if (!detail::watched) return false;
    if (call_observer != nullptr) call_observer(operation);
    auto& table = pending();
    if (table.empty()) return false;
    auto it = table.find(operation);
    if (it == table.end() || it->second.remaining <= 0) return false;
    // Skipped calls are used up first: with skip 2 and count 1, two calls succeed, the third fails
    // and the entry is erased.
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    if (code) *code = it->second.code;
    if (--it->second.remaining == 0) {
        table.erase(it);
        note_watched();
    }
    return true;
}

bool take_allocation() {
    // With n = 3 two allocations pass and the third fails; the countdown then rests at 0, which
    // means off, so it fires once.
    if (allocation_countdown <= 0 || --allocation_countdown != 0) return false;
    HEAP_note_failed_allocation();
    return true;
}

void set_call_observer(void (*observer)(const char*)) {
    call_observer = observer;
    note_watched();
}

}  // namespace platform::faults

namespace platform::control {

void fail_next_calls(const char* operation, int count, int code) { fail_calls_after(operation, 0, count, code); }

void fail_calls_after(const char* operation, int skip, int count, int code) {
    // Arming an operation again replaces its entry instead of adding to it, and a count of zero or
    // less disarms it.
    if (count <= 0) pending().erase(operation);
    else pending()[operation] = Pending{skip > 0 ? skip : 0, count, code};
    note_watched();
}

void fail_nth_allocation(long n) { allocation_countdown = n > 0 ? n : 0; }

void clear_faults() {
    pending().clear();
    allocation_countdown = 0;
    // The observer stays set, so the flag may remain true after this.
    note_watched();
}

}  // namespace platform::control
