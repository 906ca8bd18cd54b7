#pragma once
// The unique indexes of the store (POM_define_index with `unique`) and the one question they
// ask: whether another live object holds a key. Asked by a save (the object layer) and by
// an action taken up again after a wait for the world outside (wait_images.cpp). Private
// to the persistence layer.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::store {

struct UniqueIndex {
    std::string name;
    std::vector<int> attrs;
};

// The unique indexes, read once and again only after an index was declared here (or a
// rollback took such a declaration back), another process committed, or the world changed;
// null when the store cannot tell.
const std::vector<UniqueIndex>* unique_indexes_now();
// An index was declared: the unique ones are read again at their next use.
void note_index_declared();

// One value of a key: the first value of the attribute, in the column its kind fills
// ("ival", "sval", "tval" or "dval").
struct KeyValue {
    int attrId = 0;
    const char* column = "ival";
    bool isText = false;
    std::int64_t number = 0;
    std::string text;
};

// Whether a live object other than `self` holds every value of the key: 0 with the
// answer, or the store's code (stored) when the store cannot tell, which refuses the key.
[[nodiscard]] int key_held_elsewhere(tag_t self, const std::vector<KeyValue>& key, bool* held);
// Whether a live object outside `own` holds every value of the key; as above.
[[nodiscard]] int key_held_outside(const std::set<tag_t>& own, const std::vector<KeyValue>& key, bool* held);

}  // namespace platform::store
