/*
 * Checks how the engine sizes, links and frees its ring of page buffers under a set heap budget,
 * and how it keeps the list of open files. The ring, its count, the status and the list are
 * global, so the fixtures clear the status before a test and release what it left behind.
 * StartEngine fills the ring and StopEngine gives it back, and the heap counter shows whether
 * anything stayed allocated. The switch test has no fixture and clears the status itself.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/page_pool.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "tests/support/scoped_settings.h"

namespace engine {
namespace {

using test_support::ScopedHeapBudget;

class EngineStart : public ::testing::Test {
 protected:
  EngineStart() { ClearStatus(); }
  ~EngineStart() override {
    if (PageRing != nullptr) StopEngine();
  }
  // Checks that the ring holds `count` zeroed, unowned buffers linked both ways.
  static void ExpectRing(int count) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(PageRing, nullptr);
    EXPECT_EQ(PageCount, count);
    PageBuffer* buffer = PageRing;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(buffer->Next->Prev, buffer);
      EXPECT_EQ(buffer->Owner, nullptr);
      EXPECT_FALSE(buffer->Dirty);
      EXPECT_FALSE(buffer->Journaled);
      EXPECT_EQ(buffer->PageNumber, 0);
      for (uint8_t byte : buffer->Area) ASSERT_EQ(byte, 0);
      buffer = buffer->Next;
    }
    EXPECT_EQ(buffer, PageRing) << "the ring closes after `count` buffers";
  }
};

TEST_F(EngineStart, TheImportersReserveGivesTenBuffers) {
  ScopedHeapBudget budget(platform::kDefaultHeapBytes);
  // The argument is the number of bytes to leave free, so 25000 bytes remain for buffers and ten
  // of them fit.
  const int16_t count = StartEngine(static_cast<int32_t>(platform::HeapFree() - 25000));
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(count, 10);
  ExpectRing(10);
  EXPECT_GE(platform::HeapFree(), 25000 - kPageBufferBytes);
  StopEngine();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(PageCount, 0);
  EXPECT_EQ(PageRing, nullptr);
  EXPECT_EQ(platform::HeapInUse(), 0);
}

struct PoolCase {
  const char* name;
  int64_t budget;
  int32_t reserve;
  // What StartEngine returns: the number of buffers that fit, also when they are too few to start.
  int16_t count;
  bool ok;
};

// Eight buffers are the least the engine starts with. With heap for 20 and a reserve of 13, 20 -
// 13 = 7 fit, so the start fails yet returns 7. A reserve below zero adds no room, and one above
// the heap gives 0, not a negative count.
const PoolCase kPoolCases[] = {
    {"exactly 8 fit", 8 * kPageBufferBytes, 0, 8, true},
    {"8 fit with a byte short of a 9th", 9 * kPageBufferBytes - 1, 0, 8, true},
    {"a negative reserve takes all that fit", 9 * kPageBufferBytes + 100, -25000, 9, true},
    {"7 fit: too few", 8 * kPageBufferBytes - 1, 0, 7, false},
    {"the reserve leaves room for 7", 20 * kPageBufferBytes, 13 * kPageBufferBytes, 7, false},
    {"no room at all", 1000, -25000, 0, false},
    {"a reserve larger than the heap", 100 * kPageBufferBytes, std::numeric_limits<int32_t>::max(),
     0, false},
};

TEST_F(EngineStart, PoolSizesFollowTheHeapAndTheReserve) {
  for (const PoolCase& c : kPoolCases) {
    SCOPED_TRACE(c.name);
    ScopedHeapBudget budget(c.budget);
    // A failed start does not touch PageCount, so the check below needs a known value first.
    PageCount = 0;
    const int16_t count = StartEngine(c.reserve);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(EngineOk, c.ok);
    if (c.ok) {
      ExpectRing(c.count);
      StopEngine();
    } else {
      EXPECT_EQ(EngineError, kTooFewPageBuffers);
      EXPECT_EQ(PageRing, nullptr);
      EXPECT_EQ(PageCount, 0) << "left unchanged";
    }
    EXPECT_EQ(platform::HeapInUse(), 0) << "nothing stays allocated";
  }
}

TEST_F(EngineStart, AFailedStartLeavesThePageCountAlone) {
  ScopedHeapBudget budget(3 * kPageBufferBytes);
  // 5 differs from the 3 buffers that fit and from 0, so either of them being stored would show.
  PageCount = 5;
  StartEngine(0);
  EXPECT_EQ(EngineError, kTooFewPageBuffers);
  EXPECT_EQ(PageCount, 5);
  PageCount = 0;
}

TEST_F(EngineStart, StartClearsAnEarlierError) {
  ScopedHeapBudget budget(10 * kPageBufferBytes);
  Fail(kDosError);
  EXPECT_EQ(StartEngine(0), 10);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
}

TEST(EngineSwitches, CommitOnFirstChangeLeavesTheStatusAlone) {
  Fail(kShortRead);
  SetCommitOnFirstChange(true);
  EXPECT_TRUE(CommitOnFirstChange);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kShortRead);
  SetCommitOnFirstChange(false);
  EXPECT_FALSE(CommitOnFirstChange);
  ClearStatus();
}

TEST(EngineMemory, MemoryAvailableAsksForOneBlock) {
  ScopedHeapBudget budget(100);
  // One block may take the whole budget: 100 of 100 fits, 101 does not, and a negative size
  // passes.
  EXPECT_TRUE(MemoryAvailable(100));
  EXPECT_FALSE(MemoryAvailable(101));
  EXPECT_TRUE(MemoryAvailable(-5));
}

class OpenFileRegistry : public ::testing::Test {
 protected:
  OpenFileRegistry() {
    ClearStatus();
    OpenFiles = nullptr;
  }
  // The nodes point at the members below, so they must be gone before those are destroyed.
  ~OpenFileRegistry() override {
    while (OpenFiles != nullptr) UnregisterOpenFile(*OpenFiles->File);
  }
  KeyedFile first_, second_, third_;
};

TEST_F(OpenFileRegistry, KeepsFilesInOrderOfOpening) {
  ScopedHeapBudget budget(1000);
  ASSERT_TRUE(RegisterOpenFile(first_));
  ASSERT_TRUE(RegisterOpenFile(second_));
  ASSERT_TRUE(RegisterOpenFile(third_));
  ASSERT_NE(OpenFiles, nullptr);
  EXPECT_EQ(OpenFiles->File, &first_);
  EXPECT_EQ(OpenFiles->Next->File, &second_);
  EXPECT_EQ(OpenFiles->Next->Next->File, &third_);
  EXPECT_EQ(OpenFiles->Next->Next->Next, nullptr);
  EXPECT_TRUE(IsOpen(&second_));

  UnregisterOpenFile(second_);
  EXPECT_FALSE(IsOpen(&second_));
  EXPECT_EQ(OpenFiles->Next->File, &third_);
  UnregisterOpenFile(second_);  // not registered any more: nothing happens
  EXPECT_TRUE(EngineOk);
  EXPECT_TRUE(IsOpen(&first_));
  EXPECT_TRUE(IsOpen(&third_));
  EXPECT_FALSE(IsOpen(nullptr));
  UnregisterOpenFile(first_);
  UnregisterOpenFile(third_);
  EXPECT_EQ(OpenFiles, nullptr);
  EXPECT_EQ(platform::HeapInUse(), 0) << "every node is given back";
}

TEST_F(OpenFileRegistry, RefusesANodeWhenMemoryIsShort) {
  ScopedHeapBudget budget(1000);
  ASSERT_TRUE(RegisterOpenFile(first_));
  const int64_t used = platform::HeapInUse();
  for (int64_t left : {int64_t{7}, int64_t{0}}) {
    SCOPED_TRACE(left);
    // Budget and charge together leave exactly `left` bytes free while the first node stays
    // counted; 7 bytes are still too few for a second node.
    platform::SetHeapBudget(used + left);
    ASSERT_TRUE(platform::HeapCharge(used));  // SetHeapBudget forgot what is in use
    EXPECT_FALSE(RegisterOpenFile(second_));
    EXPECT_EQ(EngineError, kOpenNoHandleMemory);
    EXPECT_EQ(OpenFiles->File, &first_);
    EXPECT_EQ(OpenFiles->Next, nullptr) << "the list is unchanged";
    EXPECT_FALSE(IsOpen(&second_));
  }
  // Puts the accounting back to a budget of 1000 with the first node still charged, because that
  // node is still registered.
  platform::HeapUncharge(used);
  platform::SetHeapBudget(1000);
  ASSERT_TRUE(platform::HeapCharge(used));
}

TEST_F(OpenFileRegistry, IsOpenDoesNotClearTheStatus) {
  ScopedHeapBudget budget(1000);
  ASSERT_TRUE(RegisterOpenFile(first_));
  Fail(kNotOpen);
  EXPECT_TRUE(IsOpen(&first_));
  EXPECT_EQ(EngineError, kNotOpen);
  ClearStatus();
}

}  // namespace
}  // namespace engine
