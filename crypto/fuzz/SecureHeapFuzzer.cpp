// Drives a private SecureHeap with allocate/free sequences taken from the input and checks after
// every step: the blocks cover the region exactly, every allocation is where first fit puts it,
// allocations never overlap and keep their contents, and every free payload is zero.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/SecureHeap.h"

namespace {

using Tessel::SecureHeap;

// A failed check traps at once, so the fuzzer records the input as a crash instead of carrying on
// with a damaged heap.
#define CHECK(condition)      \
    do {                      \
        if (!(condition))     \
            __builtin_trap(); \
    } while (0)

// The model of one allocation: n counts the bytes really filled (a request of 0 is kept as 1), and
// tag is the value written to each of them.
struct Live {
    std::uint8_t* p;
    std::size_t n;
    std::uint8_t tag;
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    // Past the end of the input this yields 0, so an operation whose operands are cut off still
    // runs, with zeros.
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool IsZero(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Where first fit must place a request of n bytes, from the current block list; null if nowhere.
const std::uint8_t* Expected(const SecureHeap& heap, std::size_t n)
{
    // A request of 0 still takes a byte, so it gets a pointer of its own.
    if (n == 0)
        n = 1;
    // Block order decides, not best size. The comparison is strict: for n = 64 a free payload of
    // 64 bytes is passed over and one of 65 is taken.
    for (const SecureHeap::Block& b : heap.Blocks())
        if (b.free && b.size - SecureHeap::HEADER_SIZE > n)
            return heap.base() + b.offset + SecureHeap::HEADER_SIZE;
    return nullptr;
}

void CheckInvariants(const SecureHeap& heap, const std::vector<Live>& live)
{
    const auto blocks = heap.Blocks();
    // End of the blocks seen so far; each block must start exactly there, which rules out gaps and
    // overlaps.
    std::uint32_t covered = 0;
    std::size_t allocated = 0;
    for (const SecureHeap::Block& b : blocks) {
        CHECK(b.offset == covered);
        // Keeps the payload at one byte or more, so the length computed below cannot wrap.
        CHECK(b.size > SecureHeap::HEADER_SIZE && b.size <= heap.size() - b.offset);
        covered += b.size;
        const std::uint8_t* payload = heap.base() + b.offset + SecureHeap::HEADER_SIZE;
        const std::size_t length = b.size - SecureHeap::HEADER_SIZE;
        if (b.free) {
            CHECK(IsZero(payload, length));
            continue;
        }
        ++allocated;
        bool owned = false;
        for (const Live& l : live) {
            if (l.p == payload) {
                // The payload may be larger than the request, but only by the slack the heap is
                // allowed to leave unsplit.
                CHECK(l.n <= length && length - l.n <= SecureHeap::SPLIT_SLACK);
                owned = true;
            }
        }
        CHECK(owned);
    }
    CHECK(covered == heap.size());
    // Each allocated block was matched to a live entry above; equal counts show that no live entry
    // lost its block.
    CHECK(allocated == live.size());
    // Contents intact: no allocation overlaps another or a header.
    for (const Live& l : live)
        for (std::size_t i = 0; i < l.n; ++i)
            CHECK(l.p[i] == l.tag);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SecureHeap heap;
    std::vector<Live> live;
    Input in(data, size);
    std::uint8_t nextTag = 1;

    while (!in.empty()) {
        const std::uint8_t op = in.Byte();
        switch (op % 4) {
        case 0:
        case 1: { // allocate, mostly small
            // The top bit of the opcode picks the size range: 0x84 asks for 0 to 10299 bytes, 0x04
            // for 0 to 79.
            const std::size_t n = (op & 0x80) ? in.Word() % 10300u : in.Byte() % 80u;
            // Must be worked out before Allocate changes the block list.
            const std::uint8_t* expected = Expected(heap, n);
            auto* p = static_cast<std::uint8_t*>(heap.Allocate(n));
            CHECK(p == expected);
            if (p != nullptr) {
                const std::size_t usable = n == 0 ? 1 : n;
                CHECK(IsZero(p, usable));
                std::memset(p, nextTag, usable);
                live.push_back({p, usable, nextTag});
                // Skips 0, so a tag can't be mistaken for zeroed free memory.
                nextTag = static_cast<std::uint8_t>(nextTag == 255 ? 1 : nextTag + 1);
            }
            break;
        }
        case 2: { // free a live allocation
            if (live.empty())
                break;
            const std::size_t k = in.Byte() % live.size();
            const Live l = live[k];
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
            heap.Free(l.p);
            CHECK(IsZero(l.p, l.n));
            break;
        }
        case 3: { // free a pointer that is no live allocation: must change nothing
            // Runs from -8 up to at most size + 7, so it reaches headers, payload interiors and
            // addresses just outside both ends.
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(in.Word() % (heap.size() + 16)) - 8;
            // Integer arithmetic, because pointer arithmetic outside the region is undefined; a
            // negative offset wraps and still lands below the base.
            const auto address = reinterpret_cast<std::uintptr_t>(heap.base()) + static_cast<std::uintptr_t>(offset);
            auto* p = reinterpret_cast<std::uint8_t*>(address);
            bool isLive = false;
            for (const Live& l : live)
                isLive = isLive || l.p == p;
            // A live pointer would be a valid free, which case 2 covers along with its
            // bookkeeping.
            if (isLive)
                break;
            const auto before = heap.Blocks();
            heap.Free(p);
            const auto after = heap.Blocks();
            CHECK(before.size() == after.size());
            for (std::size_t i = 0; i < before.size(); ++i)
                CHECK(before[i].offset == after[i].offset && before[i].size == after[i].size &&
                      before[i].free == after[i].free);
            break;
        }
        }
        CheckInvariants(heap, live);
    }
    for (const Live& l : live)
        heap.Free(l.p);
    // With no live entries, one block still marked allocated fails the check.
    CheckInvariants(heap, {});
    return 0;
}
