/*
 * Checks the heap's accounting: blocks, typed objects and plain charges all count against one
 * budget, which ScopedHeapBudget sets for the length of a test. The sizes are small enough to
 * follow by hand, and each request that must fail is set against what is left. Callers give sizes
 * back themselves, so a release has to name the size that was allocated.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/support/scoped_settings.h"

namespace platform {
namespace {

using test_support::ScopedHeapBudget;

TEST(Heap, CountsEveryBlockAgainstTheBudget) {
  ScopedHeapBudget budget(10000);
  EXPECT_EQ(HeapFree(), 10000);
  EXPECT_EQ(HeapLargestBlock(), 10000);
  void* block = HeapAllocate(4000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapInUse(), 4000);
  EXPECT_EQ(HeapFree(), 6000);
  // Only 6000 bytes are left, so this asks for one too many; the request for exactly 6000 below
  // must succeed.
  EXPECT_EQ(HeapAllocate(6001), nullptr);
  EXPECT_EQ(HeapInUse(), 4000) << "a refused block costs nothing";
  void* rest = HeapAllocate(6000);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(HeapFree(), 0);
  HeapRelease(block, 4000);
  HeapRelease(rest, 6000);
  EXPECT_EQ(HeapFree(), 10000);
}

TEST(Heap, BlocksComeZeroFilled) {
  ScopedHeapBudget budget(100000);
  for (int round = 0; round < 3; ++round) {
    auto* block = static_cast<uint8_t*>(HeapAllocate(4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    // Dirties the block before its release, so that a later round would notice if the same memory
    // came back uncleared.
    std::memset(block, 0xAA, 4096);
    HeapRelease(block, 4096);
  }
}

TEST(Heap, ChargesObjectsTheCallerHolds) {
  ScopedHeapBudget budget(100);
  EXPECT_TRUE(HeapCharge(60));
  // 60 + 41 is one over the budget of 100. The refusal must charge nothing, or the 40 below would
  // not fit.
  EXPECT_FALSE(HeapCharge(41));
  EXPECT_TRUE(HeapCharge(40));
  EXPECT_EQ(HeapFree(), 0);
  HeapUncharge(100);
  EXPECT_EQ(HeapFree(), 100);
}

TEST(Heap, TypedFormsConstructAndCount) {
  struct Node {
    int32_t Value;
    Node* Next;
    explicit Node(int32_t value) : Value(value), Next(nullptr) {}
  };
  // Room for one and a half nodes: the first fits and the second is refused.
  ScopedHeapBudget budget(sizeof(Node) + sizeof(Node) / 2);
  Node* node = HeapNew<Node>(7);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Value, 7);
  EXPECT_EQ(HeapInUse(), static_cast<int64_t>(sizeof(Node)));
  EXPECT_EQ(HeapNew<Node>(8), nullptr);
  HeapDelete(node);
  EXPECT_EQ(HeapInUse(), 0);
  HeapDelete<Node>(nullptr);
  EXPECT_EQ(HeapInUse(), 0);
}

// Free memory is a 32-bit signed count, as the importer passes it on: a larger budget is held
// at the largest such count, so that "free minus the reserve" always fits.
TEST(Heap, FreeMemoryFitsA32BitCount) {
  ScopedHeapBudget budget(int64_t{1} << 40);
  EXPECT_EQ(HeapFree(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(HeapLargestBlock(), std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace platform
