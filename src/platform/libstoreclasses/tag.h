#pragma once
// A tag as an object handle: the way from a tag to its one in-memory object.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class POMObject;

class Tag {
public:
    Tag(tag_t tag = 0) : tag_(tag) {}
    operator tag_t() const { return tag_; }
    tag_t tag() const { return tag_; }

    // The loaded object of the tag, loading it when needed. Fails (NOT_OK, code stored)
    // for tag 0 or a deleted or unknown tag (kInstanceGone), and for an object whose class
    // does not descend from `cls` (kWrongClass). *out is null on failure.
    [[nodiscard]] status_t object(const char* cls, POMObject** out) const;
    [[nodiscard]] status_t object(POMObject** out) const;
    // 0 when the tag names a live instance of `cls` or a subclass, else the code (not
    // stored: this is a question).
    int isValid(const char* cls) const;

    // Records that a never-saved instance is gone: its tag reads as deleted and any loaded
    // object is detached. A stored instance is only deleted by destroy().
    static void recordDeleted(tag_t tag);
    void recordDeleted() const { recordDeleted(tag_); }
    // Drops the loaded object from memory (nothing when not loaded). One whose merged edits
    // await the commit stays: NOT_OK, kUnwrittenMerges stored.
    [[nodiscard]] status_t unload() const;
    // Loads, locks and destroys the instance.
    [[nodiscard]] status_t destroy() const;

private:
    tag_t tag_;
};
