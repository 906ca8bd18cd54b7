#pragma once
// A tag list for the span of one call, taken from a few lists the thread keeps and given
// back at the end of the scope, emptied but with its room. The engine reads stored tag
// lists (an inbox's contents, a template's actions and dependencies) many times in one
// action; a list of its own for each read would cost an allocation each time.
//
// What is kept is bounded: a few lists, each given back only while its room is modest.

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/libstoreclasses/taglist.h"

class EPMScratchTags {
public:
    EPMScratchTags() {
        auto& lists = kept();
        if (lists.empty()) return;
        list_ = std::move(lists.back());
        lists.pop_back();
    }
    ~EPMScratchTags() {
        list_.clear();
        auto& lists = kept();
        if (lists.size() < kKeptLists && list_.tags().capacity() <= kKeptRoom) lists.push_back(std::move(list_));
    }
    EPMScratchTags(const EPMScratchTags&) = delete;
    EPMScratchTags& operator=(const EPMScratchTags&) = delete;

    TagList& operator*() { return list_; }
    TagList* operator->() { return &list_; }

private:
    static constexpr std::size_t kKeptLists = 16;
    static constexpr std::size_t kKeptRoom = 1024;  // tags

    static std::vector<TagList>& kept() {
        thread_local std::vector<TagList> lists = [] {
            std::vector<TagList> made;
            made.reserve(kKeptLists);
            return made;
        }();
        return lists;
    }

    TagList list_;
};
