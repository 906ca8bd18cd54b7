// The exported functions that read a signoff's assignee, accessor, origin and type, set
// its origin and re-initialise it; the extent of signoffs, the creation with an origin,
// the password form of a decision and the obsolete index functions.

#include "epm/include/epm_signoff_itk.h"

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group_member.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/syslog.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

// The preset of a type output: what it keeps when the signoff cannot be read.
constexpr int kTypeUnread = 9999;

// A password is no record for the journal.
constexpr const char* kHiddenPassword = "********";

// Outputs are written through here, both for the first default and for the final value, so a
// caller may pass null for one it does not want. Both arguments deduce T, so the value must have
// exactly the pointed-to type; hence the tag_t{0} and int{...} at the calls.
template <class T>
void preset(T* out, T value) {
    if (out != nullptr) *out = value;
}

// Runs `change(signoff)` on the signoff of a tag, one unit of the store; a tag that is no
// signoff fails with the store's code.
template <class Change>
int on_signoff(tag_t signoff, Change&& change) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* loaded = nullptr;
        // The load comes first, so `change` can rely on a live Signoff. It must answer 0 or a
        // code, and gets `failed` to turn a refused step into one.
        if (!epm_itk::load_as(signoff, loaded).ok()) return failed();
        return change(*loaded, failed);
    });
}

// The same for `read`, which only reads.
template <class Read>
int read_signoff(tag_t signoff, Read&& read) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* loaded = nullptr;
        if (!epm_itk::load_as(signoff, loaded).ok()) return failed();
        return read(*loaded, failed);
    });
}

// The origin type and origin object: `type` keeps its preset while the type cannot be
// read.
int read_origin(tag_t signoff, int* type, tag_t* origin) {
    // Both presets come before the frame, so the outputs are defined even when the tag is no
    // signoff: the caller then sees type 9999 and origin 0.
    preset(type, kTypeUnread);
    preset(origin, tag_t{0});
    return read_signoff(signoff, [&](Signoff& s, const Failure& failed) {
        // The type is read into a local, so whatever a failing getOriginType leaves behind does
        // not reach the caller. The origin is written only after the type was read, so the two
        // outputs change together or not at all.
        int value = kTypeUnread;
        if (!s.getOriginType(&value).ok()) return failed();
        preset(type, value);
        preset(origin, s.getOriginTag());
        return 0;
    });
}

}  // namespace

int CR_initialize_signoff(tag_t signoff, tag_t assignee) {
    CallJournal journal("CR_initialize_signoff", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_tag_in(assignee);
    });
    const int result = on_signoff(signoff, [&](Signoff& s, const Failure& failed) {
        // The assignee may be of either class, so it is loaded as a plain object and the casts
        // choose the overload of initialize. An object that is neither fails both casts and ends
        // in EPM_internal_error.
        POMObject* object = nullptr;
        if (!epm_itk::load_any(assignee, object).ok()) return failed();
        if (auto* member = dynamic_cast<GroupMember*>(object)) return s.initialize(member).ok() ? 0 : failed();
        if (auto* pool = dynamic_cast<ResourcePool*>(object)) return s.initialize(pool).ok() ? 0 : failed();
        // Only a member or a pool signs off.
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    });
    return journal.end(result);
}

int EPM_create_signoff(tag_t assignee, int origin_type, tag_t origin, tag_t* signoff) {
    CallJournal journal("EPM_create_signoff", [&] {
        JOURNAL_tag_in(assignee);
        JOURNAL_integer_in(origin_type);
        JOURNAL_tag_in(origin);
    });
    const epm_itk::Outputs outputs(signoff);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        // Refused before anything is created, because the new tag is later written through this
        // pointer without another check.
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        // A member first, else a pool; what the member lookup left for a pool goes.
        (void)ResourcePool::initializeClass();
        POMObject* object = nullptr;
        GroupMember* member = nullptr;
        ResourcePool* pool = nullptr;
        // The depth is taken before the member lookup, so that the errors this lookup adds can be
        // told from those already on the stack.
        const int depth = EPM__error_depth();
        // A failed member lookup leads on to the pool lookup only if it left no store failure; a
        // store that could not be read says nothing about what the assignee is.
        if (epm_itk::load_object(assignee, GroupMember::pomClassName(), object).ok()) {
            member = dynamic_cast<GroupMember*>(object);
        } else if (EPM__store_failure_since(depth) == 0 &&
                   epm_itk::load_object(assignee, ResourcePool::kClassName, object).ok()) {
            pool = dynamic_cast<ResourcePool*>(object);
            // The member lookup's errors go only once the pool has loaded. If both lookups fail
            // they stay on the stack, and the check below fails the call with them present.
            EPM__drop_errors_since(depth);
        }
        if (member == nullptr && pool == nullptr) return failed();
        Signoff* made = nullptr;
        // Exactly one of the two is set here, since the branches above exclude each other;
        // createInstance gets null for the other.
        if (!Signoff::createInstance(member, &made, pool).ok()) return failed();
        *signoff = made->tag();
        // A refused origin refuses the signoff: the call keeps none of its work.
        if (!made->setOriginType(origin_type).ok() || !made->setOrigin(origin).ok()) return failed();
        return 0;
    });
    // A null `signoff` fails the body but still reaches this line, hence the check before it is
    // read.
    return journal.end(result, [&] { JOURNAL_tag_out("signoff", signoff != nullptr ? *signoff : tag_t{0}); });
}

int CR_ask_signoff_resource_pool(tag_t signoff, tag_t* resource_pool) {
    CallJournal journal("CR_ask_signoff_resource_pool", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(resource_pool);
    const int result = read_signoff(signoff, [&](Signoff& s, const Failure& failed) {
        // A member's signoff has no pool to give.
        ResourcePool* pool = s.resourcePool();
        // A missing pool takes the failure path, unlike the accessor and member queries, which
        // hand out whatever tag they get with code 0.
        if (pool == nullptr) return failed();
        preset(resource_pool, pool->tag());
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("resource_pool", resource_pool != nullptr ? *resource_pool : tag_t{0});
    });
}

int CR_ask_signoff_accessor(tag_t signoff, tag_t* accessor) {
    CallJournal journal("CR_ask_signoff_accessor", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(accessor);
    // The Failure stays unnamed because only the load can fail here: accessorTag answers a plain
    // tag, and a 0 from it goes out as a success.
    const int result = read_signoff(signoff, [&](Signoff& s, const Failure&) {
        preset(accessor, s.accessorTag());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("accessor", accessor != nullptr ? *accessor : tag_t{0}); });
}

int CR_signoff_extent(int* n_instances, tag_t** instances) {
    CallJournal journal("CR_signoff_extent", [] {
        JOURNAL_output_argument("n_instances");
        JOURNAL_output_argument("instances");
    });
    epm_itk::clear(n_instances, instances);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // Both outputs are required, unlike in the single-value queries: a count without its list,
        // or a list without its count, is of no use to the caller.
        if (n_instances == nullptr || instances == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        TagList found;
        if (!POMObject::extent(Signoff::kClassName, found).ok()) return failed();
        // The count is set only after the array was handed over, so a failure here does not
        // announce entries the caller has no list for.
        if (const int code = epm_itk::give_array(found.size(), found.tags().data(), instances)) return code;
        *n_instances = found.size();
        return 0;
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("n_instances", "instances", n_instances, instances); });
}

// Gives the same answer as EPM_ask_signoff_origin_type, but writes no journal entry of its own.
int SIGNOFF_ask_origin(tag_t signoff, int* origin_type, tag_t* origin) {
    return read_origin(signoff, origin_type, origin);
}

int SIGNOFF_ask_type(tag_t signoff, int* type) {
    preset(type, kTypeUnread);
    // If the load fails the lambda does not run, and `type` keeps 9999 beside the returned code.
    return read_signoff(signoff, [&](Signoff& s, const Failure&) {
        preset(type, int{s.signoffType()});
        return 0;
    });
}

int SIGNOFF_ask_member(tag_t signoff, tag_t* member) {
    CallJournal journal("SIGNOFF_ask_member", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(member);
    const int result = read_signoff(signoff, [&](Signoff& s, const Failure&) {
        preset(member, s.signoffMemberTag());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("member", member != nullptr ? *member : tag_t{0}); });
}

int EPM_ask_signoff_member(tag_t signoff, tag_t* member, int* type) {
    CallJournal journal("EPM_ask_signoff_member", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(member);
    preset(type, kTypeUnread);
    // Tag and type come from one loaded signoff, so they belong together.
    const int result = read_signoff(signoff, [&](Signoff& s, const Failure&) {
        preset(member, s.signoffMemberTag());
        preset(type, int{s.signoffType()});
        return 0;
    });
    // Only the tag is journalled; the type goes to the caller alone.
    return journal.end(result, [&] { JOURNAL_tag_out("memberTag", member != nullptr ? *member : tag_t{0}); });
}

int EPM_ask_signoff_origin_type(tag_t signoff, int* origin_type, tag_t* origin) {
    CallJournal journal("EPM_ask_signoff_origin_type", [&] { JOURNAL_tag_in(signoff); });
    // read_origin brings its own presets and frame, so this function adds only the journal.
    const int result = read_origin(signoff, origin_type, origin);
    return journal.end(result, [&] {
        // The label "origin" carries the origin type, and "originObject" the tag. A null pointer
        // is journalled as its preset, 9999 or 0.
        JOURNAL_integer_out("origin", origin_type != nullptr ? *origin_type : kTypeUnread);
        JOURNAL_tag_out("originObject", origin != nullptr ? *origin : tag_t{0});
    });
}

int EPM_ask_signoff_origin_profile(tag_t signoff, tag_t* origin) {
    CallJournal journal("EPM_ask_signoff_origin_profile", [&] { JOURNAL_tag_in(signoff); });
    epm_itk::clear(origin);
    // The origin type is not read, so a signoff whose type cannot be read still gives its origin
    // here, where read_origin would fail.
    const int result = read_signoff(signoff, [&](Signoff& s, const Failure&) {
        preset(origin, s.getOriginTag());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("originProfile", origin != nullptr ? *origin : tag_t{0}); });
}

int SIGNOFF_set_origin_profile(tag_t signoff, tag_t origin) {
    // In memory only: the caller locks and saves.
    return on_signoff(signoff,
                      [&](Signoff& s, const Failure& failed) { return s.setOrigin(origin).ok() ? 0 : failed(); });
}

// Sets the origin and, if the signoff was not locked yet, also locks, saves and unlocks it. With a
// signoff the caller has already locked, the change stays in memory under that lock, and saving it
// is left to the caller.
int EPM_set_signoff_origin_profile(tag_t signoff, tag_t origin) {
    CallJournal journal("EPM_set_signoff_origin_profile", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_tag_in(origin);
    });
    const int result = on_signoff(signoff, [&](Signoff& s, const Failure& failed) {
        // Must be asked before the lock is taken, since afterwards isLocked no longer tells whose
        // lock it is. Every later step that saves or releases depends on it.
        const bool took = !s.isLocked();
        if (took && !s.lock(0).ok()) return failed();
        if (!s.setOrigin(origin).ok()) {
            // The code is fetched before the release, so that nothing the release does to the
            // error stack can change the answer.
            const int code = failed();
            if (took) epm_itk::release_after_failed_change(s);
            return code;
        }
        if (!took) return 0;
        const bool saved = s.save().ok();
        // Also fetched before the unlock, for the same reason. If the save fails and the unlock
        // works, the caller gets the save's code; if both fail, still the save's.
        const int code = saved ? 0 : failed();
        // The lock taken here goes in any case; a failed release is the answer when the
        // save worked.
        const bool released = s.unlock().ok();
        if (code != 0) return code;
        return released ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_set_secure_signoff_decision(tag_t signoff, int decision, const char* comments, const char* password) {
    CallJournal journal("EPM_set_secure_signoff_decision", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_integer_in(decision);
        JOURNAL_string_in(comments);
        // A null password is journalled as null and any other as the fixed mask, so the journal
        // shows whether one was given but neither its text nor its length.
        JOURNAL_string_in(password != nullptr ? kHiddenPassword : nullptr);
    });
    // The real password goes only to the decision function, whose code is returned through the
    // journal.
    return journal.end(EPM__set_signoff_decision(signoff, decision, comments, password));
}

// Answers 0 without touching `index`, so the caller's variable keeps what it held; it must be
// initialised before the call if it is read afterwards.
int CR_ask_signoff_index(tag_t /*signoff*/, int* /*index*/) {
    ERROR_lprintf("The function CR_ask_signoff_index will be obsoleted after V9.1. \n");
    return 0;
}

// The index is discarded: a 0 from here does not mean that anything was stored.
int CR_set_signoff_index(tag_t /*signoff*/, int /*index*/) {
    ERROR_lprintf("The function CR_set_signoff_index will be obsoleted after V9.1. \n");
    return 0;
}
