#pragma once
// Named revision anchors: a stored object, found by its name, that keeps a series of
// revisions (any stored objects, newest last) and a revision number that grows by one
// with every revision added, so that a process can tell that another one added a
// revision since it last looked. The anchor's lock (POMObject's, held across processes)
// serialises the writers.
//
// Fault switches (platform::control::fail_next_calls): "anchor.find" fails find and
// "anchor.add_revision" fails addRevision with the armed code; creating, locking, saving,
// loading and destroying an anchor answer the object layer's switches.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"

class NamedRevisionAnchor : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "NamedRevisionAnchor"; }
    static POMObject* constructor() { return new NamedRevisionAnchor; }

    // The anchors of that name, oldest first, in one SM block (one SM_free); n 0 and a
    // null array when there is none. 0, or the code it stored.
    static int find(const char* name, int* n, tag_t** anchors);
    // A new anchor of that name (new and locked by its creator; the caller saves it),
    // without revisions, at revision number 0.
    [[nodiscard]] static status_t createInstance(const char* name, NamedRevisionAnchor** out);

    NamedRevisionAnchor();
    const char* className() const override { return "NamedRevisionAnchor"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;
    bool areYouA(const int* id) const override;

    // Counted: a lock taken while this session holds the anchor already (an edit that
    // locks the anchor for its length and a save inside it that locks it again) is let
    // go by its own unlock, and the store's lock goes with the last one.
    [[nodiscard]] status_t lock(int type = 0) override;
    [[nodiscard]] status_t unlock() override;

    // The revision number as committed: an anchor this session does not hold is read
    // again when another process saved it since. NOT_OK (code stored) when it cannot be.
    [[nodiscard]] status_t revisionNumber(int* number);
    // Appends the object as the newest revision and counts it; the anchor must be new or
    // locked by this session, and the caller saves it.
    [[nodiscard]] status_t addRevision(tag_t object);
    // The newest revision loaded as an instance of `cls`: NOT_OK with the code stored
    // when it cannot be loaded, OK with null when there is no revision.
    [[nodiscard]] status_t latestObject(const char* cls, POMObject** out);
    // The revisions, oldest first.
    [[nodiscard]] status_t revisions(TagList& out) const;

private:
    [[nodiscard]] status_t readCommitted();

    POMString anchor_name_;
    POMTagList revisions_;
    POMInteger revision_number_;
    int holds_ = 0;  // this session's locks not yet let go
};
