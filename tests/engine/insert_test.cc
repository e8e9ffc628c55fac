#include "engine/insert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/journal.h"
#include "engine/lock/write_lock.h"
#include "engine/page_pool.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "tests/support/child_process.h"
#include "tests/support/index_pages.h"
#include "tests/support/keyed_file_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using platform::FileOp;
using test_support::DiskPage;
using test_support::ReadBytes;
using test_support::ScopedFaultHook;
using test_support::ToHex;
using test_support::TwoDigitRange;
using test_support::TwoDigits;

using test_support::kTestKeys;

// Where a journaled change runs: without a network, where the journal is forced to disk before
// what it protects is written, or as a network station, where it is not.
struct Mode {
  const char* name;
  uint8_t netType;
};
constexpr Mode kModes[] = {{"single user", 0}, {"network station 2", 2}};

class InsertTest : public test_support::KeyedFileFixture {
 protected:
  void Select(const Mode& mode) {
    NetType = mode.netType;
    StationNumber = 2;
    SelectNetwork(mode.netType != 0);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void RemoveFiles() {
    for (const std::string& path : {Data(), Index(), Dialog()}) std::remove(path.c_str());
  }
  // InsertKey into key 1 while nothing can be added to the index file beyond its present end.
  void InsertOnFullDisk(int32_t rec, const std::string& key) {
    const int indexHandle = file_->IndexFile.Handle;
    const uint64_t end = static_cast<uint64_t>(test_support::SizeOf(Index()));
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
      if (op == FileOp::kWrite && fd == indexHandle && position >= end) count = 0;
      return 0;
    });
    InsertKey(*file_, 1, rec, key);
  }
  // The two-digit example after "01" .. "63": two leaves under a root holding "32".
  void ExpectFirstSplit() {
    EXPECT_EQ(Page(1, 1).KeyList(), TwoDigitRange(1, 31));
    EXPECT_EQ(Page(1, 2).KeyList(), TwoDigitRange(33, 63));
    const DiskPage root = Page(1, 3);
    EXPECT_EQ(root.KeyList(), "32");
    EXPECT_EQ(root.LeftChild, 1);
    ASSERT_EQ(root.Count, 1);
    EXPECT_EQ(root.Entries[0].Child, 2);
    EXPECT_EQ(root.Entries[0].Record, 32);
    EXPECT_EQ(Page(1, 1).LeftChild, 0);  // leaves
    EXPECT_EQ(Page(1, 1).Entries[0].Child, 0);
  }
  // "01" .. "95" in any order that ends in the left neighbour taking entries: "01".."47", "48",
  // "49".."95".
  void ExpectThreePagesOfNinetyFive() {
    EXPECT_EQ(Page(1, 1).KeyList(), TwoDigitRange(1, 47));
    EXPECT_EQ(Page(1, 2).KeyList(), TwoDigitRange(49, 95));
    const DiskPage root = Page(1, 3);
    EXPECT_EQ(root.KeyList(), "48");
    EXPECT_EQ(root.LeftChild, 1);
    EXPECT_EQ(root.Entries[0].Child, 2);
    EXPECT_EQ(file_->Descriptor(1).Root, 3);
    EXPECT_EQ(file_->Descriptor(1).Entries, 95);
    EXPECT_EQ(file_->Descriptor(1).Allocated, 3);
  }
};

// The super-page an insertion adds goes to the index file in one write of its zeros (it is added
// under the write lock, where every call counts), not in pieces.
TEST_F(InsertTest, ASuperPageAddedIsOneWrite) {
  Create();
  const int32_t superPage = test_support::SuperPageSizeOf(kTestKeys);
  ASSERT_GT(superPage, 1024);
  const int indexHandle = file_->IndexFile.Handle;
  std::vector<std::pair<uint64_t, size_t>> writes;
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
      if (op == FileOp::kWrite && fd == indexHandle) writes.emplace_back(position, count);
      return 0;
    });
    Insert(1, 7, "ABC");
  }
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, size_t>>{
                        {static_cast<uint64_t>(superPage), static_cast<size_t>(superPage)}}));
  Unlock();
  EXPECT_EQ(test_support::SizeOf(Index()), 2 * superPage);
  CloseAndCheck();
}

TEST_F(InsertTest, FirstEntryMakesPageOneTheRoot) {
  Create();
  const int32_t superPage = test_support::SuperPageSizeOf(kTestKeys);
  EXPECT_EQ(test_support::SizeOf(Index()), superPage);
  Insert(1, 7, "ABC");
  EXPECT_EQ(file_->Descriptor(1).Root, 1);
  EXPECT_EQ(file_->IndexPages, 1);
  Unlock();
  EXPECT_EQ(test_support::SizeOf(Index()), 2 * superPage);  // one super-page added
  // count 1, left child 0, record 7, child 0, key length 3, "ABC", then the 6 unused key bytes.
  EXPECT_EQ(test_support::ToHex(Page(1, 1).Bytes),
            "01 00 00 00 00 00 07 00 00 00 00 00 00 00 03 41 42 43 00 00 00 00 00 00");
  const test_support::DiskKeyHeader header = test_support::ReadDiskKeyHeader(Index(), kTestKeys, 1);
  EXPECT_EQ(header.Root, 1);
  EXPECT_EQ(header.Entries, 1);
  EXPECT_EQ(header.Allocated, 1);
  // A second key's first page is page 1 too, in the super-page that is already there.
  Lock();
  Insert(2, 7, "X");
  EXPECT_EQ(file_->Descriptor(2).Root, 1);
  EXPECT_EQ(file_->IndexPages, 1);
  Unlock();
  EXPECT_EQ(test_support::SizeOf(Index()), 2 * superPage);
  CloseAndCheck();
}

TEST_F(InsertTest, AscendingRunSplitsTheRootThenPassesEntriesToTheLeftNeighbour) {
  Create();
  InsertRun(1, 63);
  Unlock();
  ExpectFirstSplit();
  Lock();
  InsertRun(64, 94);
  Unlock();
  EXPECT_EQ(Page(1, 2).KeyList(), TwoDigitRange(33, 94));  // full, nothing moved yet
  Lock();
  InsertRun(95, 95);
  Unlock();
  ExpectThreePagesOfNinetyFive();
  CloseAndCheck();
}

TEST_F(InsertTest, DescendingRunEndsInTheSamePages) {
  Create();
  InsertRun(95, 1);
  Unlock();
  ExpectThreePagesOfNinetyFive();
  CloseAndCheck();
}

TEST_F(InsertTest, FullPageWithRoomToItsRightPassesEntriesToTheRightNeighbour) {
  Create();
  InsertRun(1, 63);
  // 31 more keys before "01" fill page 1; the next one overflows into page 2 ("33" .. "63").
  std::vector<std::string> page1;
  for (int n = 1; n <= 31; ++n) page1.push_back(TwoDigits(n));
  for (int i = 0; i < 32; ++i) {
    const std::string key = std::string("00") + static_cast<char>('A' + i);
    Insert(1, 100 + i, key);
    page1.push_back(key);
  }
  Unlock();
  std::sort(page1.begin(), page1.end());
  // C = page 1's 62 entries with the new one, the separator "32", page 2's 31 entries: 95 in
  // all; m = (31 + 64) / 2 + 1 = 48. Page 1 keeps C[1..47], C[48] goes up, page 2 gets the rest.
  std::vector<std::string> c = page1;
  c.push_back("32");
  for (int n = 33; n <= 63; ++n) c.push_back(TwoDigits(n));
  ASSERT_EQ(c.size(), 95u);
  auto join = [&](size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i <= to; ++i) text += (text.empty() ? "" : " ") + c[i - 1];
    return text;
  };
  EXPECT_EQ(Page(1, 1).KeyList(), join(1, 47));
  EXPECT_EQ(Page(1, 3).KeyList(), c[47]);
  EXPECT_EQ(Page(1, 2).KeyList(), join(49, 95));
  // The old separator came down with page 2's (empty) left child; the new one points to page 2.
  EXPECT_EQ(Page(1, 3).Entries[0].Child, 2);
  EXPECT_EQ(Page(1, 2).LeftChild, 0);
  EXPECT_EQ(file_->Descriptor(1).Allocated, 3);
  CloseAndCheck();
}

TEST_F(InsertTest, DuplicatesStandInRecordOrderAndAnEqualPairIsRefused) {
  Create();
  for (int32_t rec : {7, 3, 12, 5}) Insert(2, rec, "K");
  Unlock();
  EXPECT_EQ(Page(2, 1).RecordList(), "3 5 7 12");
  EXPECT_EQ(Page(2, 1).KeyList(), "K K K K");
  const std::string before = ReadBytes(Index());
  Lock();
  InsertKey(*file_, 2, 3, "K");
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kDuplicateKey);
  EXPECT_EQ(file_->Descriptor(2).Entries, 4);
  Unlock();
  EXPECT_EQ(ReadBytes(Index()), before);
  CloseAndCheck();
}

TEST_F(InsertTest, UniqueKeyRefusesAnEqualKeyButTheFileIsMarkedModified) {
  Create();
  Insert(1, 1, "SAME");
  Unlock();
  const std::string before = ReadBytes(Index());
  Lock();
  ASSERT_FALSE(file_->ModifiedByteSet);
  InsertKey(*file_, 1, 2, "SAME");
  EXPECT_EQ(EngineError, kDuplicateKey);
  EXPECT_TRUE(file_->Modified);
  EXPECT_EQ(ReadBytes(Path("ALLFILES.DAT"))[kModifiedByteOffset], 1);
  Unlock();
  EXPECT_EQ(ReadBytes(Index()), before);
  CloseAndCheck();
}

TEST_F(InsertTest, ArgumentChecks) {
  Create();
  struct Case {
    const char* name;
    int16_t key;
    std::string text;
    int16_t code;  // 0: accepted
  };
  const Case cases[] = {
      {"key number 0", 0, "A", kInsertBadKeyNumber},
      {"key number above the key count", 4, "A", kInsertBadKeyNumber},
      {"exactly the key length", 1, std::string(9, 'L'), 0},
      {"one byte longer than the key length", 1, std::string(10, 'L'), kKeyTooLong},
      {"a shorter key", 1, "S", 0},
      {"an empty key", 1, "", 0},
      {"40 bytes are cut to 30 first", 3, std::string(40, 'W'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertKey(*file_, c.key, 9, c.text);
    EXPECT_EQ(EngineOk, c.code == 0);
    EXPECT_EQ(EngineError, c.code);
  }
  int32_t rec = 0;
  LookupKey(*file_, 3, rec, std::string(30, 'W'));
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(file_->Descriptor(1).Entries, 3);
  CloseAndCheck();
}

TEST_F(InsertTest, RefusedWithoutTheWriteLockBeforeAnyOtherCheck) {
  Create();
  Unlock();
  InsertKey(*file_, 0, 1, std::string(50, 'X'));
  EXPECT_EQ(EngineError, kInsertKeyNotLocked);
  InsertKey(*file_, 1, 1, "OK");
  EXPECT_EQ(EngineError, kInsertKeyNotLocked);
  EXPECT_EQ(file_->Descriptor(1).Root, 0);
  CloseAndCheck();
}

TEST_F(InsertTest, DosErrorDuringTheInsertionIsReportedAs10371) {
  Create();
  InsertRun(1, 5);
  CloseAndCheck();
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk);
  Lock();
  const int indexHandle = file_->IndexFile.Handle;
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t&) {
      return op == FileOp::kRead && fd == indexHandle ? EACCES : 0;  // page 1 is not cached
    });
    InsertKey(*file_, 1, 6, "06");
  }
  EXPECT_EQ(EngineError, kInsertKeyDosError);
  InsertKey(*file_, 1, 6, "06");
  EXPECT_TRUE(EngineOk) << EngineError;
  CloseAndCheck();
}

TEST_F(InsertTest, DeepTreeStaysSoundAndEveryKeyIsFound) {
  Create();
  constexpr int kCount = 6000;
  AddRecords(kCount - test_support::kTestRecords);
  // An order that is neither ascending nor descending: n * 7919 mod kCount visits every number.
  for (int i = 0; i < kCount; ++i) {
    const int n = static_cast<int>((static_cast<int64_t>(i) * 7919) % kCount);
    Insert(1, n + 1, "K" + std::to_string(n));
    Insert(2, kCount - n, "D" + std::to_string(n % 50));
  }
  Unlock();
  for (int n = 0; n < kCount; n += 37) {
    int32_t rec = 0;
    LookupKey(*file_, 1, rec, "K" + std::to_string(n));
    ASSERT_TRUE(EngineOk) << n;
    EXPECT_EQ(rec, n + 1);
  }
  CloseAndCheck();
  const CheckReport report = CheckKeyedFile(Spec());
  ASSERT_EQ(report.Keys.size(), 3u);
  EXPECT_EQ(report.Keys[0].Entries, kCount);
  EXPECT_EQ(report.Keys[1].Entries, kCount);
  EXPECT_GE(report.Keys[0].Depth, 3);
}

// A file that is not journaled has no rollback: a full disk while a split needs a new super-page
// refuses the entry before any page changes, and the tree stays whole.
TEST_F(InsertTest, FullDiskBeforeASplitLeavesThePlainIndexWhole) {
  Create();
  InsertRun(1, 62);
  Unlock();
  const std::string before = ReadBytes(Index());
  Lock();
  InsertOnFullDisk(63, "63");
  EXPECT_EQ(EngineError, kShortWrite);
  EXPECT_EQ(file_->Descriptor(1).Entries, 62);
  EXPECT_EQ(file_->Descriptor(1).Allocated, 1);
  Unlock();
  EXPECT_EQ(ReadBytes(Index()).substr(0, before.size()), before);
  EXPECT_EQ(Page(1, 1).KeyList(), TwoDigitRange(1, 62));
  // With room again the same entry goes in as the example says.
  Lock();
  InsertRun(63, 63);
  Unlock();
  ExpectFirstSplit();
  CloseAndCheck();
}

// A page write of a plain file fails in the middle of an insertion (the pool writes back a page
// it needs for another): the tree may now be cut in two. The unlock and the close that follow (as
// the exit handler makes them after the fatal log line) write nothing of it, the modified byte
// stays 1 on disk, and the next open refuses the file.
TEST_F(InsertTest, FailedPlainInsertionLeavesTheFileMarkedModified) {
  for (const uint8_t netType : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE("network type " + std::to_string(netType));
    NetType = netType;
    StationNumber = 2;
    SelectNetwork(netType != 0);
    ASSERT_TRUE(EngineOk) << EngineError;
    Create();
    for (int n = 1; n <= 600; ++n) Insert(1, n % 200 + 1, "A" + std::to_string(1000 + n));
    {
      const int indexHandle = file_->IndexFile.Handle;
      const auto end = static_cast<uint64_t>(test_support::SizeOf(Index()));
      // Pages already placed in the file cannot be written back any more; the file still grows.
      ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t&) {
        return op == FileOp::kWrite && fd == indexHandle && position < end ? EACCES : 0;
      });
      bool failed = false;
      for (int n = 1; n <= 600 && !failed; ++n) {
        InsertKey(*file_, 3, n % 200 + 1, "C" + std::to_string(1000 + n) + std::string(20, 'x'));
        failed = !EngineOk;
      }
      ASSERT_TRUE(failed);
      EXPECT_NE(EngineError, 0);
    }
    // The disk works again by the time the exit handler unlocks and closes.
    UnlockKeyedFile(*file_);
    CloseKeyedFile(file_);
    EXPECT_EQ(ReadBytes(Data())[kModifiedByteOffset], '\x01');
    OpenKeyedFile(file_, Spec());
    EXPECT_EQ(EngineError, kIndexOpenFailedOrModified);
    RemoveFiles();
  }
}

TEST_F(InsertTest, JournaledFullDiskDuringASplitRollsTheIndexBack) {
  Create(true);
  InsertRun(1, 62);
  // The rollback goes back to the state at the lock.
  Unlock();
  Lock();
  const std::string before = ReadBytes(Index());
  const HeaderDescriptor header = file_->Descriptor(1);
  InsertOnFullDisk(63, "63");
  EXPECT_EQ(EngineError, kJournaledInsertFailed);
  EXPECT_EQ(ReadBytes(Index()), before);
  EXPECT_EQ(file_->Descriptor(1).Root, header.Root);
  EXPECT_EQ(file_->Descriptor(1).Entries, header.Entries);
  EXPECT_EQ(file_->Descriptor(1).Allocated, header.Allocated);
  EXPECT_EQ(test_support::SizeOf(Dialog()), 1);  // the journal is empty again
  InsertRun(63, 63);
  Unlock();
  ExpectFirstSplit();
  CloseAndCheck();
}

// The first header record of a journaled insertion cannot be written: nothing in the journal
// protects the key header, so the new root and the page it took are put back in memory too. The
// records of the change are gathered and written when they would not fit what is gathered: records
// gathered before the insertion (the header of key 2 as it is, which a replay puts back as it is)
// bring the journal so far that the header record is the one that must write them first.
TEST_F(InsertTest, JournaledInsertionWhoseFirstHeaderRecordFailsPutsTheHeaderBack) {
  struct Case {
    const char* name;
    int before;  // entries in key 1 before the failing insertion
  };
  for (const Case c : {Case{"first root of an empty index", 0}, Case{"split of a full root", 62}}) {
    SCOPED_TRACE(c.name);
    Create(true);
    if (c.before > 0) InsertRun(1, c.before);
    Unlock();  // the insertion begins the journal of its lock
    Lock();
    const HeaderBytes header = HeaderImage(*file_, 1);
    // Page records come first in a split: the full root's goes in before the header record.
    const size_t ahead = c.before == 0 ? 0 : Page(1, file_->Descriptor(1).Root).Bytes.size() + 8;
    const HeaderBytes key2 = HeaderImage(*file_, 2);
    const size_t record = lock::kHeaderRecordBytes;
    while (file_->JournalGathered.size() + record + ahead <= lock::GatherLimit(*file_)) {
      ASSERT_TRUE(lock::JournalHeader(*file_, 2, key2, lock::kNothingTaken));
    }
    ASSERT_EQ(test_support::ToHex(ReadBytes(Dialog())), "00 D0 07 00");  // nothing written yet
    const size_t padded = file_->JournalGathered.size();
    size_t firstRefused = 0;  // the bytes of the first write refused
    {
      const int dialogHandle = file_->DialogFile.Handle;
      ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
        if (op == FileOp::kWrite && fd == dialogHandle && position > 0) {
          if (firstRefused == 0) firstRefused = count;
          count = 0;  // the disk is full
        }
        return 0;
      });
      InsertKey(*file_, 1, 63, "63");
    }
    // In pieces of one transfer each: the first of them is refused.
    EXPECT_EQ(firstRefused, std::min<size_t>(padded + ahead, kReadChunk))
        << "the records gathered before the header record";
    EXPECT_EQ(EngineError, kJournaledInsertFailed);
    EXPECT_EQ(HeaderImage(*file_, 1), header);
    InsertRun(63, 63);
    EXPECT_EQ(file_->Descriptor(1).Entries, c.before + 1);
    CloseAndCheck();
    RemoveFiles();
  }
}

// A root whose entries were all deleted (count 0, which another station's engine may leave) has no
// page record; it is journaled in a form the replay restores, so a failed insertion into it is
// rolled back like any other, and the unlock and the next open find the file as it was.
TEST_F(InsertTest, JournaledInsertionIntoAnEmptiedRootIsRolledBack) {
  Create(true);
  InsertRun(1, 1);
  Unlock();
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  std::string index = ReadBytes(Index());
  const size_t pageOne = 1122 + 1060 + 2424;  // super-page 1, key 1
  index[pageOne] = 0;                         // count 0
  index[22] = 0;                              // key 1 counts no entries
  test_support::WriteBytes(Index(), index);
  // A station inserts into it and cannot write its change: its insertion or its unlock finds the
  // disk full at the first index write, and then it ends.
  const test_support::ChildResult station = test_support::RunInChild([&] {
    OpenKeyedFileJournaled(file_, Spec());
    if (!EngineOk) _exit(30);
    LockKeyedFile(*file_);
    if (!EngineOk) _exit(31);
    const int indexHandle = file_->IndexFile.Handle;
    bool failed = false;
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t& count) {
      if (op == FileOp::kWrite && fd == indexHandle && !failed) {
        failed = true;
        count = 0;
      }
      return 0;
    });
    InsertKey(*file_, 1, 2, "02");
    UnlockKeyedFile(*file_);
    _exit(failed ? 0 : 32);
  });
  ASSERT_EQ(station.ExitCode, 0);
  // The next open replays what the station left and finds the file as it was.
  OpenKeyedFileJournaled(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ReadBytes(Index()), index);
  Lock();
  InsertRun(2, 3);
  Unlock();
  EXPECT_EQ(Page(1, 1).KeyList(), TwoDigitRange(2, 3));
  CloseAndCheck();
}

// The split of a full root fails at each of its index writes in turn (the super-pages it adds
// during the insertion; its three pages and the key header, which the unlock writes): a failed
// insertion ends with 10003, a failed unlock keeps the lock and the journal, and the replay that
// the next station makes puts every header and page that was there before back byte for byte; in
// single-user operation, where the journal is committed first, and on a network, where it is not.
TEST_F(InsertTest, JournaledSplitFailingAtAnyOfItsWritesPutsEveryPageBack) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Select(mode);
    Create(true);
    InsertRun(1, 62);
    Unlock();
    const std::string before = ReadBytes(Index());
    const HeaderBytes header = HeaderImage(*file_, 1);
    int failAt = 1;
    for (;; ++failAt) {
      ASSERT_LE(failAt, 30);
      SCOPED_TRACE("failing write " + std::to_string(failAt));
      Lock();
      const int indexHandle = file_->IndexFile.Handle;
      int writes = 0;
      bool failed = false;
      bool inserted = false;
      {
        ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t& count) {
          if (op == FileOp::kWrite && fd == indexHandle && !failed && ++writes == failAt) {
            failed = true;
            count = 0;  // the disk is full
          }
          return 0;
        });
        InsertKey(*file_, 1, 63, "63");
        inserted = EngineOk;
        if (inserted) UnlockKeyedFile(*file_);
      }
      if (!failed) break;
      if (inserted) {
        EXPECT_FALSE(EngineOk);
        EXPECT_TRUE(file_->Lock->Locked);
        EXPECT_TRUE(lock::RecoverJournal(*file_)) << EngineError;  // as the next station replays
      } else {
        EXPECT_EQ(EngineError, kJournaledInsertFailed);
      }
      EXPECT_EQ(ReadBytes(Index()).substr(0, before.size()), before);
      EXPECT_EQ(HeaderImage(*file_, 1), header);
      EXPECT_EQ(test_support::SizeOf(Dialog()), 1);
      Unlock();
    }
    ASSERT_TRUE(EngineOk) << EngineError;
    // The zeros of the two super-pages go in one write, which the first attempt fails; the file
    // keeps them, and the later attempts write the three pages and the header.
    EXPECT_GE(failAt, 5) << "the super-pages, three pages and the header";
    ExpectFirstSplit();
    CloseAndCheck();
    RemoveFiles();
  }
}

// The records of the journal `records` (what follows the gate byte) of a file of the test keys,
// as far as they are whole: the pages named by page records, as key * 2^32 + page number, and the
// number of records.
struct JournalRecords {
  std::vector<int64_t> Pages;
  int Count = 0;
};
JournalRecords ReadJournalRecords(const std::string& records) {
  JournalRecords result;
  const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
  size_t at = 0;
  while (at + 4 <= records.size()) {
    const uint16_t tag = LoadUint16(bytes + at);
    size_t length = lock::kHeaderRecordBytes;
    if (tag != lock::kHeaderRecordTag) {
      const int key = bytes[at + 2];
      if (tag < 1 || tag > kEntriesPerPage || key < 1 || key > 3) break;
      const size_t used = tag * (kTestKeys[static_cast<size_t>(key - 1)].Length + 9u) + 6;
      if (at + used + 8 > records.size()) break;
      result.Pages.push_back(int64_t{key} << 32 | LoadInt32(bytes + at + used));
      length = used + 8;
    }
    if (at + length > records.size()) break;
    at += length;
    ++result.Count;
  }
  return result;
}

bool Names(const JournalRecords& records, int key, int64_t page) {
  return std::find(records.Pages.begin(), records.Pages.end(), int64_t{key} << 32 | page) !=
         records.Pages.end();
}

// The records of a change are gathered in memory, and the pool writes a changed page back whenever
// it needs the buffer, also in the middle of the change: each such write of a page that was in the
// file at the lock finds the page's record in the dialog file already, forced to disk in
// single-user operation, and the records go in with at most one write per index write, fewer
// writes than there are records.
TEST_F(InsertTest, JournaledPagesAreWrittenOnlyBehindTheirRecordsAlsoWhenThePoolNeedsTheirBuffers) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Select(mode);
    StopEngine();
    ASSERT_EQ(StartEngine(static_cast<int32_t>(platform::HeapFree() - 8 * kPageBufferBytes)), 8);
    Create(true);
    for (int n = 1; n <= 600; ++n) Insert(3, n % 200 + 1, "P" + std::to_string(1000 + n));
    Unlock();
    Lock();
    const int32_t pagesAtLock = file_->IndexPages;
    const int64_t superPage = test_support::SuperPageSizeOf(kTestKeys);
    const int dialogHandle = file_->DialogFile.Handle;
    const int indexHandle = file_->IndexFile.Handle;
    int pageWrites = 0;     // pages of the file at the lock written in the middle of the change
    int indexWrites = 0;    // every write to the index file in the middle of the change
    int journalWrites = 0;  // writes of journal records in the middle of the change
    int unprotected = 0;    // pages written before their record was in the dialog file
    int unforced = 0;       // pages written before their record was forced (single user)
    int64_t forced = 1;     // the dialog file's length at its last commit
    {
      ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
        if (fd == dialogHandle) {
          if (op == FileOp::kWrite && position >= 1 && count > 0) ++journalWrites;
          if (op == FileOp::kSync) forced = test_support::SizeOf(Dialog());
          return 0;
        }
        if (op != FileOp::kWrite || fd != indexHandle) return 0;
        ++indexWrites;
        const auto page = static_cast<int64_t>(position) / superPage;
        const auto within = static_cast<int32_t>(static_cast<int64_t>(position) % superPage);
        // A key header, or a page that the change added behind the file's end.
        if (page == 0 || page > pagesAtLock) return 0;
        int key = 3;
        while (key > 1 && test_support::KeyOffsetOf(kTestKeys, key) > within) --key;
        ++pageWrites;
        const std::string journal = ReadBytes(Dialog()).substr(1);
        if (!Names(ReadJournalRecords(journal), key, page)) ++unprotected;
        const std::string onDisk = journal.substr(0, static_cast<size_t>(forced - 1));
        if (mode.netType == 0 && !Names(ReadJournalRecords(onDisk), key, page)) ++unforced;
        return 0;
      });
      // Keys between the ones there: every leaf of key 3 changes, far more than the pool holds.
      for (int n = 1; n <= 300; ++n) {
        Insert(3, n % 200 + 1, "P" + std::to_string(1000 + 2 * n) + "x");
      }
    }
    EXPECT_GT(pageWrites, 0) << "the pool wrote pages back in the middle of the change";
    EXPECT_EQ(unprotected, 0);
    EXPECT_EQ(unforced, 0);
    EXPECT_LE(journalWrites, indexWrites);
    const std::string gathered(file_->JournalGathered.begin(), file_->JournalGathered.end());
    const int records = ReadJournalRecords(ReadBytes(Dialog()).substr(1) + gathered).Count;
    EXPECT_LT(journalWrites, records);
    Unlock();
    CloseAndCheck();
    RemoveFiles();
  }
}

// The unlock cannot write the gathered records of the change (the disk refuses the write, or takes
// only a part of it): nothing of the change reaches the index file, the unlock fails and keeps the
// lock, and the next attempt writes it all; a station that ends there leaves the journal it wrote,
// which the next open replays to the file as it was.
TEST_F(InsertTest, JournaledUnlockThatCannotWriteItsRecordsWritesNothingOfTheChange) {
  struct Case {
    const char* name;
    bool torn;     // the write takes half of the records, else none
    bool stopped;  // the station ends after the failed unlock, else it tries again
  };
  const Case cases[] = {{"refused, tried again", false, false},
                        {"torn, tried again", true, false},
                        {"refused, station ends", false, true},
                        {"torn, station ends", true, true}};
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ", " + c.name);
      Select(mode);
      Create(true);
      InsertRun(1, 62);
      Unlock();
      CloseKeyedFile(file_);
      ASSERT_TRUE(EngineOk) << EngineError;
      const std::string index = ReadBytes(Index());
      const std::string data = ReadBytes(Data());
      // The change: the split of the full root, and the record it names.
      const auto change = [&] {
        OpenKeyedFileJournaled(file_, Spec());
        if (!EngineOk) return 20;
        LockKeyedFile(*file_);
        if (!EngineOk) return 21;
        int32_t number = 0;
        const std::vector<uint8_t> record(test_support::kTestRecordLength, 'N');
        AddRecordLocked(*file_, number, record);
        if (!EngineOk) return 22;
        InsertKey(*file_, 1, number, "63");
        if (!EngineOk) return 23;
        const int dialogHandle = file_->DialogFile.Handle;
        bool failed = false;
        {
          ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
            if (op == FileOp::kWrite && fd == dialogHandle && position >= 1 && count > 0 &&
                !failed) {
              failed = true;
              count = c.torn ? count / 2 : 0;
            }
            return 0;
          });
          UnlockKeyedFile(*file_);
        }
        if (!failed || EngineOk || EngineError != kShortWrite) return 24;
        if (!file_->Lock->Locked) return 25;
        // Nothing the records protect was written; the record itself lies behind the others.
        if (ReadBytes(Index()).substr(0, index.size()) != index) return 26;
        if (ReadBytes(Data()).substr(0, data.size()) != data) return 27;
        return 0;
      };
      if (c.stopped) {
        const test_support::ChildResult station =
            test_support::RunInChild([&] { std::_Exit(change()); });
        ASSERT_EQ(station.ExitCode, 0);
        // The next open replays the journal the station left.
        OpenKeyedFileJournaled(file_, Spec());
        ASSERT_TRUE(EngineOk) << EngineError;
        EXPECT_EQ(ReadBytes(Index()).substr(0, index.size()), index);
        EXPECT_EQ(ReadBytes(Data()).substr(0, 21), data.substr(0, 21));
        EXPECT_EQ(file_->Descriptor(1).Entries, 62);
        Lock();
        InsertRun(63, 63);
      } else {
        ASSERT_EQ(change(), 0);
        EXPECT_EQ(file_->Descriptor(1).Entries, 63);
      }
      Unlock();
      ASSERT_TRUE(EngineOk) << EngineError;
      ExpectFirstSplit();
      CloseAndCheck();
      RemoveFiles();
    }
  }
}

// The split fails and so does its rollback (the disk refuses its writes): the journal is
// the only way back to the index before the call, and nothing may write over it. Either the next
// change of this station replays it first, or the unlock leaves it for the next lock.
TEST_F(InsertTest, AJournalWhoseReplayFailedIsReplayedLaterAndNeverWrittenOver) {
  struct Case {
    const char* name;
    bool unlockFirst;
  };
  for (const Case c : {Case{"the next insertion replays it first", false},
                       Case{"the unlock leaves it for the next lock", true}}) {
    SCOPED_TRACE(c.name);
    Create(true);
    InsertRun(1, 62);
    Unlock();
    Lock();
    const std::string before = ReadBytes(Index());
    const int indexHandle = file_->IndexFile.Handle;
    {
      // The split cannot add its super-pages, and the rollback cannot put the page it journaled
      // back either.
      ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t& count) {
        if (op == FileOp::kWrite && fd == indexHandle) count = 0;
        return 0;
      });
      InsertKey(*file_, 1, 63, "63");
      EXPECT_EQ(EngineError, kJournalReplayFailed);
      EXPECT_TRUE(file_->JournalPending);
      if (c.unlockFirst) {
        UnlockKeyedFile(*file_);
        EXPECT_EQ(EngineError, kJournalReplayFailed);
        EXPECT_FALSE(file_->Lock->Locked) << "the write lock is released all the same";
      }
    }
    const std::string dialog = ReadBytes(Dialog());
    ASSERT_GT(dialog.size(), 3u);
    EXPECT_NE(ToHex(dialog.substr(1, 2)), "D0 07") << "the journal is still in the dialog file";
    if (c.unlockFirst) {
      Lock();  // finds the journal and replays it
      EXPECT_EQ(ReadBytes(Index()).substr(0, before.size()), before);
    }
    InsertRun(63, 63);
    EXPECT_FALSE(file_->JournalPending);
    Unlock();
    ExpectFirstSplit();
    CloseAndCheck();
    RemoveFiles();
  }
}

TEST_F(InsertTest, JournaledSingleUserCommitsTheDialogFileBeforeTheFirstPageWrite) {
  Create(true);
  InsertRun(1, 62);
  Unlock();
  Lock();
  struct Op {
    FileOp Kind;
    int Fd;
    uint64_t Position;
  };
  std::vector<Op> ops;
  const int indexHandle = file_->IndexFile.Handle;
  const int dialogHandle = file_->DialogFile.Handle;
  const uint64_t oldEnd = ReadBytes(Index()).size();
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t&) {
      ops.push_back({op, fd, position});
      return 0;
    });
    Insert(1, 63, "63");
    Unlock();
  }
  // The first write into what the file held before (page 1, the key header); the zeros of the new
  // super-pages before it protect nothing.
  const auto firstPageWrite = std::find_if(ops.begin(), ops.end(), [&](const Op& op) {
    return op.Kind == FileOp::kWrite && op.Fd == indexHandle && op.Position < oldEnd;
  });
  ASSERT_NE(firstPageWrite, ops.end());
  const auto dialogSync = std::find_if(ops.begin(), firstPageWrite, [&](const Op& op) {
    return op.Kind == FileOp::kSync && op.Fd == dialogHandle;
  });
  EXPECT_NE(dialogSync, firstPageWrite) << "the page reached the file before its journal";
  const auto dialogWrite = std::find_if(ops.begin(), dialogSync, [&](const Op& op) {
    return op.Kind == FileOp::kWrite && op.Fd == dialogHandle;
  });
  EXPECT_NE(dialogWrite, dialogSync) << "nothing was journaled";
  // Everything is on disk at the end of the unlock.
  ExpectFirstSplit();
  CloseAndCheck();
}

// Pages of a key's free chain are taken before new ones; when a journaled call took two of them
// and then failed, the rollback gives both back with their chain links.
class FreeChainInsertTest : public InsertTest {
 protected:
  // Takes `count` pages of key 1 and gives them back, so that the chain holds them in ascending
  // order; the headers go to disk.
  void MakeFreePages(int count) {
    std::vector<int32_t> pages;
    for (int i = 0; i < count; ++i) {
      int32_t page = 0;
      ASSERT_TRUE(AllocateNumber(*file_, page, 1)) << EngineError;
      pages.push_back(page);
    }
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
      ASSERT_TRUE(FreeNumber(*file_, *it, 1)) << EngineError;
    }
    ASSERT_TRUE(FlushKeyedFile(*file_, false)) << EngineError;
  }
  // The chain as the disk holds it: head first.
  std::vector<int32_t> DiskChain() const {
    std::vector<int32_t> chain;
    const std::string index = ReadBytes(Index());
    int32_t page = test_support::ReadDiskKeyHeader(Index(), kTestKeys, 1).FreeHead;
    while (page != -1 && chain.size() < 10) {
      chain.push_back(page);
      const size_t at = static_cast<size_t>(page) *
                            static_cast<size_t>(test_support::SuperPageSizeOf(kTestKeys)) +
                        static_cast<size_t>(test_support::KeyOffsetOf(kTestKeys, 1));
      if (page < 0 || at + 4 > index.size()) {
        chain.push_back(-2);  // a link that leads out of the file
        break;
      }
      uint32_t link = 0;
      for (int i = 3; i >= 0; --i)
        link = (link << 8) | static_cast<uint8_t>(index[at + static_cast<size_t>(i)]);
      page = static_cast<int32_t>(link);
    }
    return chain;
  }
};

TEST_F(FreeChainInsertTest, PagesComeFromTheFreeChainFirst) {
  Create();
  Insert(1, 1, "01");
  MakeFreePages(2);  // pages 2 and 3
  EXPECT_EQ(DiskChain(), (std::vector<int32_t>{2, 3}));
  InsertRun(2, 63);
  Unlock();
  // The split took page 2, the new root page 3; nothing new was allocated.
  EXPECT_EQ(Page(1, 1).KeyList(), TwoDigitRange(1, 31));
  EXPECT_EQ(Page(1, 2).KeyList(), TwoDigitRange(33, 63));
  EXPECT_EQ(Page(1, 3).KeyList(), "32");
  EXPECT_EQ(file_->Descriptor(1).Allocated, 3);
  EXPECT_EQ(file_->Descriptor(1).FreeCount, 0);
  EXPECT_EQ(file_->Descriptor(1).FreeHead, -1);
  CloseAndCheck();
}

TEST_F(FreeChainInsertTest, JournaledRollbackGivesBackEveryPageTakenFromTheChain) {
  Create(true);
  Insert(1, 1, "01");
  MakeFreePages(3);  // pages 2, 3 and 4
  InsertRun(2, 62);
  Unlock();
  Lock();
  const std::vector<int32_t> chain = DiskChain();
  ASSERT_EQ(chain, (std::vector<int32_t>{2, 3, 4}));
  const DiskPage root = Page(1, 1);
  const test_support::DiskKeyHeader header = test_support::ReadDiskKeyHeader(Index(), kTestKeys, 1);
  // The split and the new root take pages 2 and 3, and the unlock writes them; then the key header
  // cannot be written, after both pages overwrote their chain links on disk. The station ends, and
  // the next one replays the journal.
  const int indexHandle = file_->IndexFile.Handle;
  bool failed = false;
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
      if (op == FileOp::kWrite && fd == indexHandle && position == 0 && count == 26 && !failed) {
        failed = true;
        count = 0;
      }
      return 0;
    });
    InsertKey(*file_, 1, 63, "63");
    ASSERT_TRUE(EngineOk) << EngineError;
    UnlockKeyedFile(*file_);
  }
  ASSERT_TRUE(failed);
  EXPECT_FALSE(EngineOk);
  ASSERT_TRUE(lock::RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(DiskChain(), chain);
  EXPECT_EQ(Page(1, 1).Bytes, root.Bytes);
  const test_support::DiskKeyHeader after = test_support::ReadDiskKeyHeader(Index(), kTestKeys, 1);
  EXPECT_EQ(after.FreeHead, header.FreeHead);
  EXPECT_EQ(after.FreeCount, header.FreeCount);
  EXPECT_EQ(after.Root, header.Root);
  EXPECT_EQ(after.Entries, header.Entries);
  EXPECT_EQ(file_->Descriptor(1).FreeHead, 2);
  EXPECT_EQ(file_->Descriptor(1).FreeCount, 3);
  // And the same insertion succeeds afterwards from the restored chain.
  InsertRun(63, 63);
  Unlock();
  EXPECT_EQ(Page(1, 2).KeyList(), TwoDigitRange(33, 63));
  EXPECT_EQ(Page(1, 3).KeyList(), "32");
  EXPECT_EQ(DiskChain(), (std::vector<int32_t>{4}));
  CloseAndCheck();
}

}  // namespace
}  // namespace engine
