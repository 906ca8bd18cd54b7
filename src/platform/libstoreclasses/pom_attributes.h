#pragma once
// Typed attribute holders. A holder is declared against a class attribute
// (pomDeclare) and bound to one object (pomInstance); it keeps the object's value in
// memory, and the object's save writes it.
//
// Null, empty and zero are distinct: a scalar that was never set or was set null reads
// isNull (and 0, false, "" or the null date); an empty text is a value ("" with isEmpty);
// 0 is a value. A list is empty when it has no elements; an element may be null.
// Every change requires the owner to be new or locked by this session (else
// kNotLockedForModify) and marks it modified.
//
// Fault switch (platform::control::fail_next_calls):
//   "read"     getValue/getValues of every holder kind (and so the POM_ask_attr_*
//              functions): the switch's code is stored and nothing is handed out

#include <cstdint>
#include <string>
#include <vector>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class POMClass;
class POMObject;
namespace platform::store {
struct ObjectAccess;
}
class POMAttributeDefinition;
class TagList;

// One stored cell: integers, logicals (0/1), tags and dates (encoded) in `number`.
struct POMValue {
    bool null = false;
    std::int64_t number = 0;
    std::string text;
    friend bool operator==(const POMValue&, const POMValue&) = default;
};

class POMAttribute {
public:
    POMAttribute(const POMAttribute& other);  // copies declaration and values, not the owner
    POMAttribute& operator=(const POMAttribute& other);
    virtual ~POMAttribute();

    // Binds to the attribute of that name in the class or its ancestors.
    [[nodiscard]] status_t pomDeclare(POMClass* cls, const char* attrName);
    // Binds to the object whose value this holder keeps.
    [[nodiscard]] status_t pomInstance(POMObject* owner);

    const POMAttributeDefinition* definition() const { return def_; }
    POMObject* owner() const { return owner_; }
    int pomId() const;
    bool isList() const { return list_; }
    // Scalars: no value. Lists: never null.
    bool isNull() const { return !list_ && cells_.empty(); }
    // Scalars: drops the value.
    [[nodiscard]] status_t setNull();

    // The raw cells, for the store (load, save, snapshots) and the by-id functions. Cells
    // loaded this way count as changed: the next save writes them.
    const std::vector<POMValue>& cells() const { return cells_; }
    void loadCells(std::vector<POMValue> cells) {
        cells_ = std::move(cells);
        dirty_ = true;
    }

protected:
    // kind: the platform::store::AttrKind that fits this holder (tags accept both kinds).
    POMAttribute(int kind, bool list, int maxLen = 0);

    // Checks that the holder is bound and its owner may change, snapshots the owner for
    // an open markpoint and marks it modified.
    [[nodiscard]] status_t beginChange();
    [[nodiscard]] status_t checkText(const char* text) const;
    [[nodiscard]] status_t setScalar(POMValue value);
    // The cell read, in place (valid until the holder changes); a scalar without a value
    // reads as an empty cell.
    status_t readScalar(const POMValue** value, bool* isNull, bool* isEmpty) const;
    [[nodiscard]] status_t insertCell(int pos, POMValue value);
    [[nodiscard]] status_t setCell(int pos, POMValue value);
    [[nodiscard]] status_t removeCell(const POMValue& value);
    int findCell(const POMValue& value) const;
    [[nodiscard]] status_t resetCells(std::vector<POMValue> cells);

    std::vector<POMValue> cells_;

private:
    friend class POMList;
    friend struct platform::store::ObjectAccess;
    // False while the cells are what the store holds: a save writes only changed holders.
    bool dirty_ = true;
    // The rows the store holds for this attribute (a scalar: 0 or 1).
    int stored_rows_ = 0;
    int kind_;
    bool list_;
    int max_len_;
    const POMAttributeDefinition* def_ = nullptr;
    POMObject* owner_ = nullptr;
};

// Operations every list holder has.
class POMList : public POMAttribute {
public:
    int size() const { return static_cast<int>(cells_.size()); }
    [[nodiscard]] status_t removeAt(int i);  // kBadIndex when out of range
    [[nodiscard]] status_t clear();

protected:
    using POMAttribute::POMAttribute;
};

class POMString : public POMAttribute {
public:
    explicit POMString(int maxLen = 0);
    [[nodiscard]] status_t assign(const char* value);  // null pointer sets null
    // A new SM text ("" when null); the caller frees it.
    status_t getValue(char** value, bool* isNull = nullptr, bool* isEmpty = nullptr) const;
    status_t getValue(std::string& value, bool* isNull = nullptr, bool* isEmpty = nullptr) const;
};

class POMInteger : public POMAttribute {
public:
    POMInteger();
    [[nodiscard]] status_t assign(int value);
    status_t getValue(int* value, bool* isNull = nullptr, bool* isEmpty = nullptr) const;
};

class POMLogical : public POMAttribute {
public:
    POMLogical();
    [[nodiscard]] status_t assign(bool value);
    status_t getValue(bool* value, bool* isNull = nullptr, bool* isEmpty = nullptr) const;
};

class POMDate : public POMAttribute {
public:
    POMDate();
    [[nodiscard]] status_t assign(const date_s& value);
    status_t getValue(date_s* value, bool* isNull = nullptr, bool* isEmpty = nullptr) const;
};

class POMTag : public POMAttribute {
public:
    POMTag();
    [[nodiscard]] status_t assign(tag_t value);
    status_t getValue(tag_t* value, bool* isNull = nullptr, bool* isEmpty = nullptr) const;
};

class POMStringList : public POMList {
public:
    explicit POMStringList(int maxLen = 0);
    [[nodiscard]] status_t append(const char* value);
    [[nodiscard]] status_t insert(int pos, const char* value);  // past the end appends
    [[nodiscard]] status_t remove(const char* value);           // first occurrence; 7006 when absent
    int index(const char* value) const;                         // -1 when absent
    [[nodiscard]] status_t assign(int pos, const char* value);  // past the end extends with nulls
    // One packed SM block (pointers then texts); null elements read "".
    status_t getValues(int* n, char*** values) const;
    [[nodiscard]] status_t reset(int n, const char* const* values, const bool* nulls = nullptr);
};

class POMIntegerList : public POMList {
public:
    POMIntegerList();
    [[nodiscard]] status_t append(int value);
    [[nodiscard]] status_t insert(int pos, int value);
    [[nodiscard]] status_t remove(int value);
    int index(int value) const;
    [[nodiscard]] status_t assign(int pos, int value);
    status_t getValues(int* n, int** values) const;  // new SM array, null when empty
    [[nodiscard]] status_t reset(int n, const int* values, const bool* nulls = nullptr);
};

class POMDateList : public POMList {
public:
    POMDateList();
    [[nodiscard]] status_t append(const date_s& value);
    [[nodiscard]] status_t insert(int pos, const date_s& value);
    [[nodiscard]] status_t remove(const date_s& value);
    int index(const date_s& value) const;
    [[nodiscard]] status_t assign(int pos, const date_s& value);
    status_t getValues(int* n, date_s** values) const;
    status_t getValuesTyped(int* n, date_s** values) const { return getValues(n, values); }
    [[nodiscard]] status_t reset(int n, const date_s* values, const bool* nulls = nullptr);
};

class POMTagList : public POMList {
public:
    POMTagList();
    [[nodiscard]] status_t append(tag_t value);
    [[nodiscard]] status_t append(const TagList& values);
    [[nodiscard]] status_t insert(int pos, tag_t value);
    [[nodiscard]] status_t remove(tag_t value);
    int index(tag_t value) const;
    status_t index(tag_t value, int* pos) const;
    [[nodiscard]] status_t assign(int pos, tag_t value);
    [[nodiscard]] status_t assign(const TagList& values);
    status_t getValues(int* n, tag_t** values) const;
    status_t getValuesTyped(int* n, tag_t** values) const { return getValues(n, values); }
    status_t getValues(TagList& values) const;
    [[nodiscard]] status_t reset(int n, const tag_t* values, const bool* nulls = nullptr);
};
