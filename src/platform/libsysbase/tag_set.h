#pragma once
// A set of tags in a sorted array, and a map from tags in the same form. A session keeps a
// few such sets (the locks it holds, lets go or has not written yet, the objects awaiting
// their save) that fill and empty in every transaction: a tree would allocate a node per
// tag each time, while the array keeps its room from one transaction to the next. They
// stay small (what one transaction locks), so an insert that moves the tail costs little.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform {

class TagSet {
public:
    using const_iterator = std::vector<tag_t>::const_iterator;

    // True when the tag was not there.
    bool insert(tag_t tag) {
        const auto at = std::lower_bound(tags_.begin(), tags_.end(), tag);
        if (at != tags_.end() && *at == tag) return false;
        tags_.insert(at, tag);
        return true;
    }
    // The number of tags taken out (0 or 1).
    std::size_t erase(tag_t tag) {
        const auto at = std::lower_bound(tags_.begin(), tags_.end(), tag);
        if (at == tags_.end() || *at != tag) return 0;
        tags_.erase(at);
        return 1;
    }
    // Takes out the tag at `at`; gives the one after it.
    const_iterator erase(const_iterator at) { return tags_.erase(at); }
    std::size_t count(tag_t tag) const { return std::binary_search(tags_.begin(), tags_.end(), tag) ? 1 : 0; }
    bool empty() const { return tags_.empty(); }
    std::size_t size() const { return tags_.size(); }
    void clear() { tags_.clear(); }  // keeps the room
    const_iterator begin() const { return tags_.begin(); }
    const_iterator end() const { return tags_.end(); }

private:
    std::vector<tag_t> tags_;
};

template <typename Value>
class TagMap {
public:
    using Entry = std::pair<tag_t, Value>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    Value& operator[](tag_t tag) {
        const auto at = lower(tag);
        if (at != entries_.end() && at->first == tag) return at->second;
        return entries_.insert(at, Entry{tag, Value{}})->second;
    }
    iterator find(tag_t tag) {
        const auto at = lower(tag);
        return at != entries_.end() && at->first == tag ? at : entries_.end();
    }
    const_iterator find(tag_t tag) const { return const_cast<TagMap*>(this)->find(tag); }
    std::size_t erase(tag_t tag) {
        const auto at = find(tag);
        if (at == entries_.end()) return 0;
        entries_.erase(at);
        return 1;
    }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }  // keeps the room
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    iterator lower(tag_t tag) {
        return std::lower_bound(entries_.begin(), entries_.end(), tag,
                                [](const Entry& e, tag_t t) { return e.first < t; });
    }
    std::vector<Entry> entries_;
};

}  // namespace platform
