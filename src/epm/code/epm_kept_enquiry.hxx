#pragma once
// A lookup by one text attribute that is built once and kept for the whole process, then
// only rebound to each value asked for: the name lookups of the mail lists.
//
// Whether it is built goes through the undo buffer, so rolling back to a markpoint placed
// before the build makes the next lookup build it again. Keep it in static storage.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/undo.h"

class EPMKeptEnquiry {
public:
    constexpr EPMKeptEnquiry() = default;
    EPMKeptEnquiry(const EPMKeptEnquiry&) = delete;
    EPMKeptEnquiry& operator=(const EPMKeptEnquiry&) = delete;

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
            UNDO_save_bytes(&built_, sizeof built_);
            built_ = true;
        }
        TagList found;
        if (!kept.execute(found).ok()) return status_t::NOT_OK;
        *first = found.at(0);
        return status_t::OK;
    }

private:
    // Lives as long as the process, so it is never deleted.
    Enquiry& enquiry() {
        if (enquiry_ == nullptr) enquiry_ = new Enquiry();
        return *enquiry_;
    }

    Enquiry* enquiry_ = nullptr;
    bool built_ = false;
};
