/*
 * Checks how index pages move between the disk and a small fixed pool of buffers. On disk a page
 * is packed, its entries spaced by the key length of its key. In a buffer the entries sit expanded
 * in fixed slots, so GetPage unpacks after reading and a write sends a packed form. The ring that
 * starts at PageRing holds the order of use: its head is the next buffer to be reused, the head's
 * Prev the one used last. The fixture restarts the engine with 8 buffers, which makes evictions
 * predictable, and fault hooks record or spoil single file operations to show their order and the
 * state after a failure.
 */
#include "engine/page_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/journal.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "tests/support/keyed_file_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using platform::FileOp;
using test_support::FromHex;
using test_support::kTestKeys;
using test_support::ReadBytes;
using test_support::ScopedFaultHook;
using test_support::ToHex;
using test_support::WriteBytes;

// The page area from its start: count, left child, then `bytes` bytes more.
std::string AreaHex(const PageBuffer& page, size_t bytes) {
  // The 6 fixed bytes are the 2-byte count and the 4-byte left child, both stored low byte first.
  return ToHex(std::string(reinterpret_cast<const char*>(page.Area.data()), 6 + bytes));
}

TEST(PackPage, MovesEntriesOfShortKeysTogetherAndBack) {
  PageBuffer page;
  SetPageCount(page, 2);
  SetLeftChild(page, 9);
  WriteEntry(page, 1, PageEntry{1, 0, KeyString::From("AB")});
  WriteEntry(page, 2, PageEntry{2, 5, KeyString::From("XYZ")});
  const PageBuffer expanded = page;
  // The packed stride is 9 bytes more than the key length: two 4-byte numbers, a length byte and
  // the key's room. With a key length of 3 that gives 12, so entry 2 moves down to offset 6 + 12 =
  // 18.
  PackPage(page, 3);  // entries of 12 bytes
  // "AB" is shorter than the key length of 3, so its length byte is 02 and a 00 fills the third
  // place; "XYZ" uses its room in full.
  EXPECT_EQ(AreaHex(page, 24),
            "02 00 09 00 00 00 "
            "01 00 00 00 00 00 00 00 02 41 42 00 "
            "02 00 00 00 05 00 00 00 03 58 59 5A");
  UnpackPage(page, 3);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    // The comparison stops at 12 bytes because a key length of 3 gives meaning to no more of a
    // slot than that.
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(Slot(page, i)), 12)),
              ToHex(std::string(reinterpret_cast<const char*>(Slot(expanded, i)), 12)));
  }
}

TEST(PackPage, ThirtyByteKeysAreAlreadyInDiskForm) {
  PageBuffer page;
  // A page holds at most 62 entries. With 30-byte keys the packed stride is 9 + 30 = 39, the same
  // as the slot stride, so packing and unpacking must leave the whole area as it was.
  SetPageCount(page, 62);
  for (int i = 1; i <= 62; ++i) {
    WriteEntry(page, i, PageEntry{i, 100 + i, KeyString::From(std::string(30, 'A' + i % 26))});
  }
  const PageBuffer before = page;
  PackPage(page, 30);
  EXPECT_EQ(page.Area, before.Area);
  UnpackPage(page, 30);
  EXPECT_EQ(page.Area, before.Area);
}

TEST(PackPage, FullPageOfNineByteKeysFillsItsPageSize) {
  PageBuffer page;
  SetPageCount(page, 62);
  for (int i = 1; i <= 62; ++i) {
    WriteEntry(page, i, PageEntry{i, 0, KeyString::From("K" + std::to_string(100 + i))});
  }
  const PageBuffer before = page;
  PackPage(page, 9);
  // 9-byte keys have a stride of 18, so a full page takes 6 + 62 * 18 = 1122 bytes, with no room
  // left over.
  ASSERT_EQ(6 + 62 * 18, PageSizeFor(9));
  for (int i = 1; i <= 62; ++i) {
    SCOPED_TRACE(i);
    // Packed entry i starts at 6 + (i - 1) * 18: entry 2 at 24, entry 62 at 1104. It must equal
    // the first 18 bytes of the slot it came from.
    EXPECT_EQ(0,
              std::memcmp(&page.Area[static_cast<size_t>(6 + (i - 1) * 18)], Slot(before, i), 18));
  }
  UnpackPage(page, 9);
  for (int i = 1; i <= 62; ++i) EXPECT_EQ(ReadEntry(page, i).Key, ReadEntry(before, i).Key);
}

// A pool of exactly 8 buffers and a keyed file whose key 3 (30-byte keys) has more pages than
// that, closed and opened again so that nothing of it is cached.
class PagePoolTest : public test_support::KeyedFileFixture {
 protected:
  void SetUp() override {
    KeyedFileFixture::SetUp();
    StopEngine();
    // StartEngine is given the heap to leave free, so passing the free heap less 8 buffers yields
    // a pool of 8. The engine that the base fixture started has to be stopped first, since its
    // pool takes heap too.
    ASSERT_EQ(StartEngine(static_cast<int32_t>(platform::HeapFree() - 8 * kPageBufferBytes)), 8);
    Create();
    // Record numbers run from 1 to 200 and repeat, while the keys P1001 to P1700 are distinct. The
    // eviction test relies on record numbers that fit in one byte.
    for (int n = 1; n <= 700; ++n) Insert(3, n % 200 + 1, "P" + std::to_string(1000 + n));
    for (int n = 1; n <= 100; ++n) Insert(1, n, "Q" + std::to_string(1000 + n));
    Reopen();
    // Key 3 needs more pages than the pool has buffers, or asking for page 9 would not evict
    // anything.
    ASSERT_GE(file_->Descriptor(3).Allocated, 10);
    ASSERT_GE(file_->Descriptor(1).Allocated, 2);
  }
  // The pointer refers to a buffer of the pool, not to a copy: it stays with this page just until
  // the buffer is reused or released. A failed GetPage is recorded, but the test goes on.
  PageBuffer* Get(int32_t page, int16_t key = 3, KeyedFile* file = nullptr) {
    PageBuffer* buffer = nullptr;
    EXPECT_TRUE(GetPage(file != nullptr ? *file : *file_, page, key, buffer)) << EngineError;
    return buffer;
  }
  // The buffers from the least to the most recently used.
  static std::vector<PageBuffer*> Ring() {
    std::vector<PageBuffer*> ring;
    PageBuffer* buffer = PageRing;
    for (int i = 0; i < PageCount; ++i, buffer = buffer->Next) ring.push_back(buffer);
    // After PageCount steps the walk must be back at the head; otherwise a buffer was lost from
    // the ring or linked in twice.
    EXPECT_EQ(buffer, PageRing);
    return ring;
  }
  // A second keyed file of the same keys, locked, with a new empty page of key `key` in the pool.
  PageBuffer* OtherFilesPage(KeyedFile*& other, int16_t key) {
    CreateKeyedFile(other, Spec("OTHER"), 64, 3, kTestKeys);
    EXPECT_TRUE(EngineOk) << EngineError;
    LockKeyedFile(*other);
    int32_t number = 0;
    PageBuffer* page = nullptr;
    EXPECT_TRUE(NewPage(*other, number, page, key)) << EngineError;
    SetPageCount(*page, 0);
    return page;
  }
  // Closes it without writing its empty page.
  static void CloseOther(KeyedFile*& other) {
    // The drop has to come before the unlock, because unlocking writes the changed pages of the
    // file and would put the empty page on disk.
    DropPages(*other);
    UnlockKeyedFile(*other);
    CloseKeyedFile(other);
  }
  int64_t PagePosition(int32_t page, int key) const {
    // Page n of a key lies in super-page n, at the offset that belongs to the key. The page number
    // is widened before the multiplication so that the product is computed in 64 bits.
    return static_cast<int64_t>(page) * test_support::SuperPageSizeOf(kTestKeys) +
           test_support::KeyOffsetOf(kTestKeys, key);
  }
};

TEST_F(PagePoolTest, CachedPageIsReturnedWithoutDiskAccess) {
  PageBuffer* first = Get(1);
  PageBuffer* other = Get(2);
  EXPECT_EQ(PageRing->Prev, other);
  const uint64_t reads = platform::CallCounts().Reads;
  EXPECT_EQ(Get(1), first);
  EXPECT_EQ(platform::CallCounts().Reads, reads);
  EXPECT_EQ(PageRing->Prev, first);  // now the most recently used
  EXPECT_EQ(first->Owner, file_);
  EXPECT_EQ(first->PageNumber, 1);
  EXPECT_EQ(first->KeyNumber, 3);
  CloseAndCheck();
}

TEST_F(PagePoolTest, NinthPageEvictsTheLeastRecentlyUsed) {
  std::vector<PageBuffer*> buffers;
  for (int32_t page = 1; page <= 8; ++page) buffers.push_back(Get(page));
  // Eight different pages fill the pool, so the first one fetched has become the coldest.
  EXPECT_EQ(PageRing, buffers.front());
  uint64_t reads = platform::CallCounts().Reads;
  EXPECT_EQ(Get(9), buffers.front());  // page 1's buffer takes page 9
  EXPECT_EQ(platform::CallCounts().Reads, reads + 1);
  reads = platform::CallCounts().Reads;
  Get(8);
  EXPECT_EQ(platform::CallCounts().Reads, reads);  // still cached
  // Page 1 lost its buffer to page 9 and has to be read again; this in turn takes the buffer of
  // page 2.
  Get(1);
  EXPECT_EQ(platform::CallCounts().Reads, reads + 1);  // read again
  CloseAndCheck();
}

TEST_F(PagePoolTest, DirtyBufferIsWrittenWithItsUsedLengthBeforeItIsReused) {
  PageBuffer* page = Get(1);
  const int count = PageCount16(*page);
  uint8_t* slot = Slot(*page, 1);
  // Choosing 199 when the entry already holds 200 guarantees a real change. Both values fit in the
  // low byte of the record number, so setting slot[0] alone is enough.
  const int32_t record = EntryRecord(*page, 1) == 200 ? 199 : 200;
  slot[0] = static_cast<uint8_t>(record);
  MarkPageDirty(*page);
  // Seven more pages fill the pool and leave the dirty page 1 as the coldest buffer, the one page
  // 9 must take.
  for (int32_t p = 2; p <= 8; ++p) Get(p);
  struct Transfer {
    FileOp Op;
    uint64_t Position;
    size_t Count;
  };
  std::vector<Transfer> transfers;
  {
    ScopedFaultHook hook([&](FileOp op, int, uint64_t position, size_t& n) {
      if (op == FileOp::kRead || op == FileOp::kWrite) transfers.push_back({op, position, n});
      return 0;
    });
    Get(9);
  }
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].Op, FileOp::kWrite);
  EXPECT_EQ(transfers[0].Position, static_cast<uint64_t>(PagePosition(1, 3)));
  // The write stops after the last used entry: 40 entries, for example, would take 40 * 39 + 6 =
  // 1566 bytes. The read below asks for the full page size, as the count is itself part of the
  // page.
  EXPECT_EQ(transfers[0].Count, static_cast<size_t>(count * 39 + 6));
  EXPECT_EQ(transfers[1].Op, FileOp::kRead);
  EXPECT_EQ(transfers[1].Position, static_cast<uint64_t>(PagePosition(9, 3)));
  EXPECT_EQ(transfers[1].Count, static_cast<size_t>(PageSizeFor(30)));
  EXPECT_EQ(Page(3, 1).Entries[0].Record, record);
  EXPECT_EQ(EntryRecord(*Get(1), 1), record);  // read back from the disk
  CloseAndCheck();
}

TEST_F(PagePoolTest, FlushWithReleaseEmptiesTheFilesBuffersAtTheColdEnd) {
  KeyedFile* other = nullptr;
  PageBuffer* otherPage = OtherFilesPage(other, 1);
  MarkPageDirty(*otherPage);
  Get(1);
  Get(2, 1);
  PageBuffer* dirty = Get(3);
  MarkPageDirty(*dirty);
  Get(4);
  std::vector<PageBuffer*> occupiedByOther;
  std::vector<PageBuffer*> before = Ring();
  // The other file's buffers are noted in ring order, because the flush must neither release them
  // nor change their order among themselves.
  for (PageBuffer* b : before) {
    if (b->Owner == other) occupiedByOther.push_back(b);
  }
  ASSERT_TRUE(FlushPages(*file_, true));
  const std::vector<PageBuffer*> after = Ring();
  size_t empty = 0;
  while (empty < after.size() && after[empty]->Owner == nullptr) ++empty;
  for (size_t i = empty; i < after.size(); ++i) EXPECT_NE(after[i]->Owner, nullptr) << i;
  // If the other file holds one buffer, 8 - 1 = 7 empty ones must stand at the cold end, including
  // those that were unused before the flush.
  EXPECT_EQ(empty, after.size() - occupiedByOther.size());
  EXPECT_EQ(
      std::vector<PageBuffer*>(after.begin() + static_cast<std::ptrdiff_t>(empty), after.end()),
      occupiedByOther);
  EXPECT_FALSE(dirty->Dirty);
  CloseOther(other);
  CloseAndCheck();
}

TEST_F(PagePoolTest, FlushKeepsPagesExpandedAndWritesTheirDiskForm) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "with release" : "without release");
    PageBuffer* page = Get(2, 1);  // 9-byte keys: the disk form differs from the expanded form
    const std::string key2(EntryKey(*page, 2));
    // The entries change, so that the write shows: the disk form is the packed page.
    std::swap(Slot(*page, 1)[0], Slot(*page, 2)[0]);
    // The second pass swaps the same two bytes back, so the page differs from the disk there as
    // well.
    MarkPageDirty(*page);
    const PageBuffer expanded = *page;
    // Packing a copy gives the bytes expected on disk without touching the buffer under test.
    PageBuffer packed = *page;
    PackPage(packed, 9);
    const size_t used = static_cast<size_t>(PageCount16(packed)) * 18 + 6;
    const std::vector<PageBuffer*> before = Ring();
    ASSERT_TRUE(FlushPages(*file_, release));
    if (!release) {
      EXPECT_EQ(Ring(), before);
      EXPECT_EQ(page->Owner, file_);
      EXPECT_EQ(std::string(EntryKey(*page, 2)), key2);
    }
    EXPECT_FALSE(page->Dirty);
    // A release clears the owner but leaves the bytes, so the area can still be compared through
    // the old pointer.
    EXPECT_EQ(page->Area, expanded.Area) << "the buffer holds the expanded page either way";
    const std::string disk =
        ReadBytes(Index()).substr(static_cast<size_t>(PagePosition(2, 1)), used);
    EXPECT_EQ(ToHex(disk),
              ToHex(std::string(reinterpret_cast<const char*>(packed.Area.data()), used)));
    // Page takes the key first and the page second, the reverse of Get.
    EXPECT_EQ(Page(1, 2).Entries[1].Key, key2);
  }
  CloseAndCheck();
}

TEST_F(PagePoolTest, DropKeyPagesDropsExactlyOneKeysPagesWithoutWriting) {
  KeyedFile* other = nullptr;
  // The other file has a page of key 3 as well, which shows that the drop matches the file and not
  // just the key number.
  PageBuffer* otherKey3 = OtherFilesPage(other, 3);
  PageBuffer* key1 = Get(1, 1);
  PageBuffer* key3 = Get(1, 3);
  PageBuffer* key3b = Get(2, 3);
  MarkPageDirty(*key3b);
  MarkPageJournaled(*key3b);
  const uint64_t writes = platform::CallCounts().Writes;
  const std::vector<PageBuffer*> before = Ring();
  DropKeyPages(*file_, 3);
  // The dirty page is discarded, not saved; its bytes were not altered, so the file on disk stays
  // sound.
  EXPECT_EQ(platform::CallCounts().Writes, writes);
  EXPECT_EQ(Ring(), before);  // the order does not change
  EXPECT_EQ(key3->Owner, nullptr);
  EXPECT_EQ(key3b->Owner, nullptr);
  EXPECT_FALSE(key3b->Dirty);
  EXPECT_FALSE(key3b->Journaled);
  EXPECT_EQ(key1->Owner, file_);
  EXPECT_EQ(otherKey3->Owner, other);
  DropPages(*file_);
  EXPECT_EQ(key1->Owner, nullptr);
  EXPECT_EQ(otherKey3->Owner, other);
  CloseOther(other);
  CloseAndCheck();
}

// The lookup table beside the ring must find exactly the pages the ring holds, whatever took a
// buffer from one page to another: a read, a drop, a release, an Owner cleared directly.
TEST_F(PagePoolTest, TheLookupTableFindsEveryHeldPageAndNoOther) {
  const int32_t pages3 = file_->Descriptor(3).Allocated;
  const int32_t pages1 = file_->Descriptor(1).Allocated;
  const auto check = [&](int step) {
    SCOPED_TRACE(step);
    int held = 0;
    for (PageBuffer* b : Ring()) {
      if (b->Owner == nullptr) continue;
      ++held;
      // Getting back this very buffer also rules out two buffers holding the same page, since a
      // lookup can return just one of them.
      EXPECT_EQ(FindPage(*b->Owner, b->PageNumber, b->KeyNumber), b);
    }
    int found = 0;
    for (int16_t key : {int16_t{1}, int16_t{3}}) {
      for (int32_t p = 1; p <= (key == 3 ? pages3 : pages1); ++p) {
        PageBuffer* b = FindPage(*file_, p, key);
        if (b == nullptr) continue;
        ++found;
        EXPECT_EQ(b->Owner, file_);
        EXPECT_EQ(b->PageNumber, p);
        EXPECT_EQ(b->KeyNumber, key);
      }
    }
    // The loop above looks up the whole range of pages of keys 1 and 3, so equal totals mean that
    // no lookup hit a buffer without an owner.
    EXPECT_EQ(found, held) << "one buffer per page, every held page found";
  };
  uint64_t x = 12345;
  for (int step = 0; step < 600; ++step) {
    // A fixed seed and a wrapping 64-bit multiplication give the same 600 steps in each run, so a
    // failing step number can be reproduced.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Of the 16 values, 0 to 12 fetch a page, 13 drops the pages of a key, 14 flushes with release
    // and 15 clears an owner. Multiples of 3 select key 1, so the drop at 13 works on key 3.
    const int what = static_cast<int>((x >> 33) % 16);
    const int16_t key = what % 3 == 0 ? 1 : 3;
    const int32_t page =
        static_cast<int32_t>((x >> 40) % static_cast<uint64_t>(key == 3 ? pages3 : pages1)) + 1;
    if (what == 13) {
      DropKeyPages(*file_, key);
    } else if (what == 14) {
      ASSERT_TRUE(FlushPages(*file_, true));
    } else if (what == 15) {
      // Clearing the owner bypasses the pool's functions, so a lookup must check the buffer itself
      // and not trust what the table recorded.
      Ring()[(x >> 20) % 8]->Owner = nullptr;
    } else {
      // The lookup made beforehand predicts the cost of the fetch: no read if it found the page,
      // one if it did not.
      const bool cached = FindPage(*file_, page, key) != nullptr;
      const uint64_t reads = platform::CallCounts().Reads;
      PageBuffer* b = Get(page, key);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(platform::CallCounts().Reads, reads + (cached ? 0 : 1));
      EXPECT_EQ(b->PageNumber, page);
    }
    check(step);
  }
  CloseAndCheck();
}

TEST_F(PagePoolTest, GatherFreeBuffersKeepsTheOrderOfTheOccupiedOnes) {
  for (int32_t p = 1; p <= 8; ++p) Get(p);
  std::vector<PageBuffer*> ring = Ring();
  // Empty the 1st, 4th and 8th (most recently used) buffer.
  for (int i : {0, 3, 7}) ring[static_cast<size_t>(i)]->Owner = nullptr;
  GatherFreeBuffers();
  // The freed buffers 0, 3 and 7 come first in their old order, followed by 1, 2, 4, 5 and 6 in
  // theirs.
  const std::vector<PageBuffer*> expected = {ring[0], ring[3], ring[7], ring[1],
                                             ring[2], ring[4], ring[5], ring[6]};
  EXPECT_EQ(Ring(), expected);
  CloseAndCheck();
}

TEST_F(PagePoolTest, NewPageTakesTheLeastRecentlyUsedBufferAndANewNumber) {
  Lock();
  const int32_t allocated = file_->Descriptor(1).Allocated;
  PageBuffer* coldest = PageRing;
  int32_t number = 0;
  PageBuffer* page = nullptr;
  ASSERT_TRUE(NewPage(*file_, number, page, 1));
  EXPECT_EQ(page, coldest);
  // The fixture only inserted keys, so no freed number waits for reuse and the next one extends
  // the index.
  EXPECT_EQ(number, allocated + 1);
  EXPECT_EQ(page->PageNumber, number);
  EXPECT_EQ(page->KeyNumber, 1);
  EXPECT_FALSE(page->Dirty);
  EXPECT_EQ(PageRing->Prev, page);
  // Give the number back so that the file stays sound: an empty page on the free chain.
  page->Owner = nullptr;
  ASSERT_TRUE(FreeNumber(*file_, number, 1));
  CloseAndCheck();
}

TEST_F(PagePoolTest, FailuresLeaveNoStalePageBehind) {
  {
    SCOPED_TRACE("short read of a truncated index file");
    const int32_t last = file_->Descriptor(3).Allocated;
    const int indexHandle = file_->IndexFile.Handle;
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t& count) {
      // Asking for one byte less makes the transfer fall short, just as the end of a truncated
      // file would.
      if (op == FileOp::kRead && fd == indexHandle) count -= 1;
      return 0;
    });
    PageBuffer* coldest = PageRing;
    PageBuffer* page = nullptr;
    EXPECT_FALSE(GetPage(*file_, last, 3, page));
    EXPECT_EQ(EngineError, kShortRead);
    // The buffer chosen for the page must end up without an owner, or a later lookup would take
    // the partial bytes for the page.
    EXPECT_EQ(coldest->Owner, nullptr);
  }
  {
    SCOPED_TRACE("a page count beyond 62 is damage");
    Reopen();
    std::string index = ReadBytes(Index());
    // This is the low byte of the page's count; 70 is over the limit of 62 entries.
    index[static_cast<size_t>(PagePosition(2, 3))] = 70;
    // The file is closed before the altered bytes are written, so the close cannot overwrite them
    // and the next open starts without a cached copy of the page.
    CloseKeyedFile(file_);
    WriteBytes(Index(), index);
    OpenKeyedFile(file_, Spec());
    ASSERT_TRUE(EngineOk);
    PageBuffer* page = nullptr;
    EXPECT_FALSE(GetPage(*file_, 2, 3, page));
    EXPECT_EQ(EngineError, kDamagedPage);
    EXPECT_FALSE(GetPage(*file_, 0, 3, page));  // page 0 is the key header
    EXPECT_EQ(EngineError, kDamagedPage);
    CloseKeyedFile(file_);
  }
}

// A page whose write fails keeps its changes: it stays dirty and expanded, and the next flush
// writes it.
TEST_F(PagePoolTest, PageWhoseWriteFailsStaysDirty) {
  PageBuffer* page = Get(2, 1);
  const std::string key2(EntryKey(*page, 2));
  MarkPageDirty(*page);
  {
    ScopedFaultHook hook([](FileOp op, int, uint64_t, size_t& count) {
      if (op == FileOp::kWrite) count = 0;
      return 0;
    });
    // Release is requested on purpose: a failed write must also keep the buffer from being given
    // up, since it holds the sole copy of the changes.
    EXPECT_FALSE(FlushPages(*file_, true));
    EXPECT_EQ(EngineError, kShortWrite);
  }
  EXPECT_TRUE(page->Dirty);
  EXPECT_EQ(page->Owner, file_);
  EXPECT_EQ(std::string(EntryKey(*page, 2)), key2);
  const uint64_t writes = platform::CallCounts().Writes;
  EXPECT_TRUE(FlushPages(*file_, false));
  EXPECT_EQ(platform::CallCounts().Writes, writes + 1);
  CloseAndCheck();
}

// Journaled single-user operation: a page whose before-image is in the journal is written only
// after the journal was forced whole, and that clears every journal mark. Right after the open no
// forced end of the journal is known: its end tag goes in first and is forced; then the records
// but their first tag with an end tag behind them, forced; then the first tag, forced.
TEST_F(PagePoolTest, WriteAheadCommitsTheDialogFileFirst) {
  CloseKeyedFile(file_);
  OpenKeyedFileJournaled(file_, Spec());
  ASSERT_TRUE(EngineOk);
  Lock();
  PageBuffer* other = Get(1, 1);
  // This page is marked without a journal record of its own; it shows that forcing the journal
  // clears the marks of other pages too, not just that of the page being written.
  MarkPageJournaled(*other);
  PageBuffer* page = Get(2, 1);
  ASSERT_TRUE(lock::JournalPage(*page));
  EXPECT_TRUE(page->Journaled);
  MarkPageDirty(*page);
  struct Op {
    FileOp Kind;
    int Fd;
    uint64_t Position;
    bool operator==(const Op&) const = default;
  };
  std::vector<Op> ops;
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t&) {
      if (op == FileOp::kWrite) ops.push_back({op, fd, position});
      if (op == FileOp::kSync) ops.push_back({op, fd, 0});
      return 0;
    });
    ASSERT_TRUE(WritePage(*page, false)) << EngineError;
  }
  const int dialog = file_->DialogFile.Handle;
  // The first tag occupies bytes 1 and 2, so the record behind it starts at 3. Until that record
  // is forced, byte 1 still holds the end tag, and a stop in between leaves a journal that reads
  // as empty instead of one with half a record.
  const std::vector<Op> expected = {
      {FileOp::kWrite, dialog, 1}, {FileOp::kSync, dialog, 0},  // the end tag
      {FileOp::kWrite, dialog, 3}, {FileOp::kSync, dialog, 0},  // the record but its tag
      {FileOp::kWrite, dialog, 1}, {FileOp::kSync, dialog, 0},  // its tag
  };
  // The size is asserted first so that the comparison below cannot run past the recorded
  // operations. The one extra operation is the page's own write to the index file, which must come
  // last.
  ASSERT_EQ(ops.size(), expected.size() + 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ops.begin()));
  EXPECT_EQ(ops.back().Kind, FileOp::kWrite);
  EXPECT_EQ(ops.back().Fd, file_->IndexFile.Handle);
  EXPECT_FALSE(page->Journaled);
  EXPECT_FALSE(other->Journaled);
  // Without a journal mark nothing is committed first.
  MarkPageDirty(*page);
  ops.clear();
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t&) {
      if (op == FileOp::kWrite || op == FileOp::kSync) ops.push_back({op, fd, 0});
      return 0;
    });
    ASSERT_TRUE(WritePage(*page, false));
  }
  // The first write cleared the mark, so this one goes straight to the index file with no journal
  // write or sync.
  EXPECT_EQ(ops.size(), 1u);
  ASSERT_TRUE(lock::ResetJournal(*file_));
  CloseAndCheck();
}

}  // namespace
}  // namespace engine
