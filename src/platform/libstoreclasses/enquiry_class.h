#pragma once
// An enquiry over one attribute of a class, made from the attribute holder of an object
// of that class: the instances whose attribute equals a value. The value can be
// replaced and the enquiry run again as often as needed. Methods return status_t and
// leave the code on the error stack.

#include <string>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class POMAttribute;
class TagList;

class Enquiry {
public:
    Enquiry() = default;
    ~Enquiry();
    // The enquiry reads its value from this object's own members, so it cannot move.
    Enquiry(const Enquiry&) = delete;
    Enquiry& operator=(const Enquiry&) = delete;

    // Instances of the holder's object's class (subclasses included) whose attribute is
    // equal (op 8) to the value. The holder is only read here; the object it belongs to
    // may be discarded afterwards. Creating again replaces the earlier enquiry.
    [[nodiscard]] status_t create(const POMAttribute& holder, int op, const char* value);
    [[nodiscard]] status_t create(const POMAttribute& holder, int op, tag_t value);
    [[nodiscard]] status_t create(const POMAttribute& holder, int op, int value);

    // Replaces the value; it must be of the kind the enquiry was created with.
    [[nodiscard]] status_t testValue(const char* value);
    [[nodiscard]] status_t testValue(tag_t value);
    [[nodiscard]] status_t testValue(int value);

    // Replaces the list's contents with the instances found, in creation order.
    [[nodiscard]] status_t execute(TagList& found) const;

private:
    enum class Kind { kNone, kString, kTag, kInt };

    [[nodiscard]] status_t make(const POMAttribute& holder, int op, Kind kind);
    void release();

    int enq_ = 0;
    Kind kind_ = Kind::kNone;
    std::string text_;
    const char* text_ptr_ = nullptr;  // the enquiry reads text_ through this pointer
    tag_t tag_ = 0;
    int int_ = 0;
};
