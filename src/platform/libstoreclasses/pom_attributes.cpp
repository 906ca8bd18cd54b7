/*
 * Keeps attribute values in memory as cells, behind typed holders that convert between C++ types
 * and a common null/number/text cell. A holder is first declared against a class attribute, which
 * checks kind and list shape, and then bound to an object, which lists it among that object's
 * holders. Typed setters build a cell and pass it to a shared primitive; those primitives go
 * through beginChange, so a refused change leaves the cells as they were. Scalar reads go through
 * readScalar, while list reads copy the cells out into new SM memory or a TagList. Failures store
 * a code through fail and come back as a status.
 */
#include "platform/libstoreclasses/pom_attributes.h"

#include <algorithm>
#include <cstring>

#include "platform/codes.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/object_layer.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

using namespace platform::store;
namespace codes = platform::codes;

namespace {

constexpr int kTagKinds = static_cast<int>(AttrKind::kTypedTag);

// A tag holder is constructed with the typed kind but accepts both tag kinds, so one holder class
// serves either sort of attribute. For other holders the kinds must be equal.
bool kind_fits(int holderKind, AttrKind attrKind) {
    if (holderKind == kTagKinds) return attrKind == AttrKind::kTypedTag || attrKind == AttrKind::kUntypedTag;
    return holderKind == static_cast<int>(attrKind);
}

// The text stays empty, because cells are compared field by field and a search value must match a
// stored number in all of them.
POMValue number(std::int64_t v) { return POMValue{false, v, {}}; }

// Every read of a value through a holder asks the "read" switch first, so that a test can
// make the engine meet a value it cannot read; the code is stored when it fires.
bool read_refused() {
    int code = 0;
    return injected("read", &code);
}
// A null pointer becomes a null cell, while "" becomes a value with empty text. The two compare
// unequal, so searching a list for one does not find the other.
POMValue text(const char* v) { return v ? POMValue{false, 0, v} : POMValue{true, 0, {}}; }

}  // namespace

POMAttribute::POMAttribute(int kind, bool list, int maxLen) : kind_(kind), list_(list), max_len_(maxLen) {}

// dirty_ and owner_ are left out and take their defaults, true and null. The copy is therefore in
// no object's holder list until pomInstance puts it there.
POMAttribute::POMAttribute(const POMAttribute& other)
    : cells_(other.cells_), stored_rows_(other.stored_rows_), kind_(other.kind_), list_(other.list_),
      max_len_(other.max_len_), def_(other.def_) {}

// Takes over the values only: owner, kind, length limit and stored row count stay with this
// holder. stored_rows_ must stay because it describes what the store holds for this holder's own
// object, not for the source.
POMAttribute& POMAttribute::operator=(const POMAttribute& other) {
    if (this == &other) return *this;
    cells_ = other.cells_;
    dirty_ = true;
    // An existing declaration is kept, so assigning from a holder of another attribute does not
    // redirect this one.
    if (!def_) def_ = other.def_;
    return *this;
}

// The owner keeps plain pointers to its holders, so a holder that dies first must take itself out
// or the owner would be left with a dangling pointer.
POMAttribute::~POMAttribute() {
    if (owner_) std::erase(ObjectAccess::holders(owner_), this);
}

int POMAttribute::pomId() const { return def_ ? def_->pomId() : 0; }

// Looks the name up through POMClass::findAttribute, which also searches the ancestors. def_ is
// set only after the kind and list checks pass, so a failed call keeps an earlier declaration.
status_t POMAttribute::pomDeclare(POMClass* cls, const char* attrName) {
    POMAttributeDefinition* def = cls ? cls->findAttribute(attrName) : nullptr;
    if (!def) return fail(codes::kUndefinedAttr);
    if (!kind_fits(kind_, def->kind()) || def->isList() != list_) return fail(codes::kAttrKindMismatch);
    def_ = def;
    // A limit given to the constructor wins over the definition's. With a constructor limit of 0
    // and a definition limit of 32, the holder takes 32; with 10 it stays at 10.
    if (max_len_ == 0) max_len_ = def->maxLength();
    return status_t::OK;
}

// Needs a successful pomDeclare first. Moving to another owner carries the cells along and changes
// only which object lists the holder.
status_t POMAttribute::pomInstance(POMObject* owner) {
    if (!owner || !def_) return fail(codes::kHolderNotBound);
    // Binding again to the same owner must not push a second entry into its holder list.
    if (owner_ == owner) return status_t::OK;
    if (owner_) std::erase(ObjectAccess::holders(owner_), this);
    owner_ = owner;
    ObjectAccess::holders(owner).push_back(this);
    return status_t::OK;
}

// The gate before a change to the cells: callers must stop when it fails and touch cells_ only
// afterwards. It checks binding, then that the instance still exists, then that it is new or
// locked.
status_t POMAttribute::beginChange() {
    if (!owner_ || !def_) return fail(codes::kHolderNotBound);
    if (ObjectAccess::detached(owner_)) return fail(codes::kInstanceGone);
    if (!owner_->isNew() && !owner_->isLocked()) return fail(codes::kNotLockedForModify);
    // Must run before the modified flag is set and before the caller alters the cells, so that the
    // snapshot shows the state before this change. An owner whose tag is 0 is not noted.
    if (owner_->tag() != 0) note_change(owner_);
    ObjectAccess::modified(owner_) = true;
    dirty_ = true;
    return status_t::OK;
}

// Counts bytes, not characters, and leaves out the terminator: with a limit of 5, "hello" passes
// and a sixth byte gives kStringTooLong. A null pointer passes, and so does any length when the
// limit is 0.
status_t POMAttribute::checkText(const char* value) const {
    if (value && max_len_ > 0 && std::strlen(value) > static_cast<size_t>(max_len_))
        return fail(codes::kStringTooLong);
    return status_t::OK;
}

status_t POMAttribute::setNull() {
    status_t st = beginChange();
    if (st.ok()) cells_.clear();
    return st;
}

status_t POMAttribute::setScalar(POMValue value) {
    status_t st = beginChange();
    if (!st.ok()) return st;
    cells_.clear();
    // Null is stored as no cell at all, which is what isNull() tests for a scalar.
    if (!value.null) cells_.push_back(std::move(value));
    return st;
}

// Needs a declaration but no owner, so an unbound holder can be read. The flags are written only
// on success, and either pointer may be null.
status_t POMAttribute::readScalar(const POMValue** value, bool* isNull, bool* isEmpty) const {
    // Read in place: tags and numbers are read thousands of times in one call, and a copy of
    // the cell (with its text) for each read bought nothing.
    static const POMValue kNone{};
    if (!def_) return fail(codes::kHolderNotBound);
    // Returns NOT_OK without calling fail, because the switch has already stored its code.
    if (read_refused()) return status_t::NOT_OK;
    // Loaded cells may hold an explicit null cell, so that counts as null just as a missing cell
    // does. Both hand out kNone, whose number 0 and empty text give the typed getters their null
    // results.
    bool null = cells_.empty() || cells_.front().null;
    *value = null ? &kNone : &cells_.front();
    if (isNull) *isNull = null;
    if (isEmpty) *isEmpty = !null && kind_ == static_cast<int>(AttrKind::kString) && (*value)->text.empty();
    return status_t::OK;
}

status_t POMAttribute::insertCell(int pos, POMValue value) {
    status_t st = beginChange();
    if (!st.ok()) return st;
    // A position outside the list means the end: with 3 cells, both -1 and 9 become 3, while 3
    // itself already appends.
    if (pos < 0 || pos > static_cast<int>(cells_.size())) pos = static_cast<int>(cells_.size());
    cells_.insert(cells_.begin() + pos, std::move(value));
    return st;
}

// Unlike insertCell, refuses a negative position, and does so before beginChange so that the owner
// is not marked modified for nothing.
status_t POMAttribute::setCell(int pos, POMValue value) {
    if (pos < 0) return fail(codes::kBadIndex);
    status_t st = beginChange();
    if (!st.ok()) return st;
    // The gap is filled with null cells. Setting position 4 in a list of 2 grows it to 5: cells 2
    // and 3 stay null and cell 4 takes the value.
    if (pos >= static_cast<int>(cells_.size())) cells_.resize(pos + 1, POMValue{true, 0, {}});
    cells_[pos] = std::move(value);
    return st;
}

// Returns the first match. The null flag is compared too, so searching for number 0 does not stop
// at a null element, although getValues hands that element out as 0.
int POMAttribute::findCell(const POMValue& value) const {
    auto it = std::find(cells_.begin(), cells_.end(), value);
    return it == cells_.end() ? -1 : static_cast<int>(it - cells_.begin());
}

// Searches first, so an absent value fails without marking the owner modified. Only the first
// occurrence goes.
status_t POMAttribute::removeCell(const POMValue& value) {
    int pos = findCell(value);
    if (pos < 0) return fail(codes::kNotInList);
    status_t st = beginChange();
    if (st.ok()) cells_.erase(cells_.begin() + pos);
    return st;
}

// Replaces the whole list in one change. Callers prepare the new cells beforehand, so a refusal
// leaves the old list whole.
status_t POMAttribute::resetCells(std::vector<POMValue> cells) {
    status_t st = beginChange();
    if (st.ok()) cells_ = std::move(cells);
    return st;
}

status_t POMList::removeAt(int i) {
    if (i < 0 || i >= size()) return fail(codes::kBadIndex);
    status_t st = beginChange();
    if (st.ok()) cells_.erase(cells_.begin() + i);
    return st;
}

status_t POMList::clear() { return resetCells({}); }

// ---- scalars ----

POMString::POMString(int maxLen) : POMAttribute(static_cast<int>(AttrKind::kString), false, maxLen) {}
// The length is checked before setScalar, so a text that is too long neither changes the value nor
// marks the owner.
status_t POMString::assign(const char* value) {
    status_t st = checkText(value);
    return st.ok() ? setScalar(text(value)) : st;
}
status_t POMString::getValue(char** value, bool* isNull, bool* isEmpty) const {
    if (!value) return fail(codes::kBadArgument);
    *value = nullptr;
    const POMValue* v = nullptr;
    status_t st = readScalar(&v, isNull, isEmpty);
    if (st.ok()) *value = SM_string_copy(v->text.c_str());
    return st;
}
// On failure the caller's string keeps its old content, unlike the char** form, which resets its
// output.
status_t POMString::getValue(std::string& value, bool* isNull, bool* isEmpty) const {
    const POMValue* v = nullptr;
    status_t st = readScalar(&v, isNull, isEmpty);
    if (st.ok()) value = v->text;
    return st;
}

POMInteger::POMInteger() : POMAttribute(static_cast<int>(AttrKind::kInteger), false) {}
status_t POMInteger::assign(int value) { return setScalar(number(value)); }
status_t POMInteger::getValue(int* value, bool* isNull, bool* isEmpty) const {
    if (!value) return fail(codes::kBadArgument);
    const POMValue* v = nullptr;
    status_t st = readScalar(&v, isNull, isEmpty);
    if (st.ok()) *value = static_cast<int>(v->number);
    return st;
}

POMLogical::POMLogical() : POMAttribute(static_cast<int>(AttrKind::kLogical), false) {}
status_t POMLogical::assign(bool value) { return setScalar(number(value ? 1 : 0)); }
status_t POMLogical::getValue(bool* value, bool* isNull, bool* isEmpty) const {
    if (!value) return fail(codes::kBadArgument);
    const POMValue* v = nullptr;
    status_t st = readScalar(&v, isNull, isEmpty);
    if (st.ok()) *value = v->number != 0;
    return st;
}

POMDate::POMDate() : POMAttribute(static_cast<int>(AttrKind::kDate), false) {}
status_t POMDate::assign(const date_s& value) { return setScalar(number(encode_date(value))); }
// A null date decodes the number 0 of the shared empty cell; isNull tells it apart from a stored
// value.
status_t POMDate::getValue(date_s* value, bool* isNull, bool* isEmpty) const {
    if (!value) return fail(codes::kBadArgument);
    const POMValue* v = nullptr;
    status_t st = readScalar(&v, isNull, isEmpty);
    if (st.ok()) *value = decode_date(v->number);
    return st;
}

POMTag::POMTag() : POMAttribute(kTagKinds, false) {}
status_t POMTag::assign(tag_t value) { return setScalar(number(value)); }
status_t POMTag::getValue(tag_t* value, bool* isNull, bool* isEmpty) const {
    if (!value) return fail(codes::kBadArgument);
    const POMValue* v = nullptr;
    status_t st = readScalar(&v, isNull, isEmpty);
    if (st.ok()) *value = static_cast<tag_t>(v->number);
    return st;
}

// ---- lists ----

POMStringList::POMStringList(int maxLen) : POMList(static_cast<int>(AttrKind::kString), true, maxLen) {}
status_t POMStringList::append(const char* v) { return insert(size(), v); }
status_t POMStringList::insert(int pos, const char* v) {
    status_t st = checkText(v);
    return st.ok() ? insertCell(pos, text(v)) : st;
}
status_t POMStringList::remove(const char* v) { return removeCell(text(v)); }
int POMStringList::index(const char* v) const { return findCell(text(v)); }
status_t POMStringList::assign(int pos, const char* v) {
    status_t st = checkText(v);
    return st.ok() ? setCell(pos, text(v)) : st;
}
// An empty list succeeds with count 0 and a null pointer, without allocating. The outputs are
// reset before the read switch is asked, so they hold the same after a failure there.
status_t POMStringList::getValues(int* n, char*** values) const {
    if (!n || !values) return fail(codes::kBadArgument);
    *n = 0;
    *values = nullptr;
    if (read_refused()) return status_t::NOT_OK;
    if (cells_.empty()) return status_t::OK;
    // One block: the pointer array, then the texts.
    size_t bytes = cells_.size() * sizeof(char*);
    // Each text needs its terminator. With 8-byte pointers, the list "ab", null takes 16 bytes of
    // pointers plus 3 and 1 of text, 20 in all; the null element reads as "".
    for (auto& c : cells_) bytes += c.text.size() + 1;
    auto* block = static_cast<char**>(SM_alloc(bytes));
    if (!block) return fail(codes::kNoMemory);
    char* p = reinterpret_cast<char*>(block + cells_.size());
    for (size_t i = 0; i < cells_.size(); ++i) {
        block[i] = p;
        std::memcpy(p, cells_[i].text.c_str(), cells_[i].text.size() + 1);
        p += cells_[i].text.size() + 1;
    }
    *n = size();
    *values = block;
    return status_t::OK;
}
// Checks every text while building a separate vector, so one text that is too long rejects the
// call and leaves the list as it was. An element is null if its flag is set or its pointer is
// null; without a values array, all n are null.
status_t POMStringList::reset(int n, const char* const* values, const bool* nulls) {
    std::vector<POMValue> cells;
    for (int i = 0; i < n; ++i) {
        bool null = (nulls && nulls[i]) || !values || !values[i];
        if (!null && !checkText(values[i]).ok()) return status_t::NOT_OK;
        cells.push_back(null ? POMValue{true, 0, {}} : text(values[i]));
    }
    return resetCells(std::move(cells));
}

namespace {

// Shared by the integer, date and tag lists; convert turns the stored number into T. Null elements
// go through convert as 0, so the output does not show which elements were null.
template <typename T, typename Convert>
status_t numbers_out(const std::vector<POMValue>& cells, int* n, T** values, Convert convert) {
    if (!n || !values) return fail(codes::kBadArgument);
    *n = 0;
    *values = nullptr;
    if (read_refused()) return status_t::NOT_OK;
    if (cells.empty()) return status_t::OK;
    auto* out = static_cast<T*>(SM_alloc(cells.size() * sizeof(T)));
    if (!out) return fail(codes::kNoMemory);
    for (size_t i = 0; i < cells.size(); ++i) out[i] = convert(cells[i].null ? 0 : cells[i].number);
    *n = static_cast<int>(cells.size());
    *values = out;
    return status_t::OK;
}

// Builds the cells without touching a holder, leaving the change check to resetCells. A null
// values pointer gives n null cells, and n of 0 or less gives an empty list.
template <typename T, typename Convert>
std::vector<POMValue> numbers_in(int n, const T* values, const bool* nulls, Convert convert) {
    std::vector<POMValue> cells;
    for (int i = 0; i < n; ++i) {
        bool null = (nulls && nulls[i]) || !values;
        cells.push_back(null ? POMValue{true, 0, {}} : number(convert(values[i])));
    }
    return cells;
}

}  // namespace

POMIntegerList::POMIntegerList() : POMList(static_cast<int>(AttrKind::kInteger), true) {}
status_t POMIntegerList::append(int v) { return insertCell(size(), number(v)); }
status_t POMIntegerList::insert(int pos, int v) { return insertCell(pos, number(v)); }
status_t POMIntegerList::remove(int v) { return removeCell(number(v)); }
int POMIntegerList::index(int v) const { return findCell(number(v)); }
status_t POMIntegerList::assign(int pos, int v) { return setCell(pos, number(v)); }
status_t POMIntegerList::getValues(int* n, int** values) const {
    return numbers_out(cells_, n, values, [](std::int64_t v) { return static_cast<int>(v); });
}
status_t POMIntegerList::reset(int n, const int* values, const bool* nulls) {
    return resetCells(numbers_in(n, values, nulls, [](int v) { return static_cast<std::int64_t>(v); }));
}

POMDateList::POMDateList() : POMList(static_cast<int>(AttrKind::kDate), true) {}
status_t POMDateList::append(const date_s& v) { return insertCell(size(), number(encode_date(v))); }
status_t POMDateList::insert(int pos, const date_s& v) { return insertCell(pos, number(encode_date(v))); }
status_t POMDateList::remove(const date_s& v) { return removeCell(number(encode_date(v))); }
int POMDateList::index(const date_s& v) const { return findCell(number(encode_date(v))); }
status_t POMDateList::assign(int pos, const date_s& v) { return setCell(pos, number(encode_date(v))); }
status_t POMDateList::getValues(int* n, date_s** values) const {
    return numbers_out(cells_, n, values, [](std::int64_t v) { return decode_date(v); });
}
status_t POMDateList::reset(int n, const date_s* values, const bool* nulls) {
    return resetCells(numbers_in(n, values, nulls, [](const date_s& v) { return encode_date(v); }));
}

POMTagList::POMTagList() : POMList(kTagKinds, true) {}
status_t POMTagList::append(tag_t v) { return insertCell(size(), number(v)); }
// Works on a copy of the cells and swaps it in through resetCells, so either all tags are added or
// none are, with a single beginChange.
status_t POMTagList::append(const TagList& values) {
    std::vector<POMValue> cells = cells_;
    for (tag_t t : values.tags()) cells.push_back(number(t));
    return resetCells(std::move(cells));
}
status_t POMTagList::insert(int pos, tag_t v) { return insertCell(pos, number(v)); }
status_t POMTagList::remove(tag_t v) { return removeCell(number(v)); }
int POMTagList::index(tag_t v) const { return findCell(number(v)); }
status_t POMTagList::index(tag_t v, int* pos) const {
    if (!pos) return fail(codes::kBadArgument);
    *pos = findCell(number(v));
    return status_t::OK;
}
status_t POMTagList::assign(int pos, tag_t v) { return setCell(pos, number(v)); }
// No null flags are passed, so a 0 tag in the list is stored as the value 0 and not as a null
// element.
status_t POMTagList::assign(const TagList& values) {
    return reset(values.size(), values.tags().data(), nullptr);
}
status_t POMTagList::getValues(int* n, tag_t** values) const {
    return numbers_out(cells_, n, values, [](std::int64_t v) { return static_cast<tag_t>(v); });
}
// The target is emptied before the read switch is asked, so a refused read leaves it empty. Null
// elements are added as tag 0, keeping positions in step with the cells.
status_t POMTagList::getValues(TagList& values) const {
    values.clear();
    if (read_refused()) return status_t::NOT_OK;
    for (auto& c : cells_) values.add(c.null ? 0 : static_cast<tag_t>(c.number));
    return status_t::OK;
}
status_t POMTagList::reset(int n, const tag_t* values, const bool* nulls) {
    return resetCells(numbers_in(n, values, nulls, [](tag_t v) { return static_cast<std::int64_t>(v); }));
}
