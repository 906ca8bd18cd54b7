#pragma once
// A thin effectivity: for which units (serial numbers) or dates of an end item, or of an
// end item revision, something is effective. One kind of range at a time, kept as a list
// of start/end pairs whose last pair may lack its end (open-ended or stock-out).
//
// Text forms, one range per comma-separated piece:
//   units  "1-5, 8, 10-UP"  (a single number n means n-n; "UP" open-ended, "SO" stock-out)
//   dates  "2024/03/01 00:00:00 to 2024/04/01 00:00:00, 2024/05/01 00:00:00 to UP"
// Array forms: values in pairs (start, end, start, end, ...); an open last range gives
// its start alone, so the count is odd exactly when the range is open.

#include "platform/codes.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/exception.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"

enum WSOM_open_ended_status_e {
    EFFECTIVITY_closed = 0,
    EFFECTIVITY_open_ended = 1,
    EFFECTIVITY_stock_out = 2,
};

enum WSOM_range_type_e {
    EFFECTIVITY_range_none = 0,
    EFFECTIVITY_range_unit = 1,
    EFFECTIVITY_range_date = 2,
};

class Effectivity : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "Effectivity"; }
    static POMObject* constructor() { return new Effectivity; }

    // A new effectivity for the end item (0: none), locked by its creator; the caller saves.
    [[nodiscard]] static status_t createInstance(tag_t endItem, Effectivity** out);
    // From the legacy values of a release status: a date range when the start date is set,
    // else a unit range when the start serial is not -1 (an end of -1 or a null end date
    // leaves the range open).
    [[nodiscard]] static status_t createLegacyInstance(int startSerial, int endSerial, date_s startDate,
                                                       date_s endDate, Effectivity** out);

    Effectivity();
    const char* className() const override { return "Effectivity"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override;

    // "Units 1-5" / "Dates 2024/03/01 00:00:00 to UP", or "" without a range.
    [[nodiscard]] status_t toString(String& out) const;
    // Shared: more than one object refers to it.
    [[nodiscard]] status_t askIsShared(bool* shared);
    [[nodiscard]] status_t askProtection(bool* protectedFlag) const;
    [[nodiscard]] status_t setProtection(bool protectedFlag);

    [[nodiscard]] status_t addUnitRange(int n, const int* units, WSOM_open_ended_status_e open);
    [[nodiscard]] status_t addUnitRange(const char* text);
    [[nodiscard]] status_t setUnitRange(int n, const int* units, WSOM_open_ended_status_e open);
    [[nodiscard]] status_t setUnitRange(const char* text);
    // New SM array (null when empty).
    [[nodiscard]] status_t askUnitRange(int* n, int** units, WSOM_open_ended_status_e* open) const;
    [[nodiscard]] status_t askUnitRange(char** text) const;

    [[nodiscard]] status_t addDateRange(int n, const date_s* dates, WSOM_open_ended_status_e open);
    [[nodiscard]] status_t addDateRange(const char* text);
    [[nodiscard]] status_t setDateRange(int n, const date_s* dates, WSOM_open_ended_status_e open);
    [[nodiscard]] status_t setDateRange(const char* text);
    [[nodiscard]] status_t askDateRange(int* n, date_s** dates, WSOM_open_ended_status_e* open) const;
    [[nodiscard]] status_t askDateRange(char** text) const;

    // Either kind by its text (a text with "/" is a date range).
    [[nodiscard]] status_t addRange(const char* text);
    [[nodiscard]] status_t setRange(const char* text);
    [[nodiscard]] status_t askRange(char** text) const;
    [[nodiscard]] status_t askRangeType(WSOM_range_type_e* type) const;
    // Changing the kind drops the ranges of the other kind.
    [[nodiscard]] status_t setRangeType(WSOM_range_type_e type);
    [[nodiscard]] status_t clearRanges();

    [[nodiscard]] status_t askEndItem(tag_t* item) const { return end_item_.getValue(item); }
    [[nodiscard]] status_t setEndItem(tag_t item) { return end_item_.assign(item); }
    [[nodiscard]] status_t askEndItemRev(tag_t* rev) const { return end_item_rev_.getValue(rev); }
    [[nodiscard]] status_t setEndItemRev(tag_t rev) { return end_item_rev_.assign(rev); }

private:
    status_t storeUnits(bool append, int n, const int* units, WSOM_open_ended_status_e open);
    status_t storeDates(bool append, int n, const date_s* dates, WSOM_open_ended_status_e open);

    POMTag end_item_;
    POMTag end_item_rev_;
    POMLogical protection_;
    POMInteger range_type_;
    POMInteger open_ended_;
    POMIntegerList unit_values_;
    POMDateList date_values_;
};

class EffectivityMode {
public:
    // Whether the site runs effectivities in the V7 way (a control switch, off by default).
    [[nodiscard]] static status_t isInV7Mode(bool* on);
};

// A reference to a persistent object of class T. Resolving it to anything else throws
// IFail, so that the guards of the caller roll back.
template <class T>
class POMRef {
public:
    explicit POMRef(tag_t tag = 0) : tag_(tag) {}
    tag_t tag() const { return tag_; }
    T* resolve() const {
        POMObject* object = nullptr;
        if (!Tag(tag_).object(T::pomClassName(), &object).ok()) throw IFail(failCode(), "reference does not resolve");
        auto* typed = dynamic_cast<T*>(object);
        if (typed == nullptr) throw IFail(failCode(), "reference does not resolve");
        return typed;
    }
    T* operator->() const { return resolve(); }

private:
    static int failCode() { return platform::codes::kWrongClass; }
    tag_t tag_;
};

// The effectivities of a release status (its "effectivities"), as a new SM array.
int WSOM_status_ask_effectivities(tag_t status, int* n, tag_t** effectivities);
// The range text of an effectivity (new SM text).
int WSOM_eff_ask_range(tag_t effectivity, char** range);

namespace platform::workspace {
void set_v7_mode(bool on);
}  // namespace platform::workspace
