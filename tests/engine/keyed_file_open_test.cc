#include "engine/keyed_file_open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "engine/insert.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/host_file.h"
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
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::SizeOf;
using test_support::TestLockDriver;
using test_support::ToHex;
using test_support::WriteBytes;

// Holds one handle variable and the three paths of the default database. The engine reports
// through the globals EngineOk and EngineError, so a test has to look at them before its next
// engine call replaces the result.
class KeyedFileOpenTest : public test_support::EngineFixture {
 public:  // the damage table's functions use the paths
  // An ASSERT that fails in here ends only this helper, not the calling test, which then goes on
  // with whatever file_ holds.
  void CreateSixKeys() {
    CreateKeyedFile(file_, Spec(), kFileRecordLength, 6, kSixKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_NE(file_, nullptr);
  }
  // Leaves the data and index files on disk with no dialog file, because in single-user operation
  // the close deletes it. Tests that need one before the next open write it themselves.
  void CreateAndClose() {
    CreateSixKeys();
    CloseKeyedFile(file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  std::string Data() const { return Path("ALLFILES.DAT"); }
  std::string Index() const { return Path("ALLFILES.IX"); }
  std::string Dialog() const { return Path("ALLFILES.DIA"); }
  // Overwrites bytes of a file at `offset`.
  static void Patch(const std::string& path, size_t offset, const std::string& bytes) {
    std::string content = ReadBytes(path);
    // Growing fills with zero bytes, so a patch beyond the end neither fails nor shortens the
    // file: one byte at offset 20 of a 10-byte file gives 21 bytes.
    if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
    // The replaced stretch is as long as the new bytes, so what follows the patch keeps its
    // offset.
    content.replace(offset, bytes.size(), bytes);
    WriteBytes(path, content);
  }
  // Calls the variant for a caller who already holds the write lock, so it belongs between
  // LockKeyedFile and UnlockKeyedFile.
  void AddOneRecord() {
    std::vector<uint8_t> record(kFileRecordLength, 0x41);
    int32_t number = 0;
    AddRecordLocked(*file_, number, record);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // Five 4-byte header fields come first (0, 4, 8, 12 and 16), which puts the modified byte at 20.
  // It is read from disk each time, so it shows what another program would find and not what the
  // handle has in memory.
  uint8_t ModifiedByteOnDisk() const { return static_cast<uint8_t>(ReadBytes(Data()).at(20)); }

  // Null means not open: a create or an open fills it, and a close that goes through sets it back
  // to null.
  KeyedFile* file_ = nullptr;
};

TEST_F(KeyedFileOpenTest, CreateGivesTheBoardsImages) {
  CreateSixKeys();
  // Record 0 holds the data header, so a database without records is exactly one record of 297
  // bytes long.
  EXPECT_EQ(SizeOf(Data()), 297);
  // One super-page is a page of each key in turn: 1122 + 1246 + 1060 + 1184 + 1742 + 1060 = 7414.
  EXPECT_EQ(SizeOf(Index()), 7414);
  // One byte, then D0 07 (2000, low byte first), then the slot table, which is a single zero byte
  // here.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
  // Data header: empty chain, nothing allocated, record length 297, six keys, not modified.
  EXPECT_EQ(ToHex(ReadBytes(Data()).substr(0, 21)),
            ToHex(FromHex("FFFFFFFF 00000000 00000000 29010000 06000000 00")));
  // The header takes 21 bytes and the rest of record 0 is padding that must be zero.
  EXPECT_EQ(ReadBytes(Data()).substr(21), std::string(297 - 21, '\0'));
  // Each key header stands at the start of that key's page in super-page 0, so an offset is the
  // one before plus the page size in header bytes 12 to 15. Key 2 is at 1122 with size 04DEh =
  // 1246, which puts key 3 at 2368.
  const struct {
    size_t offset;
    const char* header;
  } keys[] = {
      {0, "FFFFFFFF 00000000 00000000 62040000 00000000 00 00 00000000"},
      {1122, "FFFFFFFF 00000000 00000000 DE040000 00000000 00 00 00000000"},
      {2368, "FFFFFFFF 00000000 00000000 24040000 00000000 01 00 00000000"},
      {3428, "FFFFFFFF 00000000 00000000 A0040000 00000000 00 00 00000000"},
      {4612, "FFFFFFFF 00000000 00000000 CE060000 00000000 01 00 00000000"},
      {6354, "FFFFFFFF 00000000 00000000 24040000 00000000 01 00 00000000"},
  };
  const std::string index = ReadBytes(Index());
  for (const auto& k : keys) {
    SCOPED_TRACE(k.offset);
    // A key header is 26 bytes: five 4-byte fields, two single bytes and one more 4-byte field.
    EXPECT_EQ(ToHex(index.substr(k.offset, 26)), ToHex(FromHex(k.header)));
  }
  EXPECT_EQ(file_->SuperPageSize, 7414);
  // Six keys fit a one-byte slot, and without a network there is slot 0 alone, so the whole table
  // is one byte.
  EXPECT_EQ(file_->Lock->SlotSize, 1);
  EXPECT_EQ(file_->Lock->TableLength, 1);
  CloseKeyedFile(file_);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(file_, nullptr);
  EXPECT_FALSE(PathExists(Dialog()));
  // The close adds no record and cuts nothing off; only header contents may have been rewritten.
  EXPECT_EQ(SizeOf(Data()), 297);
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
  ExpectSound(Spec());
}

TEST_F(KeyedFileOpenTest, HeadersReadBackAsWritten) {
  CreateAndClose();
  // Everything checked below comes from the files, since the close has given up the first handle.
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(file_->KeyCount, 6);
  EXPECT_EQ(file_->Descriptor(0).RecordSize, 297);
  EXPECT_EQ(file_->Descriptor(0).FreeHead, -1);
  const int offsets[] = {0, 1122, 2368, 3428, 4612, 6354};
  // Descriptor 0 is the data header and 1 to 6 are the keys, while both tables count from 0, hence
  // k - 1.
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const HeaderDescriptor& d = file_->Descriptor(k);
    EXPECT_EQ(d.KeyLength, kSixKeys[static_cast<size_t>(k - 1)].Length);
    EXPECT_EQ(d.DuplicatesAllowed, kSixKeys[static_cast<size_t>(k - 1)].DuplicatesAllowed);
    EXPECT_EQ(d.KeyOffset, offsets[k - 1]);
    // Page numbers in use begin at 1, because super-page 0 holds the headers, so a root of 0
    // stands for an empty tree.
    EXPECT_EQ(d.Root, 0);
    EXPECT_FALSE(d.HeaderDirty);
  }
  EXPECT_FALSE(file_->Modified);
  EXPECT_FALSE(file_->Journaled);
  // The close before had deleted the dialog file, so this one was made by the open and already has
  // its normal form.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
}

TEST_F(KeyedFileOpenTest, ModifiedByteIsOneExactlyWhileAChangeIsUnderWay) {
  CreateSixKeys();
  // Several rounds show that the byte goes up again after an unlock has cleared it, not just the
  // first time.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    // Taking the lock alone does not mark the file; the first change does.
    EXPECT_EQ(ModifiedByteOnDisk(), 0);
    AddOneRecord();
    EXPECT_EQ(ModifiedByteOnDisk(), 1);
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(ModifiedByteOnDisk(), 0);
  }
  // A plain add outside the lock marks the file too, and the clean close clears the byte.
  std::vector<uint8_t> record(kFileRecordLength, 0x42);
  int32_t number = 0;
  AddRecord(*file_, number, record);
  ASSERT_TRUE(EngineOk) << EngineError;
  // No unlock follows a plain add, so the mark stays on disk until the close.
  EXPECT_EQ(ModifiedByteOnDisk(), 1);
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  // Three records from the rounds and one from the plain add.
  EXPECT_EQ(file_->Descriptor(0).Allocated, 4);
  CloseKeyedFile(file_);
  ExpectSound(Spec());
}

struct CreateCase {
  const char* name;
  int32_t recordLength;
  // Passed separately from the vector, so a case can give a count that is wrong by itself.
  int16_t keyCount;
  std::vector<KeySpec> keys;
  int16_t code;
};

TEST_F(KeyedFileOpenTest, CreateRefusesBadArgumentsAndLeavesNoFiles) {
  // Each case sits at or just past a limit. A record of 20 bytes cannot hold the 21-byte header,
  // and the 101 keys come with 101 valid specifications so that only their number can be refused.
  // The key of length 31 stands third, behind two good ones, so checking just the first key would
  // miss it.
  const CreateCase cases[] = {
      {"record length 20", 20, 6, kSixKeys, kRecordLengthTooSmall},
      {"101 keys", 297, 101, std::vector<KeySpec>(101, KeySpec{8, false}), kBadKeyCount},
      {"negative key count", 297, -1, {}, kBadKeyCount},
      {"key 3 of length 31",
       297,
       4,
       {{9, false}, {9, false}, {31, false}, {9, false}},
       kBadKeyLength},
      {"key 1 of length 0", 297, 1, {{0, false}}, kBadKeyLength},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedFile* file = nullptr;
    CreateKeyedFile(file, Spec(), c.recordLength, c.keyCount, c.keys);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(PathExists(Data()));
    EXPECT_FALSE(PathExists(Index()));
    EXPECT_FALSE(PathExists(Dialog()));
    // Closing a null variable is refused with its own code and must not crash. It also replaces
    // the status of the create, which is why that was checked first.
    CloseKeyedFile(file);
    EXPECT_EQ(EngineError, kNotOpen);
  }
  // No refused create may leave a node in the registry of open files.
  EXPECT_EQ(OpenFiles, nullptr);
}

TEST_F(KeyedFileOpenTest, SmallestRecordAndNoKeys) {
  // A stale index file under the same name: a create without keys has to remove it, or it would
  // pass for part of the new database.
  WriteBytes(Index(), "an index of an older file");
  // 21 bytes is the smallest record, as it just holds the header with the modified byte as its
  // last byte.
  CreateKeyedFile(file_, Spec(), 21, 0, {});
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(PathExists(Index()));
  EXPECT_EQ(SizeOf(Data()), 21);
  // -1 is the handle of a file that is not open; with no keys there is no index file to open.
  EXPECT_EQ(file_->IndexFile.Handle, -1);
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  ExpectSound(Spec());
}

TEST_F(KeyedFileOpenTest, OpenRefusesDamagedOrMissingFiles) {
  // The patches hit single header fields. 1122 + 12 is the page size of key 2, and 73 02 reads as
  // 0273h = 627. At offset 16 the key count's low byte becomes 65h = 101, or FDh, which is -3 as a
  // signed byte. Cutting the index to 3000 bytes keeps the headers of keys 1 to 3 (the third at
  // 2368) and loses that of key 4 at 3428.
  const struct {
    const char* name;
    // Serves as the expected result too: in these cases an open deletes the dialog file it made
    // itself and leaves one that was already there.
    bool dialogBefore;
    // A plain function pointer, so the lambdas capture nothing and reach the paths through the
    // fixture they are given.
    void (*damage)(KeyedFileOpenTest&);
    int16_t code;
  } cases[] = {
      {"modified byte 1, no dialog file", false,
       [](KeyedFileOpenTest& t) { Patch(t.Data(), 20, "\x01"); }, kIndexOpenFailedOrModified},
      {"modified byte 1, dialog file present", true,
       [](KeyedFileOpenTest& t) { Patch(t.Data(), 20, "\x01"); }, kIndexOpenFailedOrModified},
      {"data file missing", false, [](KeyedFileOpenTest& t) { std::remove(t.Data().c_str()); },
       kFileNotFound},
      {"index file missing", false, [](KeyedFileOpenTest& t) { std::remove(t.Index().c_str()); },
       kIndexOpenFailedOrModified},
      {"page size 627 in key 2", false,
       [](KeyedFileOpenTest& t) { Patch(t.Index(), 1122 + 12, FromHex("73 02 00 00")); },
       kBadPageSize},
      {"data header names 101 keys", false,
       [](KeyedFileOpenTest& t) { Patch(t.Data(), 16, "\x65"); }, kTooManyKeysInHeader},
      {"data header names -3 keys", false,
       [](KeyedFileOpenTest& t) { Patch(t.Data(), 16, "\xfd"); }, kTooManyKeysInHeader},
      {"index file cut inside the key headers", false,
       [](KeyedFileOpenTest& t) { WriteBytes(t.Index(), ReadBytes(t.Index()).substr(0, 3000)); },
       kShortRead},
      {"data file cut inside its header", false,
       [](KeyedFileOpenTest& t) { WriteBytes(t.Data(), ReadBytes(t.Data()).substr(0, 10)); },
       kShortRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder other;
    // Builds the database afresh for each case, so the damage of one round does not reach the
    // next.
    CreateAndClose();
    c.damage(*this);
    // Written after the close, which would have deleted it.
    if (c.dialogBefore) WriteBytes(Dialog(), FromHex("00 D0 07 00"));
    KeyedFile* file = nullptr;
    OpenKeyedFile(file, Spec());
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(OpenFiles, nullptr);
    EXPECT_EQ(PathExists(Dialog()), c.dialogBefore);
    // A dialog file kept by this case must not be found by the next one.
    std::remove(Dialog().c_str());
  }
}

TEST_F(KeyedFileOpenTest, SecondOpenThroughAnOpenVariableIsRefused) {
  CreateSixKeys();
  // Kept for comparison, to show that the refused open neither replaced nor cleared the handle.
  KeyedFile* const first = file_;
  OpenKeyedFile(file_, Spec());
  EXPECT_EQ(EngineError, kAlreadyOpen);
  EXPECT_EQ(file_, first);
  EXPECT_TRUE(IsOpen(file_));
  // The refusal comes without touching the dialog file, which still serves the first open.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
  CloseKeyedFile(file_);
  EXPECT_TRUE(EngineOk);
}

TEST_F(KeyedFileOpenTest, CloseWhileLockedIsRefusedAndTheFileStaysUsable) {
  CreateSixKeys();
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(file_);
  EXPECT_EQ(EngineError, kCloseWhileLocked);
  // A refused close must not clear the variable, since the caller still needs it for the unlock;
  // the lines below use it, hence the ASSERT.
  ASSERT_NE(file_, nullptr);
  // The lock survives the refused close, so a change can still be made and finished in the usual
  // order.
  AddOneRecord();
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(file_);
  EXPECT_TRUE(EngineOk);
  ExpectSound(Spec());
}

TEST_F(KeyedFileOpenTest, JournaledOpenMarksTheHandle) {
  CreateAndClose();
  OpenKeyedFileJournaled(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_TRUE(file_->Journaled);
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // In single-user operation the lock keeps the normal form, whose marker reads as a journal that
  // ends at once; the journal is written over it.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
  AddOneRecord();
  EXPECT_EQ(ModifiedByteOnDisk(), 0);  // journaled files never carry the modified byte
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  ExpectSound(Spec());
}

// Memory for the handle, its descriptors, its LockState and its registry node is counted.
TEST_F(KeyedFileOpenTest, ShortHeapGivesTheOpensMemoryCodes) {
  CreateAndClose();
  const int64_t lockState = sizeof(LockState);
  const int64_t handle = sizeof(KeyedFile);
  // One descriptor for the data header and one for each of the six keys.
  const int64_t descriptors = 7 * sizeof(HeaderDescriptor);
  const struct {
    const char* name;
    // The open takes LockState, handle, descriptors and registry node in this order. Each budget
    // covers the earlier ones and falls short at the next, the last leaving 7 bytes for the node.
    // A changed order would give other codes here.
    int64_t budget;
    int16_t code;
  } cases[] = {
      {"no room for the LockState", lockState - 1, kNoLockStateMemory},
      {"no room for the handle", lockState + handle - 1, kOpenNoHandleMemory},
      {"no room for the descriptors", lockState + handle + descriptors - 1,
       kOpenNoDescriptorMemory},
      {"no room for the registry node", lockState + handle + descriptors + 7, kOpenNoHandleMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Limits the heap only to the end of this block, so the checks after it run without the
      // budget.
      test_support::ScopedHeapBudget budget(c.budget);
      KeyedFile* file = nullptr;
      OpenKeyedFile(file, Spec());
      EXPECT_EQ(EngineError, c.code);
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(platform::HeapInUse(), 0);  // everything taken was given back
    }
    EXPECT_FALSE(PathExists(Dialog()));
  }
  {
    test_support::ScopedHeapBudget budget(handle - 1);
    CreateKeyedFile(file_, Spec("OTHER"), 297, 6, kSixKeys);
    EXPECT_EQ(EngineError, kCreateNoHandleMemory);
  }
  {
    // Enough for the handle and one byte short for the descriptors, so the second allocation is
    // the one that fails.
    test_support::ScopedHeapBudget budget(handle + descriptors - 1);
    CreateKeyedFile(file_, Spec("OTHER"), 297, 6, kSixKeys);
    EXPECT_EQ(EngineError, kCreateNoDescriptorMemory);
  }
  // A create that runs out of memory leaves no data file behind.
  EXPECT_FALSE(PathExists(Path("OTHER.DAT")));
}

TEST_F(KeyedFileOpenTest, RefusedLockStepsAtOpen) {
  CreateAndClose();
  const struct {
    const char* name;
    bool dialogBefore;
    // Picks the refused call by operation and offset: the gate is byte 0, and the slot table
    // begins at offset 3, behind the signature.
    bool (*refuse)(const LockCall&);
    int16_t code;
    bool dialogAfter;  // a failure after the data and index files were opened closes the file,
                       // which deletes the dialog file in single-user operation
  } cases[] = {
      {"gate lock refused", true,
       [](const LockCall& c) { return c.Op == LockCall::kLock && c.Offset == 0; },
       kDialogLockFailed, true},
      {"gate release refused", true,
       [](const LockCall& c) { return c.Op == LockCall::kUnlock && c.Offset == 0; },
       kGateUnlockFailed, false},
      {"gate release of a new dialog file refused", false,
       [](const LockCall& c) { return c.Op == LockCall::kUnlock && c.Offset == 0; },
       kGateUnlockFailed, false},
      {"preparing a new file refused", false,
       [](const LockCall& c) { return c.Op == LockCall::kPrepare; }, kPrepareFileFailed, false},
      {"table lock of the recovery refused", true,
       [](const LockCall& c) { return c.Op == LockCall::kLock && c.Offset == 3; },
       kDialogLockFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recovery case needs a dialog file that is not in normal form.
    const bool recovery = std::string(c.name).find("recovery") != std::string::npos;
    // The choice hangs on the word "recovery" in the case's name, so renaming that case changes
    // what is written. One byte is an empty journal, which makes the open take the table lock; a
    // file in normal form would never reach that step.
    if (c.dialogBefore) WriteBytes(Dialog(), FromHex(recovery ? "00" : "00 D0 07 00"));
    TestLockDriver driver;
    // Set before the open, so that the first gate lock already goes through it.
    driver.Refuse = c.refuse;
    KeyedFile* file = nullptr;
    OpenKeyedFile(file, Spec());
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(OpenFiles, nullptr);
    EXPECT_EQ(PathExists(Dialog()), c.dialogAfter);
    // The first case keeps its dialog file, and the cases that start without one need it gone.
    std::remove(Dialog().c_str());
  }
}

TEST_F(KeyedFileOpenTest, DosErrorsDuringTheOpenBecome10355) {
  CreateAndClose();
  for (int failingOpen : {2, 3}) {  // the data file, the index file (the dialog file is first)
    SCOPED_TRACE(failingOpen);
    // Starts again for each round, as the hook counts opens from the beginning of one
    // OpenKeyedFile.
    int opens = 0;
    test_support::ScopedFaultHook hook([&](platform::FileOp op, int, uint64_t, size_t&) {
      // The && keeps other operations from being counted. Only the chosen open fails; later ones
      // go through, so the cleaning up after the failure can work.
      return op == platform::FileOp::kOpen && ++opens == failingOpen ? EBUSY : 0;
    });
    KeyedFile* file = nullptr;
    OpenKeyedFile(file, Spec());
    // The index file's open failure is 10010 whatever its DOS code, as the board reports it.
    EXPECT_EQ(EngineError, failingOpen == 2 ? kDialogLockFailed : kIndexOpenFailedOrModified);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(PathExists(Dialog()));
  }
}

TEST_F(KeyedFileOpenTest, FullDiskDuringCreateRemovesTheNewFiles) {
  // Writes 1..10 build the files (record 0, the header, super-page 0 in pieces of 1024); 11 and
  // 12 are the close inside the create (the six key headers in one write, the data header), which
  // fails as 10320.
  for (int failingWrite : {1, 2, 3, 10, 11, 12}) {
    SCOPED_TRACE(failingWrite);
    int writes = 0;
    {
      // A full disk: the write moves no byte although the host reports no error.
      test_support::ScopedFaultHook hook([&](platform::FileOp op, int, uint64_t, size_t& count) {
        if (op == platform::FileOp::kWrite && ++writes == failingWrite) count = 0;
        return 0;
      });
      KeyedFile* file = nullptr;
      CreateKeyedFile(file, Spec(), 297, 6, kSixKeys);
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, failingWrite <= 10 ? kShortWrite : kCreateCloseFailed);
      EXPECT_EQ(file, nullptr);
    }
    EXPECT_FALSE(PathExists(Data()));
    EXPECT_FALSE(PathExists(Index()));
    EXPECT_FALSE(PathExists(Dialog()));
    EXPECT_EQ(OpenFiles, nullptr);
  }
}

TEST_F(KeyedFileOpenTest, FailedCloseLeavesTheFileMarkedModified) {
  CreateSixKeys();
  std::vector<uint8_t> record(kFileRecordLength, 0x43);
  int32_t number = 0;
  // A plain add leaves the modified byte at 1, which the close would normally clear.
  AddRecord(*file_, number, record);
  ASSERT_TRUE(EngineOk) << EngineError;
  {
    // The close's look at the modified byte fails: the header goes out with the byte 1.
    test_support::ScopedFaultHook hook([](platform::FileOp op, int, uint64_t position, size_t&) {
      // Position 20 is the modified byte, so other reads go on as usual.
      return op == platform::FileOp::kRead && position == 20 ? EBUSY : 0;
    });
    CloseKeyedFile(file_);
  }
  EXPECT_EQ(EngineError, kCloseFailed);
  // Unlike a close refused because of the lock, one that fails midway still gives up the handle,
  // so there is nothing left to close again.
  EXPECT_EQ(file_, nullptr);
  EXPECT_EQ(OpenFiles, nullptr);
  EXPECT_EQ(ModifiedByteOnDisk(), 1);
  // Bytes 8 to 11 hold the number of allocated records, now 1.
  EXPECT_EQ(ReadBytes(Data()).substr(8, 4), FromHex("01000000"));  // the header itself went out
  OpenKeyedFile(file_, Spec());
  // The mark does its work: the next open refuses the database instead of trusting its index.
  EXPECT_EQ(EngineError, kIndexOpenFailedOrModified);
}

// A journal left behind by a station that stopped: the open rolls it back, empties it and tells
// every other station that everything changed.
TEST_F(KeyedFileOpenTest, OpenRollsBackAJournalLeftBehind) {
  CreateAndClose();
  // Before-images: data header with one record allocated, key 1 with one page as root holding
  // one entry ("NAME" -> record 1). Record 1 exists in the data file.
  std::string data = ReadBytes(Data());
  data += std::string(297, 'R');
  WriteBytes(Data(), data);
  const std::string dataImage =
      ToHex(FromHex("FFFFFFFF 00000000 01000000 29010000 06000000") + std::string(6, '\0'));
  const std::string keyImage = "FFFFFFFF 00000000 01000000 62040000 01000000 00 00 01000000";
  // Page record of key 1 (length 9): count 1, key 1, bytes 4..L-1 (L = 24), page number, bytes
  // 2..5 (the left child).
  const std::string pageImageTail = "0000 01000000 00000000 04 4E414D45 0000000000";  // bytes 4..23
  const std::string journal =
      "00"
      "E803 0000" +
      dataImage +
      "FEFFFFFF"
      "E803 0100" +
      keyImage +
      "FEFFFFFF"
      "0100 0100" +
      pageImageTail + "01000000" +
      "00000000"
      "D007";
  WriteBytes(Dialog(), FromHex(journal));
  // The interrupted change had already added super-page 1 to the index file.
  WriteBytes(Index(), ReadBytes(Index()) + std::string(7414, '\0'));
  StationNumber = 3;
  StationLimit = 50;
  NetType = 2;
  NetMode = NetworkMode::kNetwork;
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(file_->Descriptor(1).Root, 1);
  EXPECT_EQ(file_->Descriptor(1).Entries, 1);
  EXPECT_EQ(file_->Descriptor(0).Allocated, 1);
  const std::string index = ReadBytes(Index());
  ASSERT_GE(index.size(), 7414u + 24u);
  EXPECT_EQ(ToHex(index.substr(7414, 24)),
            ToHex(FromHex("0100 00000000"
                          "01000000 00000000 04 4E414D45 0000000000")));
  EXPECT_EQ(ToHex(index.substr(0, 26)), ToHex(FromHex(keyImage)));
  // Normal form: slot 0 untouched (zero), slot 3 (this station) zero, every other slot FFh.
  std::string expected = FromHex("00 D0 07 00 FF FF 00") + std::string(47, '\xff');
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), ToHex(expected));
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  NetMode = NetworkMode::kNotSelected;
  EXPECT_TRUE(PathExists(Dialog()));  // on a network no close deletes it
  ExpectSound(Spec());
}

TEST_F(KeyedFileOpenTest, OneByteDialogFileIsAnEmptyJournal) {
  CreateAndClose();
  WriteBytes(Dialog(), FromHex("00"));
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  // Nothing was rolled back, yet the open still had to write the signature and the slot.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00 D0 07 00");
  CloseKeyedFile(file_);
  EXPECT_TRUE(EngineOk);
  ExpectSound(Spec());
}

TEST_F(KeyedFileOpenTest, DamagedJournalIsKeptForTheNextOpen) {
  CreateAndClose();
  // F4 01 is 500, low byte first, a tag the replay does not accept.
  const std::string damaged = FromHex("00 F4 01 00 00");  // tag 500
  WriteBytes(Dialog(), damaged);
  OpenKeyedFile(file_, Spec());
  EXPECT_EQ(EngineError, kJournalReplayFailed);
  EXPECT_EQ(file_, nullptr);
  // Byte for byte the same: a replay that fails must neither empty nor delete the journal, as it
  // is the only record of the interrupted change.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), ToHex(damaged));
}

TEST_F(KeyedFileOpenTest, CloseAllKeyedFilesClosesEveryFile) {
  CreateSixKeys();
  KeyedFile* second = nullptr;
  // The key count decides, not the vector: of the six specifications only the first is used.
  CreateKeyedFile(second, Spec("SECOND"), 50, 1, kSixKeys);
  ASSERT_TRUE(EngineOk);
  CloseAllKeyedFiles();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(OpenFiles, nullptr);
  EXPECT_FALSE(PathExists(Dialog()));
  EXPECT_FALSE(PathExists(Path("SECOND.DIA")));
  // CloseAllKeyedFiles takes no variables and so cannot clear this one, which still holds the
  // address of a closed handle.
  file_ = nullptr;
  ExpectSound(Spec());
  ExpectSound(Spec("SECOND"));
}

TEST_F(KeyedFileOpenTest, CloseAllKeyedFilesKeepsTheFirstFailureAndClosesTheRest) {
  CreateSixKeys();
  KeyedFile* second = nullptr;
  CreateKeyedFile(second, Spec("SECOND"), 50, 1, kSixKeys);
  ASSERT_TRUE(EngineOk);
  // Taken while the file is open, since the handle is gone after the close.
  const int firstData = file_->DataFile.Handle;
  {
    test_support::ScopedFaultHook hook(
        [&](platform::FileOp op, int fd, uint64_t position, size_t&) {
          // Comparing the descriptor limits the fault to the first database; the second one's
          // modified byte, also at position 20, is read normally.
          return op == platform::FileOp::kRead && fd == firstData && position == 20 ? EBUSY : 0;
        });
    CloseAllKeyedFiles();
  }
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kCloseFailed);
  EXPECT_EQ(OpenFiles, nullptr);
  // The dialog file is gone, so the failure of one database did not stop the close of the other.
  EXPECT_FALSE(PathExists(Path("SECOND.DIA")));
  file_ = nullptr;
  ExpectSound(Spec("SECOND"));
  OpenKeyedFile(file_, Spec());
  EXPECT_EQ(EngineError, kIndexOpenFailedOrModified);  // the failed close left it marked
}

// Another station made the dialog file between this open's look for it and its create: the file
// is joined as it stands and never cut back.
TEST_F(KeyedFileOpenTest, ADialogFileMadeMeanwhileByAnotherStationIsJoinedNotCut) {
  CreateAndClose();
  // With a dialog file already there the open would never try to create one, and the hook would
  // have nothing to do.
  ASSERT_FALSE(PathExists(Dialog()));
  // Slot 0 holds changes published by that station's writers, which a new dialog file would not.
  const std::string theirs = FromHex("00 D0 07 5A");
  {
    test_support::ScopedFaultHook hook([&](platform::FileOp op, int, uint64_t, size_t&) {
      // The hook runs before the operation itself, so the other station's file is in place when
      // the create is carried out. Returning 0 lets that create go on and find it.
      if (op == platform::FileOp::kCreate && !PathExists(Dialog())) WriteBytes(Dialog(), theirs);
      return 0;
    });
    OpenKeyedFile(file_, Spec());
  }
  ASSERT_TRUE(EngineOk) << EngineError;
  // The 5A in slot 0 must survive; starting the file afresh would have put 00 there and lost those
  // changes.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), ToHex(theirs));
  CloseKeyedFile(file_);
  ExpectSound(Spec());
}

// On a network another station may have joined a dialog file as soon as this open made it: a
// failed open leaves it, and the next open takes its one byte for an empty journal.
TEST_F(KeyedFileOpenTest, AFailedOpenOnANetworkKeepsTheDialogFileItMade) {
  NetType = 2;
  StationNumber = 3;
  SelectNetwork(true);
  ASSERT_TRUE(EngineOk) << EngineError;
  CreateAndClose();
  // Three bytes in front and one slot byte for each station number from 0 to 50: 3 + 51 = 54.
  ASSERT_EQ(SizeOf(Dialog()), 54);
  // On a network the close has left it, so it is removed by hand to make the next open create its
  // own.
  std::remove(Dialog().c_str());
  // Makes the open fail at a point where it has already made the dialog file.
  Patch(Data(), 20, "\x01");
  OpenKeyedFile(file_, Spec());
  EXPECT_EQ(EngineError, kIndexOpenFailedOrModified);
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), "00");
  // Clears the mark so that the next open can succeed. The string is built by length because the
  // literal "\0" would convert to an empty one.
  Patch(Data(), 20, std::string(1, '\0'));
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  // Everybody is told that everything changed; this station's own slot (3) and slot 0 stay 0.
  std::string slots(51, '\xff');
  // Slot s is at offset 3 + s, so the zeros stand at bytes 3 and 6 of the file.
  slots[0] = slots[3] = '\0';
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), ToHex(FromHex("00 D0 07") + slots));
  CloseKeyedFile(file_);
  ExpectSound(Spec());
}

// A file of the open database removed, or its name given to another file: the next write lock
// and the next look-up of a reading station are refused before anything is read or written, and
// the close deletes no dialog file that is not its own.
TEST_F(KeyedFileOpenTest, FilesRemovedWhileOpenRefuseTheLockAndTheLookUp) {
  struct Case {
    const char* name;
    const char* file;  // the one that goes
    bool replaced;     // a new file takes its name
    bool network;      // station 2 of network type 2, else single-user
  };
  const Case cases[] = {
      {"the data file removed", "ALLFILES.DAT", false, false},
      {"the index file removed", "ALLFILES.IX", false, false},
      {"the dialog file removed", "ALLFILES.DIA", false, true},
      {"the dialog file made anew by another station", "ALLFILES.DIA", true, true},
      {"the dialog file of a single-user program made anew", "ALLFILES.DIA", true, false},
      {"the data file copied over", "ALLFILES.DAT", true, false},
  };
  test_support::ScopedLockGlobals globals;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetType = c.network ? 2 : 0;
    StationNumber = 2;
    SelectNetwork(c.network);
    ASSERT_TRUE(EngineOk) << EngineError;
    // A network case leaves its dialog file and a replaced file keeps its name, so leftovers of
    // the previous case are cleared first.
    for (const std::string& name : {Data(), Index(), Dialog()}) std::remove(name.c_str());
    CreateSixKeys();
    // One complete change before the removal shows that locking worked until then, so the refusal
    // below comes from the missing file.
    LockKeyedFile(*file_);
    AddOneRecord();
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    const std::string path = Path(c.file);
    // The replacement gets exactly these bytes, so its contents cannot give it away; the engine
    // has to notice that the name now belongs to another file.
    const std::string before = ReadBytes(path);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    if (c.replaced) WriteBytes(path, before);

    LockKeyedFile(*file_);
    EXPECT_EQ(EngineError, kDosError);
    EXPECT_TRUE(RemovedWhileOpen());
    // A refused lock must not leave the handle marked as locked, or the close below would be
    // refused as well.
    EXPECT_FALSE(file_->Lock->Locked);
    EXPECT_EQ(FileRemovedWhileOpen(*file_), path);
    // Only the network cases try the look-up, as it is there that a reading station has to consult
    // the shared dialog file.
    if (c.network) {
      int32_t record = 0;
      LookupKey(*file_, 1, record, "ANY");
      EXPECT_TRUE(RemovedWhileOpen()) << EngineError;
    }
    CloseKeyedFile(file_);
    EXPECT_EQ(PathExists(path), c.replaced) << "a name given to another file keeps it";
    if (c.replaced) {
      // The close has written nothing into the file that took over the name.
      EXPECT_EQ(ReadBytes(path), before);
    }
  }
}

// A reading station's look-up rests on a check that held a moment before: a file removed, or its
// name given to another file, within kFilesCheckIntervalMicroseconds of it gives the answer of the
// database as it was, without a look at the files; the first look-up after the interval is
// refused, and so is every one after that.
TEST_F(KeyedFileOpenTest, AReadingStationNoticesARemovalWithinTheCheckInterval) {
  struct Case {
    const char* name;
    const char* file;  // the one that goes
    bool replaced;     // a new file of the same bytes takes its name
  };
  const Case cases[] = {
      {"the data file removed", "ALLFILES.DAT", false},
      {"the index file removed", "ALLFILES.IX", false},
      {"the dialog file removed", "ALLFILES.DIA", false},
      {"the dialog file made anew by another station", "ALLFILES.DIA", true},
      {"the data file copied over", "ALLFILES.DAT", true},
      {"the index file copied over", "ALLFILES.IX", true},
  };
  test_support::ScopedLockGlobals globals;
  test_support::ScopedClock clock;
  const platform::FileCallCounts& counts = platform::CallCounts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetType = 2;
    StationNumber = 2;
    SelectNetwork(true);
    ASSERT_TRUE(EngineOk) << EngineError;
    for (const std::string& name : {Data(), Index(), Dialog()}) std::remove(name.c_str());
    CreateSixKeys();
    LockKeyedFile(*file_);
    AddOneRecord();
    InsertKey(*file_, 1, 1, "STORED");
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    int32_t record = 0;
    const auto lookUp = [&] {
      record = 0;
      LookupKey(*file_, 1, record, "STORED");
    };
    clock.Now += kFilesCheckIntervalMicroseconds;
    uint64_t stats = counts.Stats;
    lookUp();
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(counts.Stats - stats, 3u) << "the interval is over: all three files are looked at";

    const std::string path = Path(c.file);
    const std::string before = ReadBytes(path);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    if (c.replaced) WriteBytes(path, before);
    clock.Now += kFilesCheckIntervalMicroseconds - 1;
    stats = counts.Stats;
    lookUp();
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(record, 1);
    EXPECT_EQ(counts.Stats, stats) << "within the interval no file is looked at";

    clock.Now += 1;
    lookUp();
    EXPECT_TRUE(RemovedWhileOpen()) << EngineError;
    EXPECT_EQ(FileRemovedWhileOpen(*file_), path);
    lookUp();
    EXPECT_TRUE(RemovedWhileOpen()) << "a check that failed vouches for nothing: " << EngineError;
    LockKeyedFile(*file_);
    EXPECT_TRUE(RemovedWhileOpen()) << EngineError;
    CloseKeyedFile(file_);
    EXPECT_EQ(PathExists(path), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(ReadBytes(path), before);
    }
  }
}

// A reading station that finds a journal in its dialog file rolls it back under the write lock,
// which looks at the files whatever a check a moment before said: a journal meant for the
// database at the names is not spent on the files this station has open, which are no longer it.
TEST_F(KeyedFileOpenTest, AReadingStationRollsBackNoJournalIntoFilesNoLongerAtTheirNames) {
  test_support::ScopedLockGlobals globals;
  test_support::ScopedClock clock;
  NetType = 2;
  StationNumber = 2;
  SelectNetwork(true);
  ASSERT_TRUE(EngineOk) << EngineError;
  CreateSixKeys();
  int32_t record = 0;
  LookupKey(*file_, 1, record, "NAME");
  ASSERT_EQ(EngineError, kKeyNotFound);
  // The database copied over itself, and another station's change cut off in the dialog file:
  // its journal holds the data header's before-image.
  const std::string data = ReadBytes(Data());
  ASSERT_EQ(std::remove(Data().c_str()), 0);
  WriteBytes(Data(), data);
  const std::string journal = FromHex(
      "00 E803 0000 FFFFFFFF 00000000 01000000 29010000 06000000 000000000000 FEFFFFFF 00000000 "
      "D007");
  WriteBytes(Dialog(), journal);
  const platform::FileCallCounts& counts = platform::CallCounts();
  const uint64_t writes = counts.Writes;
  clock.Now += kFilesCheckIntervalMicroseconds - 1;
  LookupKey(*file_, 1, record, "NAME");
  EXPECT_TRUE(RemovedWhileOpen()) << EngineError;
  EXPECT_EQ(counts.Writes, writes);
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), ToHex(journal)) << "the journal waits for its database";
  EXPECT_EQ(ReadBytes(Data()), data);
  CloseKeyedFile(file_);
  EXPECT_EQ(ToHex(ReadBytes(Dialog())), ToHex(journal));
}

TEST_F(KeyedFileOpenTest, AFileIsBeingCreatedUntilItsHeaderIsWritten) {
  CreateAndClose();
  const std::string complete = ReadBytes(Data());
  struct Case {
    const char* name;
    std::string data;  // the data file's bytes; "-" = no data file
    bool building;
  };
  // A finished header with the modified byte set. Compared with the zeroed record of the table, it
  // shows that the byte alone does not decide: there the 20 bytes before it are zero.
  std::string built = complete;
  built[20] = 1;
  const Case cases[] = {
      {"no data file", "-", false},
      {"a claimed, empty data file", "", true},
      {"a data file shorter than its header", std::string(10, '\0'), true},
      {"record 0 zeroed, only the modified byte written",
       std::string(20, '\0') + "\x01" + std::string(276, '\0'), true},
      {"a complete database", complete, false},
      {"a database left modified by a station that stopped", built, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Data().c_str());
    // An empty string is a case of its own, a data file of no bytes, so absence needs the separate
    // mark.
    if (c.data != "-") WriteBytes(Data(), c.data);
    EXPECT_EQ(KeyedFileBeingCreated(Spec()), c.building);
    // The question leaves the status alone, even when there is no data file to look at.
    EXPECT_TRUE(EngineOk);
  }
}

}  // namespace
}  // namespace engine
