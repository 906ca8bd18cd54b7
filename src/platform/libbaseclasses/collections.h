#pragma once
// The suite's containers. Every container holds plain pointers: deleting a container,
// clearing it or removing an entry never deletes an element or a value, so objects may
// sit in several containers at once. The one exception is a keyed collection managed
// in mode 3, which owns its keys (never its values).
//
// Orders are stable and never depend on addresses: lists keep insertion order, a
// sorted collection keeps equal elements in insertion order, and a keyed collection is
// walked bucket by bucket, each bucket in insertion order.

#include <memory>
#include <string>
#include <vector>

#include "platform/libstoreclasses/eim_object.h"

// A key of a keyed collection. Keys that are equal must hash alike. The defaults are
// identity and hash 0 (every such key in the first bucket, so the order stays the
// insertion order rather than an address order).
class Collectible : public EIMObject {
public:
    virtual unsigned long hash() const { return 0; }
    virtual bool isEqual(const Collectible& other) const { return this == &other; }
};

// A text key or element; equal when the texts are equal byte for byte.
class CollectibleChars : public Collectible {
public:
    explicit CollectibleChars(const char* text) : text_(text ? text : "") {}
    const char* asCharPointer() const { return text_.c_str(); }
    unsigned long hash() const override;
    bool isEqual(const Collectible& other) const override;

private:
    std::string text_;
};

// An address (a handler function, an object) as a value; equal when the addresses are.
class CollectiblePointer : public Collectible {
public:
    explicit CollectiblePointer(void* pointer) : pointer_(pointer) {}
    void* asPointer() const { return pointer_; }
    bool isEqual(const Collectible& other) const override;

private:
    void* pointer_;
};

// An integer as a key or a value.
class CollectibleInt : public Collectible {
public:
    explicit CollectibleInt(int value) : value_(value) {}
    int asInt() const { return value_; }
    unsigned long hash() const override { return static_cast<unsigned int>(value_); }
    bool isEqual(const Collectible& other) const override;

private:
    int value_;
};

// A hashed map from keys to values with a fixed number of buckets, named through
// EIMObject::name so that it can be registered.
class KeyedCollection : public EIMObject {
public:
    // Management modes (set_managed): unmanaged holds nothing; mode 3 owns the keys,
    // deleting a key when its entry is removed or replaced and when the collection is
    // cleared or deleted. Values are never deleted: the registry of loaded files, for
    // example, holds objects whose destructors remove their own entries.
    enum Management { kUnmanaged = 0, kManagedKeys = 3 };

    class Association {
    public:
        Collectible* key() const { return key_; }
        EIMObject* value() const { return value_; }

    private:
        friend class KeyedCollection;
        Collectible* key_ = nullptr;
        EIMObject* value_ = nullptr;
        unsigned long sequence_ = 0;
    };

    // A position in a walk. A walk survives the removal of the association it last
    // gave, so a caller may remove entries while walking.
    class Iterator {
    private:
        friend class KeyedCollection;
        int bucket_ = 0;
        unsigned long after_ = 0;
    };

    explicit KeyedCollection(int buckets);
    ~KeyedCollection() override;
    KeyedCollection(const KeyedCollection&) = delete;
    KeyedCollection& operator=(const KeyedCollection&) = delete;

    // The value stored under an equal key, or null.
    EIMObject* at(const Collectible* key) const;
    // Stores value under key. An entry with an equal key gets the new key and value in
    // its place (keeping its position). False when the key is null or the fault switch
    // "putAt" fires (its code is stored); the collection then takes nothing over.
    bool putAt(Collectible* key, EIMObject* value);
    // Removes the entry with an equal key; gives its value, or null when there is none.
    EIMObject* remove(const Collectible* key);
    void clear();
    int size() const { return size_; }

    // The next association of a walk, or null at the end. The association stays valid
    // until it is removed.
    const Association* nextAssociation(Iterator& iterator) const;

    void set_managed(int mode) { managed_keys_ = (mode == kManagedKeys); }

private:
    using Bucket = std::vector<std::unique_ptr<Association>>;
    Bucket& bucketOf(const Collectible* key);
    const Bucket& bucketOf(const Collectible* key) const;
    void dropKey(Collectible* key) const;

    std::vector<Bucket> buckets_;
    int size_ = 0;
    unsigned long next_sequence_ = 1;
    bool managed_keys_ = false;
};

// A keyed collection with integer keys (tags, for example). The values stay the
// caller's: remove gives the value back so that the caller can delete it.
class IntKeyedCollection {
public:
    explicit IntKeyedCollection(int buckets);

    EIMObject* at(int key) const;
    // False when the fault switch "putAt" fires (its code is stored).
    bool putAt(int key, EIMObject* value);
    EIMObject* remove(int key);
    void clear() { table_.clear(); }
    int size() const { return table_.size(); }

    // Walks the entries in the table's order; the key of an association is a
    // CollectibleInt.
    using Iterator = KeyedCollection::Iterator;
    const KeyedCollection::Association* nextAssociation(Iterator& iterator) const {
        return table_.nextAssociation(iterator);
    }

private:
    KeyedCollection table_;
};

// The process-wide list of named keyed collections, in the order of registration.
// Several collections may bear the same name; a collection is listed once however
// often it registers, and leaves the list when it is deleted.
class RegisteredCollections {
public:
    static void registerCollection(KeyedCollection* collection);
    static int size();
    static KeyedCollection* at(int index);

private:
    friend class KeyedCollection;
    static void forget(KeyedCollection* collection);
};

// A list of objects in insertion order; duplicates are kept. The size given at
// construction is the room it may need: a list takes its room with its first element, so
// one that stays empty allocates nothing.
class Collection {
public:
    explicit Collection(int size = 32);
    virtual ~Collection() = default;
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // Adds the element (null is refused); true when it was added.
    virtual bool add(EIMObject* element);
    // Adds every element of other, in its order, each as add would.
    void merge(const Collection& other);
    // Removes the first occurrence; false when the element is absent.
    bool remove(const EIMObject* element);
    bool includes(const EIMObject* element) const;
    void clear() { elements_.clear(); }
    int size() const { return static_cast<int>(elements_.size()); }
    // The element at index, or null outside 0..size()-1.
    EIMObject* at(int index) const;

protected:
    std::vector<EIMObject*> elements_;
};

class OrderedCollection : public Collection {
public:
    using Collection::Collection;
};

// A list kept in the order of a comparison; an element that compares equal to others
// goes after them, so equal elements stay in insertion order.
class SortedCollection : public Collection {
public:
    using Compare = int (*)(const EIMObject* a, const EIMObject* b);
    // Orders by the object's name, byte for byte.
    static int sortByName(const EIMObject* a, const EIMObject* b);

    explicit SortedCollection(Compare compare = sortByName, int size = 32);
    bool add(EIMObject* element) override;

private:
    Compare compare_;
};

// A list that holds each object at most once (by identity), in insertion order.
class Set : public Collection {
public:
    using Collection::Collection;
    // False when the element is null or already present.
    bool add(EIMObject* element) override;
};
