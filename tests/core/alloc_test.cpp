/*
 * Checks the aligned allocator and the group allocator built for laying several buffers in one
 * block. A group first collects pointer addresses and sizes through Add, then Commit makes a
 * single allocation with a head area in front and fills in the pointers. One AlignedFree on the
 * returned base therefore releases everything. The tests compare strides with hand-worked numbers,
 * fill buffers with patterns to show overlap, and look at what is left behind when a request is
 * refused.
 */
#include "core/alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(AlignedAllocTest, AlignmentOffsetByteAndRefusals) {
  std::mt19937 rng(3);
  std::vector<void*> blocks;
  for (int i = 0; i < 500; ++i) {
    // The first 250 rounds stay within 1 to 64 bytes, where sizes fall around the 32-byte
    // alignment step; later rounds go up to 100000.
    const uint64_t size = 1 + rng() % (i < 250 ? 64 : 100000);
    auto* p = static_cast<unsigned char*>(AlignedAlloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    EXPECT_GE(p[-1], 33);
    EXPECT_LE(p[-1], 64);
    std::memset(p, 0xA5, size);  // the whole block is usable
    blocks.push_back(p);
  }
  for (void* b : blocks) AlignedFree(b);
  AlignedFree(nullptr);

  // The last value is 2^64 - 64: adding 64 bytes of overhead to it would wrap to exactly 0 and
  // look like a tiny request.
  for (uint64_t bad : {uint64_t{0}, uint64_t{0xFFFFFFFF}, kAlignedAllocMax + 1, ~uint64_t{0}, ~uint64_t{0} - 63}) {
    EXPECT_EQ(AlignedAlloc(bad), nullptr) << bad;
  }
}

// Strides worked by hand: a = size rounded up to 32; padding 32 x ((total/32 - a/32 + 1) mod 32).
TEST(GroupAllocTest, StridesAndLayout) {
  GroupAlloc g;
  EXPECT_EQ(g.NextStride(100), 1056u);  // a = 128: 128 + 32 x ((0 - 4 + 1) mod 32) = 128 + 32 x 29
  unsigned char* a = nullptr;
  g.Add(&a, 100);
  EXPECT_EQ(g.total(), 1056u);
  EXPECT_EQ(g.NextStride(32), 64u);  // total 1056: 32 + 32 x ((33 - 1 + 1) mod 32) = 32 + 32
  uint32_t* b = nullptr;
  g.Add(&b, 32);
  EXPECT_EQ(g.total(), 1120u);
  // total 1120 (35 units), a = 1024 (32 units): (35 - 32 + 1) mod 32 = 4 -> 1024 + 128.
  EXPECT_EQ(g.NextStride(1000), 1152u);
  double* c = nullptr;
  g.Add(&c, 1000);

  auto* base = static_cast<unsigned char*>(g.Commit(40));  // head rounds up to 64
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
  // Nothing is written to a, b or c before Commit, so these addresses exist only from here on:
  // head 64, then the strides 1056 and 64 in the order of the Add calls.
  EXPECT_EQ(a, base + 64);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(b), base + 64 + 1056);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(c), base + 64 + 1056 + 64);
  EXPECT_EQ(g.total(), 0u);
  std::memset(base, 1, 40);
  std::memset(a, 2, 100);
  std::memset(b, 3, 32);
  std::memset(c, 4, 1000);
  EXPECT_EQ(base[39], 1);
  EXPECT_EQ(a[99], 2);
  AlignedFree(base);
}

TEST(GroupAllocTest, ManyBuffersDoNotOverlap) {
  GroupAlloc g;
  std::mt19937 rng(5);
  std::vector<unsigned char*> slots(300, nullptr);
  std::vector<uint64_t> sizes(300);
  for (size_t i = 0; i < slots.size(); ++i) {
    // A size of 0 can occur, and such a slot must still receive an aligned pointer.
    sizes[i] = rng() % 700;
    g.Add(&slots[i], sizes[i]);
  }
  void* base = g.Commit(123);
  ASSERT_NE(base, nullptr);
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[i]) % 32, 0u);
    std::memset(slots[i], static_cast<int>(i & 0xFF), sizes[i]);
  }
  // Checked only after every slot is filled, so a buffer that reached into another one would have
  // spoilt its pattern. Neighbours always differ, since i & 0xFF repeats only after 256 slots.
  for (size_t i = 0; i < slots.size(); ++i) {
    for (uint64_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(slots[i][k], i & 0xFF) << i;
  }
  AlignedFree(base);
}

TEST(GroupAllocTest, FailuresEmptyTheGroup) {
  GroupAlloc g;
  EXPECT_EQ(g.Commit(0), nullptr);  // nothing at all: a request of 0 bytes

  int* untouched = reinterpret_cast<int*>(0x1234);
  int* other = nullptr;
  g.Add(&other, 64);
  g.Add(&untouched, kAlignedAllocMax);  // the sum leaves the allocator's range
  EXPECT_EQ(g.Commit(16), nullptr);
  // A failed Commit leaves the registered pointers as they were, so a caller can't tell failure
  // from them and has to test the returned base.
  EXPECT_EQ(untouched, reinterpret_cast<int*>(0x1234));
  EXPECT_EQ(other, nullptr);

  // Here 2^64 - 9 + 31 wraps to 22, which would round down to a stride of 0.
  g.Add(&untouched, ~uint64_t{0} - 8);  // size + 31 would wrap
  EXPECT_EQ(g.Commit(0), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<int*>(0x1234));

  EXPECT_EQ(g.Commit(~uint64_t{0} - 8), nullptr);  // head size that would wrap

  // The next group starts empty.
  char* p = nullptr;
  g.Add(&p, 10);
  EXPECT_EQ(g.total(), 32u);  // a = 32, padding 32 x ((0 - 1 + 1) mod 32) = 0
  void* base = g.Commit(0);
  ASSERT_NE(base, nullptr);
  // With a head of 0 bytes the first buffer starts at the base itself.
  EXPECT_EQ(p, base);
  AlignedFree(base);
}

#if defined(__SANITIZE_ADDRESS__)
// Buffer a owns bytes 0 to 99 of its 1056-byte stride, so 100 to 1055 must be poisoned and b
// begins right after.
TEST(GroupAllocTest, PaddingIsPoisonedUnderAsan) {
  GroupAlloc g;
  unsigned char* a = nullptr;
  unsigned char* b = nullptr;
  g.Add(&a, 100);
  g.Add(&b, 32);
  auto* base = static_cast<unsigned char*>(g.Commit(40));
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(__asan_address_is_poisoned(base + 39));
  EXPECT_TRUE(__asan_address_is_poisoned(base + 40));
  EXPECT_FALSE(__asan_address_is_poisoned(a + 99));
  EXPECT_TRUE(__asan_address_is_poisoned(a + 100));
  EXPECT_TRUE(__asan_address_is_poisoned(a + 1055));
  EXPECT_FALSE(__asan_address_is_poisoned(b));
  EXPECT_TRUE(__asan_address_is_poisoned(b + 32));
  AlignedFree(base);

  auto* p = static_cast<unsigned char*>(AlignedAlloc(5));
  EXPECT_FALSE(__asan_address_is_poisoned(p + 4));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 5));
  AlignedFree(p);
}
#endif

}  // namespace
