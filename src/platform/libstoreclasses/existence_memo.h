// Which objects of a list of tags exist, remembered with the list: a folder is read many
// times in one call, and its objects appear and vanish far more rarely.
#pragma once

#include <vector>

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/store_internal.h"

namespace platform::store {

class ExistenceMemo {
public:
    // The tags whose objects exist (stored, or new in this session), in list order. Inside
    // a transaction the store is asked again only when the list changed, or an instance
    // was first saved or deleted since, here or by another process before the transaction
    // began, or a rollback undid either; outside one, always. 0 or the store's code
    // (stored).
    [[nodiscard]] int existing(const std::vector<tag_t>& tags, std::vector<tag_t>* out);

private:
    std::vector<tag_t> tags_;
    std::vector<bool> stored_;  // per tag: a stored instance when asked
    ExtentStamp stamp_;
    bool known_ = false;
};

}  // namespace platform::store
