#pragma once
// One entry of a where-referenced report: an object, the label it shows and the entries
// found below it. The root entry owns the tree.

#include <memory>
#include <string>
#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class WSOWhereRefEntry {
public:
    WSOWhereRefEntry(tag_t tag, const char* label, WSOWhereRefEntry* parent = nullptr);

    // Adds an entry for the tag under the parent. An object already in the report is not
    // added again (*isNew false, *child the existing entry), so a walk over objects that
    // refer to each other ends.
    [[nodiscard]] static status_t createNewChild(tag_t tag, WSOWhereRefEntry* parent, const char* label,
                                                 WSOWhereRefEntry** child, bool* isNew);

    tag_t tag() const { return tag_; }
    const char* label() const { return label_.c_str(); }
    WSOWhereRefEntry* parent() const { return parent_; }
    int childCount() const { return static_cast<int>(children_.size()); }
    WSOWhereRefEntry* child(int i) const;

private:
    WSOWhereRefEntry* find(tag_t tag);

    tag_t tag_;
    std::string label_;
    WSOWhereRefEntry* parent_;
    std::vector<std::unique_ptr<WSOWhereRefEntry>> children_;
};
