#include "crypto/SecureHeap.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

using Tessel::SecureHeap;

using Layout = std::vector<std::pair<std::uint32_t, bool>>; // (size, free) in region order

Layout LayoutOf(const SecureHeap& heap)
{
    Layout layout;
    for (const SecureHeap::Block& b : heap.Blocks())
        layout.emplace_back(b.size, b.free);
    return layout;
}

std::uint32_t OffsetOf(const SecureHeap& heap, const void* p)
{
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - heap.base());
}

bool AllZero(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::all_of(b, b + n, [](std::uint8_t x) { return x == 0; });
}

TEST(SecureHeap, FreshRegionIsOneFreeBlock)
{
    SecureHeap heap;
    std::uint32_t word;
    std::memcpy(&word, heap.base(), 4);
    EXPECT_EQ(word, 0x5001u);
    EXPECT_EQ(LayoutOf(heap), (Layout{{10240, true}}));
}

TEST(SecureHeap, LargestAllocationIs10235)
{
    {
        SecureHeap heap;
        EXPECT_EQ(heap.Allocate(10236), nullptr);
        EXPECT_EQ(LayoutOf(heap), (Layout{{10240, true}})); // unchanged
        void* p = heap.Allocate(10235);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(OffsetOf(heap, p), 4u);
        EXPECT_EQ(LayoutOf(heap), (Layout{{10240, false}}));
        EXPECT_EQ(heap.Allocate(1), nullptr);
    }
    SecureHeap heap;
    EXPECT_EQ(heap.Allocate(static_cast<std::size_t>(1) << 40), nullptr);
}

TEST(SecureHeap, PayloadEqualToRequestIsPassedOver)
{
    SecureHeap heap;
    void* a = heap.Allocate(20);
    void* b = heap.Allocate(20);
    heap.Free(a); // a free block of exactly 20 payload bytes in front
    EXPECT_EQ(LayoutOf(heap), (Layout{{24, true}, {24, false}, {10192, true}}));
    void* c = heap.Allocate(20);
    EXPECT_EQ(OffsetOf(heap, c), 52u); // from the tail
    EXPECT_EQ(heap.Allocate(19), a);   // strictly larger payload: taken whole (1 byte of slack)
    EXPECT_EQ(LayoutOf(heap), (Layout{{24, false}, {24, false}, {24, false}, {10168, true}}));
    heap.Free(b);
}

TEST(SecureHeap, SplitAndSlack)
{
    struct Case {
        std::size_t request;
        Layout layout;
    };
    // A request leaving 12 or fewer payload bytes unused takes the whole block.
    const Case cases[] = {
        {10, {{14, false}, {10226, true}}},
        {0, {{5, false}, {10235, true}}},      // 0 counts as 1
        {10222, {{10226, false}, {14, true}}}, // 14 left: split
        {10223, {{10227, false}, {13, true}}}, // 13 left: split
        {10224, {{10240, false}}},             // 12 left: whole block
        {10234, {{10240, false}}},
    };
    for (const Case& c : cases) {
        SecureHeap heap;
        void* p = heap.Allocate(c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(LayoutOf(heap), c.layout) << c.request;
    }
}

TEST(SecureHeap, ReallocationReturnsTheSameZeroedAddress)
{
    SecureHeap heap;
    void* keep = heap.Allocate(7);
    auto* p = static_cast<std::uint8_t*>(heap.Allocate(100));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(AllZero(p, 100));
    std::memset(p, 0xC3, 100);
    heap.Free(p);
    EXPECT_TRUE(AllZero(p, 100)); // zeroed at once, not at the next allocation
    void* again = heap.Allocate(100);
    EXPECT_EQ(again, p);
    EXPECT_TRUE(AllZero(again, 100));
    heap.Free(keep);
}

TEST(SecureHeap, FreeMergesForwardOnly)
{
    SecureHeap heap;
    auto* a = static_cast<std::uint8_t*>(heap.Allocate(20));
    auto* b = static_cast<std::uint8_t*>(heap.Allocate(30));
    auto* c = static_cast<std::uint8_t*>(heap.Allocate(40));
    void* d = heap.Allocate(50);
    ASSERT_TRUE(a && b && c && d);
    std::memset(a, 1, 20);
    std::memset(b, 2, 30);
    std::memset(c, 3, 40);

    heap.Free(c); // its right neighbour d is allocated: no merge
    EXPECT_EQ(LayoutOf(heap), (Layout{{24, false}, {34, false}, {44, true}, {54, false}, {10084, true}}));
    heap.Free(b); // b's right neighbour c is free: merged
    EXPECT_EQ(LayoutOf(heap), (Layout{{24, false}, {78, true}, {54, false}, {10084, true}}));
    heap.Free(d); // merges with the free tail; the free block before it stays separate
    EXPECT_EQ(LayoutOf(heap), (Layout{{24, false}, {78, true}, {10138, true}}));
    heap.Free(a); // the left neighbour freed later: all three join
    EXPECT_EQ(LayoutOf(heap), (Layout{{10240, true}}));
    // Absorbed header words are wiped as well: the whole payload of the free region is zero.
    EXPECT_TRUE(AllZero(heap.base() + 4, 10236));
}

TEST(SecureHeap, ThreeWayMergeWhenLeftNeighbourIsFreedLast)
{
    SecureHeap heap;
    void* a = heap.Allocate(16);
    void* b = heap.Allocate(16);
    void* c = heap.Allocate(16);
    void* guard = heap.Allocate(16);
    heap.Free(c);
    heap.Free(b);
    EXPECT_EQ(LayoutOf(heap), (Layout{{20, false}, {40, true}, {20, false}, {10160, true}}));
    heap.Free(a);
    EXPECT_EQ(LayoutOf(heap), (Layout{{60, true}, {20, false}, {10160, true}}));
    // First fit now finds the merged block at the start.
    EXPECT_EQ(heap.Allocate(55), a);
    heap.Free(guard);
}

TEST(SecureHeap, ForeignAndStalePointersChangeNothing)
{
    SecureHeap heap;
    auto* a = static_cast<std::uint8_t*>(heap.Allocate(10));
    auto* b = static_cast<std::uint8_t*>(heap.Allocate(10));
    std::memset(b, 0x5A, 10);
    const Layout before = LayoutOf(heap);
    int outside = 0;
    const std::uint8_t* end = heap.base() + heap.size();
    void* bogus[] = {
        &outside, // another object
        nullptr,
        const_cast<std::uint8_t*>(end),         // one past the region
        const_cast<std::uint8_t*>(heap.base()), // the first header word itself
        a + 3,                                  // inside a payload
        b + 10,                                 // the free tail's header word
        b + 14,                                 // the free tail's payload
    };
    for (void* p : bogus) {
        heap.Free(p);
        EXPECT_EQ(LayoutOf(heap), before);
    }
    EXPECT_EQ(b[0], 0x5A); // untouched
    heap.Free(a);
    const Layout afterOne = LayoutOf(heap);
    heap.Free(a); // twice
    EXPECT_EQ(LayoutOf(heap), afterOne);
    EXPECT_EQ(b[9], 0x5A);
}

TEST(SecureHeap, BlockHandleFreesOnScopeExit)
{
    SecureHeap heap;
    std::uint8_t* seen = nullptr;
    {
        Tessel::SecureBlock block(heap, 64);
        ASSERT_TRUE(block);
        EXPECT_EQ(block.size(), 64u);
        seen = block.data();
        std::memset(seen, 0xEE, 64);
        Tessel::SecureBlock moved = std::move(block);
        EXPECT_FALSE(block);
        EXPECT_EQ(moved.data(), seen);
    }
    EXPECT_EQ(LayoutOf(heap), (Layout{{10240, true}}));
    EXPECT_TRUE(AllZero(seen, 64));
    Tessel::SecureBlock tooBig(heap, 20000);
    EXPECT_FALSE(tooBig);
    EXPECT_EQ(tooBig.size(), 0u);
}

TEST(SecureHeap, ProcessHeapIsCreatedOnce)
{
    std::vector<Tessel::SecureHeap*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &Tessel::GetSecureHeap(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<Tessel::SecureHeap*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], &Tessel::GetSecureHeap());
}

} // namespace
