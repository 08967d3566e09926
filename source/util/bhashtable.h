#ifndef ZEMBREL_UTIL_BHASHTABLE_H
#define ZEMBREL_UTIL_BHASHTABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/check.h"

#define BHASHTABLE_CHECK(condition, text) ((condition) ? (void)0 : checkFailed(text, "bhashtable", __LINE__))

// Default hash of a key. Integers hash to themselves, so small ids land in slot id mod size.
// Pointers are mixed: host addresses are mostly page- or allocation-aligned, and hashing them
// by identity would pile such keys onto a few home slots.
template <typename K> struct BHashTableHash {
    size_t operator()(const K& key) const {
        if constexpr (std::is_integral_v<K>) {
            return (size_t)key;
        } else if constexpr (std::is_pointer_v<K>) {
            uint64_t x = (uint64_t)(uintptr_t)key;
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdULL;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53ULL;
            x ^= x >> 33;
            return (size_t)x;
        } else {
            return std::hash<K>()(key);
        }
    }
};

template <typename T> struct BHashTableIsSharedPtr : std::false_type {};
template <typename T> struct BHashTableIsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// Open-addressing hash map with linear probing over a power-of-two slot array. Lookups examine
// at most maxProbe + 1 slots from the home slot; removal leaves no marker, since the search does
// not stop at unused slots. Not thread-safe: every holder guards its table with its own lock.
template <typename K, typename V, typename Hash = BHashTableHash<K>, typename Equal = std::equal_to<K>>
class BHashTable {
public:
    struct Slot {
        K key{};
        V value{};
        bool used = false;

        bool equals(const K& other) const {
            BHASHTABLE_CHECK(used, "used");
            return Equal()(key, other);
        }
    };

    // set returns the replaced value for pointer and shared-pointer values (empty when the key
    // was new), and whether the key was already present for every other value type.
    static constexpr bool returnsOldValue = std::is_pointer_v<V> || BHashTableIsSharedPtr<V>::value;
    using SetResult = std::conditional_t<returnsOldValue, V, bool>;

    template <typename Table, typename SlotType> class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Slot;
        using difference_type = std::ptrdiff_t;
        using pointer = SlotType*;
        using reference = SlotType&;

        Iterator(Table* owner, size_t slot_index) : owner(owner), slot_index(slot_index) {}
        SlotType& operator*() const {
            BHASHTABLE_CHECK(slot_index < owner->slots.size(), "cannot dereference end iterator");
            return owner->slots[slot_index];
        }
        SlotType* operator->() const { return &**this; }
        Iterator& operator++() {
            BHASHTABLE_CHECK(slot_index < owner->slots.size(), "cannot increment end iterator");
            slot_index = owner->nextUsed(slot_index + 1);
            return *this;
        }
        bool operator==(const Iterator& other) const { return owner == other.owner && slot_index == other.slot_index; }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        Table* owner;
        size_t slot_index;
    };
    using iterator = Iterator<BHashTable, Slot>;
    using const_iterator = Iterator<const BHashTable, const Slot>;

    SetResult set(const K& key, V value) {
        if (Slot* slot = get_slot(key)) {
            if constexpr (returnsOldValue) {
                V old = std::move(slot->value);
                slot->value = std::move(value);
                return old;
            } else {
                slot->value = std::move(value);
                return true;
            }
        }
        if (should_rehash()) {
            rehash(checked_growth_size(slots.size()));
        }
        insert_nonexistent_norehash(key, std::move(value));
        if constexpr (returnsOldValue) {
            return V();
        } else {
            return false;
        }
    }

    Slot* get_slot(const K& key) {
        return const_cast<Slot*>(std::as_const(*this).get_slot(key));
    }

    const Slot* get_slot(const K& key) const {
        if (slots.empty()) {
            return nullptr;
        }
        size_t m = mask();
        size_t i = Hash()(key) & m;
        for (size_t step = 0; step <= maxProbe; step++, i = (i + 1) & m) {
            if (slots[i].used && slots[i].equals(key)) {
                return &slots[i];
            }
        }
        return nullptr;
    }

    void remove(const K& key) {
        if (count == 0) {
            return;
        }
        Slot* slot = get_slot(key);
        if (!slot) {
            return;
        }
        Slot removed;
        swap(*slot, removed);
        BHASHTABLE_CHECK(slot->used == false, "slot->used == false");
        count--;
        // removed's key and value are destroyed here, with the slot already unused, so a
        // destructor that looks into this table finds a consistent one.
    }

    // Releases every key and value but keeps the slot array for reuse.
    void clear() {
        for (Slot& slot : slots) {
            if (slot.used) {
                Slot removed;
                swap(slot, removed);
            }
        }
        count = 0;
        maxProbe = 0;
    }

    void reserve(size_t n) {
        if (n > (size_t(1) << 62) - 1) {
            throw std::length_error("BHashTable capacity is too large");
        }
        size_t target = 8;
        while (target < (4 * n + 2) / 3) {
            target = checked_growth_size(target);
        }
        if (slots.size() < target) {
            rehash(target);
        }
    }

    size_t size() const { return count; }

    size_t mask() const {
        BHASHTABLE_CHECK(!slots.empty() && (slots.size() & (slots.size() - 1)) == 0,
                         "table size must be a power of two");
        return slots.size() - 1;
    }

    void rehash(size_t newSize) {
        BHashTable fresh;
        fresh.slots.resize(newSize);
        for (Slot& slot : slots) {
            if (slot.used) {
                fresh.insert_nonexistent_norehash(std::move(slot.key), std::move(slot.value));
            }
        }
        std::swap(slots, fresh.slots);
        std::swap(count, fresh.count);
        std::swap(maxProbe, fresh.maxProbe);
    }

    static size_t checked_growth_size(size_t currentSize) {
        if (currentSize == 0) {
            return 8;
        }
        if (currentSize >= (size_t(1) << 63)) {
            throw std::length_error("BHashTable capacity is too large");
        }
        return currentSize * 2;
    }

    void insert_nonexistent_norehash(K key, V value) {
        BHASHTABLE_CHECK(should_rehash() == false, "should_rehash() == false");
        BHASHTABLE_CHECK(size() < slots.size(), "size() < slots.size()");
        BHASHTABLE_CHECK(cthis()->get_slot(key) == nullptr, "cthis()->get_slot(key) == nullptr");
        size_t m = mask();
        size_t i = Hash()(key) & m;
        size_t steps = 0;
        while (slots[i].used) {
            i = (i + 1) & m;
            steps++;
        }
        slots[i].key = std::move(key);
        slots[i].value = std::move(value);
        slots[i].used = true;
        BHASHTABLE_CHECK(slots[i].used, "slots[i].used");
        count++;
        if (steps > maxProbe) {
            maxProbe = steps;
        }
    }

    bool should_rehash() const {
        return slots.empty() || count >= slots.size() - slots.size() / 4;
    }

    iterator begin() { return iterator(this, nextUsed(0)); }
    iterator end() { return iterator(this, slots.size()); }
    const_iterator begin() const { return const_iterator(this, nextUsed(0)); }
    const_iterator end() const { return const_iterator(this, slots.size()); }

    // Slot-array size and longest probe, for tests and diagnostics.
    size_t slotCount() const { return slots.size(); }
    size_t longestProbe() const { return maxProbe; }

    friend void swap(Slot& a, Slot& b) {
        using std::swap;
        swap(a.key, b.key);
        swap(a.value, b.value);
        swap(a.used, b.used);
    }

private:
    const BHashTable* cthis() const { return this; }

    size_t nextUsed(size_t index) const {
        while (index < slots.size() && !slots[index].used) {
            index++;
        }
        return index;
    }

    std::vector<Slot> slots;
    size_t count = 0;
    size_t maxProbe = 0;
};

#endif
