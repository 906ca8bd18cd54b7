#pragma once
// A lookup that is built once and kept for the whole process, then only given the values
// of each question: the name lookups of the mail lists (one text attribute), the cache
// objects of a revision and the inheritance entries of an accessor (tag attributes, read
// from the kept enquiry's own slots).
//
// Whether it is built goes through the undo buffer, so rolling back to a markpoint placed
// before the build makes the next lookup build it again. Keep it in static storage: an
// enquiry over tags reads its values through pointers into this object.

#include <cstddef>
#include <initializer_list>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/undo.h"

class EPMKeptEnquiry {
public:
    // The most tag values one enquiry over tags compares.
    static constexpr std::size_t kTagSlots = 2;

    constexpr EPMKeptEnquiry() = default;
    EPMKeptEnquiry(const EPMKeptEnquiry&) = delete;
    EPMKeptEnquiry& operator=(const EPMKeptEnquiry&) = delete;

    // ---- over one text attribute ----

    // The first stored instance (creation order) whose attribute equals `value`; 0 and OK
    // when none has it. On first use `build(Enquiry&, value)` creates the enquiry (it
    // answers status_t). NOT_OK with the cause on the error stack when the enquiry cannot
    // be built, rebound or run; `first` is 0 then.
    template <class Build>
    [[nodiscard]] status_t firstMatch(const char* value, Build&& build, tag_t* first) {
        *first = 0;
        Enquiry& kept = enquiry();
        if (built_) {
            if (!kept.testValue(value).ok()) return status_t::NOT_OK;
        } else {
            if (!build(kept, value).ok()) return status_t::NOT_OK;
            markBuilt();
        }
        TagList found;
        if (!kept.execute(found).ok()) return status_t::NOT_OK;
        *first = found.at(0);
        return status_t::OK;
    }

    // ---- over tag values ----

    // Builds the enquiry unless it is built: `build(const tag_t* slots, int* handle)` makes
    // an enquiry of the store's id family that reads its tags through pointers into the
    // slots (slot i for the i-th value given to runOnTags) and answers 0 or the store's
    // code. A failed build leaves the enquiry unbuilt; the next call tries again.
    template <class Build>
    [[nodiscard]] int prepareOnTags(Build&& build) {
        if (built_) return 0;
        // A build that a rollback took back left its handle behind.
        dropHandle();
        int made = 0;
        if (const int code = build(static_cast<const tag_t*>(slots_), &made)) {
            if (made != 0) (void)POM_delete_enquiries(1, &made);
            return code;
        }
        handle_ = made;
        markBuilt();
        return 0;
    }

    // Puts the values into the slots in order and runs the enquiry: the instances found in
    // creation order, in a new SM array the caller frees (null when none). The store's
    // code when it is not built or cannot run.
    [[nodiscard]] int runOnTags(std::initializer_list<tag_t> values, int* n, tag_t** found) {
        std::size_t i = 0;
        for (const tag_t value : values)
            if (i < kTagSlots) slots_[i++] = value;
        return POM_execute_enquiry(built_ ? handle_ : 0, n, found);
    }

    // prepareOnTags, then runOnTags.
    template <class Build>
    [[nodiscard]] int matchesOnTags(std::initializer_list<tag_t> values, Build&& build, int* n, tag_t** found) {
        *n = 0;
        *found = nullptr;
        if (const int code = prepareOnTags(static_cast<Build&&>(build))) return code;
        return runOnTags(values, n, found);
    }

    bool built() const { return built_; }

private:
    void markBuilt() {
        UNDO_save_bytes(&built_, sizeof built_);
        built_ = true;
    }
    void dropHandle() {
        if (handle_ != 0) (void)POM_delete_enquiries(1, &handle_);
        handle_ = 0;
    }

    // Lives as long as the process, so it is never deleted.
    Enquiry& enquiry() {
        if (enquiry_ == nullptr) enquiry_ = new Enquiry();
        return *enquiry_;
    }

    Enquiry* enquiry_ = nullptr;
    int handle_ = 0;
    tag_t slots_[kTagSlots] = {};
    bool built_ = false;
};
