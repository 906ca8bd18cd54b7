#pragma once
// The object store's C interface: tags and uids, schema ids, instances by tag and
// attribute id, locks, markpoints, the login session's identity and environment items.
// The functions over objects and schema ids are the object layer's
// (libstoreclasses/pom_interface.cpp); locks, markpoints and the session are the SQL
// layer's (this library).
//
// Every function returns 0 or a code that it has stored on the error stack (severity 3).
// On failure out-arguments are zeroed; texts and arrays handed out come from SM_ and are
// freed by the caller with SM_free (POM_free). Listings are in creation (tag) order.
// No exception leaves these functions.
//
// Fault switches (platform::control::fail_next_calls), besides those of the objects
// themselves (pom_object.h):
//   "define_index"  POM_define_index: no index is recorded
//   "define_class", "define_attribute"  a class or an attribute declared (definePOMClass,
//                   definePOM<kind>, POM_define_attr): none is recorded
//   "wait"          OutsideWait: the engine's transaction cannot be kept for the wait
//   "read_only"     a lost transaction's connection cannot be made to only read (its
//                   writes are refused all the same)
//   "begin"         the transaction of an outermost markpoint (or of the frames placed
//                   again by commit_open_frames) cannot be begun
//   "read"          POM_ask_attr_* (as every holder read, pom_attributes.h)
//
// Saves and other writes outside a markpoint commit at once. Inside one they become
// durable when the outermost mark is forgotten; a lock let go inside one is let go then
// too, so that no other session locks and reads what is not yet committed.
// A store file that cannot be opened leaves a world that names it and refuses every
// operation with kStoreCannotOpen; nothing falls back to memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

// ---- tags and uids ----
inline constexpr int POM_UID_SIZE = 28;  // a uid has at most 27 characters

int TAG_ask_tag_loaded(tag_t tag, bool* loaded);
// The object behind a tag (persistent, loaded when needed, or transient); kInstanceGone
// when there is none.
int TAG_ask_pointer_of_tag_checked(tag_t tag, void** object);
int POM_tag_to_string(tag_t tag, char** uid);
int POM_tag_to_uid(tag_t tag, char** uid);
// buf holds at least POM_UID_SIZE characters.
int EIM_uid_of_tag(tag_t tag, char buf[]);
// kUnknownUid for a text that is no uid of a live instance.
int POM_string_to_tag(const char* uid, tag_t* tag);

// ---- schema ----
inline constexpr int POM_typed_reference = 2009;
inline constexpr int POM_untyped_reference = 2010;
inline constexpr int POM_int_list_type = 2005;  // POM_define_attr: integer list

int POM_define_attr(int classId, const char* name, int type, int reserved1, int reserved2,
                    int maxElements, int flags, int* attrId);
int POM_set_attr_flattening(int classId, int attrId, int on);
// 515081 when an index of that name exists. A unique index holds from then on: a save
// that would give its attributes the values another live instance holds fails
// (kUniqueValueTaken, with the index's name) and writes nothing; null values and empty
// texts never clash.
int POM_define_index(const char* name, int classId, int n, const int* attrIds, bool unique);
int POM_class_id_of_class(const char* name, int* classId);
int POM_attr_id_of_attr(const char* attr, const char* cls, int* attrId);
int POM_name_of_class(int classId, char** name);
int POM_class_of_instance(tag_t instance, int* classId);
// A class counts as its own descendant.
int POM_is_descendant(int ancestor, int cls, bool* answer);

// ---- cache ----
// Drops the objects from memory; a never-saved object goes with its tag. An object whose
// merged edits await the commit (POMObject::mergeEdit) refuses the whole call, nothing
// dropped: kUnwrittenMerges, with its uid. Unload it after the commit.
int POM_unload_instances(int n, const tag_t* tags);
int POM_is_loaded(tag_t tag, bool* loaded);

// ---- attributes by id ----
int POM_ask_attr_tag(tag_t inst, int attrId, tag_t* value, bool* isNull = nullptr,
                     bool* isEmpty = nullptr);
// The elements of a tag list (or the one value of a scalar); new SM array, null when none.
int POM_ask_attr_tags(tag_t inst, int attrId, int* n, tag_t** values);
int POM_ask_attr_string(tag_t inst, int attrId, char** value, bool* isNull = nullptr,
                        bool* isEmpty = nullptr);
int POM_ask_attr_int(tag_t inst, int attrId, int* value, bool* isNull = nullptr,
                     bool* isEmpty = nullptr);
int POM_ask_attr_date(tag_t inst, int attrId, date_s* value, bool* isNull = nullptr,
                      bool* isEmpty = nullptr);
int POM_ask_attr_logical(tag_t inst, int attrId, bool* value, bool* isNull = nullptr,
                         bool* isEmpty = nullptr);
// Number of elements of a list; 1 for a scalar with a value, 0 for a null one.
int POM_length_of_attr(tag_t inst, int attrId, int* length);
// Setters change the loaded objects (each must be new or locked); the save writes them.
int POM_set_attr_tag(int n, const tag_t* insts, int attrId, tag_t value);
int POM_set_attr_string(int n, const tag_t* insts, int attrId, const char* value);
int POM_set_attr_int(int n, const tag_t* insts, int attrId, int value);
int POM_create_instance(int classId, tag_t* instance);

// ---- instances ----
// flag 1: with subclasses; 0: this class only.
int POM_instances_of_class(int classId, int flag, int* n, tag_t** tags);
int POM_instance_exists(tag_t tag, bool* exists);
// The same for many tags at once (a folder's contents), in a statement per many tags
// rather than one per tag; exists[i] answers for tags[i].
int POM_instances_exist(int n, const tag_t* tags, bool* exists);
// Loads what it can and lists those, in the given order; fails only for bad arguments.
int POM_load_instances_possible(int n, const tag_t* tags, int* nOk, tag_t** ok);
// lock: 0 re-read and release, 1 re-read and lock, 2 re-read keeping the lock state.
// classId 0 makes no class test, else each instance must descend from it (kWrongClass).
int POM_refresh_instances(int n, const tag_t* tags, int classId, int lock);
int POM_refresh_instances_any_class(int n, const tag_t* tags, int mode);
// keepLock 0 releases each lock after its save. Outside any mark each save is committed on
// its own: a lock whose row cannot be deleted after it is let go later (held until its row
// goes at the session's next commit, its end or an unlock), and the call still answers 0.
int POM_save_instances(int n, const tag_t* tags, int keepLock);
int POM_save_required(tag_t tag, bool* required);
int POM_ask_instance_lock(tag_t tag, int* locked);  // 1 when locked by anyone
int POM_refresh_required(tag_t tag, bool* required);
inline constexpr int POM_in_db_and_ds = 9002;
inline constexpr int POM_in_ds_and_db = 9003;
// Who refers to `tag`, one level deep (scope 9002 and 9003 alike; levels reserved, 1):
// the instances whose stored tag attributes name it, and, as a list of its own, the
// classes that name it themselves (class ids). This store keeps no class-level
// references, so that list is always empty. Arrays are new SM blocks, null when empty.
int POM_referencers_of_instance(tag_t tag, int levels, int scope, int* nInstances, tag_t** instances,
                                int* nClasses, int** classes);
inline constexpr int POM_order_ascending = 8001;
inline constexpr int POM_order_descending = 8002;
// Sorts the tags in place by the attribute values (first attribute first); ties keep
// creation order. Nulls sort first when ascending.
int POM_order_instances(int n, tag_t* tags, int nAttrs, const int* attrIds, int order);
int POM_ask_owner(tag_t tag, tag_t* user, tag_t* group);
int POM_set_owners(tag_t tag, tag_t user, tag_t group);
void POM_free(void* block);

// ---- locks ----
// 0 and the holder's user id, login date and host (new SM texts); 515197 when nobody
// holds a lock.
int POM_who_locked_instance(tag_t tag, char** user, date_s* date, char** host);

// ---- markpoints ----
int POM_place_markpoint(int* mark);
// Keeps the work since the mark; the outermost mark commits it. The mark is gone whatever
// the answer: a commit that fails takes the work back and answers its own code. Once the
// store has committed the answer is 0: locks let go whose rows cannot be deleted then stay
// the session's until its next commit or its end.
int POM_forget_markpoint(int mark);
int POM_roll_to_markpoint(int mark, bool* stateChanged);
// A markpoint of the engine's own frames, not one a caller asked for: while only such frames
// are open, a wait for a child program or a peer rolls their transaction back before it and
// takes it up again after it (OutsideWait). This one is the frame of a call's own work that
// is all or nothing: what is done inside it is never committed early (commit_open_frames),
// so that its rollback still takes all of it back.
int POM_place_frame_markpoint(int* mark);
// The same for the frame of an action's transaction or of a task's step, which
// commit_open_frames commits through.
int POM_place_action_frame_markpoint(int* mark);

namespace platform::store {

// Runs the effect once the outermost markpoint open now commits, after its commit; it is
// dropped when the markpoint open now is rolled back or its commit fails. With no
// markpoint open it runs at once. For what leaves the store and cannot be called back
// (mail, messages nobody waits for): an action that rolls back sends nothing.
void after_commit(std::function<void()> effect);

// Writes `text` at the end of the file at `path` as part of the transaction open now: once
// the outermost markpoint commits, never when it rolls back, and after a crash between the
// commit and the write at the next open of the store. A `createMode` of 0 or more makes a
// missing file with those permission bits (less the umask). With no markpoint open it is
// written at once. 0, or a stored code (fault switch "file").
int append_to_file_after_commit(const std::string& path, const std::string& text, int createMode = -1);
// The file at `path` is destroyed or made anew as part of the transaction open now: the
// texts still owed to it are never written, not even after a crash. 0, or a stored code.
int forget_file_appends(const std::string& path);
// What the store still owes the file at `path` beyond the bytes it holds now: the texts of
// the transaction open now and those a commit made due that are not written yet, in the
// order they go into the file, as one text. A reader of the file that must see what the
// running action wrote reads the file, then this. 0, or a stored code.
int owed_file_text(const std::string& path, std::string* text);

// The object's rows as just saved hold a number drawn from a counter (locked, advanced,
// saved and let go): a number handed out once, whatever becomes of the action, as a
// database sequence hands out its numbers. When the transaction open now first waits for
// the world outside (OutsideWait), the counter's rows are committed apart from the rest of
// it at the wait and its lock goes then, so that another login draws the next number while
// this one waits; a rollback after the wait leaves the number drawn (a gap, never a number
// handed out twice). A transaction that never waits keeps its draws, and its rollback takes
// them back; so does one whose wait keeps the write lock (a caller's markpoint, rows other
// than objects'): nobody draws during that wait, but a rollback after it takes back a number
// the world outside may have seen. No markpoint open: the save has committed already.
void note_counter_draw(tag_t counter);

// Spans a wait for the world outside the store whose answer the action needs (a child
// program, a peer). While only frame markpoints are open, the wait rolls the transaction
// back, so that no write lock of the store is held and nothing of the action is seen by
// another session while it waits, and keeps in memory what the transaction wrote; after
// it a new transaction under the same marks writes that again, once it has found that no
// other session changed meanwhile what the action built on. A process that dies during
// the wait has committed nothing. The locks taken before the wait stay shown through it,
// and effects held for the commit (mail, texts owed to files) wait for the outermost
// mark's own commit. A markpoint a caller placed, or a transaction that wrote what cannot
// be carried over (a declaration of a class or an index, texts given up), keeps the write
// lock through the wait instead. The counters drawn before a wait that carries the
// transaction over are committed at it (note_counter_draw). No markpoint open: nothing to
// do.
struct KeptTransaction;
class OutsideWait {
public:
    OutsideWait();
    ~OutsideWait();
    OutsideWait(const OutsideWait&) = delete;
    OutsideWait& operator=(const OutsideWait&) = delete;
    // 0, or the code (stored) of a store that could not keep the transaction for the wait:
    // nothing is to be waited for, and the marks can only be rolled back.
    int code() const { return code_; }
    // Takes the transaction up again before the end of the scope; 0 or the code (stored):
    // kStoreBusy when the store stayed busy past its time-out, kChangedDuringWait or
    // kUniqueValueTaken when another session changed meanwhile what the action built on.
    // After a failure the transaction is lost (lost_transaction_code).
    int resume();

private:
    struct Session* session_ = nullptr;
    std::unique_ptr<KeptTransaction> kept_;
    int code_ = 0;
};

// Commits the engine's open frames for good and places them again: what they hold so far
// stays, whatever becomes of them after (a site command's results, applied before its
// handler answers). Only when every open mark is the frame of an action's transaction or
// of a task's step (POM_place_action_frame_markpoint): inside a markpoint of a caller's own,
// or inside a frame of a call's all-or-nothing work (POM_place_frame_markpoint), nothing is
// committed, and that mark's rollback takes everything back. 0 or the code (stored); a
// failed commit has rolled everything back. On a lost transaction it commits nothing and
// answers the lost code; a store too busy to begin the transaction after the commit loses
// it (the marks are placed again all the same).
int commit_open_frames();

// The code of the session's lost transaction; 0 when it has none. A transaction is lost
// when a wait could not keep it or take it up again (OutsideWait): it then holds nothing
// of the store (no write lock, no rows, no batch of the lock database), and until its
// outermost mark is rolled back the marks can only be rolled back or forgotten (a forget
// rolls back and answers the code), while placing a mark, a wait, commit_open_frames and
// every write (a save, a deletion, a creation, a lock, a declaration, a text owed to a
// file) are refused with the code. It is the action's answer: whatever failed after it
// failed because of it.
int lost_transaction_code();

// Whether `code` is a failure of the store itself rather than a refusal of a service: a
// lock another session holds, a database that refused, an allocation that failed, a
// markpoint that went missing, a store busy or that cannot be opened.
bool is_store_failure(int code);
// The same, or the code of the session's lost transaction (lost_transaction_code): a code
// that must stay on the error stack through every step that drops what it stored, for
// the frame of the call to fail it.
bool stays_stored(int code);

// How many rows this process's connections to the store and to its locks have written so
// far (0 without an open store): a reader's debug check that it wrote nothing, whatever
// road a write took.
long long rows_written_now();

// The scope of a call that reads. A mark placed while one is open, with none open before
// it, begins no transaction and takes no write lock: its level lives in memory, so that its
// rollback still puts back what was changed in memory, and its forget commits nothing.
//   kOnly: the call only reads. The store refuses every write with kWriteWhileReading
//          (stored): a row, a lock taken or let go, a tag drawn, a text owed to a file, a
//          merged edit; nothing is written. Scopes nest; the refusals hold until the outermost one ends,
//          and inside a caller's transaction all the same.
//   kUntilItWrites: the call reads until it comes to write. Its first write under its own
//          mark begins the transaction there, when what it read is what the transaction
//          holds: nobody has committed since the call first read (a statement of the store,
//          or a look at where it stands that an answer from memory rests on), and every
//          object the session holds loaded is as the store holds it and was so all along the
//          call (a copy loaded before another login's commit and not checked since would
//          pass for current otherwise; one read again during the call was not). The check
//          of the copies reads the stale ones again either way. The call then goes on as one
//          unit; else that write and every
//          later one under the same mark are refused as above (the later ones without
//          touching the store), and the call is to run again from its start as one unit. A
//          write with no mark of its own is refused.
class ReadingOnly {
public:
    enum Until { kOnly, kUntilItWrites };
    explicit ReadingOnly(Until until = kOnly);
    ~ReadingOnly();
    ReadingOnly(const ReadingOnly&) = delete;
    ReadingOnly& operator=(const ReadingOnly&) = delete;
    // Whether a write was refused since the scope opened: the call came to write.
    [[nodiscard]] bool cameToWrite() const;

private:
    Until until_;
    struct Session* session_ = nullptr;
    std::uint64_t refusedBefore_ = 0;
};

// Whether the session is inside a transaction: a mark is placed (also one that only reads),
// or its lost transaction still waits for its rollback.
[[nodiscard]] bool in_transaction();
// Whether a call reads under way with no transaction begun: one that only reads, or one
// that reads until it writes and has not written yet (ReadingOnly).
[[nodiscard]] bool reading_only();

// Where the current session stands in what others commit, in the terms its loaded copies
// are stamped with: it moves once the session can see a commit of another connection (at its
// next transaction; outside one, at its next statement) or of another session of this
// process, never with the session's own commits. A member worked out from stored values of
// objects other than its holder (a parent's children, found by the links they hold to it)
// holds only while the session stands where it was worked out: the objects it came from
// may have been changed elsewhere without its holder being touched.
struct CommitsSeen {
    std::int64_t dataVersion = -1;  // -1: the store could not tell
    std::uint64_t otherSessions = 0;
    // Whether no commit made elsewhere was seen between the two; never when the store could
    // not tell where either stood.
    [[nodiscard]] bool same(const CommitsSeen& other) const {
        return dataVersion >= 0 && dataVersion == other.dataVersion && otherSessions == other.otherSessions;
    }
};
// Asked of the connection, not of the database: no statement.
[[nodiscard]] CommitsSeen commits_seen();

// How many loaded objects the process has let go of (unloaded, freed, or detached as gone),
// with the switches of the current session; it only grows. A pointer to a loaded object that
// was looked up while it stood at n names that object, the current session's, still while it
// stands at n: the one path by which the object layer lets an object go moves it. So a
// holder may keep such a pointer with the count it was found at, and look the object up
// again by its tag once the count moved. No statement.
[[nodiscard]] std::uint64_t objects_released();

}  // namespace platform::store

// ---- login session, identity, environment ----
// The login user is set by the login (through the control API until users exist).
int POM_get_user_id(char** userId);
int POM_get_user(char** name, tag_t* user);
int POM_ask_group(char** name, tag_t* group);
int POM_ask_member(tag_t* member);
bool POM_is_user_sa();
int POM_site_id(int* siteId);
// good false for a wrong password or an unknown user; the function still returns 0.
int POM_check_password(const char* user, const char* password, bool* good);
// Non-zero when the application is unknown or the password wrong.
int POM_register_application(const char* name, const char* password, int* id, int* code);
// on 1: the session acts as the registered application; on 0: as itself again.
int POM_identify_application(int id, int code, int on);
int RIL_applic_private_ok(const char* name, bool* ok);
inline constexpr int POM_env_last_mod_date = 3011;  // 1: saves maintain last_mod_date
int POM_ask_env_info(int item, int* value, char** text);
int POM_set_env_info(int item, int value);
date_s POM_null_date();
// -1, 0 or 1; 1 when a is later.
int POM_compare_dates(date_s a, date_s b, int* answer);
