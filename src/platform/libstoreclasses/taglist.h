#pragma once
// An ordered list of tags; duplicates are kept unless removed.

#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class TagList {
public:
    TagList() = default;
    TagList(int n, const tag_t* tags);

    void add(tag_t tag) { tags_.push_back(tag); }
    void append(tag_t tag) { tags_.push_back(tag); }
    void append(const TagList& other);
    // Removes every occurrence.
    void remove(tag_t tag);
    void remove(const TagList& other);
    void clear() { tags_.clear(); }

    int index(tag_t tag) const;  // -1 when absent
    int size() const { return static_cast<int>(tags_.size()); }
    tag_t at(int i) const;  // 0 out of range
    tag_t operator[](int i) const { return at(i); }
    bool contains(tag_t tag) const { return index(tag) >= 0; }
    // Keeps the first occurrence of each tag.
    void removeDuplicates();
    // Keeps the tags that are also in `other`, in this list's order.
    void intersect(const TagList& other);
    // A new SM copy; *tags is null for an empty list.
    [[nodiscard]] status_t list(int* n, tag_t** tags) const;
    const std::vector<tag_t>& tags() const { return tags_; }

    // Loads every listed object; the first failure is the result, the rest are tried.
    [[nodiscard]] status_t loadInstances() const;
    // Destroys every listed object (each must be new or lockable by us).
    [[nodiscard]] status_t destroyInstances() const;

private:
    std::vector<tag_t> tags_;
};
