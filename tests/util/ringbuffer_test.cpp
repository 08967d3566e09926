/*
 * Tests two byte queues: Ring_Buffer_Ex<false>, which keeps its capacity and refuses what does not
 * fit, and Soft_Ring_Buffer_Ex, which grows instead. Both refuse a read longer than their content
 * and then leave that content as it was. Small fixed cases pin down the limits and growth steps, a
 * long random run compares both rings with std::deque models, and a final test passes bytes
 * between two threads.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "util/ringbuffer.h"

namespace {

// Returns n consecutive byte values. The cast wraps them at 256, so a run from 250 goes on 255, 0,
// 1.
std::vector<U8> sequence(U8 first, size_t n) {
    std::vector<U8> bytes(n);
    for (size_t i = 0; i < n; i++) {
        bytes[i] = (U8)(first + i);
    }
    return bytes;
}

TEST(RingBuffer, FixedRingIsAllOrNothing) {
    Ring_Buffer_Ex<false> ring(8);
    std::vector<U8> eight = sequence(1, 8);
    EXPECT_TRUE(ring.putbytes_(eight.data(), 8));
    U8 extra = 99;
    EXPECT_FALSE(ring.putbytes_(&extra, 1));
    U8 out[8] = {};
    // The third argument decides whether the bytes read are also removed. Taking 1 to 3 here
    // leaves five bytes, 4 to 8, and room for exactly three more.
    EXPECT_TRUE(ring.getbytes_ex_(out, 3, true));
    EXPECT_EQ((std::vector<U8>{1, 2, 3}), std::vector<U8>(out, out + 3));
    std::vector<U8> three = sequence(9, 3);
    EXPECT_TRUE(ring.putbytes_(three.data(), 3)) << "wraps around the end of the array";
    EXPECT_FALSE(ring.getbytes_ex_(out, 9, true));
    EXPECT_EQ(8u, ring.used());
    EXPECT_TRUE(ring.getbytes_ex_(out, 8, true));
    // The five old bytes 4 to 8 come out before the new 9 to 11, which makes eight values starting
    // at 4.
    EXPECT_EQ(sequence(4, 8), std::vector<U8>(out, out + 8));
    EXPECT_EQ(0u, ring.used());
    // A transfer of zero bytes succeeds even on an empty ring and with a null pointer.
    EXPECT_TRUE(ring.getbytes_ex_(nullptr, 0, true));
    EXPECT_TRUE(ring.putbytes_(nullptr, 0));
    EXPECT_EQ(0u, ring.used());
}

TEST(RingBuffer, ShortReadsMoveNothing) {
    Ring_Buffer_Ex<false> ring(16);
    std::vector<U8> five = sequence(10, 5);
    ring.putbytes_(five.data(), 5);
    U8 out[6] = {};
    EXPECT_FALSE(ring.getbytes_ex_(out, 6, true));
    EXPECT_EQ(5u, ring.used());
    // The ring holds 10 to 14. Dropping two leaves 12, 13 and 14, which the next call reads
    // without removing, so three are still in use.
    EXPECT_TRUE(ring.getbytes_ex_(nullptr, 2, true)) << "a null destination drops the bytes";
    EXPECT_TRUE(ring.getbytes_ex_(out, 3, false));
    EXPECT_EQ(sequence(12, 3), std::vector<U8>(out, out + 3));
    EXPECT_EQ(3u, ring.used());
}

TEST(RingBuffer, SoftRingPeeksTakesAndGrows) {
    Soft_Ring_Buffer_Ex<> ring(128);
    std::vector<U8> first = sequence(0, 100), second = sequence(100, 100);
    ring.putbytes_(first.data(), 100);
    U8 peeked[4], again[4];
    EXPECT_TRUE(ring.peekbytes_(peeked, 4));
    EXPECT_TRUE(ring.peekbytes_(again, 4));
    EXPECT_EQ(std::vector<U8>(peeked, peeked + 4), std::vector<U8>(again, again + 4));
    EXPECT_EQ(100u, ring.size_used());
    EXPECT_TRUE(ring.putbytes_(second.data(), 100));
    // 200 bytes need room. Each step adds half: 128 becomes 192, still too small, then 288.
    EXPECT_EQ(288u, ring.capacity()) << "128, 192, 288";
    std::vector<U8> all(200);
    // Asking for one byte more than is stored fails and takes nothing, so the next call still gets
    // all 200.
    EXPECT_FALSE(ring.getbytes_(all.data(), 201));
    EXPECT_TRUE(ring.getbytes_(all.data(), 200));
    EXPECT_EQ(sequence(0, 200), all);
    EXPECT_EQ(0u, ring.size_used());

    Soft_Ring_Buffer_Ex<> small(10);
    std::vector<U8> eleven = sequence(0, 11);
    small.putbytes_(eleven.data(), 11);
    EXPECT_EQ(16u, small.capacity()) << "growth starts from 16";
    Soft_Ring_Buffer_Ex<> tiny(1);
    std::vector<U8> many = sequence(0, 40);
    // 40 bytes pass 16, 24 and 36 before 54 is large enough.
    tiny.putbytes_(many.data(), 40);
    EXPECT_EQ(54u, tiny.capacity()) << "16, 24, 36, 54";
}

// Random transfers of random sizes against a deque, through a ring small enough to wrap often;
// the soft ring grows across its wrap point and must keep the order.
TEST(RingBuffer, MatchesStdDeque) {
    std::mt19937 rng(3);
    Ring_Buffer_Ex<false> fixed(13);
    Soft_Ring_Buffer_Ex<> soft(5);
    std::deque<U8> fixedModel, softModel;
    U8 next = 0;
    for (int n = 0; n < 20000; n++) {
        // Lengths run from 0 to 9, so empty transfers are part of the mix.
        size_t len = rng() % 10;
        std::vector<U8> in(len), out(len), softOut(len);
        for (U8& b : in) {
            b = next++;
        }
        switch (rng() % 3) {
        case 0: {
            // The model predicts the answer before the ring is asked: with 8 bytes stored, 5 more
            // fit in 13 but 6 do not, and a refused write must leave both unchanged.
            bool fits = fixedModel.size() + len <= 13;
            ASSERT_EQ(fits, fixed.putbytes_(in.data(), len));
            if (fits) fixedModel.insert(fixedModel.end(), in.begin(), in.end());
            ASSERT_TRUE(soft.putbytes_(in.data(), len));
            softModel.insert(softModel.end(), in.begin(), in.end());
            break;
        }
        case 1: {
            bool enough = fixedModel.size() >= len;
            ASSERT_EQ(enough, fixed.getbytes_ex_(out.data(), len, true));
            if (enough) {
                ASSERT_TRUE(std::equal(out.begin(), out.end(), fixedModel.begin()));
                fixedModel.erase(fixedModel.begin(), fixedModel.begin() + (long)len);
            }
            // The soft ring is judged by its own model, because it accepted writes that the fixed
            // ring refused and so holds different bytes.
            bool softEnough = softModel.size() >= len;
            ASSERT_EQ(softEnough, soft.getbytes_(softOut.data(), len));
            if (softEnough) {
                ASSERT_TRUE(std::equal(softOut.begin(), softOut.end(), softModel.begin()));
                softModel.erase(softModel.begin(), softModel.begin() + (long)len);
            }
            break;
        }
        // A peek leaves the model alone, so the size check below also proves that nothing was
        // removed.
        default: {
            bool softEnough = softModel.size() >= len;
            ASSERT_EQ(softEnough, soft.peekbytes_(softOut.data(), len));
            if (softEnough) ASSERT_TRUE(std::equal(softOut.begin(), softOut.end(), softModel.begin()));
        }
        }
        ASSERT_EQ(fixedModel.size(), fixed.used());
        ASSERT_EQ(softModel.size(), soft.size_used());
        // The soft ring has no upper limit, so it is emptied now and then. This also checks its
        // whole content in one read.
        if (softModel.size() > 2000) {
            std::vector<U8> drain(softModel.size());
            ASSERT_TRUE(soft.getbytes_(drain.data(), drain.size()));
            ASSERT_TRUE(std::equal(drain.begin(), drain.end(), softModel.begin()));
            softModel.clear();
        }
    }
}

// One writer and one reader on a soft ring: every byte arrives once, in order.
TEST(RingBuffer, SoftRingAcrossThreads) {
    Soft_Ring_Buffer_Ex<> ring(16);
    const int total = 50000;
    std::thread writer([&] {
        U8 value = 0;
        for (int sent = 0; sent < total;) {
            U8 chunk[7];
            // The last chunk is shorter: 7142 chunks of 7 make 49994 bytes, which leaves 6.
            int n = std::min(7, total - sent);
            for (int i = 0; i < n; i++) chunk[i] = value++;
            ring.putbytes_(chunk, (size_t)n);
            sent += n;
        }
    });
    U8 expected = 0;
    for (int received = 0; received < total;) {
        U8 chunk[5];
        size_t n = std::min<size_t>(5, (size_t)(total - received));
        // This is the only thread that removes bytes, so once enough are stored the number cannot
        // fall before the read.
        if (ring.size_used() < n || !ring.getbytes_(chunk, n)) {
            std::this_thread::yield();
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            // Both counters are U8 and wrap at 256 together, so a lost, repeated or swapped byte
            // shows up as a mismatch.
            ASSERT_EQ(expected++, chunk[i]);
        }
        received += (int)n;
    }
    writer.join();
}

} // namespace
