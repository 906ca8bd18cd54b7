// Distribution lists: the class with its kept member objects, the lookup by name kept for
// the process, the stored definition, and the exported MAIL_ functions over distribution
// lists.

#include "epm/include/distributionlist.h"

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_kept_enquiry.hxx"
#include "epm/code/epm_mail_frame.hxx"
#include "epm/code/epm_schema_runner.hxx"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_schema.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/user.h"
#include "platform/libapikit/mem.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelk/zelk_text.h"
#include "platform/libzelkcore/workspace_uil.h"

namespace {

// The one name lookup of the process, rebound to each name asked for.
EPMKeptEnquiry name_lookup;

// The application of every new list: the suite's mail label.
constexpr const char* kMailLabelKey = "gk_mail_label";
// Used when the text lookup for the key returns null, so a new list gets an application even where
// no text is found.
constexpr const char* kMailLabel = "Mail";

}  // namespace

// ---- the class ----

DistributionList::~DistributionList() { delete members_; }

// The result is zeroed before anything can fail, so a failed class set-up leaves 0 and not the
// caller's old tag.
status_t DistributionList::find(const char* name, tag_t* list) {
    *list = 0;
    // The enquiry is made from a holder of a list, which must stand for this class.
    if (initializeClass() != 0) return status_t::NOT_OK;
    // The callback captures nothing and takes the name through its `value` parameter. Keep it so:
    // the lookup outlives this call, and a captured local would not.
    return name_lookup.firstMatch(
        name,
        [](Enquiry& enquiry, const char* value) {
            // The enquiry only reads which attribute the holder stands for; the list it
            // was taken from is never created.
            DistributionList probe;
            return enquiry.create(probe.objectName(), POM_is_equal_to, value);
        },
        list);
}

// The list is built in two steps: createWith supplies the object and the callback fills it through
// initialize(), whose status decides whether the creation succeeded. The out pointer is null from
// the start, so the early exit leaves nothing stale in it.
status_t DistributionList::createInstance(const char* name, const char* description, DistributionList** list) {
    *list = nullptr;
    if (initializeClass() != 0) return status_t::NOT_OK;
    return createWith(list, [&](DistributionList& made) { return made.initialize(name, description); });
}

// Serves new lists and, through MAIL_initialize_distribution_list, lists already stored. The steps
// stop at the first failure and earlier ones are not undone here: if the application cannot be
// set, the name and description have already been passed on, while the members are still
// untouched.
status_t DistributionList::initialize(const char* name, const char* description) {
    if (!WorkspaceObject::initialize(name, description).ok()) return status_t::NOT_OK;
    if (!objectType(UIIL__pom_class_as_uil_string(kClassName)).ok()) return status_t::NOT_OK;
    char* label = ZELK_text(kMailLabelKey);
    // The status is kept in a variable, not tested at once, so that the label is freed on the
    // failing path too.
    const status_t application = objectApplication(label != nullptr ? label : kMailLabel);
    MEM_free(label);
    if (!application.ok()) return status_t::NOT_OK;
    // Matters for a list that already has members: initializing it again empties it.
    return list_of_members_.clear();
}

// Counts the stored tags, including those whose objects no longer load, so it can be larger than
// the size of members().
int DistributionList::length() const { return list_of_members_.size(); }

// Hands the array from getValues to the caller without keeping a copy. A failed read gives null;
// MAIL_ask_dist_list_members therefore asks length() first, to tell an empty list from an
// unreadable one.
tag_t* DistributionList::entries() const {
    int n = 0;
    tag_t* tags = nullptr;
    return list_of_members_.getValues(&n, &tags).ok() ? tags : nullptr;
}

// The collection belongs to this object, which deletes it in its destructor. Callers must not free
// it, and the next call empties and refills the same collection, so a result kept from an earlier
// call changes with it.
OrderedCollection* DistributionList::members() const {
    // Found at each call from the tags the list holds: a member object may have been
    // unloaded (or the list read again) since the last call.
    if (members_ == nullptr) members_ = new OrderedCollection(32);
    // Cleared before the early return below, so an empty or unreadable list yields an empty
    // collection and not the members of the last call.
    members_->clear();
    TagList tags;
    if (length() == 0 || !list_of_members_.getValues(tags).ok()) return members_;
    for (const tag_t member : tags.tags()) {
        POMObject* object = nullptr;
        // A member that no longer loads is left out, and so is its error.
        const int depth = EPM__error_depth();
        // With three stored tags of which the second fails to load, the collection holds two
        // objects and the third moves up to index 1. Positions here therefore need not match those
        // in entries().
        if (Tag(member).object(&object).ok()) {
            (void)members_->add(object);
        } else {
            // Only errors stored since this member's load began are dropped; those the caller
            // already had stay.
            EPM__drop_errors_since(depth);
        }
    }
    return members_;
}

// Only the member's tag is stored, not the pointer. Nothing here checks whether the tag is already
// on the list.
status_t DistributionList::append(POMObject* member) { return list_of_members_.append(member->tag()); }

status_t DistributionList::remove(POMObject* member) { return list_of_members_.remove(member->tag()); }

void DistributionList::printSelf(FILE* file) const {
    std::fprintf(file, "DistributionList  '%s': \n", name());
    printContents(file);
    std::fprintf(file, "\n");
}

void DistributionList::printContents(FILE* file) const {
    const OrderedCollection* loaded = members();
    if (loaded == nullptr) {
        std::fprintf(file, " This DistributionList is EMPTY. \n");
        return;
    }
    // This is the number of members that loaded, which can be less than length().
    std::fprintf(file, " DistributionList size = %d \n", loaded->size());
    for (int i = 0; i < loaded->size(); ++i) {
        const EIMObject* member = loaded->at(i);
        std::fprintf(file, " Member %d = '%s' \n", i + 1, member->name());
        if (member->areYouA("User")) {
            std::fprintf(file, " user_name = '%s' \n", member->name());
        } else if (member->areYouA("GroupMember")) {
            // A group member may have no user; the null test below prints an empty name for it.
            const User* user = static_cast<const GroupMember*>(member)->user();
            std::fprintf(file, " GroupMember's user_name = '%s' \n", user != nullptr ? user->name() : "");
        } else if (member->areYouA("Group")) {
            std::fprintf(file, " group_name = '%s' \n", static_cast<const Group*>(member)->fullName(0).c_str());
        } else if (member->areYouA(kClassName)) {
            // A nested list is printed by name only. Its own members are not followed, so two
            // lists that contain each other cannot make the printing run forever.
            std::fprintf(file, " DistributionList_name = '%s' \n", member->name());
        }
    }
}

// ---- the stored definition ----

namespace {

const epm::schema::ClassDecl& distribution_list_class() {
    using namespace epm::schema;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The member attribute is an untyped reference list, which lets users, groups,
    // group members and other lists stand side by side.
    static const ClassDecl decl{
        .name = DistributionList::kClassName,
        .parent = "WorkspaceObject",
        .flags = 0,
        .application = kApplication,
        .attributes = {untypedRefList("listOfMembers", 0)},
    };
    return decl;
}

}  // namespace

void defineDistributionList() { epm::schema::run(distribution_list_class()); }

// ---- exported functions ----

namespace {

// Runs `change(list)` (status_t) on the distribution list of the tag.
template <class Change>
int on_list(tag_t tag, const epm_itk::Failure& failed, Change&& change) {
    DistributionList* list = nullptr;
    if (!epm_mail::load_list(tag, list).ok()) return failed();
    // Callbacks report only OK or NOT_OK; the integer code that the exported functions return is
    // made here, by `failed`.
    return change(*list).ok() ? 0 : failed();
}

// Runs `change(list, member)` on the list, the member loaded whatever its class.
template <class Change>
int on_list_and_member(tag_t tag, tag_t memberTag, const epm_itk::Failure& failed, Change&& change) {
    // The list is loaded before the member, so when both tags are bad the failure reported is the
    // list's.
    return on_list(tag, failed, [&](DistributionList& list) {
        POMObject* member = nullptr;
        // No class is demanded of the member, in keeping with the untyped attribute that stores
        // it.
        if (!epm_itk::load_any(memberTag, member).ok()) return status_t::NOT_OK;
        return change(list, *member);
    });
}

}  // namespace

int MAIL_create_distribution_list(const char* name, const char* description, tag_t* list) {
    const epm_itk::Outputs handedOut(list);
    return epm_mail::run(
        handedOut, "MAIL_create_distribution_list", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_string_in(name);
            JOURNAL_string_in(description);
        },
        [&](const epm_itk::Failure& failed) {
            // Tested inside the body, after the arguments are journaled. The closing journal step
            // tests the pointer again because it cannot rely on this one having passed.
            if (list == nullptr) return epm_itk::internal_failure();
            DistributionList* made = nullptr;
            if (!DistributionList::createInstance(name, description, &made).ok()) return failed();
            *list = made->tag();
            return 0;
        },
        [&] { JOURNAL_tag_out("distribution_list", list != nullptr ? *list : 0); });
}

int MAIL_find_distribution_list(const char* name, tag_t* list) {
    return epm_mail::find<DistributionList>("MAIL_find_distribution_list", name, list, MAIL_dist_list_lookup_failed,
                                            "distribution_list");
}

int MAIL_initialize_distribution_list(tag_t list, const char* name, const char* description) {
    return epm_mail::run(
        "MAIL_initialize_distribution_list", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_tag_in(list);
            JOURNAL_string_in(name);
            JOURNAL_string_in(description);
        },
        [&](const epm_itk::Failure& failed) {
            // This does more than rename: initialize() also clears the members, so a caller who
            // wants to keep them must read them first and add them again.
            return on_list(list, failed,
                           [&](DistributionList& loaded) { return loaded.initialize(name, description); });
        },
        [] {});
}

int MAIL_add_dist_list_member(tag_t list, tag_t member) {
    return epm_mail::run(
        "MAIL_add_dist_list_member", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_tag_in(list);
            JOURNAL_tag_in(member);
        },
        [&](const epm_itk::Failure& failed) {
            return on_list_and_member(list, member, failed,
                                      [](DistributionList& loaded, POMObject& added) { return loaded.append(&added); });
        },
        [] {});
}

int MAIL_remove_dist_list_member(tag_t list, tag_t member) {
    return epm_mail::run(
        "MAIL_remove_dist_list_member", epm_mail::kModuleCheck,
        [&] {
            JOURNAL_tag_in(list);
            JOURNAL_tag_in(member);
        },
        [&](const epm_itk::Failure& failed) {
            // The member has to load before it can be removed, since remove() takes the tag from
            // the loaded object.
            return on_list_and_member(list, member, failed,
                                      [](DistributionList& loaded, POMObject& gone) { return loaded.remove(&gone); });
        },
        [] {});
}

int MAIL_ask_dist_list_members(tag_t list, int* count, tag_t** members) {
    // Clearing first means that every failure below leaves a count of 0 and no array.
    epm_itk::clear(count, members);
    return epm_mail::query(
        "MAIL_ask_dist_list_members", epm_mail::kModuleCheck, [&] { JOURNAL_tag_in(list); },
        [&](const epm_itk::Failure& failed) {
            if (count == nullptr || members == nullptr) return epm_itk::internal_failure();
            return on_list(list, failed, [&](DistributionList& loaded) {
                const int n = loaded.length();
                // An empty list is a success with the cleared outputs: count 0 and a null array.
                if (n == 0) return status_t::OK;
                // A stored list that cannot be read is a failure, not an empty list.
                tag_t* tags = loaded.entries();
                if (tags == nullptr) return status_t::NOT_OK;
                *count = n;
                *members = tags;
                // Both outputs are set together, after the read has succeeded, so a count above 0
                // always comes with its array. The array is not freed here; it passes to the
                // caller.
                return status_t::OK;
            });
        },
        [&] {
            JOURNAL_integer_out("member_count", count != nullptr ? *count : 0);
            JOURNAL_tag_array_out("members", count != nullptr ? *count : 0, members != nullptr ? *members : nullptr);
        });
}

int MAIL_distributionlist_extent(int* count, tag_t** lists) {
    // Runs with kNoModuleCheck, whereas creating, initializing, changing and reading a list pass
    // kModuleCheck.
    return epm_mail::extent<DistributionList>("MAIL_distributionlist_extent", epm_mail::kNoModuleCheck, count,
                                              lists);
}
