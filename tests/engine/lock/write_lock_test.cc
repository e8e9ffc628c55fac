#include "engine/lock/write_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/dialog.h"
#include "engine/lock/network_drivers.h"
#include "engine/page_pool.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace engine {
namespace {

using test_support::ExpectSound;
using test_support::FromHex;
using test_support::kFileRecordLength;
using test_support::kSixKeys;
using test_support::LockCall;
using test_support::ReadBytes;
using test_support::TestLockDriver;
using test_support::ToHex;
using test_support::WriteBytes;

// The key of key k (1..6) for record n: long enough for no key, short enough for all.
std::string KeyFor(int k, int32_t n) { return "K" + std::to_string(k) + "-" + std::to_string(n); }

class WriteLockTest : public test_support::EngineFixture {
 protected:
  // Creates the six-key file and closes it, then selects station `station` of a network whose
  // locks are the kernel's byte-range locks.
  void CreateOnNetwork(int16_t station) {
    KeyedFile* file = nullptr;
    CreateKeyedFile(file, Spec(), kFileRecordLength, 6, kSixKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(file);
    ASSERT_TRUE(EngineOk) << EngineError;
    NetType = 2;
    StationNumber = station;
    SelectNetwork(true);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Open() {
    OpenKeyedFile(file_, Spec());
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // One record with one key in each of keys 1..6, under the lock the caller holds.
  int32_t AddRecordWithKeys(KeyedFile& file) {
    std::vector<uint8_t> record(kFileRecordLength, 0x52);
    int32_t number = 0;
    AddRecordLocked(file, number, record);
    EXPECT_TRUE(EngineOk) << EngineError;
    for (int16_t k = 1; k <= 6; ++k) {
      InsertKey(file, k, number, KeyFor(k, number));
      EXPECT_TRUE(EngineOk) << EngineError;
    }
    return number;
  }
  // Station 9, a process of its own, adds `count` records with their keys under one write lock.
  void AddRecordsAtStation9(int count) {
    const test_support::ChildResult writer = test_support::RunInChild([&] {
      KeyedFile* other = nullptr;
      StationNumber = 9;
      OpenKeyedFile(other, Spec());
      if (!EngineOk) std::_Exit(20);
      LockKeyedFile(*other);
      if (!EngineOk) std::_Exit(21);
      for (int i = 0; i < count; ++i) AddRecordWithKeys(*other);
      UnlockKeyedFile(*other);
      if (!EngineOk) std::_Exit(22);
      CloseKeyedFile(other);
      std::_Exit(EngineOk ? 0 : 23);
    });
    ASSERT_EQ(writer.ExitCode, 0) << writer.Stderr;
  }
  std::string Dialog() const { return Path("ALLFILES.DIA"); }
  // The first open on the network created the dialog file and told every station that everything
  // changed; a clean table shows what one writer publishes.
  void ClearTable() { WriteBytes(Dialog(), FromHex(Table(0x00, 0x00, 0, 0x00))); }
  std::string DialogHex() const { return ToHex(ReadBytes(Dialog())); }
  // The 54-byte dialog file of six keys and 50 stations: marker, then slot 0 .. 50.
  static std::string Table(uint8_t slot0, uint8_t others, int16_t own, uint8_t ownValue) {
    std::string table = FromHex("00 D0 07");
    table += static_cast<char>(slot0);
    for (int s = 1; s <= 50; ++s) table += static_cast<char>(s == own ? ownValue : others);
    return ToHex(table);
  }

  KeyedFile* file_ = nullptr;
};

TEST_F(WriteLockTest, LockTwiceNeedsOneUnlockAndUnlockedUnlockDoesNothing) {
  CreateOnNetwork(3);
  Open();
  TestLockDriver driver;
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  const size_t locks = driver.Count(LockCall::kLock);
  LockKeyedFile(*file_);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(driver.Count(LockCall::kLock), locks);
  UnlockKeyedFile(*file_);
  EXPECT_TRUE(EngineOk);
  EXPECT_FALSE(file_->Lock->Locked);
  const uint64_t writes = platform::CallCounts().Writes;
  const size_t unlocks = driver.Count(LockCall::kUnlock);
  UnlockKeyedFile(*file_);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(platform::CallCounts().Writes, writes);
  EXPECT_EQ(driver.Count(LockCall::kUnlock), unlocks);
}

TEST_F(WriteLockTest, WriterPublishesItsChangesToEveryOtherStation) {
  CreateOnNetwork(3);
  Open();
  ClearTable();
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  AddRecordWithKeys(*file_);
  EXPECT_TRUE(BuildChangeSet(*file_).IsFull());
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(DialogHex(), Table(0x00, 0xFF, 3, 0x00));
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  ExpectSound(Spec());
}

TEST_F(WriteLockTest, RecordOnlyChangeNamesTheDataHeaderAndTheMarker) {
  CreateOnNetwork(3);
  Open();
  ClearTable();
  LockKeyedFile(*file_);
  std::vector<uint8_t> record(kFileRecordLength, 0x52);
  int32_t number = 0;
  AddRecordLocked(*file_, number, record);
  ASSERT_TRUE(EngineOk);
  const lock::ChangeSet changes = BuildChangeSet(*file_);
  EXPECT_EQ(changes.Bytes[0], 0x81);  // element 0 (data header) and 7 (the marker)
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(DialogHex(), Table(0x00, 0x81, 3, 0x00));
  // A second writer's set is ORed into what the slots hold.
  LockKeyedFile(*file_);
  InsertKey(*file_, 2, number, KeyFor(2, number));
  ASSERT_TRUE(EngineOk) << EngineError;
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(DialogHex(), Table(0x00, 0x85, 3, 0x00));
  CloseKeyedFile(file_);
  ExpectSound(Spec());
}

TEST_F(WriteLockTest, SetWithoutTheMarkerIsNotApplied) {
  CreateOnNetwork(3);
  Open();
  std::string dialog = ReadBytes(Dialog());
  dialog.resize(54, '\0');
  dialog[3 + 3] = '\x03';  // keys 0 and 1 named, but no change marker
  dialog[1] = '\xD0';
  dialog[2] = '\x07';
  WriteBytes(Dialog(), dialog);
  const uint64_t reads = platform::CallCounts().Reads;
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // The signature with the slot and the data file's modified byte, nothing else.
  EXPECT_EQ(platform::CallCounts().Reads, reads + 2);
  EXPECT_EQ(static_cast<uint8_t>(ReadBytes(Dialog())[6]), 0x03);
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
}

TEST_F(WriteLockTest, RefusedLocksAndFailedStepsHoldNothing) {
  CreateOnNetwork(3);
  Open();
  {
    TestLockDriver driver;
    driver.Refuse = [](const LockCall& c) { return c.Op == LockCall::kLock && c.Offset == 3; };
    LockKeyedFile(*file_);
    EXPECT_EQ(EngineError, kLockFailed);
    EXPECT_FALSE(file_->Lock->Locked);
  }
  {
    // The own slot cannot be read: 10140 from the file layer, both locks given back.
    TestLockDriver driver;
    test_support::ScopedFaultHook hook([&](platform::FileOp op, int fd, uint64_t, size_t&) {
      return op == platform::FileOp::kRead && fd == file_->DialogFile.Handle ? EBUSY : 0;
    });
    LockKeyedFile(*file_);
    EXPECT_EQ(EngineError, kDosError);
    EXPECT_FALSE(file_->Lock->Locked);
    EXPECT_EQ(driver.Count(LockCall::kLock), driver.Count(LockCall::kUnlock));
  }
  // Another process can take the write lock now: nothing is left held.
  const test_support::ChildResult child = test_support::RunInChild([&] {
    KeyedFile* other = nullptr;
    StationNumber = 4;
    OpenKeyedFile(other, Spec());
    if (!EngineOk) std::_Exit(10);
    LockKeyedFile(*other);
    std::_Exit(EngineOk ? 0 : 11);
  });
  EXPECT_EQ(child.ExitCode, 0);
}

TEST_F(WriteLockTest, FailedUnlockKeepsTheLockAndTheChangesForTheNextAttempt) {
  // The unlock writes the slot table, the six changed pages, the six key headers (one write of
  // the part of super-page 0 that holds them), then the data header: a full disk at each of these
  // steps.
  const struct {
    const char* name;
    int failingWrite;
  } cases[] = {{"the table", 1}, {"a page", 2}, {"the key headers", 8}, {"the data header", 9}};
  CreateOnNetwork(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    LockKeyedFile(*file_);
    const int32_t number = AddRecordWithKeys(*file_);
    const lock::ChangeSet before = BuildChangeSet(*file_);
    {
      int writes = 0;
      test_support::ScopedFaultHook hook([&](platform::FileOp op, int, uint64_t, size_t& count) {
        if (op == platform::FileOp::kWrite && ++writes == c.failingWrite) count = 0;
        return 0;
      });
      UnlockKeyedFile(*file_);
    }
    EXPECT_EQ(EngineError, kShortWrite);
    EXPECT_TRUE(file_->Lock->Locked);
    EXPECT_TRUE(BuildChangeSet(*file_) == before);
    // Another process sees the file locked.
    const test_support::ChildResult blocked = test_support::RunInChild([&] {
      KeyedFile* other = nullptr;
      StationNumber = 4;
      OpenKeyedFile(other, Spec());
      std::_Exit(EngineError == kDialogLockFailed ? 0 : 12);
    });
    EXPECT_EQ(blocked.ExitCode, 0);
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(DialogHex(), Table(0x00, 0xFF, 3, 0x00));
    CloseKeyedFile(file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    ExpectSound(Spec());
    // What the retry wrote is what a fresh open finds.
    Open();
    for (int16_t k = 1; k <= 6; ++k) {
      int32_t rec = 0;
      LookupKey(*file_, k, rec, KeyFor(k, number));
      EXPECT_TRUE(EngineOk) << k << " " << EngineError;
      EXPECT_EQ(rec, number);
      EXPECT_EQ(file_->Descriptor(k).Entries, number);
    }
    CloseKeyedFile(file_);
  }
}

TEST_F(WriteLockTest, RefusedReleaseStillClearsLocked) {
  CreateOnNetwork(3);
  Open();
  TestLockDriver driver;
  LockKeyedFile(*file_);
  driver.Refuse = [](const LockCall& c) { return c.Op == LockCall::kUnlock && c.Offset == 0; };
  UnlockKeyedFile(*file_);
  EXPECT_EQ(EngineError, kUnlockFailed);
  EXPECT_FALSE(file_->Lock->Locked);
  EXPECT_EQ(driver.Count(LockCall::kUnlock), 2u);
}

TEST_F(WriteLockTest, ReleaseAllLocksTriesEveryFileAndReportsTheLast) {
  CreateOnNetwork(3);
  Open();
  KeyedFile* second = nullptr;
  CreateKeyedFile(second, Spec("SECOND"), 40, 1, kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  KeyedFile* third = nullptr;
  CreateKeyedFile(third, Spec("THIRD"), 40, 1, kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  for (KeyedFile* f : {file_, second, third}) {
    LockKeyedFile(*f);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // The first file cannot publish (a full disk: 10075, it stays locked), the second cannot
  // release its gate (10340), the third unlocks cleanly.
  TestLockDriver driver;
  const int secondHandle = second->DialogFile.Handle;
  driver.Refuse = [&](const LockCall& c) {
    return c.Op == LockCall::kUnlock && c.Offset == 0 && c.Handle == secondHandle;
  };
  {
    const int firstDialog = file_->DialogFile.Handle;
    test_support::ScopedFaultHook hook([&](platform::FileOp op, int fd, uint64_t, size_t& count) {
      if (op == platform::FileOp::kWrite && fd == firstDialog) count = 0;
      return 0;
    });
    ReleaseAllLocks();
  }
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kUnlockFailed);
  EXPECT_TRUE(file_->Lock->Locked);
  EXPECT_FALSE(second->Lock->Locked);
  EXPECT_FALSE(third->Lock->Locked);
  driver.Refuse = nullptr;
  ReleaseAllLocks();
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(file_->Lock->Locked);
}

// Two stations in two processes: the writer's keys reach the reader, whose cached pages of the
// changed keys are dropped and whose headers are read again.
TEST_F(WriteLockTest, OtherStationsChangesAreAppliedBeforeUse) {
  CreateOnNetwork(3);
  Open();
  LockKeyedFile(*file_);
  const int32_t mine = AddRecordWithKeys(*file_);
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  int32_t rec = 0;
  LookupKey(*file_, 1, rec, KeyFor(1, mine));  // caches key 1's root
  ASSERT_TRUE(EngineOk) << EngineError;
  AddRecordsAtStation9(100);
  // Station 3's slot names everything the writer changed.
  EXPECT_EQ(static_cast<uint8_t>(ReadBytes(Dialog())[3 + 3]), 0xFF);
  for (int32_t n = mine + 1; n <= mine + 100; n += 33) {
    SCOPED_TRACE(n);
    for (int16_t k = 1; k <= 6; ++k) {
      LookupKey(*file_, k, rec, KeyFor(k, n));
      EXPECT_TRUE(EngineOk) << k << " " << EngineError;
      EXPECT_EQ(rec, n);
    }
  }
  EXPECT_EQ(static_cast<uint8_t>(ReadBytes(Dialog())[3 + 3]), 0x00);  // applied and cleared
  EXPECT_EQ(file_->Descriptor(1).Entries, 101);
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  ExpectSound(Spec());
}

// A station reads the pages on the way to its next entries before it takes the write lock
// (WarmKeyPath): with nobody else at work the change under the lock then reads only the dialog
// file's slot and the modified byte. Pages read so that another station changes them before the
// lock are dropped by the lock's synchronisation, and the change builds on the other's entries.
TEST_F(WriteLockTest, PagesReadBeforeTheLockServeTheChangeUnlessAnotherStationChangedThem) {
  CreateOnNetwork(3);
  Open();
  LockKeyedFile(*file_);
  for (int i = 0; i < 150; ++i) AddRecordWithKeys(*file_);  // key 1: a root and its leaves
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // The paths of keys 1 .. 3 fit the fixture's ten page buffers.
  constexpr int16_t kWarmKeys = 3;
  const auto warm = [&](int32_t number) {
    for (int16_t k = 1; k <= kWarmKeys; ++k) {
      WarmKeyPath(*file_, k, KeyString::From(KeyFor(k, number)));
      EXPECT_TRUE(EngineOk) << EngineError;
    }
  };
  // Alone: the pages are read before the lock, none under it.
  DropPages(*file_);
  uint64_t reads = platform::CallCounts().Reads;
  warm(151);
  EXPECT_EQ(platform::CallCounts().Reads - reads, 6u) << "a root and a leaf of each key";
  reads = platform::CallCounts().Reads;
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<uint8_t> record(kFileRecordLength, 0x52);
  int32_t number = 0;
  AddRecordLocked(*file_, number, record);
  ASSERT_EQ(number, 151);
  for (int16_t k = 1; k <= 6; ++k) {
    InsertKey(*file_, k, number, KeyFor(k, number));
    ASSERT_TRUE(EngineOk) << EngineError;
    if (k == kWarmKeys) {
      EXPECT_EQ(platform::CallCounts().Reads - reads, 2u) << "the slot and the modified byte";
    }
  }
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // Another station changes the pages read before the lock, in between.
  DropPages(*file_);
  warm(152);
  AddRecordsAtStation9(100);
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(AddRecordWithKeys(*file_), 252) << "after the other station's records";
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  int32_t rec = 0;
  for (int32_t n = 152; n <= 252; n += 25) {
    SCOPED_TRACE(n);
    for (int16_t k = 1; k <= 6; ++k) {
      LookupKey(*file_, k, rec, KeyFor(k, n));
      EXPECT_TRUE(EngineOk) << k << " " << EngineError;
      EXPECT_EQ(rec, n);
    }
  }
  EXPECT_EQ(file_->Descriptor(1).Entries, 252);
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  ExpectSound(Spec());
}

// The key headers go out in one write of the part of super-page 0 that holds them, with the
// bytes between them as they are on disk (a board-made file may hold anything there). The copy of
// those bytes is kept only while nobody changed the index file: a station that rewrote super-page 0
// and told everyone that everything changed makes the next writer read it anew.
TEST_F(WriteLockTest, BytesBetweenTheKeyHeadersAreWrittenBackAsTheyAreNow) {
  const int32_t offsets[] = {0, 1122, 2368, 3428, 4612, 6354};
  const auto between = [&](const std::string& index) {
    std::string bytes;
    for (int32_t i = 0; i < 7414; ++i) {
      const bool inHeader = std::any_of(std::begin(offsets), std::end(offsets), [&](int32_t o) {
        return i >= o && i < o + kHeaderImageBytes;
      });
      if (!inHeader) bytes += index[static_cast<size_t>(i)];
    }
    return bytes;
  };
  const auto fillBetween = [&](uint8_t seed) {
    std::string index = ReadBytes(Path("ALLFILES.IX"));
    size_t next = 0;
    for (int32_t i = 0; i < 7414; ++i) {
      while (next < 6 && i >= offsets[next] + kHeaderImageBytes) ++next;
      if (next < 6 && i >= offsets[next]) continue;
      index[static_cast<size_t>(i)] = static_cast<char>(seed ^ (i & 0x7F));
    }
    WriteBytes(Path("ALLFILES.IX"), index);
    return between(index);
  };
  const auto addOne = [&] {
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    AddRecordWithKeys(*file_);
    const uint64_t writes = platform::CallCounts().Writes;
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    // The slot table, six pages, the six key headers in one write, the data header.
    EXPECT_EQ(platform::CallCounts().Writes - writes, 9u);
  };
  CreateOnNetwork(3);
  const std::string board = fillBetween(0xA5);
  Open();
  addOne();
  addOne();
  EXPECT_EQ(between(ReadBytes(Path("ALLFILES.IX"))), board);
  // Another station rewrites super-page 0 (as a rebuild of the index would) and publishes the
  // full set into every slot.
  const std::string rebuilt = fillBetween(0x3C);
  std::string dialog = ReadBytes(Dialog());
  dialog[3 + 3] = static_cast<char>(0xFF);
  WriteBytes(Dialog(), dialog);
  addOne();
  EXPECT_EQ(between(ReadBytes(Path("ALLFILES.IX"))), rebuilt);
  EXPECT_EQ(file_->Descriptor(1).Entries, 3);
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  ExpectSound(Spec());
}

TEST_F(WriteLockTest, OpenWhileAnotherStationHoldsTheWriteLockFails) {
  CreateOnNetwork(3);
  test_support::RunningChild holder([&] {
    KeyedFile* other = nullptr;
    StationNumber = 9;
    OpenKeyedFile(other, Spec());
    LockKeyedFile(*other);
    std::printf(EngineOk ? "locked\n" : "failed\n");
    std::fflush(stdout);
    pause();
  });
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  OpenKeyedFile(file_, Spec());
  EXPECT_EQ(EngineError, kDialogLockFailed);
  EXPECT_EQ(file_, nullptr);
  holder.SendSignal(SIGKILL);
  holder.Wait();
  // The holder's end released its locks: the file opens now.
  Open();
  CloseKeyedFile(file_);
  EXPECT_TRUE(EngineOk);
}

TEST_F(WriteLockTest, JournalLeftBehindIsRolledBackAtTheLock) {
  CreateOnNetwork(3);
  Open();
  // A journaled writer on another station stopped right after cutting the journal.
  WriteBytes(Dialog(), FromHex("00"));
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(DialogHex(), Table(0x00, 0xFF, 3, 0x00));
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // A reader finds one too and recovers it under the write lock, then reads.
  WriteBytes(Dialog(), FromHex("00"));
  int32_t rec = 0;
  LookupKey(*file_, 1, rec, "none");
  EXPECT_EQ(EngineError, kKeyNotFound);
  EXPECT_EQ(DialogHex(), Table(0x00, 0xFF, 3, 0x00));
  CloseKeyedFile(file_);
  ExpectSound(Spec());
}

// A plain change that was cut off leaves the modified byte 1 and a half-done tree. A station that
// was open already sees that byte under the write lock and refuses to build on it (10010),
// changing nothing, so that its unlock cannot seal the damage as clean.
TEST_F(WriteLockTest, LockRefusesAFileThatAnotherStationLeftHalfChanged) {
  struct Case {
    const char* name;
    bool writerKilled;  // else a rebuild cut off after it set the byte
  };
  for (const Case c : {Case{"writer killed in its change", true},
                       Case{"rebuild cut off after it marked the file", false}}) {
    SCOPED_TRACE(c.name);
    CreateOnNetwork(3);
    Open();
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    AddRecordWithKeys(*file_);
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    if (c.writerKilled) {
      const test_support::ChildResult writer = test_support::RunInChild([&] {
        StationNumber = 4;
        KeyedFile* own = nullptr;
        OpenKeyedFile(own, Spec());
        if (!EngineOk) _exit(30);
        LockKeyedFile(*own);
        if (!EngineOk) _exit(31);
        AddRecordWithKeys(*own);
        if (!FlushPages(*own, false)) _exit(32);  // some of its pages reach the file
        raise(SIGKILL);
      });
      ASSERT_EQ(writer.Signal, SIGKILL) << writer.ExitCode;
    } else {
      std::string data = ReadBytes(Path("ALLFILES.DAT"));
      data[kModifiedByteOffset] = '\x01';
      WriteBytes(Path("ALLFILES.DAT"), data);
    }
    const std::string data = ReadBytes(Path("ALLFILES.DAT"));
    const std::string index = ReadBytes(Path("ALLFILES.IX"));
    ASSERT_EQ(data[kModifiedByteOffset], '\x01');
    LockKeyedFile(*file_);
    EXPECT_EQ(EngineError, kIndexOpenFailedOrModified);
    EXPECT_FALSE(file_->Lock->Locked);
    EXPECT_EQ(ReadBytes(Path("ALLFILES.DAT")), data);
    EXPECT_EQ(ReadBytes(Path("ALLFILES.IX")), index);
    CloseKeyedFile(file_);
    EXPECT_EQ(ReadBytes(Path("ALLFILES.DAT")), data) << "the close keeps the byte too";
    OpenKeyedFile(file_, Spec());
    EXPECT_EQ(EngineError, kIndexOpenFailedOrModified);
    for (const char* name : {"ALLFILES.DAT", "ALLFILES.IX", "ALLFILES.DIA"})
      std::remove(Path(name).c_str());
    SelectNetwork(false);
  }
}

// A recovery that stops after the rollback, when it re-reads a header: the dialog file is already
// in its normal form with the full set published, so the next lock or look-up of any station
// works instead of finding a journal of tag 0.
TEST_F(WriteLockTest, RecoveryStoppedWhileReReadingAHeaderLeavesTheNormalForm) {
  struct Case {
    const char* name;
    bool journaled;
    bool lookUp;  // the recovery of a look-up without the write lock, else of the lock
  };
  const Case cases[] = {
      {"plain station's lock", false, false},
      {"journaled station's lock", true, false},
      {"look-up", false, true},
  };
  CreateOnNetwork(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.journaled) {
      OpenKeyedFileJournaled(file_, Spec());
      ASSERT_TRUE(EngineOk) << EngineError;
    } else {
      Open();
    }
    // A journaled writer on another station stopped right after cutting the journal.
    WriteBytes(Dialog(), FromHex("00"));
    {
      int dataReads = 0;
      test_support::ScopedFaultHook hook(
          [&](platform::FileOp op, int fd, uint64_t position, size_t&) {
            return op == platform::FileOp::kRead && fd == file_->DataFile.Handle && position == 0 &&
                           ++dataReads == 1
                       ? EIO
                       : 0;
          });
      if (c.lookUp) {
        int32_t rec = 0;
        LookupKey(*file_, 1, rec, "none");
      } else {
        LockKeyedFile(*file_);
      }
    }
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(DialogHex(), Table(0x00, 0xFF, 3, 0x00));
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    AddRecordWithKeys(*file_);
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    // Another station's open finds the normal form too.
    OpenKeyedFile(file_, Spec());
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(file_);
    ExpectSound(Spec());
  }
}

TEST_F(WriteLockTest, HalfAppliedChangesAreAppliedInFullNextTime) {
  CreateOnNetwork(3);
  Open();
  std::string dialog = ReadBytes(Dialog());
  dialog.resize(54, '\0');
  dialog[1] = '\xD0';
  dialog[2] = '\x07';
  dialog[3 + 3] = '\x81';  // data header and marker
  WriteBytes(Dialog(), dialog);
  {
    // The re-read of the data header fails after the slot was cleared.
    int dataReads = 0;
    test_support::ScopedFaultHook hook(
        [&](platform::FileOp op, int fd, uint64_t position, size_t&) {
          return op == platform::FileOp::kRead && fd == file_->DataFile.Handle && position == 0 &&
                         ++dataReads == 1
                     ? EBUSY
                     : 0;
        });
    LockKeyedFile(*file_);
  }
  EXPECT_FALSE(EngineOk);
  EXPECT_TRUE(file_->Lock->RefreshPending);
  EXPECT_EQ(static_cast<uint8_t>(ReadBytes(Dialog())[6]), 0x00);
  const uint64_t reads = platform::CallCounts().Reads;
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(file_->Lock->RefreshPending);
  // The full set: signature with the slot (one read), all seven headers, and the modified byte.
  EXPECT_EQ(platform::CallCounts().Reads, reads + 1 + 7 + 1);
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
}

// What a caller learns of other stations at work from the lock state: every refused attempt at the
// gate or the table lock, and every change set with the change marker that was applied.
TEST_F(WriteLockTest, CountsTheSignsOfOtherStationsAtWork) {
  CreateOnNetwork(3);
  Open();
  ClearTable();
  const LockState& state = *file_->Lock;
  {
    // A reader's slot lock outlasts two attempts at the table lock; then the gate is held.
    TestLockDriver driver;
    int tableRefusals = 0;
    driver.Refuse = [&](const LockCall& c) {
      return c.Op == LockCall::kLock && c.Offset == 3 && tableRefusals++ < 2;
    };
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(state.RefusedLockAttempts, 2);
    UnlockKeyedFile(*file_);
    driver.Refuse = [](const LockCall& c) { return c.Op == LockCall::kLock && c.Offset == 0; };
    LockKeyedFile(*file_);
    EXPECT_EQ(EngineError, kLockFailed);
    EXPECT_EQ(state.RefusedLockAttempts, 3);
  }
  EXPECT_EQ(state.ForeignChangeSets, 0);
  // Another station's slot entries: without the marker nothing counts, with it one change set.
  for (const uint8_t slot : {0x03, 0x81}) {
    std::string dialog = ReadBytes(Dialog());
    dialog[3 + 3] = static_cast<char>(slot);
    WriteBytes(Dialog(), dialog);
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  EXPECT_EQ(state.ForeignChangeSets, 1);
  // This station's own changes never come back to it.
  LockKeyedFile(*file_);
  AddRecordWithKeys(*file_);
  UnlockKeyedFile(*file_);
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  UnlockKeyedFile(*file_);
  EXPECT_EQ(state.ForeignChangeSets, 1);
  EXPECT_EQ(state.RefusedLockAttempts, 3);
}

}  // namespace
}  // namespace engine
