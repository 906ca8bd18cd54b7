/*
 * Keeps an ordered list of tags in contents_, with each object in it at most once. Changes come in
 * two families: insert, insertTags and remove edit the list directly, while the Merged methods
 * pass the edit to mergeEdit. Both look the object up in contents_ first, which is what keeps
 * duplicates out. The POMObject overloads reduce to the tag forms, and the insert forms report
 * failure as -1 with the code on the error stack.
 */
#include "platform/libzelk/folder.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"

int Folder::object_class_id = 0;

Folder::Folder() {
    bindHolders(pomClassName(), {{&contents_, "contents"}});
}

// The existence memo is not copied; the new folder starts with an empty one.
Folder::Folder(const Folder& other) : WorkspaceObject(other), contents_(other.contents_) {}

Folder& Folder::operator=(const Folder& other) {
    if (this == &other) return *this;
    WorkspaceObject::operator=(other);
    contents_ = other.contents_;
    return *this;
}

// A class is identified by the address of its object_class_id, not by the value held there.
bool Folder::areYouA(const int* id) const { return id == &object_class_id || WorkspaceObject::areYouA(id); }

bool Folder::areYouA(const char* cls) const {
    return (cls != nullptr && std::strcmp(cls, "Folder") == 0) || WorkspaceObject::areYouA(cls);
}

int Folder::insert(tag_t object, int /*sort*/, int pos) {
    if (object == 0) {
        ERROR_store(3, platform::codes::kBadArgument);
        return -1;
    }
    int at = contents_.index(object);
    if (at >= 0) return at;
    int n = contents_.size();
    // Clamps to the end: with 3 objects, kEnd, -1 and 7 all become 3.
    if (pos < 0 || pos > n) pos = n;
    if (!contents_.insert(pos, object).ok()) return -1;
    return pos;
}

int Folder::insert(POMObject* object, int sort, int pos) {
    if (object == nullptr) {
        ERROR_store(3, platform::codes::kBadArgument);
        return -1;
    }
    return insert(object->tag(), sort, pos);
}

status_t Folder::insertTags(int n, const tag_t* tags, int pos) {
    if (n < 0 || (n > 0 && tags == nullptr)) {
        ERROR_store(3, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    for (int i = 0; i < n; ++i) {
        // Asked before the insert, since the position returned looks the same for a new object and
        // one already there. Inserting C, B, D at 0 into A, B gives C, A, B; B stays and leaves
        // pos at 1; D then lands at 1, for C, D, A, B. A failure midway keeps the tags already
        // inserted.
        bool present = contents_.index(tags[i]) >= 0;
        int at = insert(tags[i], 0, pos);
        if (at < 0) return status_t::NOT_OK;
        // The next tag goes after this one, so the given order is kept.
        if (!present && pos != kEnd) pos = at + 1;
    }
    return status_t::OK;
}

status_t Folder::remove(tag_t object) {
    if (contents_.index(object) < 0) {
        ERROR_store(3, platform::codes::kNotInFolder);
        return status_t::NOT_OK;
    }
    return contents_.remove(object);
}

status_t Folder::remove(POMObject* object) {
    if (object == nullptr) {
        ERROR_store(3, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    return remove(object->tag());
}

int Folder::insertMerged(tag_t object, int pos) {
    if (object == 0) {
        ERROR_store(3, platform::codes::kBadArgument);
        return -1;
    }
    if (const int at = contents_.index(object); at >= 0) return at;
    const Merge how = pos == kFront ? Merge::kPutFirst : Merge::kPutLast;
    if (!mergeEdit(contents_, how, static_cast<std::int64_t>(object)).ok()) return -1;
    // Looked up again because mergeEdit returns a status, not a position.
    return contents_.index(object);
}

status_t Folder::insertTagsMerged(int n, const tag_t* tags) {
    if (n < 0 || (n > 0 && tags == nullptr)) {
        ERROR_store(3, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    for (int i = 0; i < n; ++i)
        if (insertMerged(tags[i], kEnd) < 0) return status_t::NOT_OK;
    return status_t::OK;
}

status_t Folder::removeMerged(tag_t object) {
    // Unlike remove, absence counts as success and stores no code.
    if (contents_.index(object) < 0) return status_t::OK;
    return mergeEdit(contents_, Merge::kTakeOut, static_cast<std::int64_t>(object));
}

// Stores a code on a miss, so callers that merely test for presence must forget it or use
// position().
int Folder::index(tag_t object, int /*sort*/) const {
    int at = contents_.index(object);
    if (at < 0) ERROR_store(3, platform::codes::kNotInFolder);
    return at;
}

status_t Folder::visibleContents(TagList& out) const {
    TagList all;
    status_t s = contents_.getValues(all);
    if (!s.ok()) return s;
    // Cleared after the read has succeeded, so a failed read leaves the caller's list alone; a
    // failed existence check leaves it empty.
    out.clear();
    // An inbox is read many times in one call: its objects are asked for again only when
    // objects came or went since.
    std::vector<tag_t> existing;
    if (existence_.existing(all.tags(), &existing) != 0) return status_t::NOT_OK;
    for (tag_t tag : existing) out.add(tag);
    return status_t::OK;
}
