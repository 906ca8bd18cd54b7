/*
 * Checks the order, lookup and ownership rules of the keyed collections, the lists and the set.
 * Counting subclasses raise one shared counter when they are destroyed, which shows what a
 * container deletes, and SetUp puts it back to 0. Two helpers turn a container into a vector of
 * keys or names, so that a whole order is compared at once.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

namespace control = platform::control;

// Objects that count their own destruction, to see what a container deletes.
int destroyed = 0;

struct CountedKey : CollectibleChars {
    using CollectibleChars::CollectibleChars;
    // The base destructor is virtual, so a delete through a base pointer is counted too.
    ~CountedKey() override { ++destroyed; }
};

struct CountedObject : EIMObject {
    explicit CountedObject(const char* text) { (void)name(text); }
    ~CountedObject() override { ++destroyed; }
};

class CollectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        destroyed = 0;
        control::clear_faults();
        control::reset_errors();
    }
    // Cleared afterwards as well, so that a planned fault no call has used up cannot hit a later
    // test.
    void TearDown() override { control::clear_faults(); }
};

// The iterator holds the position, and a null association ends the walk. The cast relies on the
// keys of this table being CollectibleInt.
std::vector<int> walk(const IntKeyedCollection& table) {
    std::vector<int> keys;
    IntKeyedCollection::Iterator it;
    while (const auto* association = table.nextAssociation(it)) {
        keys.push_back(static_cast<const CollectibleInt*>(association->key())->asInt());
    }
    return keys;
}

std::vector<std::string> names(const Collection& list) {
    std::vector<std::string> seen;
    for (int i = 0; i < list.size(); ++i) seen.emplace_back(list.at(i)->name());
    return seen;
}

TEST_F(CollectionsTest, KeyedWalkIsBucketOrderThenInsertionOrder) {
    IntKeyedCollection table(4);
    CollectibleInt value(0);
    // Buckets of 4: 5, 1 and 9 share bucket 1; 2 and 6 share bucket 2; 4 is bucket 0.
    for (int key : {5, 2, 1, 9, 6, 4}) ASSERT_TRUE(table.putAt(key, &value));
    // Reading buckets 0 to 3 in turn gives 4, then 5, 1, 9, then 2, 6; bucket 3 is empty.
    EXPECT_EQ(walk(table), (std::vector<int>{4, 5, 1, 9, 2, 6}));
    EXPECT_EQ(table.size(), 6);

    // Replacing a value keeps the entry where it was.
    CollectibleInt other(1);
    ASSERT_TRUE(table.putAt(1, &other));
    EXPECT_EQ(walk(table), (std::vector<int>{4, 5, 1, 9, 2, 6}));
    EXPECT_EQ(table.at(1), &other);
    // remove() hands back the value it took out, and null when the key is not there.
    EXPECT_EQ(table.remove(1), &other);
    EXPECT_EQ(table.remove(1), nullptr);
    EXPECT_EQ(table.at(1), nullptr);
    EXPECT_EQ(walk(table), (std::vector<int>{4, 5, 9, 2, 6}));
}

TEST_F(CollectionsTest, TextKeysMatchExactlyAndCaseSensitively) {
    KeyedCollection registry(32);
    // The address is just carried and compared, never followed.
    CollectiblePointer handler(reinterpret_cast<void*>(0x1234));
    CollectibleChars key("notify");
    ASSERT_TRUE(registry.putAt(&key, &handler));

    // "same" is another object with equal text, so finding the entry shows that keys are compared
    // by content and not by address.
    CollectibleChars same("notify"), upper("Notify"), longer("notify ");
    EXPECT_EQ(registry.at(&same), &handler);
    EXPECT_EQ(registry.at(&upper), nullptr);
    EXPECT_EQ(registry.at(&longer), nullptr);
    EXPECT_EQ(static_cast<CollectiblePointer*>(registry.at(&same))->asPointer(), reinterpret_cast<void*>(0x1234));
}

TEST_F(CollectionsTest, RemovingWhileWalkingVisitsEveryOtherEntryOnce) {
    // The pattern of a compiled file's destructor: drop every entry whose value is me.
    KeyedCollection registry(3);
    EIMObject me, other;
    std::vector<CollectibleChars> keys;
    // The vector is filled completely before any key goes into the registry, which keeps pointers
    // to its elements; growing it later would move them.
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) keys.emplace_back(name);
    // The keys b, d, f and h get "me" and the rest "other". Eight entries in 3 buckets must share,
    // so some removals happen inside a shared bucket.
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(registry.putAt(&keys[i], i % 2 ? &me : &other));

    std::vector<std::string> visited;
    KeyedCollection::Iterator it;
    while (const auto* association = registry.nextAssociation(it)) {
        visited.emplace_back(static_cast<CollectibleChars*>(association->key())->asCharPointer());
        // The key's text was copied before this, as the association must not be used once its
        // entry is gone. The iterator still has to find the next entry.
        if (association->value() == &me) registry.remove(association->key());
    }
    EXPECT_EQ(visited.size(), keys.size());
    EXPECT_EQ(registry.size(), 4);
    KeyedCollection::Iterator again;
    while (const auto* association = registry.nextAssociation(again)) EXPECT_EQ(association->value(), &other);
}

TEST_F(CollectionsTest, ManagedModeThreeDeletesKeysButNeverValues) {
    // Declared outside the block, so it is still alive when the registry's destructor has run and
    // the counter is read.
    CountedObject value("file");
    {
        KeyedCollection registry(32);
        registry.set_managed(KeyedCollection::kManagedKeys);
        ASSERT_TRUE(registry.putAt(new CountedKey("one"), &value));
        ASSERT_TRUE(registry.putAt(new CountedKey("two"), &value));
        ASSERT_TRUE(registry.putAt(new CountedKey("three"), &value));

        // The caller keeps this key: what gets deleted is the stored key it matches.
        CollectibleChars probe("one");
        EXPECT_EQ(registry.remove(&probe), &value);
        EXPECT_EQ(destroyed, 1) << "the removed entry's key";
        ASSERT_TRUE(registry.putAt(new CountedKey("two"), &value));
        EXPECT_EQ(destroyed, 2) << "the key the new one replaced";
    }
    // One key removed, one replaced, and "two" and "three" deleted with the registry: 1 + 1 + 2 =
    // 4.
    EXPECT_EQ(destroyed, 4) << "the two keys left, and not the value";
}

TEST_F(CollectionsTest, UnmanagedContainersDeleteNothing) {
    CountedKey key("k");
    CountedObject a("a"), b("b");
    {
        // The registry and the list are emptied with clear(), while the set and the sorted
        // collection are destroyed with an entry still inside. All objects are locals, so none may
        // be deleted.
        KeyedCollection registry(32);
        ASSERT_TRUE(registry.putAt(&key, &a));
        registry.clear();
        OrderedCollection list(2);
        list.add(&a);
        list.add(&b);
        list.clear();
        Set set(32);
        set.add(&a);
        SortedCollection sorted(SortedCollection::sortByName);
        sorted.add(&b);
    }
    EXPECT_EQ(destroyed, 0);
}

TEST_F(CollectionsTest, FailedInsertionStoresItsCodeAndTakesNothingOver) {
    KeyedCollection registry(32);
    registry.set_managed(KeyedCollection::kManagedKeys);
    // A local key in a registry that deletes its keys works just because the insertion fails:
    // ownership passes on success alone.
    CountedKey key("k");
    EIMObject value;
    control::fail_next_calls("putAt", 1, 33001);
    EXPECT_FALSE(registry.putAt(&key, &value));
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 33001);
    EXPECT_EQ(registry.size(), 0);
    EXPECT_EQ(destroyed, 0);
    // The planned fault is used up by now; this call is refused for its null key.
    EXPECT_FALSE(registry.putAt(nullptr, &value));
}

TEST_F(CollectionsTest, RegistryKeepsSameNamedCollectionsAndForgetsDeletedOnes) {
    // Other collections may be registered already, so the counts below are relative to this one.
    const int before = RegisteredCollections::size();
    KeyedCollection current(32);
    ASSERT_EQ(current.name("EPM Action Handlers"), status_t::OK);
    RegisteredCollections::registerCollection(&current);
    // Registering the same collection again adds nothing, which is why the size below is before +
    // 2 and not before + 3.
    RegisteredCollections::registerCollection(&current);
    {
        KeyedCollection legacy(32);
        ASSERT_EQ(legacy.name("EPM Action Handlers"), status_t::OK);
        RegisteredCollections::registerCollection(&legacy);
        EXPECT_EQ(RegisteredCollections::size(), before + 2);
        EXPECT_EQ(RegisteredCollections::at(before + 1), &legacy);
    }
    // The destructor of "legacy" took it off the list.
    EXPECT_EQ(RegisteredCollections::size(), before + 1);
    EXPECT_EQ(RegisteredCollections::at(before), &current);
}

TEST_F(CollectionsTest, ListsKeepInsertionOrderSortedAndSetAsDocumented) {
    // Two different objects share the name "a", so that the checks can tell comparing names from
    // comparing pointers.
    CountedObject b("b"), a1("a"), c("c"), a2("a");

    // The 1 is no limit: four objects go in below.
    Collection list(1);
    for (EIMObject* each : {&b, &a1, &c, &a1}) list.add(each);
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_EQ(names(list), (std::vector<std::string>{"b", "a", "c", "a"}));
    EXPECT_TRUE(list.remove(&a1));
    EXPECT_EQ(list.at(1), &c) << "the first occurrence went";
    EXPECT_EQ(list.at(2), &a1);
    EXPECT_EQ(list.at(3), nullptr);
    EXPECT_EQ(list.at(-1), nullptr);
    // An object of the same name is in the list, but not this one: remove() goes by pointer.
    EXPECT_FALSE(list.remove(&a2));

    SortedCollection sorted(SortedCollection::sortByName);
    for (EIMObject* each : {&b, &a1, &c, &a2}) sorted.add(each);
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"a", "a", "b", "c"}));
    EXPECT_EQ(sorted.at(0), &a1) << "equal names stay in insertion order";
    EXPECT_EQ(sorted.at(1), &a2);

    Set set(32);
    EXPECT_TRUE(set.add(&c));
    EXPECT_FALSE(set.add(&c));
    set.merge(list);  // b, c, a1: c is there already
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.at(0), &c);
    EXPECT_EQ(set.at(1), &b);
    EXPECT_EQ(set.at(2), &a1);

    OrderedCollection ordered(32);
    ordered.merge(list);
    // Merging with itself must stop at the entries there at the start, or it would chase its own
    // growing end: 3 entries become 6.
    ordered.merge(ordered);
    EXPECT_EQ(names(ordered), (std::vector<std::string>{"b", "c", "a", "b", "c", "a"}));
}

}  // namespace
