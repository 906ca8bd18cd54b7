#include "platform/libbaseclasses/collections.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"

// ---- keys ----

unsigned long CollectibleChars::hash() const {
    // FNV-1a: cheap, and the same on every run, so bucket order is reproducible.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text_) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

bool CollectibleChars::isEqual(const Collectible& other) const {
    const auto* chars = dynamic_cast<const CollectibleChars*>(&other);
    return chars && chars->text_ == text_;
}

bool CollectiblePointer::isEqual(const Collectible& other) const {
    const auto* pointer = dynamic_cast<const CollectiblePointer*>(&other);
    return pointer && pointer->pointer_ == pointer_;
}

bool CollectibleInt::isEqual(const Collectible& other) const {
    const auto* number = dynamic_cast<const CollectibleInt*>(&other);
    return number && number->value_ == value_;
}

// ---- keyed collections ----

KeyedCollection::KeyedCollection(int buckets) : buckets_(static_cast<size_t>(std::max(buckets, 1))) {}

KeyedCollection::~KeyedCollection() {
    RegisteredCollections::forget(this);
    clear();
}

KeyedCollection::Bucket& KeyedCollection::bucketOf(const Collectible* key) {
    return buckets_[key->hash() % buckets_.size()];
}

const KeyedCollection::Bucket& KeyedCollection::bucketOf(const Collectible* key) const {
    return buckets_[key->hash() % buckets_.size()];
}

void KeyedCollection::dropKey(Collectible* key) const {
    if (managed_keys_) delete key;
}

EIMObject* KeyedCollection::at(const Collectible* key) const {
    if (!key) return nullptr;
    for (const auto& association : bucketOf(key)) {
        if (association->key_->isEqual(*key)) return association->value_;
    }
    return nullptr;
}

bool KeyedCollection::putAt(Collectible* key, EIMObject* value) {
    if (!key) return false;
    int code = 0;
    if (platform::faults::take("putAt", &code)) {
        if (code) ERROR_store(ERROR_SEVERITY_ERROR, code);
        return false;
    }
    Bucket& bucket = bucketOf(key);
    for (auto& association : bucket) {
        if (!association->key_->isEqual(*key)) continue;
        if (association->key_ != key) dropKey(association->key_);
        association->key_ = key;
        association->value_ = value;
        return true;
    }
    auto association = std::make_unique<Association>();
    association->key_ = key;
    association->value_ = value;
    association->sequence_ = next_sequence_++;
    bucket.push_back(std::move(association));
    ++size_;
    return true;
}

EIMObject* KeyedCollection::remove(const Collectible* key) {
    if (!key) return nullptr;
    Bucket& bucket = bucketOf(key);
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (!(*it)->key_->isEqual(*key)) continue;
        // Take the entry out before deleting its key: the caller's key may be that key.
        std::unique_ptr<Association> gone = std::move(*it);
        bucket.erase(it);
        --size_;
        dropKey(gone->key_);
        return gone->value_;
    }
    return nullptr;
}

void KeyedCollection::clear() {
    for (auto& bucket : buckets_) {
        for (auto& association : bucket) dropKey(association->key_);
        bucket.clear();
    }
    size_ = 0;
}

const KeyedCollection::Association* KeyedCollection::nextAssociation(Iterator& iterator) const {
    // Entries of a bucket are in rising sequence, so "the first one after the last
    // sequence given" is still right when the last one given was removed meanwhile.
    while (iterator.bucket_ < static_cast<int>(buckets_.size())) {
        for (const auto& association : buckets_[static_cast<size_t>(iterator.bucket_)]) {
            if (association->sequence_ <= iterator.after_) continue;
            iterator.after_ = association->sequence_;
            return association.get();
        }
        ++iterator.bucket_;
        iterator.after_ = 0;
    }
    return nullptr;
}

IntKeyedCollection::IntKeyedCollection(int buckets) : table_(buckets) {
    // The integer keys are made here, so the table owns them.
    table_.set_managed(KeyedCollection::kManagedKeys);
}

EIMObject* IntKeyedCollection::at(int key) const {
    const CollectibleInt probe(key);
    return table_.at(&probe);
}

bool IntKeyedCollection::putAt(int key, EIMObject* value) {
    auto stored = std::make_unique<CollectibleInt>(key);
    if (!table_.putAt(stored.get(), value)) return false;
    stored.release();
    return true;
}

EIMObject* IntKeyedCollection::remove(int key) {
    const CollectibleInt probe(key);
    return table_.remove(&probe);
}

// ---- the registry of named collections ----

namespace {

// Never destroyed: every collection forgets itself here when it goes, and collections
// held in statics of other units may go at exit after the registry would have.
std::vector<KeyedCollection*>& registered() {
    static auto* collections = new std::vector<KeyedCollection*>();
    return *collections;
}

}  // namespace

void RegisteredCollections::registerCollection(KeyedCollection* collection) {
    if (!collection) return;
    auto& list = registered();
    if (std::find(list.begin(), list.end(), collection) != list.end()) return;
    list.push_back(collection);
}

int RegisteredCollections::size() { return static_cast<int>(registered().size()); }

KeyedCollection* RegisteredCollections::at(int index) {
    if (index < 0 || index >= size()) return nullptr;
    return registered()[static_cast<size_t>(index)];
}

void RegisteredCollections::forget(KeyedCollection* collection) {
    auto& list = registered();
    list.erase(std::remove(list.begin(), list.end(), collection), list.end());
}

// ---- lists ----

namespace {

// The room a list takes with its first element. Most lists of the engine are made for
// one walk and stay empty or small, so the room is not reserved before anything is added:
// an empty list costs no allocation. A caller that asks for more room gets it at once.
constexpr int kFirstRoom = 32;

void make_room(std::vector<EIMObject*>& elements) {
    if (elements.capacity() == 0) elements.reserve(kFirstRoom);
}

}  // namespace

Collection::Collection(int size) {
    if (size > kFirstRoom) elements_.reserve(static_cast<size_t>(size));
}

bool Collection::add(EIMObject* element) {
    if (!element) return false;
    make_room(elements_);
    elements_.push_back(element);
    return true;
}

void Collection::merge(const Collection& other) {
    if (&other == this) {
        // Adding to ourselves while walking ourselves would walk for ever.
        const std::vector<EIMObject*> copy = elements_;
        for (EIMObject* element : copy) add(element);
        return;
    }
    for (EIMObject* element : other.elements_) add(element);
}

bool Collection::remove(const EIMObject* element) {
    auto it = std::find(elements_.begin(), elements_.end(), element);
    if (it == elements_.end()) return false;
    elements_.erase(it);
    return true;
}

bool Collection::includes(const EIMObject* element) const {
    return std::find(elements_.begin(), elements_.end(), element) != elements_.end();
}

EIMObject* Collection::at(int index) const {
    if (index < 0 || index >= size()) return nullptr;
    return elements_[static_cast<size_t>(index)];
}

int SortedCollection::sortByName(const EIMObject* a, const EIMObject* b) {
    return std::strcmp(a->name(), b->name());
}

SortedCollection::SortedCollection(Compare compare, int size)
    : Collection(size), compare_(compare ? compare : sortByName) {}

bool SortedCollection::add(EIMObject* element) {
    if (!element) return false;
    make_room(elements_);
    auto place = std::upper_bound(elements_.begin(), elements_.end(), element,
                                  [this](const EIMObject* a, const EIMObject* b) { return compare_(a, b) < 0; });
    elements_.insert(place, element);
    return true;
}

bool Set::add(EIMObject* element) {
    if (!element || includes(element)) return false;
    make_room(elements_);
    elements_.push_back(element);
    return true;
}
