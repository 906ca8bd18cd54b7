/*
 * Keeps named anchors as stored objects, each with a list of revisions and a number that counts
 * them. createInstance makes one and find looks them up by name; a writer takes the lock, calls
 * addRevision and saves. revisionNumber and latestObject go through readCommitted first, so that
 * they see what other processes saved. Failures are reported as NOT_OK, or by find as the code
 * itself.
 */
#include "platform/libdatasets/named_revision_anchor.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_classes.h"

int NamedRevisionAnchor::object_class_id = 0;

namespace {

int stored(int code) { return ERROR_store(3, code); }

// True when the switch was armed; its code is in the error store by then, so callers only return
// failure.
bool injected(const char* operation) {
    int code = 0;
    if (!platform::faults::take(operation, &code)) return false;
    (void)ERROR_store(3, code);
    return true;
}

}  // namespace

NamedRevisionAnchor::NamedRevisionAnchor() : anchor_name_(128) {
    bindHolders(pomClassName(),
                {{&anchor_name_, "anchor_name"}, {&revisions_, "revisions"}, {&revision_number_, "revision_number"}});
}

// Classes are told apart by the address of object_class_id, not by its value.
bool NamedRevisionAnchor::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

int NamedRevisionAnchor::find(const char* name, int* n, tag_t** anchors) {
    if (n == nullptr || anchors == nullptr) return stored(platform::codes::kBadArgument);
    *n = 0;
    *anchors = nullptr;
    if (name == nullptr) return stored(platform::codes::kBadArgument);
    if (injected("anchor.find")) return platform::last_code();
    platform::workspace::initialize_classes();
    TagList all;
    if (!POMObject::extent(pomClassName(), all).ok()) return platform::last_code();
    std::vector<tag_t> found;
    // Loads each anchor to compare names exactly; one that cannot be loaded fails the whole
    // search, with n 0 and a null array.
    for (const tag_t tag : all.tags()) {
        POMObject* object = nullptr;
        if (!Tag(tag).object(pomClassName(), &object).ok()) return platform::last_code();
        auto* anchor = dynamic_cast<NamedRevisionAnchor*>(object);
        std::string anchorName;
        if (anchor != nullptr && anchor->anchor_name_.getValue(anchorName).ok() && anchorName == name)
            found.push_back(tag);
    }
    if (found.empty()) return 0;
    // Allocated only after the search, so no earlier return has a block to free.
    auto* array = static_cast<tag_t*>(SM_alloc(found.size() * sizeof(tag_t)));
    if (array == nullptr) return stored(platform::codes::kNoMemory);
    std::memcpy(array, found.data(), found.size() * sizeof(tag_t));
    *n = static_cast<int>(found.size());
    *anchors = array;
    return 0;
}

status_t NamedRevisionAnchor::createInstance(const char* name, NamedRevisionAnchor** out) {
    if (out == nullptr) return (void)stored(platform::codes::kBadArgument), status_t::NOT_OK;
    *out = nullptr;
    if (name == nullptr || *name == '\0') return (void)stored(platform::codes::kBadArgument), status_t::NOT_OK;
    platform::workspace::initialize_classes();
    auto* anchor = new NamedRevisionAnchor;
    if (!anchor->create().ok()) {
        delete anchor;
        return status_t::NOT_OK;
    }
    // Before this call a failed anchor is deleted directly; once registered, it is taken back with
    // unload instead.
    CXPOM::registerObject(anchor);
    if (!anchor->anchor_name_.assign(name).ok() || !anchor->revision_number_.assign(0).ok()) {
        (void)anchor->unload();
        return status_t::NOT_OK;
    }
    *out = anchor;
    return status_t::OK;
}

status_t NamedRevisionAnchor::lock(int type) {
    // A lock the session lost (a rolled-back markpoint takes its locks back) counts anew.
    if (!isLocked()) holds_ = 0;
    // Counted only after the base class has granted the lock, so a refused lock needs no unlock.
    if (!POMAppObject::lock(type).ok()) return status_t::NOT_OK;
    ++holds_;
    return status_t::OK;
}

status_t NamedRevisionAnchor::unlock() {
    if (!isLocked()) {
        holds_ = 0;
        return status_t::OK;
    }
    // Two locks need two unlocks: the count goes from 2 to 1 here, and the second call reaches the
    // base class. A lock held without a call of lock has count 0 and goes at once.
    if (holds_ > 1) {
        --holds_;
        return status_t::OK;
    }
    holds_ = 0;
    return POMAppObject::unlock();
}

status_t NamedRevisionAnchor::revisionNumber(int* number) {
    if (number == nullptr) return (void)stored(platform::codes::kBadArgument), status_t::NOT_OK;
    *number = 0;
    if (!readCommitted().ok()) return status_t::NOT_OK;
    return revision_number_.getValue(number);
}

status_t NamedRevisionAnchor::addRevision(tag_t object) {
    if (object == 0) return (void)stored(platform::codes::kBadArgument), status_t::NOT_OK;
    if (!okToModify().ok()) return status_t::NOT_OK;
    // Tested before either value changes, so an injected failure leaves list and number as they
    // were.
    if (injected("anchor.add_revision")) return status_t::NOT_OK;
    int number = 0;
    if (!revision_number_.getValue(&number).ok()) return status_t::NOT_OK;
    if (!revisions_.append(object).ok()) return status_t::NOT_OK;
    return revision_number_.assign(number + 1);
}

status_t NamedRevisionAnchor::latestObject(const char* cls, POMObject** out) {
    if (out == nullptr) return (void)stored(platform::codes::kBadArgument), status_t::NOT_OK;
    *out = nullptr;
    TagList all;
    if (!readCommitted().ok() || !revisions(all).ok()) return status_t::NOT_OK;
    if (all.size() == 0) return status_t::OK;
    platform::workspace::initialize_classes();
    // The newest revision is last: with three revisions this loads index 2.
    return Tag(all[all.size() - 1]).object(cls, out);
}

status_t NamedRevisionAnchor::readCommitted() {
    // Held by this session, the anchor cannot have been saved by anyone else; otherwise
    // what another process committed since it was read is read now (a refresh of values
    // that nobody saved since reads nothing).
    if (isLocked() || isNew()) return status_t::OK;
    return refresh(0);
}

// Reads the values in memory without a refresh, unlike latestObject, which calls readCommitted
// before it.
status_t NamedRevisionAnchor::revisions(TagList& out) const {
    out.clear();
    return revisions_.getValues(out);
}
