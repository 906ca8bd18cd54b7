#pragma once
// The committed version of an object in a store file, read by a connection of its own:
// what another process sees. -1 when the object has no row (or the file cannot be read).

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/libbaseclasses/tag_t.h"

inline std::int64_t committed_version(const std::string& file, tag_t tag) {
    sqlite3* db = nullptr;
    std::int64_t version = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(v.ival, v.is_null, o.version) FROM object o LEFT JOIN value v ON v.tag = o.tag"
                               " AND v.attr_id = 0 AND v.seq = 0 WHERE o.tag=?", -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(q, 1, tag);
            if (sqlite3_step(q) == SQLITE_ROW) version = sqlite3_column_int64(q, 0);
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return version;
}
