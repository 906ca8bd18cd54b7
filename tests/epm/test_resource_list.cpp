// Resource lists: created whole from a record or not at all, read back into a record,
// their content replaced, cleaned of a resource, a resource replaced. The earlier release
// has no resource lists.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmresourcelist.h"
#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libsysbase/sm.h"
#include "reader_session.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Ints = std::vector<int>;

// A record over vectors the test keeps.
struct Entries {
    Tags resources;
    Tags profiles;  // empty: no profiles array
    Ints actions;
    int rev = 0;
    int ack = 0;
    // The count comes from resources alone, so actions, and profiles when given, need at least as
    // many elements. The record borrows the vectors' memory: it is valid only while this object
    // lives and its vectors are not resized.
    EPM_resource_list_s record() {
        return {static_cast<int>(resources.size()), resources.data(), profiles.empty() ? nullptr : profiles.data(),
                actions.data(), rev, ack};
    }
};

// What describe gives, copied out of its arrays (which it hands over).
struct Described {
    Tags resources;
    Tags profiles;
    Ints actions;
    int rev = 0;
    int ack = 0;
    // Vectors compare element by element, so the order of the entries counts as well as their
    // content.
    bool operator==(const Described&) const = default;
};

class ResourceListTest : public ::testing::Test {
protected:
    // The class definitions come before initializeClass, and the error stack is emptied last, so
    // the codes a test reads come from its own calls and not from this setup.
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        defineEPMSignoffProfile();
        defineEPMResourceList();
        ASSERT_EQ(EPMResourceList::initializeClass(), 0);
        // The order fixes the indexes the tests use: users_[0] is ann, users_[1] is bob, users_[2]
        // is cyd.
        for (const char* id : {"ann", "bob", "cyd"}) users_.push_back(control::create_user({id}));
        control::reset_errors();
    }

    // Taking the entries by value keeps the vectors behind record() alive until createInstance
    // returns. A failure here does not stop the test, so callers assert that the result is not
    // null before using it.
    EPMResourceList* create(Entries entries) {
        EPMResourceList* list = nullptr;
        EXPECT_TRUE(EPMResourceList::createInstance(entries.record(), &list).ok());
        control::reset_errors();
        return list;
    }

    // Reads count elements from all three arrays, so a list created without profiles must still
    // give a profiles array, filled with zeros. The record starts zeroed: if describe fails and
    // leaves it alone, the result is empty vectors rather than reads through stray pointers.
    static Described describe(EPMResourceList* list) {
        EPM_resource_list_s out{};
        EXPECT_TRUE(list->describe(&out).ok());
        Described d{Tags(out.resources, out.resources + out.count), Tags(out.profiles, out.profiles + out.count),
                    Ints(out.actions, out.actions + out.count), out.rev_quorum, out.ack_quorum};
        // The arrays belong to the caller and are freed only after Described has copied them.
        SM_free(out.resources);
        SM_free(out.profiles);
        SM_free(out.actions);
        return d;
    }

    static int stored_lists() {
        TagList all;
        EXPECT_TRUE(POMObject::extent(EPMResourceList::kClassName, all).ok());
        return all.size();
    }

    Tags users_;
};

// Entry 1 has resource tag 0 and entry 3 has action -1. Checking goes on after the first bad
// entry, which gives two entry codes, followed by the code for the whole list.
TEST_F(ResourceListTest, EveryBadEntryIsReportedAndNothingIsCreated) {
    Entries bad{{users_[0], 0, users_[1], users_[2]}, {}, {0, 1, 2, -1}};
    // A non-null start value shows that the failed call itself sets the pointer to null; it is
    // never dereferenced.
    EPMResourceList* list = reinterpret_cast<EPMResourceList*>(0x1);

    EXPECT_FALSE(EPMResourceList::createInstance(bad.record(), &list).ok());

    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(control::error_codes(),
              (Ints{EPM_resource_list_null_entry, EPM_resource_list_null_entry, EPM_resource_list_not_created}));
    EXPECT_EQ(stored_lists(), 0);
}

// A failed step after the creation takes the new list away again.
TEST_F(ResourceListTest, FailedSaveLeavesNoList) {
    Entries one{{users_[0]}, {}, {0}};
    control::fail_next_calls("save", 1, 990109);
    EPMResourceList* list = nullptr;

    EXPECT_FALSE(EPMResourceList::createInstance(one.record(), &list).ok());

    EXPECT_EQ(list, nullptr);
    // The injected 990109 is not the last code: createInstance puts its own on top of it.
    EXPECT_EQ(epm_test::last_code(), EPM_resource_list_not_created);
    EXPECT_EQ(stored_lists(), 0);
}

TEST_F(ResourceListTest, DescribeGivesWhatWasCreated) {
    const tag_t profile = 4711;
    const struct {
        const char* label;
        Entries entries;
        Described expected;
    } cases[] = {
        {"without profiles", {{users_[0], users_[1]}, {}, {0, 1}, 2, 0}, {{users_[0], users_[1]}, {0, 0}, {0, 1}, 2, 0}},
        {"with profiles", {{users_[2]}, {profile}, {2}, 0, 1}, {{users_[2]}, {profile}, {2}, 0, 1}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        EPMResourceList* list = create(c.entries);
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->isLocked());
        EXPECT_EQ(describe(list), c.expected);
    }
}

// A record with count 0 is accepted at creation; only describe refuses such a list.
TEST_F(ResourceListTest, ListWithoutEntriesCannotBeDescribed) {
    EPMResourceList* list = create({});
    ASSERT_NE(list, nullptr);
    // The sevens are markers: finding count still 7 afterwards shows that a refused describe
    // leaves the caller's record untouched.
    EPM_resource_list_s out{7, nullptr, nullptr, nullptr, 7, 7};

    EXPECT_FALSE(list->describe(&out).ok());

    EXPECT_EQ(control::error_codes(), (Ints{EPM_resource_list_invalid}));
    EXPECT_EQ(out.count, 7);
    EXPECT_EQ(out.resources, nullptr);
}

TEST_F(ResourceListTest, ModifyReplacesTheContentUnlessAnotherSessionHoldsTheList) {
    EPMResourceList* list = create({{users_[0]}, {}, {0}, 1, 1});
    ASSERT_NE(list, nullptr);
    Entries changed{{users_[1], users_[2]}, {5, 6}, {1, 3}, 2, 0};

    ASSERT_TRUE(list->modifyInstance(changed.record()).ok());
    EXPECT_FALSE(list->isLocked());
    const Described expected{{users_[1], users_[2]}, {5, 6}, {1, 3}, 2, 0};
    EXPECT_EQ(describe(list), expected);
    // describe reads the loaded object, while this reads the saved values, so both are needed to
    // show that the change was saved.
    EXPECT_EQ(epm_test::stored_tags(list->tag(), EPMResourceList::kClassName, "resources"),
              (Tags{users_[1], users_[2]}));

    // The lock must belong to another session, so the object is fetched and locked while "other"
    // is current. Switching back then makes modifyInstance run into a foreign lock.
    const int mine = control::current_session();
    const int other = control::start_session("other");
    POMObject* held = nullptr;
    ASSERT_TRUE(Tag(list->tag()).object(&held).ok());
    ASSERT_TRUE(held->lock().ok());
    ASSERT_TRUE(control::switch_session(mine));
    Entries refused{{users_[0]}, {}, {0}};

    EXPECT_FALSE(list->modifyInstance(refused.record()).ok());

    EXPECT_FALSE(list->isLocked());
    EXPECT_EQ(describe(list), expected);
    ASSERT_TRUE(control::end_session(other));
}

// With ann at indexes 0 and 2, only index 1 survives, and the three arrays shrink together: bob
// keeps profile 2 and action 1.
TEST_F(ResourceListTest, RemovingAResourceTakesEveryEntryOfIt) {
    const tag_t ann = users_[0];
    const tag_t bob = users_[1];
    EPMResourceList* list = create({{ann, bob, ann}, {1, 2, 3}, {0, 1, 2}});
    ASSERT_NE(list, nullptr);
    // Starts as true so that the false expected below must have been written by the call.
    bool emptied = true;

    ASSERT_TRUE(list->removeResource(ann, &emptied).ok());

    EXPECT_FALSE(emptied);
    EXPECT_FALSE(list->isLocked());
    EXPECT_EQ(describe(list), (Described{{bob}, {2}, {1}, 0, 0}));
    EXPECT_EQ(epm_test::stored_tags(list->tag(), EPMResourceList::kClassName, "resources"), (Tags{bob}));

    // Not there: nothing changes.
    ASSERT_TRUE(list->removeResource(users_[2], &emptied).ok());
    EXPECT_FALSE(emptied);

    // The last resource: emptied, left locked and unsaved for the owner to delete.
    ASSERT_TRUE(list->removeResource(bob, &emptied).ok());
    EXPECT_TRUE(emptied);
    EXPECT_TRUE(list->isLocked());
    // The saved list still holds bob although the loaded one is empty, because the emptying was
    // not saved.
    EXPECT_EQ(epm_test::stored_tags(list->tag(), EPMResourceList::kClassName, "resources"), (Tags{bob}));
}

// Entries 0, 2 and 3 name ann and become cyd, while bob at index 1 stays.
TEST_F(ResourceListTest, ReplaceChangesEveryEntryOfTheResourceInOneSave) {
    const tag_t ann = users_[0];
    const tag_t bob = users_[1];
    EPMResourceList* list = create({{ann, bob, ann, ann}, {}, {0, 1, 1, 2}});
    ASSERT_NE(list, nullptr);
    // A second save would fail: there is only one.
    control::fail_calls_after("save", 1, 1, 990109);

    ASSERT_TRUE(list->replace(ann, users_[2]).ok());

    // The fault for a second save is still armed if replace saved once, so it is cleared before
    // anything else can trip over it.
    control::clear_faults();
    EXPECT_EQ(epm_test::stored_tags(list->tag(), EPMResourceList::kClassName, "resources"),
              (Tags{users_[2], bob, users_[2], users_[2]}));
    EXPECT_FALSE(list->isLocked());

    // An absent resource: nothing is touched, not even the lock.
    control::fail_next_calls("lock", 1, 990109);
    // The first replace took ann out of the list, so she is now the absent resource; an attempt to
    // lock would hit the armed fault and show up as an error.
    EXPECT_TRUE(list->replace(ann, bob).ok());
    control::clear_faults();
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ResourceListTest, FailedRemovalLeavesTheListAsItWas) {
    const tag_t ann = users_[0];
    EPMResourceList* list = create({{ann, users_[1]}, {}, {0, 1}});
    ASSERT_NE(list, nullptr);
    control::fail_next_calls("save", 1, 990109);
    bool emptied = true;

    EXPECT_FALSE(list->removeResource(ann, &emptied).ok());

    EXPECT_FALSE(emptied);
    EXPECT_FALSE(list->isLocked());
    EXPECT_EQ(epm_test::last_code(), EPM_resource_not_removed);
    // The entry is back in the loaded object too, in its old position and with its action, not
    // just in the saved values.
    EXPECT_EQ(describe(list), (Described{{ann, users_[1]}, {0, 0}, {0, 1}, 0, 0}));
}

}  // namespace

#endif  // !WF_RELEASE9
