// Alias lists: the class with its kept member texts, the lookup by name kept for the
// process, the stored definition, and the exported MAIL_ functions over alias lists.

#include "epm/include/aliaslist.h"

#include <vector>

#include "epm/code/epm_kept_enquiry.hxx"
#include "epm/code/epm_mail_frame.hxx"
#include "epm/code/epm_schema_runner.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_schema.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

namespace {

// The one name lookup of the process, rebound to each name asked for.
EPMKeptEnquiry name_lookup;

// A lookup's code, stored at severity 3 unless its layer left it on top already.
void store_initial(int code) {
    if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
}

}  // namespace

// ---- the class ----

AliasList::~AliasList() { dropMembers(); }

// Const because const readers such as members() share the cache. It empties only the kept copy,
// never the stored texts, and any pointer got earlier from members() is dead afterwards.
void AliasList::dropMembers() const {
    if (members_ == nullptr) return;
    for (int i = 0; i < members_->size(); ++i) delete members_->at(i);
    delete members_;
    // The null marks the cache as not built, so the next members() call reads the stored texts
    // again and a second drop does nothing.
    members_ = nullptr;
}

status_t AliasList::createInstance(const char* name, AliasList** list) {
    *list = nullptr;
    if (initializeClass() != 0) return status_t::NOT_OK;
    // The lambda hands back the status of initialize(), so createWith learns of a name that the
    // attribute refused.
    return createWith(list, [&](AliasList& made) { return made.initialize(name); });
}

status_t AliasList::initialize(const char* name) {
    // A refused name fails the list rather than leaving it with the name it had.
    if (this->name(name) == nullptr) return status_t::NOT_OK;
    // The texts go one by one through remove(), which changes the stored list before the cache.
    if (!removeAll().ok()) return status_t::NOT_OK;
    // After removeAll() a cache that was already built is still there as an empty collection.
    // Dropping it makes members() answer null again, which printContents reports as an empty list.
    dropMembers();
    return status_t::OK;
}

status_t AliasList::find(const char* name, tag_t* list) {
    *list = 0;
    // Nobody else restores the definition of this class, and the enquiry is made from a
    // holder bound to it.
    if (initializeClass() != 0) return status_t::NOT_OK;
    return name_lookup.firstMatch(
        name,
        [](Enquiry& enquiry, const char* value) {
            // The enquiry only reads which attribute the holder stands for; the list it
            // was taken from is never created.
            const AliasList probe;
            return enquiry.create(probe.al_name_, POM_is_equal_to, value);
        },
        list);
}

// Null means either that there are no lists or that the class or its instances could not be read,
// so a caller has to look at the error stack to tell the two apart. Otherwise the new collection
// passes to the caller, and it can hold fewer lists than there are instances, since a tag that
// gives no object of this class is left out.
Collection* AliasList::extent() {
    if (initializeClass() != 0) return nullptr;
    int classId = 0;
    int n = 0;
    tag_t* tags = nullptr;
    int code = POM_class_id_of_class(kClassName, &classId);
    // Asked only when the class id was found, so code keeps the first failure and a class id of 0
    // is not used for the query.
    if (code == 0) code = POM_instances_of_class(classId, 1, &n, &tags);
    if (code != 0) {
        store_initial(code);
        return nullptr;
    }
    if (n <= 0) {
        POM_free(tags);
        return nullptr;
    }
    auto* all = new OrderedCollection(32);
    // The lists in memory first, in the order of the instance list; the others are loaded
    // together and follow, each that loads.
    std::vector<tag_t> unloaded;
    // With the instances A, B and C, of which only B is not in memory, the result is A, C, B.
    for (int i = 0; i < n; ++i) {
        bool loaded = false;
        // A failed check counts as not loaded, so that tag still gets its chance in the joint load
        // below.
        if (POM_is_loaded(tags[i], &loaded) == 0 && loaded) {
            POMObject* object = nullptr;
            if (Tag(tags[i]).object(kClassName, &object).ok()) (void)all->add(object);
        } else {
            unloaded.push_back(tags[i]);
        }
    }
    // The tags still needed were copied into unloaded, so the instance array can go before the
    // load.
    POM_free(tags);
    int nLoaded = 0;
    tag_t* loadedTags = nullptr;
    if (!unloaded.empty() &&
        POM_load_instances_possible(static_cast<int>(unloaded.size()), unloaded.data(), &nLoaded, &loadedTags) == 0) {
        for (int i = 0; i < nLoaded; ++i) {
            POMObject* object = nullptr;
            if (Tag(loadedTags[i]).object(kClassName, &object).ok()) (void)all->add(object);
        }
        POM_free(loadedTags);
    }
    return all;
}

int AliasList::length() const { return list_of_members_.size(); }

// Count and texts are set together at the very end, so a failure leaves 0 and null. An empty list
// is a success with the same values, and only the status tells them apart.
status_t AliasList::entries(int* count, char*** texts) const {
    *count = 0;
    *texts = nullptr;
    int n = 0;
    char** packed = nullptr;
    if (!list_of_members_.getValues(&n, &packed).ok()) return status_t::NOT_OK;
    if (n <= 0) {
        SM_free(packed);
        return status_t::OK;
    }
    // Each text is the caller's to free on its own, so the packed block is copied apart.
    auto* copies = static_cast<char**>(SM_calloc(static_cast<size_t>(n), sizeof(char*)));
    bool copied = copies != nullptr;
    // Stops at the first copy that fails. The slots after it are still null from SM_calloc, which
    // the clean-up below relies on.
    for (int i = 0; copied && i < n; ++i) copied = (copies[i] = SM_string_copy(packed[i])) != nullptr;
    SM_free(packed);
    if (!copied) {
        // If the second of three copies fails, slot 0 holds a text and slots 1 and 2 are null. The
        // loop passes over all three, and does nothing when the array itself was not allocated.
        for (int i = 0; copies != nullptr && i < n; ++i) SM_free(copies[i]);
        SM_free(copies);
        (void)EPM__out_of_memory();
        return status_t::NOT_OK;
    }
    *count = n;
    *texts = copies;
    return status_t::OK;
}

// Null stands for an empty list as well as for a failure. The array has exactly one slot per text
// and no closing null, so its size must come from length(). The caller frees each text and then
// the array.
char** AliasList::entries() const {
    int n = 0;
    char** texts = nullptr;
    return entries(&n, &texts).ok() ? texts : nullptr;
}

// Builds the cache on first use and keeps it for later calls. The collection and its texts belong
// to this object, so callers must not delete them or hold them past initialize() or the list's
// end.
OrderedCollection* AliasList::members() const {
    if (members_ != nullptr || length() == 0) return members_;
    int n = 0;
    char** texts = nullptr;
    if (!list_of_members_.getValues(&n, &texts).ok()) return nullptr;
    members_ = new OrderedCollection(32);
    for (int i = 0; i < n; ++i) (void)members_->add(new CollectibleChars(texts[i]));
    // One call releases the pointers and the texts, which getValues returns as a single block.
    SM_free(texts);
    return members_;
}

status_t AliasList::append(const char* text) {
    const status_t stored = list_of_members_.append(text);
    // The cache grows only when it exists and the store took the text. Starting one here would
    // leave it with this text alone and hide the stored ones; without a cache, the next members()
    // call reads them all.
    if (stored.ok() && members_ != nullptr) (void)members_->add(new CollectibleChars(text));
    return stored;
}

// The stored list decides: if it refuses the removal, the cache stays as it is.
status_t AliasList::remove(const char* text) {
    const status_t stored = list_of_members_.remove(text);
    if (!stored.ok() || members_ == nullptr) return stored;
    // The cache holds its own objects, so the entry is found by its text and not by its address.
    const CollectibleChars wanted(text);
    for (int i = 0; i < members_->size(); ++i) {
        auto* member = static_cast<CollectibleChars*>(members_->at(i));
        if (!member->isEqual(wanted)) continue;
        (void)members_->remove(member);
        delete member;
        // One call drops one cached entry: from a, b, a, removing a leaves b, a. Going on would
        // also run the index over a collection that has just shrunk.
        break;
    }
    return stored;
}

// Works from a copy of the texts, because remove() shortens the stored list during the loop. The
// first failure ends it, and the texts not yet reached stay in the list.
status_t AliasList::removeAll() {
    int n = 0;
    char** texts = nullptr;
    if (!list_of_members_.getValues(&n, &texts).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) result = remove(texts[i]);
    SM_free(texts);
    return result;
}

// Reads the attribute afresh at each call into one buffer of the object, so the returned pointer
// holds only until the next call. An unreadable name gives an empty text and not null.
const char* AliasList::name() const {
    if (!al_name_.getValue(name_text_).ok()) name_text_.clear();
    return name_text_.c_str();
}

// Null is returned only when the attribute refuses the name, which is what initialize() tests for.
const char* AliasList::name(const char* newName) {
    std::string current;
    // An equal name is not written again. The null test must come before the comparison, since a
    // std::string cannot be compared with a null pointer.
    if (al_name_.getValue(current).ok() && newName != nullptr && current == newName) return name();
    if (!al_name_.assign(newName).ok()) return nullptr;
    return name();
}

void AliasList::printSelf(FILE* file) const {
    std::fprintf(file, "AliasList  '%s': \n", name());
    printContents(file);
    std::fprintf(file, "\n");
}

void AliasList::printContents(FILE* file) const {
    const OrderedCollection* texts = members();
    if (texts == nullptr) {
        std::fprintf(file, " This AliasList is EMPTY. \n");
        return;
    }
    std::fprintf(file, " AliasList size = %d \n", texts->size());
    for (int i = 0; i < texts->size(); ++i) {
        const auto* text = static_cast<const CollectibleChars*>(texts->at(i));
        std::fprintf(file, " Member %d = '%s' \n", i + 1, text->asCharPointer());
    }
}

// ---- the stored definition ----

namespace {

const epm::schema::ClassDecl& alias_list_class() {
    using namespace epm::schema;
    // Built at the first call and kept, so the returned reference stays valid. The class name is
    // the constant that extent() looks the class up by, so the two cannot drift apart.
    static const ClassDecl decl{
        .name = AliasList::kClassName,
        .parent = "POM_application_object",
        .flags = 0,
        .application = kApplication,
        .attributes = {string("alName", 32, 0), stringList("listOfMembers", 240, 0)},
    };
    return decl;
}

}  // namespace

void defineAliasList() { epm::schema::run(alias_list_class()); }

// ---- exported functions ----

namespace {

// Runs `change(list)` (status_t) on the alias list of the tag.
template <class Change>
int on_list(tag_t tag, const epm_itk::Failure& failed, Change&& change) {
    AliasList* list = nullptr;
    // The change runs only on a list that loaded; a failed load and a failed change both end in
    // failed().
    if (!epm_mail::load_list(tag, list).ok()) return failed();
    return change(*list).ok() ? 0 : failed();
}

}  // namespace

int MAIL_aliaslist_extent(int* count, tag_t** lists) {
    return epm_mail::extent<AliasList>("MAIL_aliaslist_extent", epm_mail::kModuleCheck, count, lists);
}

int MAIL_create_alias_list(const char* name, int count, char** members, tag_t* list) {
    const epm_itk::Outputs handedOut(list);
    return epm_mail::run(
        handedOut, "MAIL_create_alias_list", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_string_in(name);
            JOURNAL_output_argument("aliasList");
        },
        [&](const epm_itk::Failure& failed) {
            // A null members array is accepted when count is 0 or less, because the loop below
            // then reads nothing.
            if (list == nullptr || (count > 0 && members == nullptr)) return epm_itk::internal_failure();
            AliasList* made = nullptr;
            if (!AliasList::createInstance(name, &made).ok()) return failed();
            *list = made->tag();
            // A refused text fails the creation: no list is left (it is not saved here).
            for (int i = 0; i < count; ++i) {
                if (!made->append(members[i]).ok()) return failed();
            }
            return 0;
        },
        [&] { JOURNAL_tag_out("aliasList", list != nullptr ? *list : 0); });
}

int MAIL_find_alias_list(const char* name, tag_t* list) {
    return epm_mail::find<AliasList>("MAIL_find_alias_list", name, list, MAIL_alias_lookup_failed, "alias_list");
}

int MAIL_initialize_alias_list(tag_t list, const char* name) {
    return epm_mail::run(
        "MAIL_initialize_alias_list", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_tag_in(list);
            JOURNAL_string_in(name);
        },
        [&](const epm_itk::Failure& failed) {
            // More than a rename: initialize() also removes every member the list had.
            return on_list(list, failed, [&](AliasList& loaded) { return loaded.initialize(name); });
        },
        [] {});
}

int MAIL_add_alias_list_member(tag_t list, char* text) {
    return epm_mail::run(
        "MAIL_add_alias_list_member", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_tag_in(list);
            JOURNAL_string_in(text);
        },
        [&](const epm_itk::Failure& failed) {
            return on_list(list, failed, [&](AliasList& loaded) { return loaded.append(text); });
        },
        [] {});
}

int MAIL_remove_alias_list_member(tag_t list, char* text) {
    return epm_mail::run(
        "MAIL_remove_alias_list_member", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_tag_in(list);
            JOURNAL_string_in(text);
        },
        [&](const epm_itk::Failure& failed) {
            return on_list(list, failed, [&](AliasList& loaded) { return loaded.remove(text); });
        },
        [] {});
}

int MAIL_ask_alias_list_members(tag_t list, int* count, char*** members) {
    // Done before the query starts, so the outputs do not keep the caller's old values when the
    // list cannot be loaded.
    epm_itk::clear(count, members);
    return epm_mail::query(
        "MAIL_ask_alias_list_members", epm_mail::kModuleCheck, [&] { JOURNAL_tag_in(list); },
        [&](const epm_itk::Failure& failed) {
            if (count == nullptr || members == nullptr) return epm_itk::internal_failure();
            // On success the caller owns the array and each text in it, as entries() copies them
            // apart.
            return on_list(list, failed, [&](AliasList& loaded) { return loaded.entries(count, members); });
        },
        [&] {
            // The null tests are repeated because a call refused for a null output may still be
            // journaled.
            JOURNAL_integer_out("member_count", count != nullptr ? *count : 0);
            JOURNAL_string_array_out("members", count != nullptr ? *count : 0, members != nullptr ? *members : nullptr);
        });
}

int MAIL_delete_alias_list(tag_t list) {
    return epm_mail::run(
        "MAIL_delete_alias_list", epm_mail::kModuleCheck, [&] { JOURNAL_tag_in(list); },
        [&](const epm_itk::Failure& failed) {
            return on_list(list, failed, [](AliasList& loaded) { return loaded.destroy(); });
        },
        [] {});
}
