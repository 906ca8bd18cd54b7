/*
 * Keeps a journal of routine calls in memory: one record per started routine, in start order, with
 * its nesting depth and the items added to it. The state is a single Recorder, holding the records
 * and a stack of those still open. The C functions turn a value into text and add it to the
 * innermost open record, so starts and ends must pair up for items to land in the right routine;
 * start, add and end work by record id instead. The control functions set the switches, clear the
 * records and render them as text.
 */
#include "platform/libobjstore/journal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/control/journal.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libobjstore/journal_records.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libsysbase/syslog.h"

namespace {

struct Recorder {
    bool journalling = false;
    // Reported through Velorater::initialized; start, add and end do not look at it.
    bool initialized = true;
    std::vector<platform::journal::Record> records;
    // Indices stay valid when records grows and moves its elements, which pointers would not.
    // Whatever shortens records must shorten this stack too.
    std::vector<size_t> open;  // indices into records, innermost last
    long next_id = 1;          // never reset, so an id from before a clear matches nothing
};

// Built at first use, so the recorder is ready even when it is called while other static objects
// are still being initialised.
Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// The position of an open record on the open stack, or -1.
long open_position(long record) {
    const auto& r = recorder();
    // Searches from the innermost record outwards. The test comes before the decrement, so the
    // unsigned index never wraps: with two open records it visits 1, then 0.
    for (size_t i = r.open.size(); i-- > 0;) {
        if (r.records[r.open[i]].id == record) return static_cast<long>(i);
    }
    return -1;
}

// Joins the formatted elements: 4, 5, 6 become "[4, 5, 6]". A count of zero or less gives "[]"
// whatever the pointer is; a null pointer with a positive count gives "(null)" and is not read.
template <typename T, typename Format>
platform::journal::Value array_value(platform::journal::Type type, int n, const T* values, Format format) {
    if (n > 0 && !values) return {type, "(null)"};
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += ", ";
        text += format(values[i]);
    }
    return {type, text + "]"};
}

std::string tag_text(tag_t tag) { return std::to_string(tag); }
std::string integer_text(int value) { return std::to_string(value); }
// A null text becomes "(null)" here, so null elements inside a string array are covered as well.
std::string string_text(const char* text) { return text ? text : "(null)"; }
std::string logical_text(bool value) { return value ? "true" : "false"; }
std::string date_text(const date_s& date) { return Date(date).asString(); }

void add_to_innermost(platform::journal::Event event, const char* name,
                      const platform::journal::Value& value) {
    platform::journal::add(platform::journal::innermost(), event, name, value);
}

void input(const platform::journal::Value& value) {
    add_to_innermost(platform::journal::Event::kInput, nullptr, value);
}

void output(const char* name, const platform::journal::Value& value) {
    add_to_innermost(platform::journal::Event::kOutput, name, value);
}

// A journal exception belongs to the routine that was running when it was posted; one
// posted outside every routine gets a record of its own, so that it is never lost.
void record_exception(int code, const char* text) {
    using namespace platform::journal;
    // With the switch off, start and add would refuse anyway; leaving here saves building the
    // text.
    if (!recorder().journalling) return;
    const Value value{Type::kString, "error " + std::to_string(code) + ": " + (text ? text : "")};
    if (const long open = innermost(); open >= 0) {
        add(open, Event::kException, nullptr, value);
        return;
    }
    // Nothing is open at this point, so the record gets depth 0. It is ended right after its one
    // item, so that routines started later do not nest under it.
    const long own = start(0, "LM_post_journal_exception");
    add(own, Event::kException, nullptr, value);
    end(own);
}

// The system log lives below the object store, so it cannot call the recorder; the
// recorder hands it a hook instead, installed once when the library loads. The log
// keeps its state in a function-local static, so the order of static initialisers
// does not matter.
[[maybe_unused]] const bool exception_hook_installed =
    (platform::syslog::set_journal_exception_hook(record_exception), true);

}  // namespace

// ---- the recorder ----

namespace platform::journal {

Value tag_value(tag_t tag) { return {Type::kTag, tag_text(tag)}; }
Value integer_value(int value) { return {Type::kInteger, integer_text(value)}; }
Value string_value(const char* text) { return {Type::kString, string_text(text)}; }
Value logical_value(bool value) { return {Type::kLogical, logical_text(value)}; }
Value date_value(const date_s& date) { return {Type::kDate, date_text(date)}; }

// The text of %p is up to the C library; snprintf cuts it to the buffer and terminates it.
Value address_value(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return {Type::kAddress, text};
}

Value tag_array_value(int n, const tag_t* values) {
    return array_value(Type::kTagArray, n, values, tag_text);
}
Value integer_array_value(int n, const int* values) {
    return array_value(Type::kIntegerArray, n, values, integer_text);
}
Value logical_array_value(int n, const bool* values) {
    return array_value(Type::kLogicalArray, n, values, logical_text);
}
Value string_array_value(int n, const char* const* values) {
    return array_value(Type::kStringArray, n, values, string_text);
}
Value date_array_value(int n, const date_s* values) {
    return array_value(Type::kDateArray, n, values, date_text);
}

// Reads at most n characters, so the array needs no terminator: n = 5 over 'a', 'b', 0, 'c', 'd'
// gives "ab". A count of zero or less gives an empty text, even for a null pointer.
Value char_array_value(int n, const char* chars) {
    if (n > 0 && !chars) return {Type::kCharArray, "(null)"};
    std::string text;
    for (int i = 0; i < n && chars[i] != '\0'; ++i) text += chars[i];
    return {Type::kCharArray, text};
}

long start(int module, const char* routine) {
    auto& r = recorder();
    if (!r.journalling) return -1;
    Record record;
    record.id = r.next_id++;
    record.module = module;
    record.routine = routine ? routine : "(null)";
    // Taken before this record joins the stack, so an outermost routine has depth 0 and one
    // started directly inside it has depth 1.
    record.depth = static_cast<int>(r.open.size());
    r.records.push_back(std::move(record));
    r.open.push_back(r.records.size() - 1);
    return r.records.back().id;
}

long innermost() {
    const auto& r = recorder();
    return r.open.empty() ? -1 : r.records[r.open.back()].id;
}

void add(long record, Event event, const char* name, const Value& value) {
    auto& r = recorder();
    if (!r.journalling || record < 0) return;
    // Looking only among the open records is what refuses items for a record that has ended or was
    // cleared.
    long position = open_position(record);
    if (position < 0) return;
    r.records[r.open[static_cast<size_t>(position)]].items.push_back(
        Item{event, value.type, name ? name : "", value.text});
}

void end(long record) {
    auto& r = recorder();
    long position = open_position(record);
    if (position < 0) return;
    r.records[r.open[static_cast<size_t>(position)]].ended = true;
    // Cuts the stack at the ended record, dropping it and what was started inside it. With ids 1,
    // 2, 3 open, end(2) leaves only 1 open, and 3 is not marked ended.
    r.open.resize(static_cast<size_t>(position));
}

}  // namespace platform::journal

// ---- the switches ----

bool Velorater::journalling() { return recorder().journalling; }

bool Velorater::initialized() { return recorder().initialized; }

// ---- the C form ----

using namespace platform::journal;

// The id is dropped: the C form finds its record again as the innermost open one.
void JOURNAL_routine_start(const char* name) { start(0, name); }

void JOURNAL_tag_in(tag_t value) { input(tag_value(value)); }
void JOURNAL_integer_in(int value) { input(integer_value(value)); }
void JOURNAL_string_in(const char* value) { input(string_value(value)); }
void JOURNAL_logical_in(bool value) { input(logical_value(value)); }
void JOURNAL_date_in(date_s value) { input(date_value(value)); }
void JOURNAL_address_in(const void* value) { input(address_value(value)); }
void JOURNAL_tag_array_in(int n, const tag_t* values) { input(tag_array_value(n, values)); }
void JOURNAL_integer_array_in(int n, const int* values) { input(integer_array_value(n, values)); }
void JOURNAL_logical_array_in(int n, const bool* values) { input(logical_array_value(n, values)); }
void JOURNAL_string_array_in(int n, const char* const* values) {
    input(string_array_value(n, values));
}
void JOURNAL_char_array_in(int n, const char* chars) { input(char_array_value(n, chars)); }

// An empty Value has type kNone, so journal_text prints the bare word "call" with no " = ".
void JOURNAL_routine_call() { add_to_innermost(Event::kCall, nullptr, Value{}); }

void JOURNAL_tag_out(const char* name, tag_t value) { output(name, tag_value(value)); }
void JOURNAL_integer_out(const char* name, int value) { output(name, integer_value(value)); }
void JOURNAL_string_out(const char* name, const char* value) { output(name, string_value(value)); }
void JOURNAL_logical_out(const char* name, bool value) { output(name, logical_value(value)); }
void JOURNAL_date_out(const char* name, date_s value) { output(name, date_value(value)); }
void JOURNAL_tag_array_out(const char* name, int n, const tag_t* values) {
    output(name, tag_array_value(n, values));
}
void JOURNAL_integer_array_out(const char* name, int n, const int* values) {
    output(name, integer_array_value(n, values));
}
void JOURNAL_logical_array_out(const char* name, int n, const bool* values) {
    output(name, logical_array_value(n, values));
}
void JOURNAL_string_array_out(const char* name, int n, const char* const* values) {
    output(name, string_array_value(n, values));
}
void JOURNAL_char_array_out(const char* name, int n, const char* chars) {
    output(name, char_array_value(n, chars));
}
void JOURNAL_date_array_out(const char* name, int n, const date_s* values) {
    output(name, date_array_value(n, values));
}
void JOURNAL_output_argument(const char* name) {
    add_to_innermost(Event::kOutputArgument, name, Value{});
}

void JOURNAL_return_value(int value) {
    add_to_innermost(Event::kReturnValue, nullptr, integer_value(value));
}

void JOURNAL_routine_end() {
    // With the switch off this routine started no record, so the innermost open one
    // belongs to a caller and must stay open.
    if (!recorder().journalling) return;
    // With nothing open innermost gives -1, which matches no record because ids start at 1, so a
    // surplus end does nothing.
    end(innermost());
}

// Stores sizes only, not copies. With three records, the first and third open and holding 4 and 1
// items, the position is records = 3 and openItems = {4, 1}.
JOURNAL_position JOURNAL_ask_position() {
    const auto& r = recorder();
    JOURNAL_position position;
    position.records = r.records.size();
    for (const size_t open : r.open) position.openItems.push_back(r.records[open].items.size());
    return position;
}

// Undoes by cutting back to the stored sizes. Only open records need their items cut, since add
// gives an ended record nothing more. next_id is not turned back, so ids handed out during the
// undone work match no later record.
void JOURNAL_return_to_position(const JOURNAL_position& position) {
    auto& r = recorder();
    // The size tests here and below let resize only shorten; without them it could append blank
    // records after a clear.
    if (r.records.size() > position.records) r.records.resize(position.records);
    // The routines open then are open again, with what they held then; those the attempt
    // started are gone with their records.
    if (r.open.size() > position.openItems.size()) r.open.resize(position.openItems.size());
    // The second condition stops the loop before it would index a record that was just cut off.
    for (size_t i = 0; i < r.open.size() && r.open[i] < r.records.size(); ++i) {
        auto& items = r.records[r.open[i]].items;
        if (items.size() > position.openItems[i]) items.resize(position.openItems[i]);
    }
}

// ---- control ----

namespace platform::control {

void reset_journal() {
    clear_journal();
    recorder().journalling = false;
    recorder().initialized = true;
}

// Switching off keeps the records and the open stack as they are.
void set_journalling(bool on) { recorder().journalling = on; }

void set_module_initialized(bool initialized) { recorder().initialized = initialized; }

// Gives the live list, not a copy: a later start may move its elements, and a clear empties it.
const std::vector<Record>& journal_records() { return recorder().records; }

// Both lists go together, because the stack holds indices into the records.
void clear_journal() {
    auto& r = recorder();
    r.records.clear();
    r.open.clear();
}

// Writes each record whole before the next, so a nested routine appears after its caller's items
// and "end", and only the indent shows the nesting. An integer output "count" of 3 at depth 1
// gives "    out count = 3".
std::string journal_text() {
    // Indexed by the numeric value of Event, so the words must keep the order of its enumerators.
    static constexpr const char* kEventWords[] = {"in", "call", "output", "out", "return", "exception"};
    std::string text;
    for (const auto& record : recorder().records) {
        std::string indent(static_cast<size_t>(record.depth) * 2, ' ');
        text += indent + "routine " + record.routine + " (module " + std::to_string(record.module) + ")\n";
        for (const auto& item : record.items) {
            text += indent + "  " + kEventWords[static_cast<int>(item.event)];
            if (!item.name.empty()) text += " " + item.name;
            if (item.type != Type::kNone) text += " = " + item.value;
            text += "\n";
        }
        // A record without this line was still open, or was closed along with an outer one.
        if (record.ended) text += indent + "end\n";
    }
    return text;
}

}  // namespace platform::control
