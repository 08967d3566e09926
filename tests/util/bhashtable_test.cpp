/*
 * Pins down the behaviour of an open-addressing hash table and of an intrusive doubly linked list.
 * The table tests set, look up, remove and iterate entries while watching slot count and longest
 * probe, so they fix the growth rule and the probing order as well as the results. A random run
 * compares the table with the standard map. The list tests embed a node in each Timer and follow
 * it through adding, unlinking, visiting and the destruction of its list, including the misuse
 * that ends the process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "util/bhashtable.h"
#include "util/bstring.h"
#include "util/klist.h"

namespace {

// The type returned by set depends on the value type. Raw and shared pointers come back as the old
// value, with null meaning there was none; the other value types tested, weak_ptr among them, give
// a bool that tells whether the key was present.
static_assert(std::is_same_v<BHashTable<unsigned, unsigned>::SetResult, bool>);
static_assert(std::is_same_v<BHashTable<unsigned, std::weak_ptr<int>>::SetResult, bool>);
static_assert(std::is_same_v<BHashTable<unsigned, BString>::SetResult, bool>);
static_assert(std::is_same_v<BHashTable<BString, unsigned>::SetResult, bool>);
static_assert(std::is_same_v<BHashTable<unsigned, std::shared_ptr<int>>::SetResult, std::shared_ptr<int>>);
static_assert(std::is_same_v<BHashTable<unsigned, int*>::SetResult, int*>);
static_assert(std::is_same_v<BHashTable<unsigned short, const char*>::SetResult, const char*>);

TEST(BHashTable, GrowsAtThreeQuartersFull) {
    BHashTable<unsigned, unsigned> table;
    EXPECT_EQ(0u, table.slotCount());
    // Indexed by key, so entry n is the slot count after n + 1 insertions. Eight slots hold 6
    // entries and the 7th doubles them; sixteen hold 12 and the 13th doubles them again.
    const size_t expectedSlots[] = {8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 32};
    for (unsigned key = 0; key < 13; key++) {
        EXPECT_FALSE(table.set(key * 3, key));
        EXPECT_EQ(expectedSlots[key], table.slotCount()) << "after " << key + 1 << " keys";
    }
    for (unsigned key = 0; key < 13; key++) {
        const auto* slot = table.get_slot(key * 3);
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(key, slot->value);
    }
    EXPECT_EQ(13u, table.size());
}

TEST(BHashTable, ReserveRoundsToTheLoadLimit) {
    struct Case { size_t n; size_t slots; };
    // The slot count is the smallest power of two, from 8 up, whose three quarters cover n. For
    // 100 entries 128 slots allow only 96, so 256 are taken.
    for (Case c : {Case{0, 8}, Case{6, 8}, Case{7, 16}, Case{12, 16}, Case{13, 32}, Case{100, 256}}) {
        BHashTable<unsigned, unsigned> table;
        table.reserve(c.n);
        EXPECT_EQ(c.slots, table.slotCount()) << c.n;
        for (unsigned key = 0; key < c.n; key++) {
            table.set(key, key);
        }
        EXPECT_EQ(c.slots, table.slotCount()) << "no growth while filling the reserved room";
    }
    BHashTable<unsigned, unsigned> big;
    big.reserve(100);
    big.reserve(7);
    EXPECT_EQ(256u, big.slotCount()) << "reserve never shrinks";
    // Sizes that cannot be represented must throw instead of wrapping round to a small allocation.
    // Doubling 2^63 would overflow a 64-bit size_t to 0.
    EXPECT_THROW(big.reserve(size_t(1) << 62), std::length_error);
    using Table = BHashTable<unsigned, unsigned>;
    EXPECT_THROW(Table::checked_growth_size(size_t(1) << 63), std::length_error);
    EXPECT_EQ(8u, Table::checked_growth_size(0));
    EXPECT_EQ(32u, Table::checked_growth_size(16));
}

TEST(BHashTable, RemovalLeavesLaterProbesReachable) {
    BHashTable<unsigned, unsigned> table;
    // With 8 slots these keys all have home slot 1, so they land in slots 1, 2 and 3 at probe
    // distances 0, 1 and 2.
    for (unsigned key : {1u, 9u, 17u}) {
        table.set(key, key * 10);
    }
    EXPECT_EQ(2u, table.longestProbe());
    table.remove(9);
    EXPECT_EQ(nullptr, table.get_slot(9));
    // Key 17 was placed beyond 9, so a lookup that gave up at the freed middle entry would lose
    // it.
    ASSERT_NE(nullptr, table.get_slot(17));
    EXPECT_EQ(170u, table.get_slot(17)->value);
    EXPECT_EQ(2u, table.longestProbe()) << "removal never lowers the probe bound";
    EXPECT_EQ(2u, table.size());
    // Removing a key that is already gone, or was never there, must not lower the size a second
    // time.
    table.remove(9);
    table.remove(1000);
    EXPECT_EQ(2u, table.size());
    // A table that was never filled has no slots yet, so removal and lookup must cope without any
    // storage.
    BHashTable<unsigned, unsigned> unused;
    unused.remove(3);
    EXPECT_EQ(0u, unused.size());
    EXPECT_EQ(nullptr, unused.get_slot(3));
}

TEST(BHashTable, SetReturnsTheOldValueOrPresence) {
    BHashTable<unsigned, std::shared_ptr<int>> shared;
    auto first = std::make_shared<int>(1);
    EXPECT_EQ(nullptr, shared.set(5, first));
    std::shared_ptr<int> old = shared.set(5, std::make_shared<int>(2));
    EXPECT_EQ(first, old);
    EXPECT_EQ(1u, shared.size());
    EXPECT_EQ(2, *shared.get_slot(5)->value);

    int a = 1, b = 2;
    BHashTable<unsigned, int*> raw;
    EXPECT_EQ(nullptr, raw.set(1, &a));
    EXPECT_EQ(&a, raw.set(1, &b));

    BHashTable<BString, unsigned> atoms;
    EXPECT_FALSE(atoms.set(BString::copy("WM_NAME"), 1));
    // The key is matched by content: a wrapped literal finds the entry that was stored under a
    // copied string.
    EXPECT_TRUE(atoms.set(BString("WM_NAME", true), 2));
    EXPECT_EQ(1u, atoms.size());
    EXPECT_EQ(2u, atoms.get_slot(BString::copy("WM_NAME"))->value);
}

TEST(BHashTable, RemovedValueDiesAfterItsSlotIsFree) {
    BHashTable<unsigned, std::shared_ptr<int>> table;
    bool checked = false;
    // The deleter looks into the table while remove is still running. The entry must already be
    // gone and the size already lowered, so that code run by a dying value sees a consistent
    // table.
    table.set(4, std::shared_ptr<int>(new int(4), [&](int* p) {
        EXPECT_EQ(nullptr, table.get_slot(4));
        EXPECT_EQ(0u, table.size());
        checked = true;
        delete p;
    }));
    table.remove(4);
    // Shows that the deleter ran before remove returned; without this flag its expectations could
    // be skipped unnoticed.
    EXPECT_TRUE(checked);
}

TEST(BHashTable, ClearReleasesValuesAndKeepsSlots) {
    BHashTable<unsigned, std::shared_ptr<int>> table;
    auto value = std::make_shared<int>(7);
    for (unsigned key = 0; key < 20; key++) {
        table.set(key * 8, value);
    }
    size_t slots = table.slotCount();
    table.clear();
    // Only the local pointer still owns the int, so clear released all twenty references at once
    // and did not leave them in unused slots.
    EXPECT_EQ(1, value.use_count());
    EXPECT_EQ(0u, table.size());
    EXPECT_EQ(slots, table.slotCount());
    EXPECT_EQ(table.end(), table.begin());
    EXPECT_EQ(nullptr, table.get_slot(8));
    table.set(8, value);
    EXPECT_EQ(value, table.get_slot(8)->value);
}

TEST(BHashTable, CopiesAreIndependent) {
    BHashTable<unsigned, BString> table;
    table.set(1, BString::copy("one"));
    BHashTable<unsigned, BString> copy = table;
    // Overwriting a key that both tables hold and adding a new one cover both ways in which a
    // shared slot array would show.
    copy.set(1, BString::copy("uno"));
    copy.set(2, BString::copy("two"));
    EXPECT_EQ("one", table.get_slot(1)->value);
    EXPECT_EQ(nullptr, table.get_slot(2));
    EXPECT_EQ(2u, copy.size());
}

// Page-aligned host addresses must not all share one home slot.
TEST(BHashTable, PointerKeysAreSpreadOverTheSlots) {
    BHashTable<unsigned char*, unsigned> table;
    for (uintptr_t page = 1; page <= 200; page++) {
        table.set((unsigned char*)(page << 12), (unsigned)page);
    }
    // 200 entries need 512 slots, and the low 12 bits of these addresses are zero. Masking the
    // bare address would send all of them to slot 0 and give probes of up to 199.
    EXPECT_LT(table.longestProbe(), 16u);
    for (uintptr_t page = 1; page <= 200; page++) {
        ASSERT_NE(nullptr, table.get_slot((unsigned char*)(page << 12)));
    }
}

// Random sets, removals and lookups on keys that collide heavily, checked against the standard map.
TEST(BHashTable, MatchesStdUnorderedMap) {
    // The fixed seed makes a failure repeatable. At most 349 distinct keys can occur, so over
    // 30000 steps they are set, removed and set again many times.
    std::mt19937 rng(7);
    BHashTable<unsigned, unsigned> table;
    std::unordered_map<unsigned, unsigned> model;
    for (int n = 0; n < 30000; n++) {
        // Multiples of 64 share home slots until the table is large; a few small keys mix in.
        unsigned key = rng() % 4 ? (rng() % 300) * 64 : rng() % 50;
        switch (rng() % 3) {
        case 0: {
            unsigned value = rng();
            bool present = table.set(key, value);
            ASSERT_EQ(model.count(key) == 1, present);
            model[key] = value;
            break;
        }
        case 1:
            table.remove(key);
            model.erase(key);
            break;
        default: {
            auto* slot = table.get_slot(key);
            auto it = model.find(key);
            ASSERT_EQ(it != model.end(), slot != nullptr) << key;
            if (slot) {
                ASSERT_EQ(it->second, slot->value);
            }
        }
        }
        ASSERT_EQ(model.size(), table.size());
        // Keeps the load at three quarters or less: with 8 slots the limit is 8 - 2 + 1 = 7, so at
        // most 6 entries. The + 1 also lets a table without slots pass, as 0 < 1.
        ASSERT_LT(table.size(), table.slotCount() - table.slotCount() / 4 + 1);
    }
    // The set catches a slot visited twice, and the final size comparison catches an entry that
    // the iteration skipped.
    std::set<unsigned> seen;
    for (const auto& slot : table) {
        ASSERT_TRUE(seen.insert(slot.key).second) << "visited twice: " << slot.key;
        ASSERT_EQ(model.at(slot.key), slot.value);
    }
    EXPECT_EQ(model.size(), seen.size());
}

TEST(BHashTable, IteratesUsedSlotsInSlotOrder) {
    BHashTable<unsigned, unsigned> table;
    for (unsigned key : {5u, 2u, 7u, 13u}) { // 13 probes from its home slot 5 to slot 6
        table.set(key, key);
    }
    std::vector<unsigned> order;
    for (auto it = table.begin(); it != table.end(); ++it) {
        order.push_back(it->key);
    }
    // The order follows slots 2, 5, 6 and 7, not the order of insertion.
    EXPECT_EQ((std::vector<unsigned>{2, 5, 13, 7}), order);
    const auto& constant = table;
    EXPECT_EQ(4, std::distance(constant.begin(), constant.end()));
}

TEST(BHashTableDeathTest, IteratorMisuseStopsTheProcess) {
    BHashTable<unsigned, unsigned> table;
    table.set(1, 1);
    // EXPECT_DEATH runs the statement in a child process and matches its error output, so the test
    // itself goes on.
    EXPECT_DEATH({ auto it = table.end(); ++it; }, "cannot increment end iterator");
    EXPECT_DEATH({ auto it = table.end(); (void)*it; }, "cannot dereference end iterator");
}

// The node lives inside the object and its data points back to the object, so linking needs no
// separate node. A copied Timer would carry a node that still points at the source, which is why
// the tests link Timers in place.
struct Timer {
    int id;
    KListNode<Timer*> node{this};
    explicit Timer(int id) : id(id) {}
};

std::vector<int> ids(KList<Timer*>& list) {
    std::vector<int> result;
    list.for_each([&](KListNode<Timer*>* node) { result.push_back(node->data->id); });
    return result;
}

TEST(KList, LinksAndUnlinksInConstantTime) {
    KList<Timer*> list;
    Timer a(1), b(2), c(3);
    list.addToBack(&a.node);
    list.addToBack(&b.node);
    list.addToBack(&c.node);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ids(list));
    EXPECT_EQ(3, list.count);
    b.node.remove();
    EXPECT_EQ((std::vector<int>{1, 3}), ids(list));
    EXPECT_EQ(nullptr, b.node.list);
    // A second removal of an unlinked node must do nothing; the later checks show that the other
    // two links are intact.
    b.node.remove();
    a.node.remove();
    EXPECT_EQ(&c.node, list.first);
    EXPECT_EQ(&c.node, list.last);
    c.node.remove();
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);
    EXPECT_EQ(0, list.count);
    list.addToBack(&b.node);
    EXPECT_EQ((std::vector<int>{2}), ids(list));
}

TEST(KList, ForEachMayUnlinkTheVisitedNode) {
    KList<Timer*> list;
    // The elements are built directly in the array, so each node's data holds the address of its
    // final Timer and not that of a temporary.
    Timer timers[5] = {Timer(0), Timer(1), Timer(2), Timer(3), Timer(4)};
    for (Timer& t : timers) {
        list.addToBack(&t.node);
    }
    std::vector<int> visited;
    // The callback unlinks the node it is given, so the walk cannot depend on that node's links
    // afterwards.
    list.for_each([&](KListNode<Timer*>* node) {
        visited.push_back(node->data->id);
        node->remove();
    });
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), visited);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(0, list.count);
    // The list needs a node here, because the empty function throws only when it is called for
    // one.
    list.addToBack(&timers[0].node);
    EXPECT_THROW(list.for_each(nullptr), std::bad_function_call);
}

TEST(KList, DestroyingAListFreesItsNodes) {
    // The Timers are declared outside the inner scope so that they outlive the list. Its
    // destructor must detach the nodes, not delete them, or they would keep pointers to a dead
    // list.
    Timer a(1), b(2);
    {
        KList<Timer*> list;
        list.addToBack(&a.node);
        list.addToBack(&b.node);
    }
    EXPECT_EQ(nullptr, a.node.list);
    EXPECT_EQ(nullptr, a.node.next);
    EXPECT_EQ(nullptr, b.node.prev);
    KList<Timer*> other;
    other.addToBack(&b.node);
    other.addToBack(&a.node);
    EXPECT_EQ((std::vector<int>{2, 1}), ids(other));
}

TEST(KList, AddingANodeTwiceWarnsAndKeepsTheList) {
    KList<Timer*> list;
    Timer a(1), b(2);
    list.addToBack(&a.node);
    list.addToBack(&b.node);
    testing::internal::CaptureStdout();
    // Adding to the same list again is only reported, on standard output; relinking the node would
    // break the chain.
    list.addToBack(&a.node);
    EXPECT_EQ("Node already in list\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ((std::vector<int>{1, 2}), ids(list));
    EXPECT_EQ(2, list.count);
}

TEST(KListDeathTest, AddingANodeOfAnotherListIsFatal) {
    KList<Timer*> one, two;
    Timer a(1);
    one.addToBack(&a.node);
    // Here the node belongs to a different list, and that ends the process with code 1 instead of
    // a warning.
    EXPECT_EXIT(two.addToBack(&a.node), testing::ExitedWithCode(1), "Node already in list");
}

} // namespace
