/*
 * Checks the bit sets that tell stations what changed, and the byte-range locks that guard them in
 * the dialog file. A writer locks the gate at byte 0 and then the slot table from byte 3, while a
 * reader locks just its own slot, so the two meet in the table. Most lock tests use a recording
 * driver that can refuse chosen calls, and compare the calls made with the expected ones. One test
 * uses two opens of the same file and real record locks.
 */
#include "engine/lock/dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/lock/network_drivers.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace engine::lock {
namespace {

using test_support::FromHex;
using test_support::LockCall;
using test_support::ReadBytes;
using test_support::TempFolder;
using test_support::TestLockDriver;
using test_support::ToHex;
using test_support::WriteBytes;

TEST(ChangeSet, SlotSizeFollowsKeyCount) {
  // A slot needs a bit for the data header, one for each key and one for the marker, thus keys + 2
  // bits. Six keys make 8 bits and fit one byte, seven make 9 and need two; 100 keys make 102
  // bits, or 13 bytes.
  const struct {
    int keys;
    int16_t slotSize;
  } cases[] = {{0, 1}, {6, 1}, {7, 2}, {14, 2}, {15, 3}, {100, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(SlotSizeFor(c.keys), c.slotSize);
  }
}

TEST(ChangeSet, StoresElementsAsBitsOfItsBytes) {
  // Element e is bit e % 8 of byte e / 8. Elements 7 and 3 give 80h + 08h = 88h; 101 is bit 5 of
  // byte 12, hence the 20 at the end.
  const struct {
    const char* name;
    int16_t slotSize;
    std::vector<int> elements;
    const char* hex;
  } cases[] = {
      {"data header only", 1, {0}, "01"},
      {"six keys, marker and key 3", 1, {7, 3}, "88"},
      {"seven keys: the marker is bit 0 of byte 1", 2, {8, 1}, "02 01"},
      {"element beyond the slot is ignored", 1, {8}, "00"},
      {"hundred keys, marker 101", 13, {101, 0}, "01 00 00 00 00 00 00 00 00 00 00 00 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeSet set = ChangeSet::Empty(c.slotSize);
    for (int e : c.elements) set.Add(e);
    EXPECT_EQ(ToHex(std::string(set.Bytes.begin(), set.Bytes.begin() + set.Size)),
              ToHex(FromHex(c.hex)));
    for (int e : c.elements) {
      // Elements beyond the slot were dropped by Add, so they cannot be asked for here.
      if (e / 8 < c.slotSize) {
        EXPECT_TRUE(set.Contains(e)) << e;
      }
    }
    // The first element past the end must be answered with false, not looked up in a byte outside
    // the set.
    EXPECT_FALSE(set.Contains(c.slotSize * 8));
    EXPECT_FALSE(set.IsFull());
  }
}

TEST(ChangeSet, FullSetHasEveryBitOfItsBytes) {
  const ChangeSet full = ChangeSet::Full(2);
  EXPECT_TRUE(full.IsFull());
  EXPECT_EQ(full.Bytes[0], 0xFF);
  EXPECT_EQ(full.Bytes[1], 0xFF);
  // The third byte lies beyond the set's size and stays zero, so bytes past the size are not
  // filled.
  EXPECT_EQ(full.Bytes[2], 0x00);
  ChangeSet almost = ChangeSet::Full(2);
  // One missing bit is enough to make the set no longer full.
  almost.Bytes[1] = 0x7F;
  EXPECT_FALSE(almost.IsFull());
  EXPECT_FALSE(almost == full);
}

// A keyed file reduced to what the lock steps use: its dialog file, key count and LockState.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStatus();
    path_ = folder_.At("FILES.DIA");
    // An empty file will do for most tests, since byte ranges can be locked beyond the end of a
    // file.
    WriteBytes(path_, "");
    Attach(file_, lock_, 6, 0);
  }
  void TearDown() override {
    Detach(file_);
    // Most tests never attach the second file; its handle is then negative and Detach closes
    // nothing.
    Detach(second_);
  }

  void Attach(KeyedFile& file, LockState& state, int keyCount, int16_t stationLimit) {
    file.KeyCount = static_cast<int8_t>(keyCount);
    state.SlotSize = SlotSizeFor(keyCount);
    // Slots run from 0 to the station limit, one more than there are stations: a limit of 50 with
    // one-byte slots gives 51.
    state.TableLength = state.SlotSize * (stationLimit + 1);
    file.Lock = &state;
    AssignDosName(file.DialogFile, path_);
    ASSERT_TRUE(DosOpen(file.DialogFile, true)) << EngineError;
  }
  static void Detach(KeyedFile& file) {
    if (file.DialogFile.Handle >= 0) DosClose(file.DialogFile);
    file.Lock = nullptr;
  }

  test_support::ScopedLockGlobals globals_;
  TempFolder folder_;
  std::string path_;
  KeyedFile file_, second_;
  LockState lock_, secondLock_;
};

TEST_F(DialogTest, WriteLockIsGateThenTableAndReleasedTheOtherWayRound) {
  StationLimit = 50;
  // SetUp attached the file with a limit of 0, so the length has to follow the new limit by hand.
  lock_.TableLength = 51;
  TestLockDriver driver;
  ASSERT_TRUE(TakeWriteLock(file_));
  ASSERT_TRUE(ReleaseWriteLock(file_));
  const int h = file_.DialogFile.Handle;
  // Operation, offset, length and handle. The gate comes first and goes last, so whoever holds the
  // table also holds the gate.
  const std::vector<LockCall> expected = {{LockCall::kLock, 0, 1, h},
                                          {LockCall::kLock, 3, 51, h},
                                          {LockCall::kUnlock, 3, 51, h},
                                          {LockCall::kUnlock, 0, 1, h}};
  EXPECT_EQ(driver.Calls, expected);
  EXPECT_TRUE(EngineOk);
}

TEST_F(DialogTest, RefusedLocksGive10330AndLeaveNoRegionHeld) {
  const struct {
    const char* name;
    // With 20 refusals there are 21 lock calls, one for the gate and 20 for the table, and one
    // unlock that gives the gate back. With 19 the twentieth table attempt succeeds: again 21
    // calls, but no unlock.
    int tableRefusals;  // -1: the gate is refused
    bool ok;
    size_t lockCalls;
    size_t unlockCalls;
  } cases[] = {
      {"gate refused", -1, false, 1, 0},
      {"table refused 20 times", 20, false, 21, 1},
      {"table taken at the 20th attempt", 19, true, 21, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStatus();
    TestLockDriver driver;
    int refusals = 0;
    driver.Refuse = [&](const LockCall& call) {
      // Unlocks always go through, so giving back the gate can be counted.
      if (call.Op != LockCall::kLock) return false;
      if (call.Offset == 0) return c.tableRefusals < 0;
      return refusals++ < c.tableRefusals;
    };
    EXPECT_EQ(TakeWriteLock(file_), c.ok);
    EXPECT_EQ(EngineOk, c.ok);
    EXPECT_EQ(EngineError, c.ok ? 0 : kLockFailed);
    EXPECT_EQ(driver.Count(LockCall::kLock), c.lockCalls);
    EXPECT_EQ(driver.Count(LockCall::kUnlock), c.unlockCalls);
    if (c.ok) {
      // Comes after the counts, which would otherwise include its two unlocks.
      ASSERT_TRUE(ReleaseWriteLock(file_));
    }
  }
}

TEST_F(DialogTest, RefusedReleaseGives10340AfterTryingBoth) {
  for (int32_t refused : {0, 3}) {
    SCOPED_TRACE(refused);
    ClearStatus();
    TestLockDriver driver;
    driver.Refuse = [&](const LockCall& call) {
      return call.Op == LockCall::kUnlock && call.Offset == refused;
    };
    // The driver only records, so no lock has to be taken first.
    EXPECT_FALSE(ReleaseWriteLock(file_));
    EXPECT_EQ(EngineError, kUnlockFailed);
    // The table is released first, and its refusal must not keep the gate from being tried.
    EXPECT_EQ(driver.Count(LockCall::kUnlock), 2u);
  }
}

TEST_F(DialogTest, OwnSlotLockCoversThisStationsSlot) {
  StationNumber = 7;
  StationLimit = 50;
  lock_.TableLength = 51;
  TestLockDriver driver;
  // Refused calls are recorded too, which lets the list below show that neither step was repeated.
  driver.Refuse = [](const LockCall& call) { return call.Op == LockCall::kLock; };
  EXPECT_FALSE(LockOwnSlot(file_));
  EXPECT_EQ(EngineError, kDosError);
  ClearStatus();
  driver.Refuse = [](const LockCall& call) { return call.Op == LockCall::kUnlock; };
  EXPECT_FALSE(UnlockOwnSlot(file_));
  EXPECT_TRUE(EngineOk);  // the answer only; the status is the caller's business
  const int h = file_.DialogFile.Handle;
  // Station 7 with one-byte slots is at 3 + 7 = 10.
  const std::vector<LockCall> expected = {{LockCall::kLock, 10, 1, h},
                                          {LockCall::kUnlock, 10, 1, h}};
  EXPECT_EQ(driver.Calls, expected);
}

TEST_F(DialogTest, ClearOwnSlotZeroesOnlyThatSlot) {
  // The file is rewritten and attached again with a limit of 3, which gives four slots.
  Detach(file_);
  WriteBytes(path_, FromHex("00 D0 07 FF FF FF FF"));
  StationNumber = 2;
  Attach(file_, lock_, 6, 3);
  ASSERT_TRUE(ClearOwnSlot(file_));
  // Slot 2 is byte 5; the signature and the neighbouring slots keep their values.
  EXPECT_EQ(ToHex(ReadBytes(path_)), "00 D0 07 FF FF 00 FF");
}

// Two opens of one dialog file conflict like two stations: the kernel's byte-range locks decide.
TEST_F(DialogTest, ReaderSlotLockKeepsWriterOutThroughTheKernel) {
  StationLimit = 50;
  lock_.TableLength = 51;
  Attach(second_, secondLock_, 6, 50);
  // Here the calls are recorded and also passed on to real record locks.
  TestLockDriver driver(RecordLockDriver());
  StationNumber = 5;
  ASSERT_TRUE(LockOwnSlot(second_));  // station 5 reads
  StationNumber = 9;
  // The gate is free, but the table from byte 3 to 53 covers byte 8, the slot station 5 has
  // locked.
  EXPECT_FALSE(TakeWriteLock(file_));
  EXPECT_EQ(EngineError, kLockFailed);
  // One call for the reader's slot, one for the gate, and then all the attempts at the table.
  EXPECT_EQ(driver.Count(LockCall::kLock), 1u + 1u + kTableLockAttempts);
  // The failed writer left no gate lock behind: another writer gets both once the reader is done.
  ClearStatus();
  StationNumber = 5;
  ASSERT_TRUE(UnlockOwnSlot(second_));
  // Succeeds only if the gate was given back after the failure above, since the first open would
  // otherwise still hold byte 0.
  ASSERT_TRUE(TakeWriteLock(second_)) << EngineError;
  StationNumber = 9;
  EXPECT_FALSE(LockOwnSlot(file_));  // a reader cannot start while a writer works
  EXPECT_EQ(EngineError, kDosError);
  ClearStatus();
  EXPECT_TRUE(ReleaseWriteLock(second_));
  // The same slot that was refused a moment ago can be locked once the writer has released the
  // table.
  EXPECT_TRUE(LockOwnSlot(file_));
  EXPECT_TRUE(UnlockOwnSlot(file_));
}

}  // namespace
}  // namespace engine::lock
