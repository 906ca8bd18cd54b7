/*
 * Keeps the process-wide error stack as a vector of entries, oldest first, with a second vector of
 * protect marks. Storing builds an entry in make_entry and appends or inserts it; the query
 * functions read the same vector. Each mark remembers how many entries lie beneath it, and
 * ERROR_store_clear cuts back to the innermost of these depths. Code that changes the entries must
 * therefore also correct the mark depths and finish with count_entries, or ERROR_store_depth gives
 * a stale number.
 */
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/error_depth.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libbaseclasses/error_store_int.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/error_messages.h"

namespace {

using platform::error_stack::Entry;
using platform::error_stack::kMaxTexts;

struct Mark {
    int number = 0;
    int depth = 0;  // entries beneath the mark when it was set, kept up to date
};

struct Stack {
    std::vector<Entry> entries;
    std::vector<Mark> marks;  // outermost first
    // Raised before use, so the first mark is number 1.
    int last_mark_number = 0;
    // What ERROR_store_ask hands out; rebuilt at each ask, owned here.
    std::vector<int> asked_severities;
    std::vector<int> asked_codes;
    std::vector<const char*> asked_texts;
};

// Built on first use, so errors can be stored even while other static objects are still being
// initialised.
Stack& stack() {
    static Stack instance;
    return instance;
}

// Every change of the entries ends here, so that ERROR_store_depth reads the count.
void count_entries(const Stack& s) { platform::error_stack::detail::entry_count = static_cast<int>(s.entries.size()); }

// Stamps the entry with a running number that records the order of storing, whatever place the
// entry later takes. text_count reaches to the last text given, not the number given: with t1 and
// t3 set and t2 null it is 3, and texts[1] keeps its default.
Entry make_entry(int severity, int code, bool chain_start, const char* const (&texts)[kMaxTexts]) {
    static std::uint64_t stores = 0;
    Entry entry;
    entry.stored = ++stores;
    entry.severity = severity;
    entry.code = code;
    entry.chain_start = chain_start;
    for (int i = 0; i < kMaxTexts; ++i) {
        if (!texts[i]) continue;
        entry.texts[i] = texts[i];
        entry.text_count = i + 1;
    }
    return entry;
}

// Entries below a mark stay below it when the stack changes beneath the mark.
void entry_inserted_at(Stack& s, int index) {
    // The entry at index lies beneath a mark only when depth > index. Inserting at index 2 raises
    // a depth of 3 to 4, while a depth of 2 stays, because the new entry lands above that mark.
    for (Mark& mark : s.marks)
        if (mark.depth > index) ++mark.depth;
}

void entry_removed_at(Stack& s, int index) {
    for (Mark& mark : s.marks)
        if (mark.depth > index) --mark.depth;
}

void remove_entry(Stack& s, int index) {
    s.entries.erase(s.entries.begin() + index);
    count_entries(s);
    entry_removed_at(s, index);
}

// A new top entry lies above every mark, so no depth needs correcting.
int push(Entry entry) {
    Stack& s = stack();
    s.entries.push_back(std::move(entry));
    count_entries(s);
    return s.entries.back().code;
}

int set_mark(int* mark) {
    Stack& s = stack();
    Mark added{++s.last_mark_number, static_cast<int>(s.entries.size())};
    s.marks.push_back(added);
    if (mark) *mark = added.number;
    return 0;
}

void print_entry(FILE* stream, int number, const Entry& entry) {
    std::string text = platform::error_messages::format(entry.code, entry.texts.data(), entry.text_count);
    // A code the catalogue does not know would hide its texts behind "error <code>".
    if (!platform::error_messages::text_of(entry.code) && entry.text_count > 0) {
        text += " [";
        for (int i = 0; i < entry.text_count; ++i) {
            if (i > 0) text += " | ";
            text += entry.texts[i];
        }
        text += "]";
    }
    std::fprintf(stream, "  [%d] severity %d, error %d%s: %s\n", number, entry.severity, entry.code,
                 entry.chain_start ? " (chain start)" : "", text.c_str());
}

}  // namespace

int ERROR_store(int severity, int code, const char* t1, const char* t2, const char* t3, const char* t4,
                const char* t5, const char* t6, const char* t7) {
    return push(make_entry(severity, code, false, {t1, t2, t3, t4, t5, t6, t7}));
}

int ERROR_store_initial_error(int severity, int code, const char* t1, const char* t2, const char* t3,
                              const char* t4, const char* t5, const char* t6, const char* t7) {
    return push(make_entry(severity, code, true, {t1, t2, t3, t4, t5, t6, t7}));
}

// The new entry takes the top entry's index and pushes it up by one. With entries A, B and a mark
// at depth 2, the index is 1, the stack becomes A, new, B and the depth becomes 3, so B stays
// protected.
int ERROR_store_before_latest(int severity, int code, const char* text) {
    Stack& s = stack();
    Entry entry = make_entry(severity, code, false, {text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    if (s.entries.empty()) return push(std::move(entry));
    const int index = static_cast<int>(s.entries.size()) - 1;
    s.entries.insert(s.entries.begin() + index, std::move(entry));
    count_entries(s);
    entry_inserted_at(s, index);
    return code;
}

// Works by removing the entry and pushing it again with its original stored number, so
// ERROR_store_first_stored still sees its true age. An entry taken from beneath a mark lowers that
// mark's depth and ends up above it, where ERROR_store_clear can drop it.
int ERROR_store_keep_on_top(int index) {
    Stack& s = stack();
    if (index < 0 || index >= static_cast<int>(s.entries.size())) return 0;
    if (index == static_cast<int>(s.entries.size()) - 1) return s.entries.back().code;
    Entry cause = std::move(s.entries[static_cast<std::size_t>(index)]);
    remove_entry(s, index);
    return push(std::move(cause));
}

// Compares the stored numbers, not the positions: for entries numbered 5, 3, 4 that all match, the
// answer is index 1. A negative from counts as 0.
int ERROR_store_first_stored(int from, bool (*matches)(int code)) {
    const Stack& s = stack();
    int first = -1;
    for (int i = std::max(from, 0); i < static_cast<int>(s.entries.size()); ++i) {
        const Entry& entry = s.entries[static_cast<std::size_t>(i)];
        if (!matches(entry.code)) continue;
        if (first < 0 || entry.stored < s.entries[static_cast<std::size_t>(first)].stored) first = i;
    }
    return first;
}

int ERROR_store_ask_last_ifail() {
    const Stack& s = stack();
    return s.entries.empty() ? 0 : s.entries.back().code;
}

int ERROR_store_ask(int* n, const int** severities, const int** codes, const char* const** texts) {
    Stack& s = stack();
    if (n) *n = static_cast<int>(s.entries.size());
    // The depth alone is asked around almost every engine method: it copies nothing.
    if (!severities && !codes && !texts) return 0;
    // All three arrays are refilled even if only one is wanted, which also overwrites what an
    // earlier ask handed out.
    s.asked_severities.clear();
    s.asked_codes.clear();
    s.asked_texts.clear();
    for (const Entry& entry : s.entries) {
        s.asked_severities.push_back(entry.severity);
        s.asked_codes.push_back(entry.code);
        s.asked_texts.push_back(entry.first_text());
    }
    if (severities) *severities = s.asked_severities.data();
    if (codes) *codes = s.asked_codes.data();
    if (texts) *texts = s.asked_texts.data();
    return 0;
}

bool ERROR_store_ask_had_error(int code) {
    const auto& entries = stack().entries;
    return std::any_of(entries.begin(), entries.end(), [code](const Entry& e) { return e.code == code; });
}

// Searches from the top down and stops at the first match, so older entries with the same code
// remain.
void ERROR_store_forget_last_error(int code) {
    Stack& s = stack();
    for (int i = static_cast<int>(s.entries.size()) - 1; i >= 0; --i) {
        if (s.entries[i].code != code) continue;
        remove_entry(s, i);
        return;
    }
}

void ERROR_store_forget_last_error() {
    Stack& s = stack();
    if (!s.entries.empty()) remove_entry(s, static_cast<int>(s.entries.size()) - 1);
}

void ERROR_store_clear() {
    Stack& s = stack();
    // Marks are ordered outermost first, so back() is the innermost. With 5 entries and its depth
    // at 2, the lowest 2 entries stay; the marks themselves remain set.
    const std::size_t keep = s.marks.empty() ? 0 : static_cast<std::size_t>(s.marks.back().depth);
    if (s.entries.size() > keep) s.entries.resize(keep);
    count_entries(s);
}

int ERROR_store__set_protect_mark(int* mark, const char* /*file*/, int /*line*/) { return set_mark(mark); }
int ERROR_store__set_protect_mark(const char* /*file*/, int /*line*/) { return set_mark(nullptr); }
int ERROR_store_set_protect_mark(int* mark, const char* /*file*/, int /*line*/) { return set_mark(mark); }
int ERROR_store_set_protect_mark(const char* /*file*/, int /*line*/) { return set_mark(nullptr); }

void ERROR_store_clear_protect_mark(int mark) {
    Stack& s = stack();
    auto it = std::find_if(s.marks.begin(), s.marks.end(), [mark](const Mark& m) { return m.number == mark; });
    if (it == s.marks.end()) {
        ERROR_internal(__FILE__, __LINE__, "ERROR_store_clear_protect_mark: no protect mark %d is set", mark);
        return;
    }
    // Counts the marks set after this one. Clearing mark 1 of 1, 2, 3 gives 2, which is reported,
    // and then all three are erased.
    const auto inner_left_open = std::distance(it, s.marks.end()) - 1;
    if (inner_left_open > 0)
        ERROR_internal(__FILE__, __LINE__,
                       "ERROR_store_clear_protect_mark: mark %d cleared while %d inner mark(s) are still set",
                       mark, static_cast<int>(inner_left_open));
    s.marks.erase(it, s.marks.end());
}

void ERROR_store_clear_protect_mark() {
    Stack& s = stack();
    if (s.marks.empty()) {
        ERROR_internal(__FILE__, __LINE__, "ERROR_store_clear_protect_mark: no protect mark is set");
        return;
    }
    s.marks.pop_back();
}

void ERROR_store_print(FILE* stream) {
    if (!stream) return;
    const auto& entries = stack().entries;
    std::fprintf(stream, "Error stack: %d entries\n", static_cast<int>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) print_entry(stream, static_cast<int>(i) + 1, entries[i]);
}

namespace platform::error_stack {

namespace detail {
// Stands outside the unnamed namespace because the inline ERROR_store_depth in the header links to
// it.
int entry_count = 0;
}  // namespace detail

// Refers to the live vector, so its contents change with each later store or removal.
const std::vector<Entry>& entries() { return stack().entries; }

// The pointer leads into the vector and must not be kept across a change of the stack, which may
// move or erase the entry.
const Entry* latest_with_code(int code) {
    const auto& all = stack().entries;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->code == code) return &*it;
    return nullptr;
}

std::vector<int> mark_depths() {
    std::vector<int> depths;
    for (const Mark& mark : stack().marks) depths.push_back(mark.depth);
    return depths;
}

// Drops entries and marks together and restarts the mark numbers at 1. The counter in make_entry
// runs on, so later entries still get higher stored numbers.
void reset() {
    stack() = Stack{};
    count_entries(stack());
}

}  // namespace platform::error_stack
