/*
 * Keeps the tags in a plain vector and answers by linear search, so the operations between two
 * lists look up each tag in the other list one by one. The last two methods turn each tag into a
 * Tag handle, which does the loading or destroying; they differ in what they do after a failure.
 */
#include "platform/libstoreclasses/taglist.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/codes.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/object_layer.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

TagList::TagList(int n, const tag_t* tags) {
    // A null array or a count of zero or less gives an empty list.
    if (tags && n > 0) tags_.assign(tags, tags + n);
}

void TagList::append(const TagList& other) { tags_.insert(tags_.end(), other.tags_.begin(), other.tags_.end()); }

void TagList::remove(tag_t tag) { std::erase(tags_, tag); }

void TagList::remove(const TagList& other) {
    std::erase_if(tags_, [&](tag_t t) { return other.contains(t); });
}

int TagList::index(tag_t tag) const {
    auto it = std::find(tags_.begin(), tags_.end(), tag);
    return it == tags_.end() ? -1 : static_cast<int>(it - tags_.begin());
}

tag_t TagList::at(int i) const { return i >= 0 && i < size() ? tags_[i] : 0; }

void TagList::removeDuplicates() {
    std::set<tag_t> seen;
    // The set is captured by reference, so copies of the predicate share it: for 5, 3, 5 the last
    // insert reports a duplicate and the list becomes 5, 3.
    std::erase_if(tags_, [&](tag_t t) { return !seen.insert(t).second; });
}

void TagList::intersect(const TagList& other) {
    std::erase_if(tags_, [&](tag_t t) { return !other.contains(t); });
}

status_t TagList::list(int* n, tag_t** tags) const {
    if (!n || !tags) return platform::store::fail(platform::codes::kBadArgument);
    *n = 0;
    *tags = nullptr;
    if (tags_.empty()) return status_t::OK;
    auto* out = static_cast<tag_t*>(SM_alloc(tags_.size() * sizeof(tag_t)));
    if (!out) return platform::store::fail(platform::codes::kNoMemory);
    std::memcpy(out, tags_.data(), tags_.size() * sizeof(tag_t));
    *n = size();
    *tags = out;
    return status_t::OK;
}

status_t TagList::loadInstances() const {
    status_t result = status_t::OK;
    for (tag_t t : tags_) {
        POMObject* o = nullptr;
        status_t st = Tag(t).object(&o);
        // A later failure does not replace the first one.
        if (result.ok()) result = st;
    }
    return result;
}

status_t TagList::destroyInstances() const {
    for (tag_t t : tags_) {
        status_t st = Tag(t).destroy();
        // Stops here: tags before this one are already destroyed, tags after it are untouched.
        if (!st.ok()) return st;
    }
    return status_t::OK;
}
