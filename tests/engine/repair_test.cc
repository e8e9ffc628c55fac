/*
 * Covers opening a damaged or doubtful keyed file for repair, replacing its index, and the locks
 * held meanwhile. The fixture builds a closed file of 40 indexed records, and the tests then alter
 * its data, index or dialog file on disk before calling the repair open. Network tests play
 * several stations in one process by switching the global station number around a call, while a
 * second handle on the dialog file probes which regions are locked. Results are judged by the
 * error code, the repair handle's descriptors and the bytes left on disk.
 */
#include "engine/repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/engine.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/dialog.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/record_reader.h"
#include "engine/records.h"
#include "engine/status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using test_support::kFileRecordLength;
using test_support::kSixKeys;

constexpr int kRecords = 40;

// A keyed file of the six keys holding `kRecords` records, each indexed under every key.
class RepairTest : public test_support::EngineFixture {
 protected:
  // Leaves the file closed, so tests can rewrite its bytes and open it in their own way. A failed
  // step ends the setup before the test body runs.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_TRUE(MakeVarBuffer(2339));
    KeyedFile* file = nullptr;
    CreateKeyedFile(file, Spec(), kFileRecordLength, 6, kSixKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
    LockKeyedFile(*file);
    for (int i = 0; i < kRecords; ++i) {
      // 291 bytes fill one head section exactly, so 40 records take exactly 40 numbers. Record 3
      // comes from i = 2 and is filled with 'C'.
      std::vector<uint8_t> record(291, static_cast<uint8_t>('A' + i % 26));
      int32_t number = 0;
      AppendVarRecord(*file, number, record);
      ASSERT_TRUE(EngineOk) << EngineError;
      for (int16_t k = 1; k <= 6; ++k) {
        // Fills the whole key length with one byte, 1 for the first record up to 40 for the last,
        // so no two records share a key.
        const std::string key(kSixKeys[static_cast<size_t>(k - 1)].Length,
                              static_cast<char>(i + 1));
        InsertKey(*file, k, number, key);
        ASSERT_TRUE(EngineOk) << EngineError;
      }
    }
    UnlockKeyedFile(*file);
    CloseKeyedFile(file);
    ASSERT_TRUE(EngineOk) << EngineError;
  }

 public:
  // Public from here on because the refusal cases reach these members through a RepairTest
  // reference, which protected access would not allow.
  void TearDown() override {
    if (repair_ != nullptr) CloseRepairedFile(repair_);
    FreeVarBuffer();
    EngineFixture::TearDown();
  }
  std::string DataPath() const { return Path("ALLFILES.DAT"); }
  std::string IndexPath() const { return Path("ALLFILES.IX"); }
  std::string DialogPath() const { return Path("ALLFILES.DIA"); }
  void SetModifiedByte() {
    std::string data = test_support::ReadBytes(DataPath());
    // Byte 20 follows the five four-byte header fields. Once it is 1, a normal open refuses the
    // file as modified.
    data[20] = 1;
    test_support::WriteBytes(DataPath(), data);
  }
  // A second open of the dialog file, as another station's would be; true when it gets `offset`.
  bool OtherStationGets(int32_t offset, int32_t length) {
    DosFile dialog;
    AssignDosName(dialog, NameKeyedFile(Spec()).Dialog);
    if (!DosOpen(dialog, true)) return false;
    const bool got = lock::ActiveDriver.LockRegion(offset, length, dialog.Handle);
    if (got) lock::ActiveDriver.UnlockRegion(offset, length, dialog.Handle);
    DosClose(dialog);
    ClearStatus();
    return got;
  }
  // Runs `step` as station `station` of this process: each station holds a number of its own.
  template <typename Step>
  void AsStation(int16_t station, Step step) {
    // A failed ASSERT inside a lambda step returns from that lambda only, so the test's own number
    // is still put back.
    const int16_t own = StationNumber;
    StationNumber = station;
    step();
    StationNumber = own;
  }
  void JoinNetwork() {
    NetType = 2;
    // This test's own station is 4; the tests use 5 and 7 for the others, so their slots do not
    // coincide.
    StationNumber = 4;
    SelectNetwork(true);
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  KeyedFile* repair_ = nullptr;
};

TEST_F(RepairTest, OpensAFileTheOpenRefusesAndWritesNothingThroughIt) {
  SetModifiedByte();
  KeyedFile* refused = nullptr;
  OpenKeyedFile(refused, Spec());
  ASSERT_EQ(EngineError, kIndexOpenFailedOrModified);
  // Taken after the refused open, so the comparison at the end covers just the repair open, the
  // release of locks and the close.
  const std::string data = test_support::ReadBytes(DataPath());
  const std::string index = test_support::ReadBytes(IndexPath());

  OpenKeyedFileForRepair(repair_, Spec(), kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_NE(repair_, nullptr);
  EXPECT_FALSE(IsOpen(repair_)) << "a repair handle is not among the open files";
  EXPECT_FALSE(repair_->Lock->Locked);
  EXPECT_EQ(repair_->Descriptor(0).Allocated, kRecords);
  EXPECT_EQ(repair_->SuperPageSize, 7414);
  EXPECT_EQ(repair_->Descriptor(5).KeyOffset, 4612);
  std::vector<uint8_t> record;
  // Record 3 is read straight through the repair handle's data file, with the number of records
  // given as an upper figure by the caller.
  ReadVarRecordFrom(repair_->DataFile, kFileRecordLength, kRecords, 3, record);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(record, std::vector<uint8_t>(291, 'C'));
  // Neither the engine's unlock of every file nor the repair's close writes anything.
  ReleaseAllLocks();
  CloseRepairedFile(repair_);
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(repair_, nullptr);
  // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
  EXPECT_TRUE(test_support::ReadBytes(DataPath()) == data);
  EXPECT_TRUE(test_support::ReadBytes(IndexPath()) == index);
}

struct RefusalCase {
  const char* name;
  // Puts the files into the state to be refused, starting from a good data file; it does nothing
  // when the fault lies in the key list.
  std::function<void(RepairTest&)> prepare;
  std::vector<KeySpec> keys;
  int16_t code;
};

TEST_F(RepairTest, RefusesWhatItCannotRepairAndHoldsNothingAfterwards) {
  const std::vector<KeySpec> fiveKeys(kSixKeys.begin(), kSixKeys.end() - 1);
  std::vector<KeySpec> badLength = kSixKeys;
  badLength[2].Length = 31;
  const std::string data = test_support::ReadBytes(DataPath());
  const RefusalCase cases[] = {
      {"no data file", [](RepairTest& t) { std::remove(t.DataPath().c_str()); }, kSixKeys,
       kFileNotFound},
      {"another key count", [](RepairTest&) {}, fiveKeys, kBadKeyCount},
      {"a key length outside 1..30", [](RepairTest&) {}, badLength, kBadKeyLength},
      {"a record length below 21",
       [](RepairTest& t) {
         std::string bytes = test_support::ReadBytes(t.DataPath());
         // The record length is the four-byte field at offset 12, low byte first, so these bytes
         // make it 20, one less than the 21-byte header.
         bytes[12] = 20;
         bytes[13] = bytes[14] = bytes[15] = 0;
         test_support::WriteBytes(t.DataPath(), bytes);
       },
       kSixKeys, kRecordLengthTooSmall},
      {"a data file shorter than its header",
       [](RepairTest& t) { test_support::WriteBytes(t.DataPath(), std::string(10, '\0')); },
       kSixKeys, kShortRead},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's change, including a deleted data file. Removing the dialog file
    // as well means that one found after the call was made by that call.
    test_support::WriteBytes(DataPath(), data);
    std::remove(DialogPath().c_str());
    c.prepare(*this);
    KeyedFile* file = nullptr;
    OpenKeyedFileForRepair(file, Spec(), c.keys);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(test_support::PathExists(DialogPath())) << "the dialog file it made stays";
  }
  // A stand-alone non-null value that points to no KeyedFile. The call has to refuse because the
  // pointer is not null, without looking at what it points to.
  KeyedFile* notNull = reinterpret_cast<KeyedFile*>(&notNull);
  OpenKeyedFileForRepair(notNull, Spec(), kSixKeys);
  EXPECT_EQ(EngineError, kAlreadyOpen);
}

TEST_F(RepairTest, OnANetworkKeepsTheDialogFileItMadeWhenItIsRefused) {
  JoinNetwork();
  // With the dialog file gone, the open has to make a new one, and that file is what the checks
  // below look at.
  std::remove(DialogPath().c_str());
  const std::vector<KeySpec> fiveKeys(kSixKeys.begin(), kSixKeys.end() - 1);
  KeyedFile* file = nullptr;
  OpenKeyedFileForRepair(file, Spec(), fiveKeys);
  EXPECT_EQ(EngineError, kBadKeyCount);
  // Another station may have joined it meanwhile; its one byte reads as an empty journal.
  EXPECT_EQ(test_support::SizeOf(DialogPath()), 1);
  // The refusal must also give back the gate lock, or other stations would stay shut out.
  EXPECT_TRUE(OtherStationGets(lock::kGateOffset, lock::kGateLength));
}

TEST_F(RepairTest, HoldsTheWriteLockOnANetworkUntilItIsClosed) {
  JoinNetwork();
  OpenKeyedFileForRepair(repair_, Spec(), kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  const int32_t table = repair_->Lock->TableLength;
  EXPECT_EQ(table, 51);
  EXPECT_FALSE(OtherStationGets(lock::kGateOffset, lock::kGateLength));
  // One byte inside the table stands for one reader; that it cannot be locked shows the repair
  // keeps readers out too, not just writers.
  EXPECT_FALSE(OtherStationGets(lock::kTableOffset + 7, 1)) << "a reader's slot";
  KeyedFile* other = nullptr;
  // An ordinary open by another station is turned away while the repair handle exists.
  AsStation(5, [&] { OpenKeyedFile(other, Spec()); });
  EXPECT_EQ(EngineError, kDialogLockFailed);

  CloseRepairedFile(repair_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_TRUE(OtherStationGets(lock::kGateOffset, lock::kGateLength));
  // Locking the whole 51-byte table in one go succeeds only if no slot in it is still held.
  EXPECT_TRUE(OtherStationGets(lock::kTableOffset, table));
  // On a network the dialog file stays for the other stations.
  EXPECT_TRUE(test_support::PathExists(DialogPath()));
}

TEST_F(RepairTest, IsRefusedWhileAReaderHoldsItsSlot) {
  JoinNetwork();
  // A reader of another station holds its slot lock.
  KeyedFile* reader = nullptr;
  AsStation(7, [&] {
    OpenKeyedFile(reader, Spec());
    ASSERT_TRUE(EngineOk) << EngineError;
    // This call leaves the slot locked. Merely having the file open does not keep a repair out, as
    // the second attempt below shows with the reader still open.
    ASSERT_TRUE(SyncKeyedFile(*reader, false));
  });
  ASSERT_NE(reader, nullptr);
  OpenKeyedFileForRepair(repair_, Spec(), kSixKeys);
  EXPECT_EQ(EngineError, kLockFailed);
  EXPECT_EQ(repair_, nullptr);
  // Run as station 7 again, because the slot to release is that of the current station number.
  AsStation(7, [&] { EXPECT_TRUE(lock::UnlockOwnSlot(*reader)); });
  OpenKeyedFileForRepair(repair_, Spec(), kSixKeys);
  EXPECT_TRUE(EngineOk) << EngineError;
  CloseRepairedFile(repair_);
  AsStation(7, [&] { CloseKeyedFile(reader); });
}

TEST_F(RepairTest, RollsBackAJournalLeftInTheDialogFileFirst) {
  // A journal whose one header record puts the data header back to 39 records allocated.
  const std::string data = test_support::ReadBytes(DataPath());
  // Only the first 20 bytes are filled in; the rest stay zero, among them the modified byte at
  // offset 20.
  uint8_t image[26] = {};
  StoreInt32(image + 0, -1);
  StoreInt32(image + 4, 0);
  // One fewer than the 40 records in the file, so the rolled-back header can be told from the one
  // already on disk.
  StoreInt32(image + 8, kRecords - 1);
  StoreInt32(image + 12, kFileRecordLength);
  StoreInt32(image + 16, 6);
  std::string journal = test_support::FromHex("00 E8 03 00 00");
  journal += std::string(reinterpret_cast<const char*>(image), 26);
  journal += test_support::FromHex("FE FF FF FF D0 07");
  test_support::WriteBytes(DialogPath(), journal);

  OpenKeyedFileForRepair(repair_, Spec(), kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(repair_->Descriptor(0).Allocated, kRecords - 1);
  // Reads the count at offset 8 from the disk, to show that the rollback reached the file and not
  // just the descriptor in memory.
  EXPECT_EQ(
      LoadInt32(reinterpret_cast<const uint8_t*>(test_support::ReadBytes(DataPath()).data()) + 8),
      kRecords - 1);
  EXPECT_EQ(test_support::SizeOf(DialogPath()), 1) << "the journal is emptied";
}

TEST_F(RepairTest, ReplacesTheIndexInPlaceOnlyWithAnIndexOfTheSameKeys) {
  const std::string index = test_support::ReadBytes(IndexPath());
  // An index file of other keys: its first key's page size is that of length 8.
  std::vector<KeySpec> otherKeys = kSixKeys;
  otherKeys[0].Length = 8;
  KeyedFile* other = nullptr;
  CreateKeyedFile(other, Path("OTHER"), kFileRecordLength, 6, otherKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  // Closed before use, since the replacement is given the index by its file name.
  CloseKeyedFile(other);

  SetModifiedByte();
  OpenKeyedFileForRepair(repair_, Spec(), kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  ReplaceIndexFile(*repair_, NameKeyedFile(Path("OTHER")).Index);
  // The refused replacement must leave both the old index and the modified byte as they were, so
  // the file still counts as needing repair.
  EXPECT_EQ(EngineError, kBadPageSize);
  EXPECT_TRUE(test_support::ReadBytes(IndexPath()) == index);
  EXPECT_EQ(test_support::ReadBytes(DataPath())[20], 1);

  // The index of a copy of itself fits: written over the old one, the marker cleared.
  test_support::WriteBytes(Path("COPY.IX"), index);
  // The filler is twice the length of the real index. The replacement therefore has to overwrite
  // the old bytes and also cut the file to size, or the comparison below fails.
  test_support::WriteBytes(IndexPath(), std::string(index.size() * 2, '\x55'));
  ReplaceIndexFile(*repair_, Path("COPY.IX"));
  ASSERT_TRUE(EngineOk) << EngineError;
  // The handle's descriptors are reloaded from the new index: key 1 shows its 40 entries again.
  EXPECT_EQ(repair_->Descriptor(1).Entries, kRecords);
  EXPECT_TRUE(test_support::ReadBytes(IndexPath()) == index);
  EXPECT_EQ(test_support::ReadBytes(DataPath())[20], 0);
  CloseRepairedFile(repair_);
  test_support::ExpectSound(Spec());
}

}  // namespace
}  // namespace engine
