#include "platform/libobjstore/unique_keys.h"

#include <algorithm>
#include <string_view>

#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/undo.h"

namespace platform::store {
namespace {

struct UniqueIndexes {
    std::vector<UniqueIndex> indexes;
    bool read = false;
    std::uint64_t declaredAt = 0;
    std::int64_t foreignAt = -1;
};

std::uint64_t g_index_clock = 0;
std::uint64_t g_index_declared = 0;  // goes through the undo buffer

UniqueIndexes& unique_indexes() {
    static UniqueIndexes kept;
    return kept;
}

[[maybe_unused]] const bool g_forget_indexes_hooked = [] {
    on_world_change([] { unique_indexes() = UniqueIndexes{}; });
    return true;
}();

Stmt& bind_value(Stmt& q, int at, const KeyValue& value) {
    if (value.isText) return q.bind(at, std::string_view(value.text));
    return q.bind(at, value.number);
}

// Whether the live object `other` holds the value in the attribute: 0 with the answer, or
// the store's code (stored).
int holds_value(tag_t other, const KeyValue& value, bool* holds) {
    const std::string sql =
        std::string("SELECT 1 FROM value WHERE tag=? AND attr_id=? AND seq=0 AND is_null=0 AND ") + value.column + "=?";
    Stmt q(db(), sql);
    q.bind(1, other).bind(2, value.attrId);
    bind_value(q, 3, value);
    return read_step(q, "check a unique key", holds);
}

// The live objects other than `self` holding the value in the attribute: 0, or the store's
// code (stored). A read cut short is no list of holders: the key would pass for free.
int holders_of_value(tag_t self, const KeyValue& value, std::vector<tag_t>* found) {
    const std::string sql = std::string("SELECT v.tag FROM value v JOIN object o ON o.tag=v.tag WHERE v.attr_id=? AND "
                                        "v.seq=0 AND v.is_null=0 AND o.state=0 AND v.tag<>? AND v.") +
                            value.column + "=?";
    Stmt q(db(), sql);
    q.bind(1, value.attrId).bind(2, self);
    bind_value(q, 3, value);
    found->clear();
    return each_row(q, "check a unique key", [&] { found->push_back(static_cast<tag_t>(q.integer(0))); });
}

// Whether a holder of the key's first value that `counts` accepts holds the rest of it.
template <typename Counts>
int key_held(tag_t self, const std::vector<KeyValue>& key, bool* held, Counts counts) {
    *held = false;
    if (key.empty()) return 0;
    std::vector<tag_t> holders;
    if (const int code = holders_of_value(self, key.front(), &holders)) return code;
    for (const tag_t other : holders) {
        if (!counts(other)) continue;
        bool all = true;
        for (auto value = key.begin() + 1; all && value != key.end(); ++value)
            if (const int code = holds_value(other, *value, &all)) return code;
        if (all) return *held = true, 0;
    }
    return 0;
}

}  // namespace

const std::vector<UniqueIndex>* unique_indexes_now() {
    UniqueIndexes& kept = unique_indexes();
    const std::int64_t foreign = foreign_change_count();
    if (kept.read && kept.declaredAt == g_index_declared && kept.foreignAt == foreign) return &kept.indexes;
    UniqueIndexes fresh;
    Stmt q(db(), "SELECT name, attr_ids FROM idx WHERE is_unique=1");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        UniqueIndex index{q.text(0), {}};
        const std::string ids = q.text(1);
        for (size_t at = 0; at < ids.size();) {
            const size_t comma = std::min(ids.find(',', at), ids.size());
            index.attrs.push_back(std::stoi(ids.substr(at, comma - at)));
            at = comma + 1;
        }
        fresh.indexes.push_back(std::move(index));
    }
    if (rc != SQLITE_DONE) return nullptr;
    fresh.read = true;
    fresh.declaredAt = g_index_declared;
    fresh.foreignAt = foreign;
    kept = std::move(fresh);
    return &kept.indexes;
}

void note_index_declared() {
    UNDO_save_bytes(&g_index_declared, sizeof g_index_declared);
    g_index_declared = ++g_index_clock;
}

int key_held_elsewhere(tag_t self, const std::vector<KeyValue>& key, bool* held) {
    return key_held(self, key, held, [](tag_t) { return true; });
}

int key_held_outside(const std::set<tag_t>& own, const std::vector<KeyValue>& key, bool* held) {
    // No object has the tag 0: every holder of the first value is asked about.
    return key_held(0, key, held, [&](tag_t other) { return own.count(other) == 0; });
}

}  // namespace platform::store
