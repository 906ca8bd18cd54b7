#pragma once
// What takes back the commit before a wait for the world outside (OutsideWait). The wait
// commits the engine's open frames, so that no write lock of the store is held while a
// program or a peer answers, yet the frames stay open: the action may still fail after
// the wait, and a failed action leaves nothing of its work. So the commit takes with it,
// for each open frame, the rows of the objects the transaction wrote as they stood when
// the frame was placed (its image): the frame's rollback after the wait writes them back.
// The outermost frame's image is also stored with the commit (table wait_undo, by the
// session's token), so that when the process dies during the wait, the next process that
// opens the store, or takes over one of the dead session's locks, writes it back.
//
// Only the rows of objects (object and value, by tag) are taken back this way; the texts
// owed to files wait in memory until the outermost frame commits (file_appends.cpp). A
// transaction that wrote any other row (a class, an index, a deletion of owed texts)
// commits for good before its wait, as every wait once did.
// Private to the persistence layer.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::store {

// One column's value as SQLite holds it.
struct StoredCell {
    int type = 5;  // SQLITE_NULL
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // a text's or a blob's
    friend bool operator==(const StoredCell&, const StoredCell&) = default;
};

// An object's rows: its object row (none when `present` is false) and its value rows,
// each with all its columns but the tag.
struct StoredRows {
    bool present = false;
    std::vector<StoredCell> object;
    std::vector<std::vector<StoredCell>> values;
    friend bool operator==(const StoredRows&, const StoredRows&) = default;
};

// The rows of objects as they stood at some point, by tag.
struct RowImage {
    std::map<tag_t, StoredRows> rows;
};

struct Session;

// At a wait, inside the transaction about to commit: gives every open level its image
// (kept where a wait before gave it one) and leaves the transaction's rows as they are.
// False when SQLite failed (nothing stored): the transaction must then be rolled back.
[[nodiscard]] bool capture_wait_images(Session& s);
// Stores the outermost level's image with the transaction, or deletes the stored one at
// the transaction's end (`keep` false); false when SQLite failed (nothing stored).
[[nodiscard]] bool store_take_back(Session& s, bool keep);
// Writes the image's rows back inside the open transaction; false when SQLite failed
// (nothing stored).
[[nodiscard]] bool write_back(const RowImage& image);
// What a dead session's wait left stored is written back and deleted, in the transaction
// open now or one of its own: all such rows at the open of a world (`token` null), or
// those of one session before its lock is taken over. False with the code stored.
[[nodiscard]] bool take_back_left_waits(const std::string* token);

}  // namespace platform::store
