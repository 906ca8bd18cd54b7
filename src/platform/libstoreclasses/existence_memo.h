// Which objects of a list of tags exist, remembered with the list: a folder is read many
// times in one call, and its objects appear and vanish far more rarely.
#pragma once

#include <vector>

#include <unordered_map>

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/store_internal.h"

namespace platform::store {

class ExistenceMemo {
public:
    // The tags whose objects exist (stored, or new in this session), in list order. Inside
    // a transaction the store is asked only of tags not asked before and of objects first
    // saved or deleted, or brought back by a rollback, since; after another process's
    // commit, of every tag again. Outside one, always of every tag. 0 or the store's code
    // (stored).
    [[nodiscard]] int existing(const std::vector<tag_t>& tags, std::vector<tag_t>* out);

private:
    std::unordered_map<tag_t, bool> stored_;  // per tag asked: a stored instance then
    ExtentMark mark_;
};

}  // namespace platform::store
