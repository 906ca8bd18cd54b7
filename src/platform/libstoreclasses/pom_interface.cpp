// The C interface over tags, schema ids and instances. Each function turns a failed
// internal result into the code on top of the error stack; nothing is thrown out.

#include "platform/libobjstore/objstore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/unique_keys.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/existence_memo.h"
#include "platform/libstoreclasses/object_layer.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libbaseclasses/result_code.h"

using namespace platform::store;
namespace codes = platform::codes;

namespace {

constexpr int kStored = static_cast<int>(ObjectState::kStored);

// The one place that turns a failed result into the exported code.
int code_of(status_t st) {
    if (st.ok()) return 0;
    int code = ERROR_store_ask_last_ifail();
    return code ? code : fail_code(codes::kStoreFailure);
}

template <typename F>
int guarded(F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail_code(codes::kNoMemory);
    } catch (...) {
        return fail_code(codes::kStoreFailure);
    }
}

int bad_argument() { return fail_code(codes::kBadArgument); }

// The holder of an attribute on the loaded object of a tag.
int holder_of(tag_t inst, int attrId, POMAttribute** out) {
    *out = nullptr;
    POMObject* o = nullptr;
    if (int rc = code_of(load_object(inst, &o))) return rc;
    POMAttribute* h = o->holderFor(attrId);
    if (!h) return fail_code(codes::kUndefinedAttr);
    *out = h;
    return 0;
}

template <typename Holder, typename V>
int ask_scalar(tag_t inst, int attrId, V* value, bool* isNull, bool* isEmpty) {
    if (!value) return bad_argument();
    POMAttribute* h = nullptr;
    if (int rc = holder_of(inst, attrId, &h)) return rc;
    auto* typed = dynamic_cast<Holder*>(h);
    if (!typed) return fail_code(codes::kAttrKindMismatch);
    return code_of(typed->getValue(value, isNull, isEmpty));
}

template <typename Holder, typename V>
int set_on_each(int n, const tag_t* insts, int attrId, V value) {
    if (n < 0 || (n > 0 && !insts)) return bad_argument();
    for (int i = 0; i < n; ++i) {
        POMAttribute* h = nullptr;
        if (int rc = holder_of(insts[i], attrId, &h)) return rc;
        auto* typed = dynamic_cast<Holder*>(h);
        if (!typed) return fail_code(codes::kAttrKindMismatch);
        if (int rc = code_of(typed->assign(value))) return rc;
    }
    return 0;
}

int tags_out(const std::vector<tag_t>& tags, int* n, tag_t** out) {
    *n = 0;
    *out = nullptr;
    if (tags.empty()) return 0;
    auto* block = static_cast<tag_t*>(SM_alloc(tags.size() * sizeof(tag_t)));
    if (!block) return fail_code(codes::kNoMemory);
    std::memcpy(block, tags.data(), tags.size() * sizeof(tag_t));
    *n = static_cast<int>(tags.size());
    *out = block;
    return 0;
}

// A new object of this session: it has no row until its first save.
bool is_new_here(tag_t tag) {
    POMObject* o = cached(tag);
    return o && o->isNew();
}

// Whether the tag's row is in a state that `wanted` accepts, a new object of this session
// counting as any: 0 with the answer, or the store's code (stored). A row that cannot be
// read is a failure of the store, never an object that is not there.
template <typename Wanted>
int ask_row_state(tag_t tag, const char* what, bool* answer, Wanted wanted) {
    *answer = false;
    if (tag == 0) return 0;
    if (is_new_here(tag)) return *answer = true, 0;
    const int state = object_state(tag);
    if (state == -2) return store_failure(what);
    *answer = wanted(state);
    return 0;
}

// A stored instance, or a new one of this session (nobody else can see it).
int is_live(tag_t tag, bool* live) {
    return ask_row_state(tag, "look up an instance", live, [](int state) { return state == kStored; });
}

// A tag that was ever stored (deleted ones keep their uid) or is new here.
int has_uid(tag_t tag, bool* has) {
    return ask_row_state(tag, "look up a uid", has, [](int state) { return state >= 0; });
}

// 0 when the tag has a uid, else the code (stored): kInstanceGone, or the store's.
int check_has_uid(tag_t tag) {
    bool has = false;
    if (const int code = has_uid(tag, &has)) return code;
    return has ? 0 : fail_code(codes::kInstanceGone);
}

bool parse_uid(const char* text, tag_t* tag) {
    if (!text || std::strlen(text) != 10 || std::strncmp(text, "wf", 2) != 0) return false;
    unsigned value = 0;
    for (const char* p = text + 2; *p; ++p) {
        int digit = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    *tag = value;
    return true;
}

}  // namespace

// ---- tags and uids ----

int TAG_ask_tag_loaded(tag_t tag, bool* loaded) {
    if (!loaded) return bad_argument();
    POMObject* o = cached(tag);
    *loaded = (o && o->isLoaded()) || EIM_transient_object(tag) != nullptr;
    return 0;
}

int TAG_ask_pointer_of_tag_checked(tag_t tag, void** object) {
    if (!object) return bad_argument();
    *object = nullptr;
    if (EIMObject* t = EIM_transient_object(tag)) {
        *object = t;
        return 0;
    }
    return guarded([&] {
        POMObject* o = nullptr;
        if (int rc = code_of(load_object(tag, &o))) return rc;
        *object = static_cast<EIMObject*>(o);
        return 0;
    });
}

int POM_tag_to_string(tag_t tag, char** uid) {
    if (!uid) return bad_argument();
    *uid = nullptr;
    if (const int code = check_has_uid(tag)) return code;
    *uid = SM_string_copy(uid_of(tag).c_str());
    return *uid ? 0 : fail_code(codes::kNoMemory);
}

int POM_tag_to_uid(tag_t tag, char** uid) { return POM_tag_to_string(tag, uid); }

int EIM_uid_of_tag(tag_t tag, char buf[]) {
    if (!buf) return bad_argument();
    buf[0] = '\0';
    if (const int code = check_has_uid(tag)) return code;
    std::string uid = uid_of(tag);
    std::snprintf(buf, POM_UID_SIZE, "%s", uid.c_str());
    return 0;
}

int POM_string_to_tag(const char* uid, tag_t* tag) {
    if (!tag) return bad_argument();
    *tag = 0;
    tag_t found = 0;
    if (!parse_uid(uid, &found)) return fail_code(codes::kUnknownUid);
    bool live = false;
    if (const int code = is_live(found, &live)) return code;
    if (!live) return fail_code(codes::kUnknownUid);
    *tag = found;
    return 0;
}

// ---- schema ----

int POM_define_attr(int classId, const char* name, int type, int, int, int, int flags, int* attrId) {
    if (attrId) *attrId = 0;
    POMClass* cls = POM_find_class(classId);
    if (!cls) return fail_code(codes::kUndefinedClass);
    if (type != POM_int_list_type) return bad_argument();
    POMAttributeDefinition* def = definePOMIntegerList(name, cls, flags);
    if (!def) return platform::last_code();
    if (attrId) *attrId = def->pomId();
    return 0;
}

int POM_set_attr_flattening(int classId, int attrId, int) {
    POMAttributeDefinition* def = POM_find_attribute(attrId);
    POMClass* cls = POM_find_class(classId);
    if (!cls || !def || !cls->findAttribute(def->name())) return fail_code(codes::kUndefinedAttr);
    return 0;  // flattening is a storage hint without effect here
}

int POM_define_index(const char* name, int classId, int n, const int* attrIds, bool unique) {
    if (!name || !*name || n <= 0 || !attrIds) return bad_argument();
    POMClass* cls = POM_find_class(classId);
    if (!cls) return fail_code(codes::kUndefinedClass);
    if (int code = 0; injected("define_index", &code)) return code;
    std::string ids;
    for (int i = 0; i < n; ++i) {
        POMAttributeDefinition* def = POM_find_attribute(attrIds[i]);
        if (!def || cls->findAttribute(def->name()) != def) return fail_code(codes::kUndefinedAttr);
        ids += (i ? "," : "") + std::to_string(attrIds[i]);
    }
    {
        Stmt q(db(), "SELECT 1 FROM idx WHERE name=?");
        q.bind(1, name);
        bool exists = false;
        if (const int code = read_step(q, "define index", &exists)) return code;
        if (exists) return fail_code(codes::kIndexExists);
    }
    if (const int code = before_write()) return code;
    Stmt ins(db(), "INSERT INTO idx(name, class_id, attr_ids, is_unique) VALUES(?,?,?,?)");
    ins.bind(1, name).bind(2, classId).bind(3, ids.c_str()).bind(4, unique ? 1 : 0);
    if (!ins.run()) return store_failure("define index");
    note_index_declared();
    return 0;
}

int POM_class_id_of_class(const char* name, int* classId) {
    if (!classId) return bad_argument();
    *classId = 0;
    POMClass* cls = POM_find_class(name);
    if (!cls) {
        // A store that could not be opened knows only the built-in classes: the class is
        // missing because the file is, and the caller hears of the file.
        if (int code = refused_world()) return code;
        return fail_code(codes::kUndefinedClass);
    }
    *classId = cls->pomId();
    return 0;
}

int POM_attr_id_of_attr(const char* attr, const char* cls, int* attrId) {
    if (!attrId) return bad_argument();
    *attrId = 0;
    POMClass* c = POM_find_class(cls);
    if (!c) return fail_code(codes::kUndefinedClass);
    POMAttributeDefinition* def = c->findAttribute(attr);
    if (!def) return fail_code(codes::kUndefinedAttr);
    *attrId = def->pomId();
    return 0;
}

int POM_name_of_class(int classId, char** name) {
    if (!name) return bad_argument();
    *name = nullptr;
    POMClass* c = POM_find_class(classId);
    if (!c) return fail_code(codes::kUndefinedClass);
    *name = SM_string_copy(c->name());
    return *name ? 0 : fail_code(codes::kNoMemory);
}

int POM_class_of_instance(tag_t instance, int* classId) {
    if (!classId) return bad_argument();
    *classId = 0;
    if (POMObject* o = cached(instance)) {
        *classId = o->pomClassId();
        return 0;
    }
    Stmt q(db(), "SELECT class_id FROM object WHERE tag=? AND state=0");
    q.bind(1, instance);
    bool row = false;
    if (const int code = read_step(q, "class of instance", &row)) return code;
    if (!row) return fail_code(codes::kInstanceGone);
    *classId = static_cast<int>(q.integer(0));
    return 0;
}

int POM_is_descendant(int ancestor, int cls, bool* answer) {
    if (!answer) return bad_argument();
    *answer = false;
    POMClass* a = POM_find_class(ancestor);
    POMClass* c = POM_find_class(cls);
    if (!a || !c) return fail_code(codes::kUndefinedClass);
    *answer = c->descendsFrom(a);
    return 0;
}

// ---- cache ----

int POM_unload_instances(int n, const tag_t* tags) {
    if (n < 0 || (n > 0 && !tags)) return bad_argument();
    // All or none: an object whose merged edits await the commit refuses the call before
    // anything is dropped.
    for (int i = 0; i < n; ++i) {
        if (const int code = unload_refusal(tags[i])) return code;
    }
    for (int i = 0; i < n; ++i) (void)Tag(tags[i]).unload();
    return 0;
}

int POM_is_loaded(tag_t tag, bool* loaded) {
    if (!loaded) return bad_argument();
    POMObject* o = cached(tag);
    *loaded = o && o->isLoaded();
    return 0;
}

// ---- attributes by id ----

int POM_ask_attr_tag(tag_t inst, int attrId, tag_t* value, bool* isNull, bool* isEmpty) {
    if (value) *value = 0;
    return ask_scalar<POMTag>(inst, attrId, value, isNull, isEmpty);
}

int POM_ask_attr_tags(tag_t inst, int attrId, int* n, tag_t** values) {
    if (!n || !values) return bad_argument();
    *n = 0;
    *values = nullptr;
    POMAttribute* h = nullptr;
    if (int rc = holder_of(inst, attrId, &h)) return rc;
    if (!h->definition()->isTag()) return fail_code(codes::kAttrKindMismatch);
    // Reads the cells directly (any tag holder kind will do), so it asks the holders'
    // read switch itself.
    if (int code = 0; injected("read", &code)) return code;
    std::vector<tag_t> tags;
    for (auto& c : h->cells()) tags.push_back(c.null ? 0 : static_cast<tag_t>(c.number));
    return tags_out(tags, n, values);
}

int POM_ask_attr_string(tag_t inst, int attrId, char** value, bool* isNull, bool* isEmpty) {
    if (value) *value = nullptr;
    return ask_scalar<POMString>(inst, attrId, value, isNull, isEmpty);
}

int POM_ask_attr_int(tag_t inst, int attrId, int* value, bool* isNull, bool* isEmpty) {
    if (value) *value = 0;
    return ask_scalar<POMInteger>(inst, attrId, value, isNull, isEmpty);
}

int POM_ask_attr_date(tag_t inst, int attrId, date_s* value, bool* isNull, bool* isEmpty) {
    if (value) *value = date_s{};
    return ask_scalar<POMDate>(inst, attrId, value, isNull, isEmpty);
}

int POM_ask_attr_logical(tag_t inst, int attrId, bool* value, bool* isNull, bool* isEmpty) {
    if (value) *value = false;
    return ask_scalar<POMLogical>(inst, attrId, value, isNull, isEmpty);
}

int POM_length_of_attr(tag_t inst, int attrId, int* length) {
    if (!length) return bad_argument();
    *length = 0;
    POMAttribute* h = nullptr;
    if (int rc = holder_of(inst, attrId, &h)) return rc;
    *length = static_cast<int>(h->cells().size());
    return 0;
}

int POM_set_attr_tag(int n, const tag_t* insts, int attrId, tag_t value) {
    return set_on_each<POMTag>(n, insts, attrId, value);
}

int POM_set_attr_string(int n, const tag_t* insts, int attrId, const char* value) {
    return set_on_each<POMString>(n, insts, attrId, value);
}

int POM_set_attr_int(int n, const tag_t* insts, int attrId, int value) {
    return set_on_each<POMInteger>(n, insts, attrId, value);
}

int POM_create_instance(int classId, tag_t* instance) {
    if (!instance) return bad_argument();
    *instance = 0;
    return guarded([&] {
        POMClass* cls = POM_find_class(classId);
        if (!cls) return fail_code(codes::kUndefinedClass);
        CXPOM::Factory factory = CXPOM::factoryFor(cls);
        POMObject* o = factory ? factory() : nullptr;
        if (!o) return fail_code(codes::kNoMemory);
        ObjectAccess::classId(o) = classId;
        if (int rc = code_of(o->create())) {
            delete o;
            return rc;
        }
        *instance = o->tag();
        return 0;
    });
}

// ---- instances ----

int POM_instances_of_class(int classId, int flag, int* n, tag_t** tags) {
    if (!n || !tags) return bad_argument();
    *n = 0;
    *tags = nullptr;
    if (int code = refused_world()) return code;
    if (!POM_find_class(classId)) return fail_code(codes::kUndefinedClass);
    return guarded([&] {
        std::vector<int> classes = flag ? class_and_descendants(classId) : std::vector<int>{classId};
        std::string in;
        for (int id : classes) in += (in.empty() ? "" : ",") + std::to_string(id);
        std::string sql = "SELECT tag FROM object WHERE state=0 AND class_id IN (" + in + ") ORDER BY tag";
        Stmt q(db(), sql.c_str());
        std::vector<tag_t> found;
        if (const int code = each_row(q, "extent", [&] { found.push_back(static_cast<tag_t>(q.integer(0))); }))
            return code;
        // This session's new objects count as instances too; nobody else can see them. They
        // are among the objects it created and has not committed yet.
        for (tag_t tag : session().rowless) {
            POMObject* o = cached(tag);
            if (o && o->isNew() && std::find(classes.begin(), classes.end(), o->pomClassId()) != classes.end())
                found.push_back(tag);
        }
        std::sort(found.begin(), found.end());
        return tags_out(found, n, tags);
    });
}

int POM_instance_exists(tag_t tag, bool* exists) {
    if (!exists) return bad_argument();
    *exists = tag != 0 && is_new_here(tag);
    if (tag == 0 || *exists) return 0;
    const int state = object_state(tag);
    if (state == -2) return store_failure("instance exists");
    *exists = state == kStored;
    return 0;
}

namespace {

// The state is written in the text, not bound: a bound value compared with the partial
// index on new objects makes SQLite plan the statement again at every new binding.
std::string instances_statement(std::size_t slots) {
    std::string sql = "SELECT tag FROM object WHERE state=" + std::to_string(kStored) + " AND tag IN (?";
    for (std::size_t i = 1; i < slots; ++i) sql += ",?";
    return sql + ")";
}

// Which of the tags name stored instances, in tag order.
int stored_instances(const std::vector<tag_t>& asked, std::vector<tag_t>* live) {
    live->clear();
    // A few tags are looked up one by one: SQLite builds a table for an IN list, which
    // costs as much as eight lookups. Many are asked in lists of one length, filled up
    // with the last tag, so that the cache of prepared statements holds one text.
    constexpr std::size_t kFew = 8, kMany = 64;
    if (asked.size() <= kFew) {
        for (const tag_t tag : asked) {
            const int state = object_state(tag);
            if (state == -2) return store_failure("instances exist");
            if (state == kStored) live->push_back(tag);
        }
    } else {
        static const std::string many = instances_statement(kMany);
        for (std::size_t at = 0; at < asked.size(); at += kMany) {
            const std::size_t count = std::min(kMany, asked.size() - at);
            Stmt q(db(), many);
            if (!q.ok()) return store_failure("instances exist");
            for (std::size_t i = 0; i < kMany; ++i)
                q.bind(static_cast<int>(i) + 1, static_cast<std::int64_t>(asked[at + std::min(i, count - 1)]));
            int rc = q.step();
            for (; rc == SQLITE_ROW; rc = q.step()) live->push_back(static_cast<tag_t>(q.integer(0)));
            if (rc != SQLITE_DONE) return store_failure("instances exist");
        }
    }
    std::sort(live->begin(), live->end());
    return 0;
}

}  // namespace

int POM_instances_exist(int n, const tag_t* tags, bool* exists) {
    if (n < 0 || (n > 0 && (!tags || !exists))) return bad_argument();
    std::vector<tag_t> asked;
    for (int i = 0; i < n; ++i) {
        exists[i] = tags[i] != 0 && is_new_here(tags[i]);
        if (tags[i] != 0 && !exists[i]) asked.push_back(tags[i]);
    }
    if (asked.empty()) return 0;
    std::vector<tag_t> live;
    if (int code = stored_instances(asked, &live)) return code;
    for (int i = 0; i < n; ++i)
        if (!exists[i] && tags[i] != 0) exists[i] = std::binary_search(live.begin(), live.end(), tags[i]);
    return 0;
}

int platform::store::ExistenceMemo::existing(const std::vector<tag_t>& tags, std::vector<tag_t>* out) {
    out->clear();
    // Only a transaction knows that nobody else committed since its last statement: inside
    // one, the data version is that of its start, and nobody else can commit before its end.
    // A folder asked again after a task came or went holds the tags asked before but one:
    // only the new ones are asked of the store, and those of objects made or deleted since.
    // The answers outlive the transaction while nobody else commits.
    const ExtentMark now = extent_mark();
    if (!extent_changes_since(mark_, [this](tag_t tag) { stored_.erase(tag); })) stored_.clear();
    std::vector<tag_t> unknown;
    for (const tag_t tag : tags)
        if (tag != 0 && !stored_.contains(tag)) unknown.push_back(tag);
    if (!unknown.empty()) {
        std::vector<tag_t> live;
        if (int code = stored_instances(unknown, &live)) {
            stored_.clear();
            return code;
        }
        for (const tag_t tag : unknown) stored_[tag] = std::binary_search(live.begin(), live.end(), tag);
    }
    mark_ = now;
    // A new object of this session comes and goes with its creation and its rollback,
    // which move no stamp: it is looked at each time, in memory.
    for (const tag_t tag : tags)
        if (tag != 0 && (stored_[tag] || is_new_here(tag))) out->push_back(tag);
    if (now.session == nullptr || now.foreign < 0) stored_.clear();
    return 0;
}

int POM_load_instances_possible(int n, const tag_t* tags, int* nOk, tag_t** ok) {
    if (!nOk || !ok || n < 0 || (n > 0 && !tags)) return bad_argument();
    *nOk = 0;
    *ok = nullptr;
    return guarded([&] {
        const ReadTxn read(n > 1);
        std::vector<tag_t> loaded;
        for (int i = 0; i < n; ++i) {
            int mark = 0;
            ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
            POMObject* o = nullptr;
            if (load_object(tags[i], &o).ok()) loaded.push_back(tags[i]);
            ERROR_store_clear();  // what cannot be loaded is simply left out
            ERROR_store_clear_protect_mark(mark);
        }
        return tags_out(loaded, nOk, ok);
    });
}

namespace {

// mode: 0 re-read and release, 1 re-read and lock, 2 re-read keeping the lock state.
int refresh_each(int n, const tag_t* tags, int classId, int mode) {
    if (n < 0 || (n > 0 && !tags)) return bad_argument();
    POMClass* wanted = classId ? POM_find_class(classId) : nullptr;
    if (classId && !wanted) return fail_code(codes::kUndefinedClass);
    for (int i = 0; i < n; ++i) {
        POMObject* o = nullptr;
        if (int rc = code_of(load_object(tags[i], &o))) return rc;
        if (wanted && !POM_find_class(o->pomClassId())->descendsFrom(wanted)) return fail_code(codes::kWrongClass);
        int lock = mode == 2 ? (o->isLocked() ? 1 : 2) : mode;
        if (int rc = code_of(o->refresh(lock, 0))) return rc;
    }
    return 0;
}

}  // namespace

int POM_refresh_instances(int n, const tag_t* tags, int classId, int lock) {
    return guarded([&] { return refresh_each(n, tags, classId, lock); });
}

int POM_refresh_instances_any_class(int n, const tag_t* tags, int mode) {
    return guarded([&] { return refresh_each(n, tags, 0, mode); });
}

int POM_save_instances(int n, const tag_t* tags, int keepLock) {
    if (n < 0 || (n > 0 && !tags)) return bad_argument();
    return guarded([&] {
        for (int i = 0; i < n; ++i) {
            POMObject* o = cached(tags[i]);
            if (!o) return fail_code(codes::kInstanceGone);
            // A new object let go right after its save needs no lock row at its commit.
            session().unlockingAfterSave = keepLock ? 0 : tags[i];
            int rc = code_of(o->save());
            session().unlockingAfterSave = 0;
            if (rc) return rc;
            if (keepLock) continue;
            // Outside any mark the save is committed: the value is stored, and the lock goes
            // as after any committed change, later when its row cannot be deleted now. A
            // failure then would tell the caller that nothing was kept.
            if (session().levels.empty()) {
                o->unlockCommitted();
                continue;
            }
            if (const int unlocked = code_of(o->unlock())) return unlocked;
        }
        return 0;
    });
}

int POM_save_required(tag_t tag, bool* required) {
    if (!required) return bad_argument();
    POMObject* o = cached(tag);
    *required = o && o->isLoaded() && (o->isNew() || ObjectAccess::modified(o));
    return 0;
}

int POM_refresh_required(tag_t tag, bool* required) {
    if (!required) return bad_argument();
    *required = false;
    POMObject* o = cached(tag);
    if (!o || o->isNew() || is_fresh(o)) return 0;
    std::int64_t version = 0;
    const int state = stored_state(tag, &version);
    if (state == -2) return store_failure("refresh required");
    if (state < 0) return fail_code(codes::kInstanceGone);
    *required = state != kStored || version != ObjectAccess::version(o);
    return 0;
}

int POM_referencers_of_instance(tag_t tag, int, int, int* nInstances, tag_t** instances, int* nClasses,
                                int** classes) {
    if (!nInstances || !instances || !nClasses || !classes) return bad_argument();
    *nInstances = 0;
    *instances = nullptr;
    *nClasses = 0;
    *classes = nullptr;
    // Changes that await their save are written first, so that the answer sees them.
    if (object_layer().beforeRead)
        if (const int code = object_layer().beforeRead(nullptr)) return code;
    return guarded([&] {
        Stmt q(db(),
               "SELECT DISTINCT v.tag FROM value v JOIN attr a ON a.id = v.attr_id"
               " JOIN object o ON o.tag = v.tag WHERE v.tval = ? AND a.kind IN (5, 6) AND o.state = 0"
               " ORDER BY v.tag");
        q.bind(1, tag);
        std::vector<tag_t> found;
        if (const int code = each_row(q, "referencers", [&] { found.push_back(static_cast<tag_t>(q.integer(0))); }))
            return code;
        return tags_out(found, nInstances, instances);
    });
}

int POM_order_instances(int n, tag_t* tags, int nAttrs, const int* attrIds, int order) {
    if (n < 0 || (n > 0 && !tags) || nAttrs < 0 || (nAttrs > 0 && !attrIds)) return bad_argument();
    if (order != POM_order_ascending && order != POM_order_descending) return bad_argument();
    return guarded([&] {
        struct Row {
            tag_t tag;
            std::vector<POMValue> keys;
        };
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i) {
            Row row{tags[i], {}};
            for (int a = 0; a < nAttrs; ++a) {
                POMAttribute* h = nullptr;
                if (int rc = holder_of(tags[i], attrIds[a], &h)) return rc;
                row.keys.push_back(h->cells().empty() ? POMValue{true, 0, {}} : h->cells().front());
            }
            rows.push_back(std::move(row));
        }
        auto less = [](const POMValue& a, const POMValue& b) {
            if (a.null != b.null) return a.null;  // nulls first
            if (a.text != b.text) return a.text < b.text;
            return a.number < b.number;
        };
        bool descending = order == POM_order_descending;
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
            for (size_t k = 0; k < x.keys.size(); ++k) {
                if (less(x.keys[k], y.keys[k])) return !descending;
                if (less(y.keys[k], x.keys[k])) return descending;
            }
            return x.tag < y.tag;
        });
        for (int i = 0; i < n; ++i) tags[i] = rows[i].tag;
        return 0;
    });
}

int POM_ask_owner(tag_t tag, tag_t* user, tag_t* group) {
    if (user) *user = 0;
    if (group) *group = 0;
    int userAttr = 0, groupAttr = 0;
    if (int rc = POM_attr_id_of_attr("owning_user", "POM_application_object", &userAttr)) return rc;
    if (int rc = POM_attr_id_of_attr("owning_group", "POM_application_object", &groupAttr)) return rc;
    tag_t u = 0, g = 0;
    if (int rc = POM_ask_attr_tag(tag, userAttr, &u)) return rc;
    if (int rc = POM_ask_attr_tag(tag, groupAttr, &g)) return rc;
    if (user) *user = u;
    if (group) *group = g;
    return 0;
}

int POM_set_owners(tag_t tag, tag_t user, tag_t group) {
    int userAttr = 0, groupAttr = 0;
    if (int rc = POM_attr_id_of_attr("owning_user", "POM_application_object", &userAttr)) return rc;
    if (int rc = POM_attr_id_of_attr("owning_group", "POM_application_object", &groupAttr)) return rc;
    if (int rc = POM_set_attr_tag(1, &tag, userAttr, user)) return rc;
    return POM_set_attr_tag(1, &tag, groupAttr, group);
}

void POM_free(void* block) { SM_free(block); }
