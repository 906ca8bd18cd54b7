/*
 * Keeps relations between stored objects and answers queries about them by loading every relation
 * of the class and filtering in memory, so a lookup costs as much as a full listing. The static
 * methods work with status_t and leave their code in the error store; the C forms check their
 * output pointers, call those methods or the shared helpers, and turn the status into an int by
 * reading that code back. Creation checks all its arguments before an object exists. A relation
 * made through the C form stays locked until GRM_save_relation has written it and unlocked it.
 */
#include "platform/libzelkcore/relation.h"

#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type_store.h"

namespace codes = platform::codes;

// Identity goes by the address of this variable, which classId() returns and areYouA() compares,
// not by its value.
int ZelkRelation::object_class_id = 0;

namespace {

// Storing the code before returning NOT_OK is what lets code_of() hand the right number to a C
// caller later.
status_t fail(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A NOT_OK that left no code behind is reported as kStoreFailure, so that a C caller does not read
// the failure as 0.
int last_code() {
    int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : ERROR_store(ERROR_SEVERITY_ERROR, codes::kStoreFailure);
}

int code_of(status_t st) { return st.ok() ? 0 : last_code(); }

// The constructor is registered once per process, but prepare_world() runs on each call. Functions
// here that load relations or check types go through this first.
status_t prepare() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        CXPOM::registerConstructor(ZelkRelation::pomClassName(), []() -> POMObject* { return new ZelkRelation; });
    }
    return platform::types::prepare_world();
}

// Only the wanted side is a wildcard: wanted 0 accepts value 7, but wanted 7 rejects value 0.
bool matches(tag_t wanted, tag_t value) { return wanted == 0 || wanted == value; }

// Every relation this session can see, loaded, in creation order.
status_t all_relations(std::vector<ZelkRelation*>& out) {
    if (!prepare().ok()) return status_t::NOT_OK;
    TagList tags;
    if (!POMObject::extent(ZelkRelation::pomClassName(), tags).ok()) return status_t::NOT_OK;
    // The extent's order is kept, and the listings and the "first" match of findRelation depend on
    // it. One relation that fails to load fails the whole query rather than being left out.
    for (tag_t t : tags.tags()) {
        POMObject* o = nullptr;
        if (!Tag(t).object(ZelkRelation::pomClassName(), &o).ok()) return status_t::NOT_OK;
        if (auto* r = dynamic_cast<ZelkRelation*>(o)) out.push_back(r);
    }
    return status_t::OK;
}

status_t check_relation_type(tag_t type) {
    platform::types::TypeInfo info;
    // A tag that info() cannot describe fails with no code added here; kNotARelationType is for a
    // type that exists but is of another kind.
    if (!platform::types::info(type, &info).ok()) return status_t::NOT_OK;
    return platform::types::is_relation_type(info) ? status_t::OK : fail(codes::kNotARelationType);
}

status_t check_object(tag_t tag) {
    if (tag == 0) return fail(codes::kBadArgument);
    // isValid() answers 0 for a valid tag, so the comparison is with 0 and not a truth test.
    return Tag(tag).isValid("POM_object") == 0 ? status_t::OK : fail(codes::kInstanceGone);
}

status_t load_relation(tag_t tag, ZelkRelation** out) {
    if (!prepare().ok()) return status_t::NOT_OK;
    POMObject* o = nullptr;
    if (!Tag(tag).object(ZelkRelation::pomClassName(), &o).ok()) return status_t::NOT_OK;
    *out = dynamic_cast<ZelkRelation*>(o);
    // The cast decides the result: an object that loads but is no ZelkRelation gives null and
    // kWrongClass.
    return *out ? status_t::OK : fail(codes::kWrongClass);
}

// A list of tags handed out as a new SM array (null when empty).
template <typename Pick>
int list_out(const std::vector<ZelkRelation*>& relations, Pick pick, int* n, tag_t** out) {
    TagList tags;
    for (ZelkRelation* r : relations) tags.add(pick(r));
    return code_of(tags.list(n, out));
}

}  // namespace

ZelkRelation::ZelkRelation() {
    bindHolders(pomClassName(), {{&primary_, "primary_object"},
                                 {&secondary_, "secondary_object"},
                                 {&type_, "relation_type"},
                                 {&user_data_, "user_data"}});
}

namespace {

tag_t value_of(const POMTag& holder) {
    // The status is dropped and the value starts at 0, so a holder that yields nothing reads as 0,
    // just like a relation without user data.
    tag_t value = 0;
    (void)holder.getValue(&value);
    return value;
}

}  // namespace

tag_t ZelkRelation::primary() const { return value_of(primary_); }
tag_t ZelkRelation::secondary() const { return value_of(secondary_); }
tag_t ZelkRelation::relationType() const { return value_of(type_); }
tag_t ZelkRelation::userData() const { return value_of(user_data_); }

status_t ZelkRelation::findRelationType(const char* name, tag_t* type) {
    if (!type) return fail(codes::kBadArgument);
    *type = 0;
    // The switch stands for a database that lacks the type, hence no code stored.
    if (int unused = 0; platform::faults::take("find_relation_type", &unused)) return status_t::OK;
    tag_t found = 0;
    if (!platform::types::find(name, platform::types::kRelationClass, &found).ok()) return status_t::NOT_OK;
    platform::types::TypeInfo info;
    // A name that belongs to some other kind of type counts as not found: the tag stays 0 and the
    // status is still OK.
    if (found != 0 && platform::types::info(found, &info).ok() && platform::types::is_relation_type(info))
        *type = found;
    return status_t::OK;
}

status_t ZelkRelation::create(tag_t primary, tag_t secondary, tag_t type, tag_t userData, ZelkRelation** relation) {
    if (!relation) return fail(codes::kBadArgument);
    *relation = nullptr;
    // The order matters: the world is prepared before any tag is looked at. User data of 0 means
    // none and has to skip check_object(), which rejects 0.
    if (!prepare().ok() || !check_object(primary).ok() || !check_object(secondary).ok() ||
        !check_relation_type(type).ok() || (userData != 0 && !check_object(userData).ok()))
        return status_t::NOT_OK;
    auto* r = new ZelkRelation;
    // This is the inherited create() without arguments. Until registerObject() below, the object
    // belongs to this function and is deleted directly; after it, a failure goes through unload()
    // instead.
    if (!r->create().ok()) {
        delete r;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(r);
    // The first assignment that fails stops the rest, and its status is the one returned.
    status_t st = r->primary_.assign(primary);
    if (st.ok()) st = r->secondary_.assign(secondary);
    if (st.ok()) st = r->type_.assign(type);
    if (st.ok()) st = r->user_data_.assign(userData);
    if (!st.ok()) {
        (void)r->unload();  // never saved: gone with its tag
        return st;
    }
    *relation = r;
    return status_t::OK;
}

status_t ZelkRelation::findRelation(tag_t primary, tag_t secondary, tag_t type, ZelkRelation** relation) {
    if (!relation) return fail(codes::kBadArgument);
    *relation = nullptr;
    std::vector<ZelkRelation*> all;
    if (!all_relations(all).ok()) return status_t::NOT_OK;
    for (ZelkRelation* r : all) {
        // Both ends are compared exactly and only the type may be 0 for any. Primary 0 here does
        // not match a relation whose primary is 7, while in list() it would.
        if (r->primary() == primary && r->secondary() == secondary && matches(type, r->relationType())) {
            *relation = r;
            break;
        }
    }
    return status_t::OK;
}

status_t ZelkRelation::list(tag_t primary, tag_t secondary, tag_t type, tag_t userData, TagList& relations) {
    std::vector<ZelkRelation*> all;
    if (!all_relations(all).ok()) return status_t::NOT_OK;
    for (ZelkRelation* r : all)
        if (matches(primary, r->primary()) && matches(secondary, r->secondary()) &&
            matches(type, r->relationType()) && matches(userData, r->userData()))
            relations.add(r->tag());
    return status_t::OK;
}

status_t ZelkRelation::listPrimaryRelations(tag_t primary, tag_t type, TagList& relations) {
    // Without this check a 0 would act as the wildcard in list() and return the relations of every
    // primary.
    if (primary == 0) return fail(codes::kBadArgument);
    return list(primary, 0, type, 0, relations);
}

status_t ZelkRelation::destroy() {
    // A new relation or one already locked goes straight on; otherwise a lock that cannot be had
    // ends the call before anything is deleted.
    if (!isNew() && !isLocked() && !lock(0).ok()) return status_t::NOT_OK;
    return ZelkObject::destroy();
}

// ---- C forms ----

namespace {

int bad_argument() { return ERROR_store(ERROR_SEVERITY_ERROR, codes::kBadArgument); }

// The relations with the object in one role, under the type (0 for any).
status_t related(tag_t object, bool asPrimary, tag_t type, std::vector<ZelkRelation*>& out) {
    // Rejected so that a missing object is reported as a bad argument and not as an empty result.
    if (object == 0) return fail(codes::kBadArgument);
    std::vector<ZelkRelation*> all;
    if (!all_relations(all).ok()) return status_t::NOT_OK;
    for (ZelkRelation* r : all)
        if ((asPrimary ? r->primary() : r->secondary()) == object && matches(type, r->relationType()))
            out.push_back(r);
    return status_t::OK;
}

}  // namespace

int GRM_find_relation_type(const char* name, tag_t* type) {
    if (!type) return bad_argument();
    return code_of(ZelkRelation::findRelationType(name, type));
}

int GRM_create_relation(tag_t primary, tag_t secondary, tag_t type, tag_t userData, tag_t* relation) {
    if (!relation) return bad_argument();
    ZelkRelation* r = nullptr;
    // On failure the caller's tag is left as it was; it is written only once the relation exists.
    if (int rc = code_of(ZelkRelation::create(primary, secondary, type, userData, &r))) return rc;
    *relation = r->tag();
    return 0;
}

int GRM_save_relation(tag_t relation) {
    ZelkRelation* r = nullptr;
    if (int rc = code_of(load_relation(relation, &r))) return rc;
    // Callers of the C form never unlock: the save hands the lock back.
    if (int rc = code_of(r->save())) return rc;
    return code_of(r->unlock());
}

int GRM_find_relation(tag_t primary, tag_t secondary, tag_t type, tag_t* relation) {
    if (!relation) return bad_argument();
    ZelkRelation* r = nullptr;
    if (int rc = code_of(ZelkRelation::findRelation(primary, secondary, type, &r))) return rc;
    *relation = r ? r->tag() : 0;
    return 0;
}

int GRM_delete_relation(tag_t relation) {
    ZelkRelation* r = nullptr;
    if (int rc = code_of(load_relation(relation, &r))) return rc;
    // No lock is needed beforehand, since destroy() takes it when this session does not hold it.
    return code_of(r->destroy());
}

int GRM_list_relations(tag_t primary, tag_t secondary, tag_t type, tag_t userData, int* n, tag_t** relations) {
    if (!n || !relations) return bad_argument();
    TagList found;
    // With all four tags 0 this lists every relation the session can see.
    if (int rc = code_of(ZelkRelation::list(primary, secondary, type, userData, found))) return rc;
    return code_of(found.list(n, relations));
}

int GRM_list_secondary_objects_only(tag_t primary, tag_t type, int* n, tag_t** secondaries) {
    if (!n || !secondaries) return bad_argument();
    std::vector<ZelkRelation*> found;
    if (int rc = code_of(related(primary, true, type, found))) return rc;
    return list_out(found, [](ZelkRelation* r) { return r->secondary(); }, n, secondaries);
}

int GRM_list_primary_objects_only(tag_t secondary, tag_t type, int* n, tag_t** primaries) {
    if (!n || !primaries) return bad_argument();
    std::vector<ZelkRelation*> found;
    if (int rc = code_of(related(secondary, false, type, found))) return rc;
    return list_out(found, [](ZelkRelation* r) { return r->primary(); }, n, primaries);
}

int GRM_list_primary_objects(tag_t secondary, tag_t type, int* n, GRM_relation_t** relations) {
    if (!n || !relations) return bad_argument();
    std::vector<ZelkRelation*> found;
    if (int rc = code_of(related(secondary, false, type, found))) return rc;
    GRM_relation_t* records = nullptr;
    // An empty result skips the allocation, leaving a null array and a count of 0.
    if (!found.empty()) {
        records = static_cast<GRM_relation_t*>(SM_alloc(found.size() * sizeof(GRM_relation_t)));
        if (!records) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoMemory);
        for (size_t i = 0; i < found.size(); ++i) {
            ZelkRelation* r = found[i];
            // The fields are copied by value, so the array does not depend on the loaded
            // relations. Three matches give three records in one block, and the outputs are set
            // only after all are filled.
            records[i] = GRM_relation_t{r->tag(), r->primary(), r->secondary(), r->relationType(), r->userData()};
        }
    }
    *n = static_cast<int>(found.size());
    *relations = records;
    return 0;
}
