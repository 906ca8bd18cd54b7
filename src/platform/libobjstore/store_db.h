#pragma once
// The object store's SQLite database, shared by the parts of the persistence layer
// (objects and schema, enquiries). Not for the engine.
//
// Tables (every world has them):
//   class(id INTEGER PRIMARY KEY, name TEXT UNIQUE COLLATE NOCASE, parent_id INTEGER,
//         flags INTEGER, application TEXT)
//   attr(id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, kind INTEGER,
//        max_len INTEGER, ref_class_id INTEGER, flags INTEGER, is_list INTEGER)
//        -- an attribute belongs to the class that declares it; subclasses inherit it
//   idx(name TEXT PRIMARY KEY, class_id INTEGER, attr_ids TEXT, is_unique INTEGER)
//   object(tag INTEGER PRIMARY KEY, class_id INTEGER, uid TEXT UNIQUE,
//          version INTEGER, state INTEGER)
//        -- tags are never reused; tag order is creation order. A row is written by
//           the object's first save (state 0) and kept when it is deleted (state 2);
//           state 1 (new) is no longer written and is purged at open.
//   value(tag INTEGER, attr_id INTEGER, seq INTEGER, is_null INTEGER,
//         ival INTEGER, sval TEXT, tval INTEGER, dval INTEGER,
//         PRIMARY KEY(tag, attr_id, seq))
//        -- a scalar is one row at seq 0 (no row reads as null); a list has one row
//           per element at seq 0..n-1 (no rows = empty list). Integers and logicals
//           (0/1) in ival, texts in sval, tags in tval, dates in dval (encode_date).
//           A stored object's version is the row of attr_id 0, in is_null (older
//           stores: in ival), written from its first save on; an object that a program
//           built before the log of changed objects saved once only has none, and its
//           object row's version counts.
//   file_append(id INTEGER PRIMARY KEY, path TEXT, at INTEGER, text TEXT, mode INTEGER)
//        -- text a committed transaction still owes a file, at its offset (file_appends.cpp)
//   object_change(seq INTEGER PRIMARY KEY, tag INTEGER)
//        -- the stored objects that commits changed, in commit order, filled by triggers
//           of the store (world.cpp), whichever program writes: a row for each update of
//           a version row (a save), each change of an object row's state or version (a
//           deletion) and each object row deleted (written again after a wait). A session
//           learns from it which of its loaded copies another connection changed since it
//           last looked (libstoreclasses/object_markpoints). The insert whose sequence
//           reaches a multiple of kObjectChangesPrunedEvery prunes it: between commits it
//           holds at most kObjectChangesKept + kObjectChangesPrunedEvery - 1 rows, the
//           newest; its newest row is never deleted, so that its sequence never starts
//           again.
//   indexes: object(class_id, state); value(tval, attr_id) for referencer look-ups and
//   tag comparisons; value(attr_id, ival), (attr_id, sval) and (attr_id, dval): every
//   attribute is indexed, each row only in the index of the column it fills.
//
// Locks, live login sessions and the tag counter live in a second database: next to a
// file world "<file>-locks", for a ":memory:" world another in-memory one (locks.cpp).

#include <cstdint>

#include "platform/libbaseclasses/date_s.h"

struct sqlite3;

namespace platform::store {

enum class ObjectState : int { kStored = 0, kNew = 1, kDeleted = 2 };

// The log of changed objects keeps its newest kObjectChangesKept rows: each time its
// sequence reaches a multiple of kObjectChangesPrunedEvery the older ones go. A session
// that last looked further back than that reads all its copies again instead.
inline constexpr std::int64_t kObjectChangesKept = 16384;
inline constexpr std::int64_t kObjectChangesPrunedEvery = 1024;

}  // namespace platform::store

// The database's data version (moved by other connections' commits) and the session's
// count of commits by the process's other sessions; -1: never read.
struct Freshness {
    std::int64_t dataVersion = -1;
    std::uint64_t foreign = 0;
    friend bool operator==(const Freshness&, const Freshness&) = default;
};

namespace platform::store {

enum class AttrKind : int {
    kString = 1,
    kInteger = 2,
    kLogical = 3,
    kDate = 4,
    kTypedTag = 5,    // 2009: refers to instances of one class
    kUntypedTag = 6,  // 2010
};

// The open database of the current world, and its lock database: a connection closed to end
// a transaction that no rollback could is opened again first (open_closed_connection), and
// while it cannot be, it is a stand-in that refuses every statement.
sqlite3* connection();
sqlite3* lock_connection();

// Dates are stored as a sortable integer YYYYMMDDhhmmss with the month counted from 1;
// the null date is 0.
std::int64_t encode_date(const date_s& date);
date_s decode_date(std::int64_t value);

}  // namespace platform::store
