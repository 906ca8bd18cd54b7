/*
 * Holds the range of units or dates for which something is effective, and converts it between
 * number lists, text and stored attributes. Values lie in start and end pairs, with a last start
 * left unpaired when the range is open. Text passes through the parsers into storeUnits or
 * storeDates, which the numeric setters share; reading goes back through the range type to the
 * matching text builder. The range type, the open-end value and the two value lists describe one
 * range together, so the store methods and clearRanges update them as a group.
 */
#include "platform/libzelkcore/effectivity.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"

int Effectivity::object_class_id = 0;

namespace {

// Process-wide and false until set_v7_mode changes it; isInV7Mode reads it back.
bool g_v7_mode = false;

// Stores the code and turns it into a status in one step. The WSOM_ functions at the end, which
// return codes, get it back with last_code.
status_t fail(int code) {
    ERROR_store(3, code);
    return status_t::NOT_OK;
}

// A closed range needs complete pairs and an open one a last start without an end: 4 values can
// only be closed, 3 only open. No values at all count as closed, which lets a caller empty the
// range.
bool valid_count(int n, WSOM_open_ended_status_e open) {
    if (n < 0) return false;
    bool odd = (n % 2) == 1;
    return open == EFFECTIVITY_closed ? !odd : odd;
}

std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// Empty pieces are dropped, so "1-5,,8," gives "1-5" and "8". A trailing comma therefore does not
// stop the piece before it from counting as the last one, which matters for open ends.
std::vector<std::string> pieces(const char* text) {
    std::vector<std::string> out;
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        std::string piece = trim(all.substr(start, comma - start));
        if (!piece.empty()) out.push_back(piece);
        start = comma + 1;
    }
    return out;
}

// The match is exact and in capitals. Any other word comes back as closed, and the parsers then
// try to read it as a number or date, so "up" is refused there.
WSOM_open_ended_status_e open_word(const std::string& word) {
    if (word == "UP") return EFFECTIVITY_open_ended;
    if (word == "SO") return EFFECTIVITY_stock_out;
    return EFFECTIVITY_closed;
}

// Asked just for an end that is missing, which valid_count allows only in an open range; anything
// but stock-out therefore reads "UP".
const char* open_text(WSOM_open_ended_status_e open) {
    return open == EFFECTIVITY_stock_out ? "SO" : "UP";
}

// The whole text must be a decimal number from 0 to the largest int. Refusing negatives also
// refuses a doubled dash: "5--3" leaves "-3" as its end.
bool parse_int(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0 || v > 0x7fffffff) return false;
    *value = static_cast<int>(v);
    return true;
}

// Units from text; only the last piece may be open.
bool parse_units(const char* text, std::vector<int>& values, WSOM_open_ended_status_e* open) {
    *open = EFFECTIVITY_closed;
    // "1-5, 8, 20-UP" becomes 1, 5, 8, 8, 20 with the open-ended value. On failure the list may
    // hold the values read so far, so callers drop it.
    auto list = pieces(text);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& p = list[i];
        size_t dash = p.find('-');
        int start = 0;
        // Without a dash, find gives npos and substr takes the whole piece as the start.
        if (!parse_int(trim(p.substr(0, dash)), &start)) return false;
        values.push_back(start);
        // A single unit is its own end, so "8" is stored as the pair 8, 8 and the pairing holds.
        std::string endText = dash == std::string::npos ? p : trim(p.substr(dash + 1));
        WSOM_open_ended_status_e o = open_word(endText);
        if (o != EFFECTIVITY_closed) {
            // Later values would be paired with this start that has no end, so "20-UP, 30-40" is
            // refused.
            if (i + 1 != list.size()) return false;
            *open = o;
            continue;
        }
        int end = 0;
        if (!parse_int(endText, &end) || end < start) return false;
        values.push_back(end);
    }
    // Text without a single piece is an error, not a way to empty the range; clearRanges or a set
    // with a count of 0 does that.
    return !values.empty();
}

// Follows parse_units, except that each piece needs " to " between its ends: a single date is not
// taken as a one-day range.
bool parse_dates(const char* text, std::vector<date_s>& values, WSOM_open_ended_status_e* open) {
    *open = EFFECTIVITY_closed;
    auto list = pieces(text);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& p = list[i];
        size_t to = p.find(" to ");
        if (to == std::string::npos) return false;
        Date start = Date::stringAsDate(trim(p.substr(0, to)).c_str());
        if (start.isNull()) return false;
        values.push_back(start.value());
        std::string endText = trim(p.substr(to + 4));
        WSOM_open_ended_status_e o = open_word(endText);
        if (o != EFFECTIVITY_closed) {
            if (i + 1 != list.size()) return false;
            *open = o;
            continue;
        }
        Date end = Date::stringAsDate(endText.c_str());
        if (end.isNull() || end < start) return false;
        values.push_back(end.value());
    }
    return !values.empty();
}

// Steps through the pairs and writes an open-end word where the last one has no end: 1, 5, 8, 8,
// 20 gives "1-5, 8-8, 20-UP", which parse_units reads back to the same values.
std::string unit_text(const std::vector<int>& v, WSOM_open_ended_status_e open) {
    std::string out;
    for (size_t i = 0; i < v.size(); i += 2) {
        if (!out.empty()) out += ", ";
        out += std::to_string(v[i]) + "-";
        out += i + 1 < v.size() ? std::to_string(v[i + 1]) : open_text(open);
    }
    return out;
}

std::string date_text(const std::vector<date_s>& v, WSOM_open_ended_status_e open) {
    std::string out;
    for (size_t i = 0; i < v.size(); i += 2) {
        if (!out.empty()) out += ", ";
        out += Date(v[i]).asString() + " to ";
        out += i + 1 < v.size() ? Date(v[i + 1]).asString() : open_text(open);
    }
    return out;
}

// The caller frees the copy with SM_free. On failure the output keeps what it held.
status_t hand_out(const std::string& text, char** out) {
    if (out == nullptr) return fail(platform::codes::kBadArgument);
    char* copy = SM_string_copy(text.c_str());
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *out = copy;
    return status_t::OK;
}

}  // namespace

Effectivity::Effectivity() {
    bindHolders(pomClassName(), {{&end_item_, "end_item"},
                                 {&end_item_rev_, "end_item_rev"},
                                 {&protection_, "protection"},
                                 {&range_type_, "range_type"},
                                 {&open_ended_, "open_ended"},
                                 {&unit_values_, "unit_values"},
                                 {&date_values_, "date_values"}});
}

bool Effectivity::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

// Gives a new object with no range and no protection; it is not saved here.
status_t Effectivity::createInstance(tag_t endItem, Effectivity** out) {
    if (out == nullptr) return fail(platform::codes::kBadArgument);
    *out = nullptr;
    platform::workspace::initialize_classes();
    auto* eff = new Effectivity;
    if (!eff->create().ok()) {
        // Until registerObject has run, the object belongs to this function and is deleted
        // directly; after that, a failed assignment discards it through unload.
        delete eff;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(eff);
    if (!eff->end_item_.assign(endItem).ok() || !eff->protection_.assign(false).ok() ||
        !eff->range_type_.assign(EFFECTIVITY_range_none).ok() || !eff->open_ended_.assign(0).ok()) {
        (void)eff->unload();
        return status_t::NOT_OK;
    }
    *out = eff;
    return status_t::OK;
}

status_t Effectivity::createLegacyInstance(int startSerial, int endSerial, date_s startDate, date_s endDate,
                                           Effectivity** out) {
    Effectivity* eff = nullptr;
    if (!createInstance(0, &eff).ok()) return status_t::NOT_OK;
    status_t s = status_t::OK;
    // A start date takes precedence over the serials. Here an empty date and a serial of -1 mean
    // not given: without a start date, serials 10 and -1 become the open range "10-UP". An end
    // without its start is ignored, and with neither start the object keeps no range.
    if (!(startDate == date_s{})) {
        bool open = endDate == date_s{};
        date_s dates[2] = {startDate, endDate};
        // For an open range the count of 1 keeps the empty end date out of the stored values.
        s = eff->setDateRange(open ? 1 : 2, dates, open ? EFFECTIVITY_open_ended : EFFECTIVITY_closed);
    } else if (startSerial != -1) {
        bool open = endSerial == -1;
        int units[2] = {startSerial, endSerial};
        s = eff->setUnitRange(open ? 1 : 2, units, open ? EFFECTIVITY_open_ended : EFFECTIVITY_closed);
    }
    if (!s.ok()) {
        (void)eff->unload();
        return s;
    }
    if (out) *out = eff;
    return status_t::OK;
}

// Puts the kind before the range text, as in "Units 1-5, 20-UP"; with no range type the result is
// empty.
status_t Effectivity::toString(String& out) const {
    WSOM_range_type_e type = EFFECTIVITY_range_none;
    status_t s = askRangeType(&type);
    if (!s.ok()) return s;
    if (type == EFFECTIVITY_range_none) return out.assign("");
    char* text = nullptr;
    s = askRange(&text);
    if (!s.ok()) return s;
    std::string all = type == EFFECTIVITY_range_unit ? "Units " : "Dates ";
    all += text;
    SM_free(text);
    return out.assign(all.c_str());
}

status_t Effectivity::askIsShared(bool* shared) {
    if (shared == nullptr) return fail(platform::codes::kBadArgument);
    TagList referencers;
    status_t s = pomWhereReferenced(referencers);
    if (!s.ok()) return s;
    *shared = referencers.size() > 1;
    return status_t::OK;
}

status_t Effectivity::askProtection(bool* protectedFlag) const { return protection_.getValue(protectedFlag); }

status_t Effectivity::setProtection(bool protectedFlag) { return protection_.assign(protectedFlag); }

// Checks and gathers everything before the first assignment, so a refused count or a closed-off
// append leaves the stored range as it was. The steps after that keep one kind of value at a time.
status_t Effectivity::storeUnits(bool append, int n, const int* units, WSOM_open_ended_status_e open) {
    if (!valid_count(n, open) || (n > 0 && units == nullptr)) return fail(platform::codes::kBadRange);
    int have = 0, haveOpen = 0;
    WSOM_range_type_e type = EFFECTIVITY_range_none;
    if (append) {
        if (!askRangeType(&type).ok() || !open_ended_.getValue(&haveOpen).ok()) return status_t::NOT_OK;
        // Stored dates count as nothing to append to. Adding units to a date range therefore
        // replaces it, even when that range is open at its end.
        have = type == EFFECTIVITY_range_unit ? unit_values_.size() : 0;
        // Nothing can follow a range that is open at its end.
        if (have > 0 && haveOpen != EFFECTIVITY_closed) return fail(platform::codes::kBadRange);
    }
    std::vector<int> values;
    if (have > 0) {
        int* old = nullptr;
        int count = 0;
        if (!unit_values_.getValues(&count, &old).ok()) return status_t::NOT_OK;
        values.assign(old, old + count);
        SM_free(old);
    }
    // Stored values come first: 1, 5 with 8, 12 added gives 1, 5, 8, 12. The old part is closed
    // and so has an even count, which keeps the new pairs aligned.
    values.insert(values.end(), units, units + n);
    status_t s = unit_values_.reset(static_cast<int>(values.size()), values.data());
    if (s.ok()) s = date_values_.clear();
    // An empty result also resets the type, so setting 0 units leaves no range instead of an empty
    // unit range.
    if (s.ok()) s = range_type_.assign(values.empty() ? EFFECTIVITY_range_none : EFFECTIVITY_range_unit);
    if (s.ok()) s = open_ended_.assign(open);
    return s;
}

// The date twin of storeUnits, with the same rules: adding to a unit range replaces it, and a
// change to one method belongs in the other too.
status_t Effectivity::storeDates(bool append, int n, const date_s* dates, WSOM_open_ended_status_e open) {
    if (!valid_count(n, open) || (n > 0 && dates == nullptr)) return fail(platform::codes::kBadRange);
    int have = 0, haveOpen = 0;
    WSOM_range_type_e type = EFFECTIVITY_range_none;
    if (append) {
        if (!askRangeType(&type).ok() || !open_ended_.getValue(&haveOpen).ok()) return status_t::NOT_OK;
        have = type == EFFECTIVITY_range_date ? date_values_.size() : 0;
        if (have > 0 && haveOpen != EFFECTIVITY_closed) return fail(platform::codes::kBadRange);
    }
    std::vector<date_s> values;
    if (have > 0) {
        date_s* old = nullptr;
        int count = 0;
        if (!date_values_.getValues(&count, &old).ok()) return status_t::NOT_OK;
        values.assign(old, old + count);
        SM_free(old);
    }
    values.insert(values.end(), dates, dates + n);
    status_t s = date_values_.reset(static_cast<int>(values.size()), values.data());
    if (s.ok()) s = unit_values_.clear();
    if (s.ok()) s = range_type_.assign(values.empty() ? EFFECTIVITY_range_none : EFFECTIVITY_range_date);
    if (s.ok()) s = open_ended_.assign(open);
    return s;
}

status_t Effectivity::addUnitRange(int n, const int* units, WSOM_open_ended_status_e open) {
    return storeUnits(true, n, units, open);
}
status_t Effectivity::setUnitRange(int n, const int* units, WSOM_open_ended_status_e open) {
    return storeUnits(false, n, units, open);
}
status_t Effectivity::addUnitRange(const char* text) {
    std::vector<int> v;
    WSOM_open_ended_status_e open;
    if (!parse_units(text, v, &open)) return fail(platform::codes::kBadRange);
    return storeUnits(true, static_cast<int>(v.size()), v.data(), open);
}
// The text is parsed in full before anything is stored, so a malformed piece leaves the present
// range untouched.
status_t Effectivity::setUnitRange(const char* text) {
    std::vector<int> v;
    WSOM_open_ended_status_e open;
    if (!parse_units(text, v, &open)) return fail(platform::codes::kBadRange);
    return storeUnits(false, static_cast<int>(v.size()), v.data(), open);
}

status_t Effectivity::addDateRange(int n, const date_s* dates, WSOM_open_ended_status_e open) {
    return storeDates(true, n, dates, open);
}
status_t Effectivity::setDateRange(int n, const date_s* dates, WSOM_open_ended_status_e open) {
    return storeDates(false, n, dates, open);
}
status_t Effectivity::addDateRange(const char* text) {
    std::vector<date_s> v;
    WSOM_open_ended_status_e open;
    if (!parse_dates(text, v, &open)) return fail(platform::codes::kBadRange);
    return storeDates(true, static_cast<int>(v.size()), v.data(), open);
}
status_t Effectivity::setDateRange(const char* text) {
    std::vector<date_s> v;
    WSOM_open_ended_status_e open;
    if (!parse_dates(text, v, &open)) return fail(platform::codes::kBadRange);
    return storeDates(false, static_cast<int>(v.size()), v.data(), open);
}

// The array is the caller's to free with SM_free. The open-end value is shared by units and dates:
// on a date range this gives no units but still that range's open end, so the range type tells
// whether it applies.
status_t Effectivity::askUnitRange(int* n, int** units, WSOM_open_ended_status_e* open) const {
    if (n == nullptr || units == nullptr || open == nullptr) return fail(platform::codes::kBadArgument);
    int o = 0;
    if (!open_ended_.getValue(&o).ok()) return status_t::NOT_OK;
    status_t s = unit_values_.getValues(n, units);
    if (s.ok()) *open = static_cast<WSOM_open_ended_status_e>(o);
    return s;
}

status_t Effectivity::askUnitRange(char** text) const {
    int n = 0;
    int* v = nullptr;
    WSOM_open_ended_status_e open;
    if (!askUnitRange(&n, &v, &open).ok()) return status_t::NOT_OK;
    std::string out = unit_text(std::vector<int>(v, v + n), open);
    SM_free(v);
    return hand_out(out, text);
}

status_t Effectivity::askDateRange(int* n, date_s** dates, WSOM_open_ended_status_e* open) const {
    if (n == nullptr || dates == nullptr || open == nullptr) return fail(platform::codes::kBadArgument);
    int o = 0;
    if (!open_ended_.getValue(&o).ok()) return status_t::NOT_OK;
    status_t s = date_values_.getValues(n, dates);
    if (s.ok()) *open = static_cast<WSOM_open_ended_status_e>(o);
    return s;
}

status_t Effectivity::askDateRange(char** text) const {
    int n = 0;
    date_s* v = nullptr;
    WSOM_open_ended_status_e open;
    if (!askDateRange(&n, &v, &open).ok()) return status_t::NOT_OK;
    std::string out = date_text(std::vector<date_s>(v, v + n), open);
    SM_free(v);
    return hand_out(out, text);
}

// A slash anywhere marks the text as dates; without one it is read as units. Null goes to the unit
// parser too, which finds no pieces and gives kBadRange.
status_t Effectivity::addRange(const char* text) {
    if (text != nullptr && std::strchr(text, '/') != nullptr) return addDateRange(text);
    return addUnitRange(text);
}

status_t Effectivity::setRange(const char* text) {
    if (text != nullptr && std::strchr(text, '/') != nullptr) return setDateRange(text);
    return setUnitRange(text);
}

// The stored type picks the text form, and no type gives an empty text, still a copy to be freed.
status_t Effectivity::askRange(char** text) const {
    WSOM_range_type_e type = EFFECTIVITY_range_none;
    if (!askRangeType(&type).ok()) return status_t::NOT_OK;
    if (type == EFFECTIVITY_range_date) return askDateRange(text);
    if (type == EFFECTIVITY_range_unit) return askUnitRange(text);
    return hand_out("", text);
}

status_t Effectivity::askRangeType(WSOM_range_type_e* type) const {
    if (type == nullptr) return fail(platform::codes::kBadArgument);
    int value = 0;
    status_t s = range_type_.getValue(&value);
    if (s.ok()) *type = static_cast<WSOM_range_type_e>(value);
    return s;
}

// Asking for the present type changes nothing, values included. A real change drops the values of
// both kinds, since they cannot be carried over.
status_t Effectivity::setRangeType(WSOM_range_type_e type) {
    WSOM_range_type_e current = EFFECTIVITY_range_none;
    if (!askRangeType(&current).ok()) return status_t::NOT_OK;
    if (current == type) return status_t::OK;
    status_t s = clearRanges();
    // Must follow clearRanges, which sets the type to none. The new type then stands without
    // values until a range is stored.
    if (s.ok()) s = range_type_.assign(type);
    return s;
}

status_t Effectivity::clearRanges() {
    status_t s = unit_values_.clear();
    if (s.ok()) s = date_values_.clear();
    if (s.ok()) s = open_ended_.assign(EFFECTIVITY_closed);
    if (s.ok()) s = range_type_.assign(EFFECTIVITY_range_none);
    return s;
}

status_t EffectivityMode::isInV7Mode(bool* on) {
    if (on == nullptr) return fail(platform::codes::kBadArgument);
    *on = g_v7_mode;
    return status_t::OK;
}

int WSOM_status_ask_effectivities(tag_t status, int* n, tag_t** effectivities) {
    if (n == nullptr || effectivities == nullptr) {
        ERROR_store(3, platform::codes::kBadArgument);
        return platform::codes::kBadArgument;
    }
    *n = 0;
    *effectivities = nullptr;
    int attr = 0;
    // The attribute id is looked up on ReleaseStatus by name; a failure returns its code with the
    // count 0 and the list null.
    if (int code = POM_attr_id_of_attr("effectivities", "ReleaseStatus", &attr)) return code;
    return POM_ask_attr_tags(status, attr, n, effectivities);
}

int WSOM_eff_ask_range(tag_t effectivity, char** range) {
    if (range == nullptr) {
        ERROR_store(3, platform::codes::kBadArgument);
        return platform::codes::kBadArgument;
    }
    *range = nullptr;
    // Runs before the lookup by class name, as it does before an instance is created.
    platform::workspace::initialize_classes();
    POMObject* object = nullptr;
    if (!Tag(effectivity).object(Effectivity::pomClassName(), &object).ok()) return platform::last_code();
    // The lookup hands back a general object pointer; the cast confirms the C++ class before
    // askRange is called on it.
    auto* eff = dynamic_cast<Effectivity*>(object);
    if (eff == nullptr) {
        ERROR_store(3, platform::codes::kWrongClass);
        return platform::codes::kWrongClass;
    }
    if (!eff->askRange(range).ok()) return platform::last_code();
    return 0;
}

namespace platform::workspace {
// The flag sits in this file's unnamed namespace, so code elsewhere changes it through here or
// through the control function below.
void set_v7_mode(bool on) { g_v7_mode = on; }
}  // namespace platform::workspace

namespace platform::control {
void set_v7_effectivity_mode(bool on) { platform::workspace::set_v7_mode(on); }
}  // namespace platform::control
