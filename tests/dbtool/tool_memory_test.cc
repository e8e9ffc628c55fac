// The memory the database check and the rebuild hold, and the check's comparison of records with
// index entries in windows of record numbers.
//
// This program replaces the global operator new and delete to count the bytes allocated and not
// yet freed, so that a test can read the peak that a call reached above what was held before it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "board/file_record.h"
#include "dbtool/check.h"
#include "dbtool/rebuild.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/index_pages.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void CountAllocated(void* block) {
  const int64_t now = liveBytes += static_cast<int64_t>(malloc_usable_size(block));
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void* TryAllocate(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) CountAllocated(block);
  return block;
}

void* Allocate(size_t size) {
  void* block = TryAllocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  liveBytes -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace dbtool {
namespace {

using test_support::kSixKeys;
using test_support::PatchBytes;
using test_support::PatchInt32;
using test_support::ProblemLines;

constexpr int32_t kRecordLength = 297;

int64_t EntryOffset(int key, int32_t page, int entry) {
  return static_cast<int64_t>(page) * test_support::SuperPageSizeOf(kSixKeys) +
         test_support::KeyOffsetOf(kSixKeys, key) + 6 +
         (entry - 1) * (kSixKeys[static_cast<size_t>(key - 1)].Length + 9);
}

class DbToolMemoryTest : public test_support::DbToolFixture {
 protected:
  // The most bytes that `call` held at once above what was held before it.
  template <typename Call>
  static int64_t PeakOf(Call call) {
    const int64_t before = liveBytes.load();
    peakBytes = before;
    call();
    return peakBytes.load() - before;
  }
  // The check of the database, and the most bytes it held at once above what was held before.
  DbCheckReport CheckCounted(int64_t& peak) {
    DbCheckReport report;
    peak = PeakOf([&] { report = CheckDatabase(DatabaseSpec(), {}); });
    return report;
  }
  // A new database of `count` samples.
  void MakeDatabase(int count) {
    std::remove(DataPath().c_str());
    std::remove(IndexPath().c_str());
    AddSampleFiles(count);
  }
  // Changes the first letter of the file name of stored record `head`: its keys 1, 2 and 4 are
  // then not those of its entries.
  void RenameRecord(int32_t head) {
    PatchBytes(DataPath(),
               static_cast<int64_t>(head) * kRecordLength + board::kFileNameField.Offset + 1, "Q");
  }
};

TEST_F(DbToolMemoryTest, HoldsAFewBytesPerRecordNeverTheEntries) {
  // Each sample calls for about ten index entries; the check of a database that holds them
  // would grow by hundreds of bytes per file.
  constexpr int kFirst = 300, kMore = 1500;
  constexpr int64_t kMostBytesPerFile = 64;
  struct Case {
    const char* name;
    bool damaged;  // one record renamed: the balances of every record are kept and compared
  };
  for (const Case& c : {Case{"sound", false}, Case{"one record renamed", true}}) {
    SCOPED_TRACE(c.name);
    MakeDatabase(kFirst);
    int64_t small = 0, large = 0;
    if (c.damaged) RenameRecord(CheckNow().Records.Heads[0]);
    const DbCheckReport first = CheckCounted(small);
    AddSampleFiles(kMore, kFirst);
    const DbCheckReport second = CheckCounted(large);
    EXPECT_EQ(first.Sound(), !c.damaged) << ProblemLines(first);
    EXPECT_EQ(second.Sound(), !c.damaged) << ProblemLines(second);
    ASSERT_EQ(second.Records.Heads.size(), static_cast<size_t>(kFirst + kMore));
    EXPECT_LT(large - small, kMore * kMostBytesPerFile)
        << "peak " << small << " bytes with " << kFirst << " files, " << large << " with "
        << kFirst + kMore;
  }
}

TEST_F(DbToolMemoryTest, RebuildHoldsAFewBytesPerRecordAlsoWhenItLeavesOneOut) {
  // The second stored record takes the name of the first: the rebuild leaves it out and gives its
  // sections back. (Below a few thousand files the peak is the scan's piece of the data file.)
  constexpr int kFirst = 3000, kMore = 3000;
  constexpr int64_t kMostBytesPerFile = 32;
  int64_t peaks[2] = {};
  for (const int count : {kFirst, kFirst + kMore}) {
    MakeDatabase(count);
    const std::vector<int32_t> heads = CheckNow().Records.Heads;
    const int64_t name = board::kFileNameField.Offset;
    const std::string first = test_support::ReadBytes(DataPath())
                                  .substr(static_cast<size_t>(heads[0] * kRecordLength + name),
                                          static_cast<size_t>(board::kFileNameField.Capacity + 1));
    PatchBytes(DataPath(), heads[1] * kRecordLength + name, first);
    RebuildReport report;
    peaks[count == kFirst ? 0 : 1] = PeakOf([&] { report = RebuildDatabase(DatabaseSpec()); });
    ASSERT_TRUE(report.Done) << report.Error;
    ASSERT_EQ(report.Unused.size(), 1u);
    EXPECT_EQ(report.Unused[0].Record, heads[1]);
    EXPECT_EQ(report.Records, count - 1);
  }
  EXPECT_LT(peaks[1] - peaks[0], kMore * kMostBytesPerFile)
      << "peak " << peaks[0] << " bytes with " << kFirst << " files, " << peaks[1] << " with "
      << kFirst + kMore;
}

TEST_F(DbToolMemoryTest, ComparesInWindowsWhatItComparesAtOnce) {
  AddSampleFiles(150);
  const DbCheckReport sound = CheckNow();
  ASSERT_TRUE(sound.Sound()) << ProblemLines(sound);
  const std::string data = test_support::ReadBytes(DataPath());
  const std::string index = test_support::ReadBytes(IndexPath());
  std::mt19937 random(20270104);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    test_support::WriteBytes(DataPath(), data);
    test_support::WriteBytes(IndexPath(), index);
    // Records renamed, entries pointed elsewhere, and in every third trial the data file cut
    // short, so that entries point beyond its end.
    for (int i = 0; i < 1 + trial % 5; ++i) {
      RenameRecord(sound.Records.Heads[random() % sound.Records.Heads.size()]);
      const int key = 1 + static_cast<int>(random() % 6);
      const int32_t page = 1 + static_cast<int32_t>(random() % 3);
      PatchInt32(
          IndexPath(), EntryOffset(key, page, 1 + static_cast<int>(random() % 20)),
          1 + static_cast<int32_t>(random() % static_cast<uint32_t>(sound.Records.Allocated)));
    }
    if (trial % 3 == 2) {
      test_support::Truncate(DataPath(),
                             static_cast<int64_t>(sound.Records.Allocated - 20) * kRecordLength);
    }
    const std::string whole = ProblemLines(CheckDatabase(DatabaseSpec(), {}));
    EXPECT_NE(whole, "");
    for (const int64_t window : {1, 7, 40}) {
      DbCheckOptions options;
      options.WindowEntries = window;
      EXPECT_EQ(ProblemLines(CheckDatabase(DatabaseSpec(), options)), whole)
          << "in windows of " << window << " entries";
    }
  }
}

TEST_F(DbToolMemoryTest, FindsEntriesThatTradedTheirRecords) {
  AddSampleFiles(150);
  // Two entries of the first leaf of key 2 point at each other's record: every key's count and
  // order stay as they were.
  int32_t leaf = test_support::ReadDiskKeyHeader(IndexPath(), kSixKeys, 2).Root;
  while (test_support::ReadDiskPage(IndexPath(), kSixKeys, 2, leaf).LeftChild != 0) {
    leaf = test_support::ReadDiskPage(IndexPath(), kSixKeys, 2, leaf).LeftChild;
  }
  const test_support::DiskPage page = test_support::ReadDiskPage(IndexPath(), kSixKeys, 2, leaf);
  const int32_t a = page.Entries[3].Record, b = page.Entries[4].Record;
  PatchInt32(IndexPath(), EntryOffset(2, leaf, 4), b);
  PatchInt32(IndexPath(), EntryOffset(2, leaf, 5), a);
  const DbCheckReport report = CheckNow();
  const std::string at = "index key 2 page " + std::to_string(leaf) + " entry ";
  for (const std::string& place : {at + "4", at + "5", "data record " + std::to_string(a),
                                   "data record " + std::to_string(b)}) {
    EXPECT_TRUE(test_support::HasProblemAt(report, place)) << place << ":\n"
                                                           << ProblemLines(report);
  }
}

}  // namespace
}  // namespace dbtool
