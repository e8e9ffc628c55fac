/*
 * Tests record storage against the bytes it leaves on disk: handing out and freeing record and
 * page numbers, splitting variable-length records into linked sections, and undoing a failed add.
 * The fixture creates a six-key database and holds its write lock while a test works through
 * file_. Checks compare the in-memory descriptors with the raw file contents, and fault hooks make
 * chosen writes fail or fall short. Each test ends in CloseAndCheck, which must unlock and close
 * before the files are checked for soundness.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/journal.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "tests/support/keyed_file_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using platform::FileOp;
using test_support::ExpectSound;
using test_support::kFileRecordLength;
using test_support::kSixKeys;
using test_support::ReadBytes;
using test_support::ScopedFaultHook;
using test_support::SizeOf;
using test_support::ToHex;

// The last six bytes of a section hold a two-byte used count and a four-byte link, so 297 - 6 =
// 291 bytes remain. A tail gives up one more for its leading marker byte.
constexpr int kR = kFileRecordLength;  // 297: heads carry 291 bytes, tails 290
constexpr uint16_t kVarBufferBytes = 2339;

// One section of a variable-length record as the data file holds it.
struct Section {
  // A tail starts with a marker byte of 1, so its data begins at offset 1 instead of 0.
  bool Tail = false;
  uint16_t Used = 0;
  // Record number of the next section; 0 ends the chain, which works because record 0 is never
  // handed out.
  int32_t Link = 0;
  std::string Bytes;  // its used data bytes
};

// The six-key file database with the importer's work buffer, under the write lock.
class RecordsTest : public test_support::EngineFixture {
 protected:
  // The order matters: appending a variable-length record needs the work buffer, and adding a
  // record is refused unless the lock is held.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_TRUE(MakeVarBuffer(kVarBufferBytes));
    CreateKeyedFile(file_, Spec(), kR, 6, kSixKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
    Lock();
  }
  // Runs even when a fatal assertion ended the test or SetUp early, so the file may be unlocked,
  // closed or never created. The lock is released before the file is closed, and the buffer is
  // freed last.
  void TearDown() override {
    if (file_ != nullptr && file_->Lock->Locked) UnlockKeyedFile(*file_);
    if (file_ != nullptr) CloseKeyedFile(file_);
    FreeVarBuffer();
    EngineFixture::TearDown();
  }
  void Lock() {
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Unlock() {
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // The soundness check reads the files from disk, so it comes after the unlock and the close have
  // written what was still held in memory.
  void CloseAndCheck() {
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    ExpectSound(Spec());
  }
  // Records of 'A' bytes.
  void AddRecords(int count) {
    // The record is filled with 0x41, so an overwritten link or a leftover old byte shows up in a
    // hex dump.
    const std::vector<uint8_t> record(kR, 'A');
    for (int i = 0; i < count; ++i) {
      int32_t number = 0;
      AddRecordLocked(*file_, number, record);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
  }
  std::string Data() const { return Path("ALLFILES.DAT"); }
  std::string Index() const { return Path("ALLFILES.IX"); }
  // Record n starts at n * 297 because the header occupies the place of record 0; record 2, for
  // example, starts at byte 594. The bytes come from the disk, so a change still held in memory
  // does not show.
  std::string RecordBytes(int32_t n) const {
    return ReadBytes(Data()).substr(static_cast<size_t>(n * kR), kR);
  }
  // The i / 7 term stops the bytes from repeating every 256 positions, so swapped or shifted
  // sections do not compare equal. With seed 1, byte 7 is 1 + 217 + 1 = 219.
  static std::vector<uint8_t> Pattern(size_t length, int seed) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
      data[i] = static_cast<uint8_t>(static_cast<size_t>(seed) + i * 31 + i / 7);
    return data;
  }
  int32_t Append(const std::vector<uint8_t>& data) {
    int32_t number = 0;
    AppendVarRecord(*file_, number, data);
    // A fatal assertion cannot be used in a function that returns a value, so the caller carries
    // on after a failure here.
    EXPECT_TRUE(EngineOk) << EngineError;
    return number;
  }
  // The sections of the record with head `n`, read off the disk by following the links.
  std::vector<Section> Sections(int32_t n) const {
    std::vector<Section> sections;
    const std::string data = ReadBytes(Data());
    // The limit of 20 ends the walk if damaged links form a loop; the longest chain built in these
    // tests has four sections.
    for (int32_t at = n; at != 0 && sections.size() < 20;) {
      // A section must lie wholly within the file: record 2 needs at least 3 * 297 = 891 bytes.
      if (static_cast<size_t>(at + 1) * kR > data.size()) break;
      const auto* record = reinterpret_cast<const uint8_t*>(data.data()) + at * kR;
      Section s;
      s.Tail = !sections.empty();
      s.Used = LoadUint16(record + kR - 6);
      s.Link = LoadInt32(record + kR - 4);
      const size_t start = s.Tail ? 1 : 0;
      // The minimum keeps the copy out of the count and link at the end of the record, even if the
      // stored count is too large.
      s.Bytes.assign(reinterpret_cast<const char*>(record) + start,
                     std::min<size_t>(s.Used, kR - 6 - start));
      if (s.Tail) {
        EXPECT_EQ(record[0], 1) << "tail section " << at;
      }
      sections.push_back(s);
      at = s.Link;
    }
    return sections;
  }
  static std::string Joined(const std::vector<Section>& sections) {
    std::string all;
    for (const Section& s : sections) all += s.Bytes;
    return all;
  }

  KeyedFile* file_ = nullptr;
};

TEST_F(RecordsTest, NumbersAreHandedOutInOrderAndTheDataFileGrowsPerRecord) {
  const std::vector<uint8_t> record(kR, 'A');
  for (int32_t expected = 1; expected <= 3; ++expected) {
    int32_t number = 0;
    AddRecordLocked(*file_, number, record);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(number, expected);
    EXPECT_FALSE(file_->Descriptor(0).NumberReused);
    // The header takes one record length, so after three adds the file holds 4 * 297 = 1188 bytes.
    EXPECT_EQ(SizeOf(Data()), (expected + 1) * kR);
  }
  EXPECT_EQ(file_->Descriptor(0).Allocated, 3);
  CloseAndCheck();
}

TEST_F(RecordsTest, KeyPagesOfOneSuperPageAreSharedByAllKeys) {
  EXPECT_EQ(SizeOf(Index()), 7414);
  int32_t page = 0;
  // Descriptor 0 numbers the data records and descriptors 1 to 6 number the pages of the keys. The
  // first page taken by any key adds a whole super page of 7414 zero bytes to the index.
  ASSERT_TRUE(AllocateNumber(*file_, page, 1));
  EXPECT_EQ(page, 1);
  EXPECT_EQ(file_->IndexPages, 1);
  EXPECT_EQ(SizeOf(Index()), 2 * 7414);
  EXPECT_EQ(ReadBytes(Index()).substr(7414), std::string(7414, '\0'));
  // Key 6 counts its pages separately, so it also gets page 1, which already exists inside the
  // super page added for key 1. The index grows again only when a key asks for page 2.
  ASSERT_TRUE(AllocateNumber(*file_, page, 6));
  EXPECT_EQ(page, 1);
  EXPECT_EQ(file_->IndexPages, 1);
  EXPECT_EQ(SizeOf(Index()), 2 * 7414);
  ASSERT_TRUE(AllocateNumber(*file_, page, 6));
  EXPECT_EQ(page, 2);
  EXPECT_EQ(file_->IndexPages, 2);
  EXPECT_EQ(SizeOf(Index()), 3 * 7414);
  EXPECT_TRUE(file_->Descriptor(6).HeaderDirty);
  // Give them back so that the file stays sound: they are free pages now.
  ASSERT_TRUE(FreeNumber(*file_, 1, 1));
  ASSERT_TRUE(FreeNumber(*file_, 2, 6));
  ASSERT_TRUE(FreeNumber(*file_, 1, 6));
  CloseAndCheck();
}

TEST_F(RecordsTest, FreeChainIsUsedFirstWithItsLinksOnDisk) {
  const std::vector<uint8_t> record(kR, 'A');
  int32_t number = 0;
  AddRecords(4);
  // The chain works last in, first out: freeing 3 and then 1 gives 1 -> 3 -> end. The link
  // overwrites the first four bytes of the freed record, low byte first, and -1 marks the end.
  ASSERT_TRUE(FreeNumber(*file_, 3, 0));
  ASSERT_TRUE(FreeNumber(*file_, 1, 0));
  EXPECT_EQ(file_->Descriptor(0).FreeHead, 1);
  EXPECT_EQ(file_->Descriptor(0).FreeCount, 2);
  EXPECT_EQ(ToHex(RecordBytes(1).substr(0, 6)), "03 00 00 00 41 41");  // the link, old bytes
  EXPECT_EQ(ToHex(RecordBytes(3).substr(0, 6)), "FF FF FF FF 41 41");
  struct Step {
    int32_t number;
    bool reused;
  };
  // Both freed numbers are used up before the file grows; with four records allocated, the next
  // new number is 5.
  for (const Step step : {Step{1, true}, Step{3, true}, Step{5, false}}) {
    SCOPED_TRACE(step.number);
    AddRecordLocked(*file_, number, record);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(number, step.number);
    EXPECT_EQ(file_->Descriptor(0).NumberReused, step.reused);
  }
  EXPECT_EQ(file_->Descriptor(0).FreeHead, -1);
  EXPECT_EQ(file_->Descriptor(0).FreeCount, 0);
  CloseAndCheck();
}

TEST_F(RecordsTest, RecordZeroIsRefusedWithoutAChange) {
  // Taken before the call, so that an unchanged count proves the refusal came before any write.
  // Writing at record 0 would overwrite the header.
  const uint64_t writes = platform::CallCounts().Writes;
  const std::vector<uint8_t> record(kR, 'A');
  EXPECT_FALSE(WriteRecord(*file_, 0, record));
  EXPECT_EQ(EngineError, kRecordNumberZero);
  EXPECT_EQ(platform::CallCounts().Writes, writes);
  EXPECT_FALSE(file_->Modified);
  CloseAndCheck();
}

TEST_F(RecordsTest, VariableRecordsAreChainsOfSections) {
  struct Case {
    const char* name;
    size_t length;
    std::vector<uint16_t> used;  // head first
  };
  const Case cases[] = {
      {"empty record", 0, {0}},
      {"fits the head exactly", 291, {291}},
      {"one byte more: a tail of 1", 292, {291, 1}},
      {"two full tails", 291 + 2 * 290, {291, 290, 290}},
      {"one byte more: a third tail", 291 + 2 * 290 + 1, {291, 290, 290, 1}},
  };
  // Each case gets its own seed, so bytes left from an earlier record cannot pass for the new
  // ones.
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = Pattern(c.length, ++seed);
    const int32_t allocatedBefore = file_->Descriptor(0).Allocated;
    const int32_t head = Append(data);
    const std::vector<Section> sections = Sections(head);
    ASSERT_EQ(sections.size(), c.used.size());
    for (size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(sections[i].Used, c.used[i]) << i;
    EXPECT_EQ(sections.back().Link, 0);
    EXPECT_EQ(Joined(sections), std::string(data.begin(), data.end()));
    // Written last first: the head is the highest number, each tail one below the section before.
    EXPECT_EQ(head, allocatedBefore + static_cast<int32_t>(c.used.size()));
    // For the 871-byte case four records already exist, so the sections take 5, 6 and 7: the head
    // is 7, its link is 6, and the link of 6 is 5. Writing backwards means the number a link needs
    // is known before the section holding it is written.
    for (size_t i = 1; i < sections.size(); ++i) {
      EXPECT_EQ(sections[i - 1].Link, head - static_cast<int32_t>(i));
    }
  }
  CloseAndCheck();
}

TEST_F(RecordsTest, TwoSectionRecordBytes) {
  const std::vector<uint8_t> data = Pattern(292, 7);
  const int32_t head = Append(data);
  // The single tail took record 1 before the head was written, so the head is record 2.
  ASSERT_EQ(head, 2);
  const std::string tail = RecordBytes(1);
  EXPECT_EQ(static_cast<uint8_t>(tail[0]), 1);
  EXPECT_EQ(static_cast<uint8_t>(tail[1]), data[291]);
  EXPECT_EQ(ToHex(tail.substr(kR - 6)), "01 00 00 00 00 00");  // used 1, no further section
  const std::string headBytes = RecordBytes(2);
  EXPECT_EQ(headBytes.substr(0, 291), std::string(data.begin(), data.begin() + 291));
  // 291 is 0x0123, stored low byte first as 23 01.
  EXPECT_EQ(ToHex(headBytes.substr(kR - 6)), "23 01 01 00 00 00");  // used 291, first tail 1
  CloseAndCheck();
}

TEST_F(RecordsTest, ReopenedDatabaseFindsEveryRecordAndKey) {
  // These lengths take 1, 1, 2 and 4 sections, so the heads should be records 1, 2, 4 and 8. Keys
  // refer to the head, and the links lead to the rest.
  const size_t lengths[] = {0, 291, 292, 291 + 2 * 290 + 1};
  std::vector<int32_t> heads;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    heads.push_back(Append(Pattern(lengths[i], static_cast<int>(i))));
    for (int16_t k = 1; k <= 6; ++k) {
      InsertKey(*file_, k, heads.back(), "K" + std::to_string(k) + "R" + std::to_string(i));
      ASSERT_TRUE(EngineOk) << EngineError;
    }
  }
  UnlockKeyedFile(*file_);
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // A proper close clears the modified byte in the header.
  EXPECT_EQ(ReadBytes(Data())[kModifiedByteOffset], 0);
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    for (int16_t k = 1; k <= 6; ++k) {
      int32_t rec = 0;
      LookupKey(*file_, k, rec, "K" + std::to_string(k) + "R" + std::to_string(i));
      ASSERT_TRUE(EngineOk) << k << ": " << EngineError;
      EXPECT_EQ(rec, heads[i]);
    }
    const std::vector<uint8_t> data = Pattern(lengths[i], static_cast<int>(i));
    EXPECT_EQ(Joined(Sections(heads[i])), std::string(data.begin(), data.end()));
  }
  // The lookups ran without the write lock; it is taken again because CloseAndCheck starts by
  // unlocking.
  Lock();
  CloseAndCheck();
}

TEST_F(RecordsTest, AddRecordUnderTheWriteLock) {
  const std::vector<uint8_t> record(kR, 'A');
  int32_t number = 0;
  EXPECT_TRUE(HasLockState(*file_));
  UnlockKeyedFile(*file_);
  // The refusal must come before a number is allocated, so the count stays at 0.
  AddRecordLocked(*file_, number, record);
  EXPECT_EQ(EngineError, kAddRecordNotLocked);
  EXPECT_EQ(file_->Descriptor(0).Allocated, 0);
  Lock();
  const int dataHandle = file_->DataFile.Handle;
  {
    // A nonzero result makes the operation fail with that error. Positions below 297 belong to the
    // header, so letting them through ensures that the failure hits the record itself.
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t&) {
      return op == FileOp::kWrite && fd == dataHandle && position >= kR ? EACCES : 0;
    });
    AddRecordLocked(*file_, number, record);
  }
  EXPECT_EQ(EngineError, kAddRecordDosError);
  EXPECT_EQ(file_->Descriptor(0).Allocated, 0);  // the appended number was given back
  // With the hook gone the same add succeeds and gets number 1, which shows that the failed
  // attempt used up no number.
  AddRecordLocked(*file_, number, record);
  EXPECT_EQ(number, 1);
  CloseAndCheck();
}

TEST_F(RecordsTest, FailedSectionLeavesItsTailsButNoHead) {
  const int dataHandle = file_->DataFile.Handle;
  int writes = 0;
  {
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
      // The modified byte, then the first tail; the second tail finds the disk full.
      if (op == FileOp::kWrite && fd == dataHandle && position >= kR && ++writes == 2) count = 0;
      return 0;
    });
    int32_t number = 0;
    // 871 bytes need two tails and a head. Record 1 is written, the write of record 2 falls short
    // and its number is given back, and the head is never reached.
    AppendVarRecord(*file_, number, Pattern(291 + 2 * 290, 1));
  }
  EXPECT_EQ(EngineError, kShortWrite);
  EXPECT_EQ(file_->Descriptor(0).Allocated, 1);  // the first tail stays, unreferenced
  EXPECT_EQ(SizeOf(Data()), 2 * kR);
  CloseAndCheck();
}

TEST_F(RecordsTest, WorkBuffer) {
  FreeVarBuffer();
  int32_t number = 0;
  AppendVarRecord(*file_, number, Pattern(10, 1));
  EXPECT_EQ(EngineError, kNoVarBuffer);
  ASSERT_TRUE(MakeVarBuffer(100));  // shorter than a record
  AppendVarRecord(*file_, number, Pattern(10, 1));
  EXPECT_EQ(EngineError, kNoVarBuffer);
  EXPECT_EQ(file_->Descriptor(0).Allocated, 0);
  {
    // Takes all but 1000 bytes of the free heap, so a request for 2000 has to fail.
    const auto rest = static_cast<size_t>(platform::HeapFree() - 1000);
    void* block = platform::HeapAllocate(rest);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(MakeVarBuffer(2000));
    // The failure is told by the false result alone and is not raised as an engine error.
    EXPECT_TRUE(EngineOk);
    EXPECT_EQ(VarBufferSize, 100);  // the old buffer stays when a new one cannot be made
    platform::HeapRelease(block, rest);
  }
  const int64_t inUse = platform::HeapInUse();
  ASSERT_TRUE(MakeVarBuffer(kVarBufferBytes));  // the old one is given back
  // Replacing the 100-byte buffer with one of 2339 bytes must raise the heap in use by exactly
  // 2239; a larger rise would mean the old buffer leaked.
  EXPECT_EQ(platform::HeapInUse(), inUse - 100 + kVarBufferBytes);
  CloseAndCheck();
}

TEST_F(RecordsTest, DamagedChainHeadIsRefused) {
  const std::vector<uint8_t> record(kR, 'A');
  int32_t number = 0;
  AddRecordLocked(*file_, number, record);
  // With one record allocated, a chain head can only be 1, or -1 for an empty chain. 0 is the
  // header's place, 2 lies beyond the allocated records, and -5 is negative without being the end
  // mark.
  for (const int32_t head : {0, 2, -5}) {
    SCOPED_TRACE(head);
    file_->Descriptor(0).FreeHead = head;
    EXPECT_FALSE(AllocateNumber(*file_, number, 0));
    EXPECT_EQ(EngineError, kDamagedPage);
  }
  // The empty chain is restored before closing, so that the damaged head does not end up in the
  // file that is checked for soundness.
  file_->Descriptor(0).FreeHead = -1;
  CloseAndCheck();
}

// Journaled files roll a failed add back from the journal.
class JournaledRecordsTest : public RecordsTest {
 protected:
  // The base fixture opens the file without a journal, so it is closed and opened again journaled
  // before the lock is taken for the test.
  void SetUp() override {
    RecordsTest::SetUp();
    UnlockKeyedFile(*file_);
    CloseKeyedFile(file_);
    OpenKeyedFileJournaled(file_, Spec());
    ASSERT_TRUE(EngineOk) << EngineError;
    Lock();
  }
};

TEST_F(JournaledRecordsTest, FailedAddLeavesTheFileAsItWas) {
  const std::vector<uint8_t> record(kR, 'A');
  int32_t number = 0;
  AddRecords(3);
  ASSERT_TRUE(FreeNumber(*file_, 2, 0));
  ASSERT_TRUE(FlushDataHeader(*file_));
  struct Case {
    const char* name;
    bool reused;
  };
  for (const Case c : {Case{"a number from the chain", true}, Case{"an appended number", false}}) {
    SCOPED_TRACE(c.name);
    // The rollback goes back to the file as it was at the lock.
    Unlock();
    Lock();
    // The freed record 2 starts at byte 594. An appended record becomes number 4 and starts at
    // byte 1188, the current end of the file.
    const uint64_t target = (c.reused ? 2 : 4) * static_cast<uint64_t>(kR);
    const std::string before = ReadBytes(Data());
    // A copy, not a reference, so it keeps the values from before the failed add.
    const HeaderDescriptor header = file_->Descriptor(0);
    const int dataHandle = file_->DataFile.Handle;
    bool failed = false;
    {
      // The disk fills while the record is written: its first bytes (over the chain link of a
      // reused number) reach the file. The rollback's writes go through.
      ScopedFaultHook hook([&](FileOp op, int fd, uint64_t position, size_t& count) {
        // The flag limits the fault to one write; the rollback may have to write at this same
        // position to restore the chain link.
        if (failed || op != FileOp::kWrite || fd != dataHandle || position != target) return 0;
        failed = true;
        count = 10;
        return 0;
      });
      AddRecordLocked(*file_, number, record);
    }
    // Without this check the test could pass although the fault never struck.
    ASSERT_TRUE(failed);
    EXPECT_EQ(EngineError, kJournaledAddFailed);
    // The bytes of an appended record that reached the file lie beyond the records allocated.
    EXPECT_EQ(ReadBytes(Data()).substr(0, before.size()), before);
    EXPECT_EQ(file_->Descriptor(0).FreeHead, header.FreeHead);
    EXPECT_EQ(file_->Descriptor(0).FreeCount, header.FreeCount);
    EXPECT_EQ(file_->Descriptor(0).Allocated, header.Allocated);
    EXPECT_EQ(SizeOf(Path("ALLFILES.DIA")), 1);
    if (c.reused) {
      AddRecordLocked(*file_, number, record);  // take record 2 for the second case
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(number, 2);
    }
  }
  CloseAndCheck();
}

// The journal of the lock keeps the header's before-image until the unlock, which writes the
// header through and puts the normal form over the journal.
TEST_F(JournaledRecordsTest, TheUnlockWritesTheHeaderThrough) {
  const std::vector<uint8_t> record(kR, 'A');
  int32_t number = 0;
  const std::string header = ToHex(ReadBytes(Data()).substr(0, 21));
  AddRecordLocked(*file_, number, record);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ToHex(ReadBytes(Data()).substr(0, 21)), header);
  // The header's record is in the journal, gathered until the unlock writes it.
  EXPECT_EQ(file_->JournalGathered.size(), static_cast<size_t>(lock::kHeaderRecordBytes));
  EXPECT_EQ(ToHex(ReadBytes(Path("ALLFILES.DIA"))), "00 D0 07 00");  // nothing written yet
  Unlock();
  // The unlocked header now shows an empty chain (-1, with a count of 0), one allocated record,
  // the record length 297 as 29 01, and 6 keys.
  EXPECT_EQ(ToHex(ReadBytes(Data()).substr(0, 21)),
            "FF FF FF FF 00 00 00 00 01 00 00 00 29 01 00 00 06 00 00 00 00");
  EXPECT_EQ(ToHex(ReadBytes(Path("ALLFILES.DIA"))), "00 D0 07 00");  // the normal form
  CloseAndCheck();
}

}  // namespace
}  // namespace engine
