#pragma once
// What an action keeps across a wait for the world outside (OutsideWait). Nothing of an
// action is committed before the action ends, and no write lock of the store is held while
// a program or a peer answers: so the wait rolls the transaction back, and keeps in memory
// the rows the action wrote, by object, as they stand and as they stood at each of its
// savepoints. After the wait a new transaction first checks that what the action built on
// still stands: the objects it wrote as they were committed (a new one still absent), the
// objects its rows refer to still there, and nobody referring now to an object it deletes.
// Then it writes the rows again, placing the savepoints again between them as they stood,
// with the texts the action owes files in their places; last, the keys the rows give their
// objects must still be free in the unique indexes. The rows at every savepoint are checked
// as those at the wait are, since a step rolled back after the wait makes them the store's
// again; an object written and given back before the wait is carried over in none of them,
// and stands as committed like any other. Where another session changed any of it
// meanwhile, the action fails and nothing of it is kept.
//
// A process that dies during the wait has committed nothing. The locks the action took stay
// shown in the lock database through the wait, so whoever would change an object the action
// changed is refused rather than waiting for the program; tags come from committed blocks,
// so none handed out before the wait is handed out again.
//
// Numbers drawn from counters are the exception, as a database sequence's are: the wait
// commits the counters' rows alone, under the write lock the transaction still holds, and
// lets the counters go, so that another login draws on meanwhile and no number the world
// outside may have seen is handed out twice. They leave the images: after the wait nothing
// of them is checked, written again or taken back. A transaction that keeps the write lock
// through its wait instead (below) commits its draws with itself alone.
//
// Only the rows of objects (object and value rows, by tag) and the texts owed to files are
// carried over this way; a transaction that wrote other rows (a class, an index, texts given
// up) keeps the write lock through its wait instead. Private to the persistence layer.

#include <cstdint>
#include <map>
#include <set>
#include <string>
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
using RowImage = std::map<tag_t, StoredRows>;

// What the transaction wrote and what it built on, kept across one wait.
struct KeptTransaction {
    // The rows as committed before the action wrote them.
    RowImage committed;
    // The rows at each savepoint the marks go back to, outermost first, by its depth.
    std::vector<std::pair<int, RowImage>> savepoints;
    RowImage now;
    // Objects that the rows at the wait or at a savepoint refer to anew and that the store
    // held.
    std::vector<tag_t> referenced;
    // The objects the transaction deletes (at the wait or at a savepoint), with those that
    // referred to them as committed.
    std::map<tag_t, std::set<tag_t>> referencers;
};

struct Session;

// At the wait: reads what the transaction wrote and built on, then rolls it back; where it
// drew from counters (Session::draws), it commits those draws alone instead, and the
// counters are let go and leave the images. False when SQLite failed (nothing stored): the
// transaction is then open still, its savepoints' work perhaps undone, and may only be
// rolled back.
[[nodiscard]] bool keep_and_roll_back(Session& s, KeptTransaction* kept);
// After the wait, in the transaction begun again: the checks, the rows, the savepoints and
// the texts owed to files, as described above. 0, or the code stored: kChangedDuringWait
// when another session changed what the action built on, else the store's failure.
[[nodiscard]] int write_again(Session& s, const KeptTransaction& kept);

}  // namespace platform::store
