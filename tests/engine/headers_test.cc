/*
 * Pins down the header images of the data file and of the six keys in super-page 0 of the index,
 * and the rules for when they are written and committed. Images are first compared as hex without
 * a file. The other tests change descriptors or flags in memory, call the read, write, flush or
 * commit functions, and compare raw file bytes and counts of host reads, writes and syncs. Fault
 * hooks make chosen host calls fail. Engine settings are global, so tests that switch the network
 * mode or the commit setting switch it back before they end.
 */
#include "engine/headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/page_pool.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/keyed_file_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using platform::FileOp;
using test_support::FromHex;
using test_support::kFileRecordLength;
using test_support::kSixKeys;
using test_support::ReadBytes;
using test_support::ScopedFaultHook;
using test_support::ToHex;
using test_support::WriteBytes;

std::string Hex(const HeaderBytes& image) {
  return ToHex(std::string(reinterpret_cast<const char*>(image.data()), image.size()));
}

// The copy does not check the length: the hex must give no more bytes than HeaderBytes holds, and
// a shorter string leaves zeros at the end.
HeaderBytes FromHexImage(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  HeaderBytes image{};
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return image;
}

TEST(HeaderImage, DataAndKeyHeadersInBothDirections) {
  HeaderDescriptor descriptors[2];
  KeyedFile file;
  file.Descriptors = descriptors;
  file.KeyCount = 6;
  descriptors[0].FreeHead = 17;
  descriptors[0].FreeCount = 2;
  descriptors[0].Allocated = 300;
  descriptors[0].RecordSize = 297;
  descriptors[1].FreeHead = -1;
  descriptors[1].FreeCount = 0;
  descriptors[1].Allocated = 0x01020304;
  descriptors[1].RecordSize = 1122;
  descriptors[1].Root = 3;
  descriptors[1].DuplicatesAllowed = true;
  descriptors[1].Entries = 95;
  // Numbers are stored low byte first: 300 is 0x12C and gives 2C 01 00 00. The key count takes
  // bytes 16 to 19, and HeaderImage leaves the modified byte at offset 20 as 0.
  const std::string dataHex =
      "11 00 00 00 02 00 00 00 2C 01 00 00 29 01 00 00 06 00 00 00 00 00 00 00 00 00";
  // In a key header bytes 16 to 19 hold the root, byte 20 the duplicates flag and bytes 22 to 25
  // the entry count: 95 is 5F 00 00 00. A free head of -1 comes out as four FF bytes.
  const std::string keyHex =
      "FF FF FF FF 00 00 00 00 04 03 02 01 62 04 00 00 03 00 00 00 01 00 5F 00 00 00";
  EXPECT_EQ(Hex(HeaderImage(file, 0)), dataHex);
  EXPECT_EQ(Hex(HeaderImage(file, 1)), keyHex);
  // A key count of 100 still fits the signed byte; a negative one is sign-extended.
  file.KeyCount = -1;
  // Each byte takes three characters with its blank, so byte 16 starts at character 48 and four
  // bytes span 11 characters.
  EXPECT_EQ(Hex(HeaderImage(file, 0)).substr(48, 11), "FF FF FF FF");

  HeaderDescriptor data;
  int8_t keyCount = 0;
  DecodeHeaderImage(FromHexImage(dataHex), 0, data, keyCount);
  EXPECT_EQ(data.FreeHead, 17);
  EXPECT_EQ(data.FreeCount, 2);
  EXPECT_EQ(data.Allocated, 300);
  EXPECT_EQ(data.RecordSize, 297);
  EXPECT_EQ(keyCount, 6);
  HeaderDescriptor key;
  DecodeHeaderImage(FromHexImage(keyHex), 1, key, keyCount);
  EXPECT_EQ(key.FreeHead, -1);
  EXPECT_EQ(key.Allocated, 0x01020304);
  EXPECT_EQ(key.RecordSize, 1122);
  EXPECT_EQ(key.Root, 3);
  EXPECT_TRUE(key.DuplicatesAllowed);
  EXPECT_EQ(key.Entries, 95);
}

// The six-key file database, made with its record length of 297.
class HeadersTest : public test_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    CreateKeyedFile(file_, Spec(), kFileRecordLength, 6, kSixKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void TearDown() override {
    // Unlock comes before close, for tests that end with the lock held. The null checks cover
    // tests that have closed the file themselves.
    if (file_ != nullptr && file_->Lock != nullptr && file_->Lock->Locked) UnlockKeyedFile(*file_);
    if (file_ != nullptr) CloseKeyedFile(file_);
    EngineFixture::TearDown();
  }
  std::string Data() const { return Path("ALLFILES.DAT"); }
  std::string Index() const { return Path("ALLFILES.IX"); }
  uint8_t ModifiedByteOnDisk() const {
    // Read from the file itself, so it shows what was written and not what the flags in memory
    // say.
    return static_cast<uint8_t>(ReadBytes(Data()).at(kModifiedByteOffset));
  }
  // A record added under the write lock: the first change of the data file.
  void AddOneRecord() {
    std::vector<uint8_t> record(kFileRecordLength, 'R');
    int32_t number = 0;
    AddRecordLocked(*file_, number, record);
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  KeyedFile* file_ = nullptr;
};

TEST_F(HeadersTest, ReadsTheHeadersOfANewFile) {
  EXPECT_EQ(ToHex(ReadBytes(Data()).substr(0, 21)),
            "FF FF FF FF 00 00 00 00 00 00 00 00 29 01 00 00 06 00 00 00 00");
  uint8_t modified = 9;
  ASSERT_TRUE(ReadHeader(*file_, 0, modified));
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(file_->KeyCount, 6);
  EXPECT_EQ(file_->Descriptor(0).RecordSize, 297);
  EXPECT_EQ(file_->Descriptor(0).FreeHead, -1);
  // The pages of the six keys follow each other within a super-page, so each offset is the sum of
  // the sizes before it: 1122 + 1246 = 2368, and 6354 + 1060 = 7414 is the super-page size.
  const int32_t offsets[] = {0, 1122, 2368, 3428, 4612, 6354};
  const int32_t sizes[] = {1122, 1246, 1060, 1184, 1742, 1060};
  for (int16_t k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(ReadHeader(*file_, k));
    const HeaderDescriptor& d = file_->Descriptor(k);
    EXPECT_EQ(d.KeyOffset, offsets[k - 1]);
    EXPECT_EQ(d.RecordSize, sizes[k - 1]);
    EXPECT_EQ(d.RecordSize, PageSizeFor(kSixKeys[static_cast<size_t>(k - 1)].Length));
    EXPECT_EQ(d.DuplicatesAllowed, kSixKeys[static_cast<size_t>(k - 1)].DuplicatesAllowed);
    EXPECT_EQ(d.Root, 0);
    EXPECT_EQ(d.FreeHead, -1);
  }
  EXPECT_EQ(file_->SuperPageSize, 7414);
}

TEST_F(HeadersTest, WritesWhatItReadsBack) {
  HeaderDescriptor& data = file_->Descriptor(0);
  data.FreeHead = 5;
  data.FreeCount = 1;
  data.Allocated = 9;
  ASSERT_TRUE(WriteHeader(*file_, 0, 1));
  EXPECT_EQ(ToHex(ReadBytes(Data()).substr(0, 21)),
            "05 00 00 00 01 00 00 00 09 00 00 00 29 01 00 00 06 00 00 00 01");
  HeaderDescriptor& key = file_->Descriptor(5);
  key.Root = 2;
  key.Entries = 40;
  key.Allocated = 2;
  ASSERT_TRUE(WriteHeader(*file_, 5, 0));
  // Key 5 starts at offset 4612 in the index. Its page size 1742 is 0x6CE, stored as CE 06 00 00,
  // and the 40 entries are 28 00 00 00.
  EXPECT_EQ(ToHex(ReadBytes(Index()).substr(4612, 26)),
            "FF FF FF FF 00 00 00 00 02 00 00 00 CE 06 00 00 02 00 00 00 01 00 28 00 00 00");
  // The image holds neither key length nor offset, so the blank descriptor gets these two by hand;
  // root, entries and the duplicates flag must come back from the file.
  key = HeaderDescriptor{.KeyLength = 19, .KeyOffset = 4612};
  ASSERT_TRUE(ReadHeader(*file_, 5));
  EXPECT_EQ(key.Root, 2);
  EXPECT_EQ(key.Entries, 40);
  EXPECT_TRUE(key.DuplicatesAllowed);
  uint8_t modified = 0;
  data = HeaderDescriptor{};
  ASSERT_TRUE(ReadHeader(*file_, 0, modified));
  EXPECT_EQ(modified, 1);
  EXPECT_EQ(data.FreeHead, 5);
  ASSERT_TRUE(WriteHeader(*file_, 0, 0));  // a clean close must find it 0
  data.FreeHead = -1;
  data.FreeCount = 0;
  data.Allocated = 0;
  ASSERT_TRUE(WriteHeader(*file_, 0, 0));
}

TEST_F(HeadersTest, ShortReadChangesNothing) {
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk);
  const HeaderDescriptor before = file_->Descriptor(0);
  const std::string data = ReadBytes(Data());
  // The cut falls just before offset 20, so only the modified byte is missing from the fields of
  // the data header, and the read must still fail as a whole.
  WriteBytes(Data(), data.substr(0, 20));
  uint8_t modified = 7;
  EXPECT_FALSE(ReadHeader(*file_, 0, modified));
  EXPECT_EQ(EngineError, kShortRead);
  EXPECT_EQ(modified, 7);
  EXPECT_EQ(file_->Descriptor(0).Allocated, before.Allocated);
  WriteBytes(Data(), data);
}

TEST_F(HeadersTest, ModifiedByteIsOneExactlyWhileAChangeIsUnderWay) {
  ASSERT_TRUE(SingleUser());
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
  const uint64_t writes = platform::CallCounts().Writes;
  ASSERT_TRUE(MarkModified(*file_));
  // The second call finds the byte already set under this lock, so the write count rises by one
  // and not by two.
  ASSERT_TRUE(MarkModified(*file_));
  EXPECT_EQ(platform::CallCounts().Writes, writes + 1);  // written once
  EXPECT_EQ(ModifiedByteOnDisk(), 1);
  AddOneRecord();
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
  // Single-user operation keeps the change marker over the unlock; the byte is written again at
  // the first change under the next lock all the same.
  EXPECT_TRUE(file_->Modified);
  LockKeyedFile(*file_);
  AddOneRecord();
  EXPECT_EQ(ModifiedByteOnDisk(), 1);
  UnlockKeyedFile(*file_);
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
}

TEST_F(HeadersTest, JournaledFileNeverCarriesTheModifiedByte) {
  CloseKeyedFile(file_);
  OpenKeyedFileJournaled(file_, Spec());
  ASSERT_TRUE(EngineOk);
  const uint64_t writes = platform::CallCounts().Writes;
  ASSERT_TRUE(MarkModified(*file_));
  EXPECT_TRUE(file_->Modified);
  EXPECT_EQ(platform::CallCounts().Writes, writes);
  // The test ends with this lock held; TearDown releases it.
  LockKeyedFile(*file_);
  AddOneRecord();
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
}

TEST_F(HeadersTest, CommitOnFirstChangeOnlyWhereNoOtherStationCanSeeTheFile) {
  struct Case {
    const char* name;
    bool singleUser;
    bool commits;
  };
  const Case cases[] = {{"single user", true, true}, {"network station", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetMode = c.singleUser ? NetworkMode::kSingleUser : NetworkMode::kNetwork;
    SetCommitOnFirstChange(true);
    // Cleared so that MarkModified writes the byte in the second case too; with the flag still set
    // it would write nothing.
    file_->ModifiedByteSet = false;
    const uint64_t syncs = platform::CallCounts().Syncs;
    const uint64_t writes = platform::CallCounts().Writes;
    ASSERT_TRUE(MarkModified(*file_));
    EXPECT_EQ(platform::CallCounts().Writes, writes + 1);
    EXPECT_EQ(platform::CallCounts().Syncs, syncs + (c.commits ? 1 : 0));
    SetCommitOnFirstChange(false);
  }
  NetMode = NetworkMode::kSingleUser;
  // No lock was taken, so no unlock will set the byte back to 0.
  ASSERT_TRUE(WriteModifiedByte(*file_, 0));
}

TEST_F(HeadersTest, FailedModifiedByteStillCommitsAndIsTriedAgain) {
  SetCommitOnFirstChange(true);
  const uint64_t syncs = platform::CallCounts().Syncs;
  {
    // The hook returns no error but cuts the count to 0, so the write seems to succeed and moves
    // no bytes; the engine reports this as a short write.
    ScopedFaultHook hook([](FileOp op, int, uint64_t, size_t& count) {
      if (op == FileOp::kWrite) count = 0;
      return 0;
    });
    EXPECT_FALSE(MarkModified(*file_));
    EXPECT_EQ(EngineError, kShortWrite);
  }
  SetCommitOnFirstChange(false);
  // The one sync comes from the failed attempt, and ModifiedByteSet stays false so that the next
  // MarkModified writes again.
  EXPECT_EQ(platform::CallCounts().Syncs, syncs + 1);
  EXPECT_FALSE(file_->ModifiedByteSet);
  ASSERT_TRUE(MarkModified(*file_));
  EXPECT_EQ(ModifiedByteOnDisk(), 1);
  ASSERT_TRUE(WriteModifiedByte(*file_, 0));
}

TEST_F(HeadersTest, FlushDataHeaderWritesWhenNeededAndCommits) {
  file_->Descriptor(0).HeaderDirty = true;
  // Byte and flag are set together to stand for a change under way, which the flush must end in
  // both places.
  ASSERT_TRUE(WriteModifiedByte(*file_, 1));
  file_->ModifiedByteSet = true;
  uint64_t syncs = platform::CallCounts().Syncs;
  ASSERT_TRUE(FlushDataHeader(*file_));
  EXPECT_EQ(ModifiedByteOnDisk(), 0);
  EXPECT_FALSE(file_->Descriptor(0).HeaderDirty);
  EXPECT_FALSE(file_->ModifiedByteSet);
  EXPECT_EQ(platform::CallCounts().Syncs, syncs + 1);
  // A journaled file whose header is clean: only the commit, and only when something was written
  // since the last one.
  file_->Journaled = true;
  uint64_t writes = platform::CallCounts().Writes;
  syncs = platform::CallCounts().Syncs;
  ASSERT_TRUE(FlushDataHeader(*file_));
  EXPECT_EQ(platform::CallCounts().Writes, writes);
  EXPECT_EQ(platform::CallCounts().Syncs, syncs) << "nothing written since the last commit";
  // This write is there to leave something unsynced: the next flush then adds a sync but no write.
  ASSERT_TRUE(WriteModifiedByte(*file_, 0));
  writes = platform::CallCounts().Writes;
  ASSERT_TRUE(FlushDataHeader(*file_));
  EXPECT_EQ(platform::CallCounts().Writes, writes);
  EXPECT_EQ(platform::CallCounts().Syncs, syncs + 1);
  file_->Journaled = false;
}

// A board-made index file may hold anything between its key headers and behind the last one:
// super-page 0 is filled with a pattern that no header write of ours would make.
std::string WithPatternOutsideTheHeaders(std::string index, int32_t superPageSize,
                                         const int32_t (&offsets)[6]) {
  for (int32_t i = 0; i < superPageSize; ++i) {
    const bool inHeader = std::any_of(std::begin(offsets), std::end(offsets), [&](int32_t o) {
      return i >= o && i < o + kHeaderImageBytes;
    });
    // The mask keeps the top bit set, so no filler byte is 0: at i = 26, just behind the first
    // header, the result is 0xA5 ^ 0x1A = 0xBF.
    if (!inHeader) index[static_cast<size_t>(i)] = static_cast<char>(0xA5 ^ (i & 0x7F));
  }
  return index;
}

TEST_F(HeadersTest, DirtyKeyHeadersOfConsecutiveKeysGoOutInOneWrite) {
  const int32_t offsets[] = {0, 1122, 2368, 3428, 4612, 6354};
  struct Case {
    const char* name;
    std::vector<int16_t> dirty;
    // Each run of consecutive dirty keys takes one write: keys 1, 2, 4, 5, 6 form the runs 1-2 and
    // 4-6, so two.
    uint64_t writes;
    // A run of several keys also covers the bytes between their headers, which must be read first
    // to be written back unchanged; one read serves all runs.
    uint64_t firstReads;  // when the part of super-page 0 is not known yet
  };
  const Case cases[] = {
      {"all six", {1, 2, 3, 4, 5, 6}, 1, 1},
      {"a clean key in the middle splits the run", {1, 2, 4, 5, 6}, 2, 1},
      {"runs of one need nothing read", {2, 4, 6}, 3, 0},
      {"one", {5}, 1, 0},
      {"none", {}, 0, 0},
  };
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk);
  const std::string board = WithPatternOutsideTheHeaders(ReadBytes(Index()), 7414, offsets);
  for (const bool known : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (known ? ", super-page 0 known" : ""));
      // The index is replaced while the file is closed, so the open below starts with no header
      // span kept from an earlier case.
      WriteBytes(Index(), board);
      OpenKeyedFile(file_, Spec());
      ASSERT_TRUE(EngineOk) << EngineError;
      if (known) {
        // A first write of all six reads super-page 0 and keeps it.
        for (int16_t k = 1; k <= 6; ++k) file_->Descriptor(k).HeaderDirty = true;
        ASSERT_TRUE(WriteKeyHeaders(*file_)) << EngineError;
        ASSERT_FALSE(file_->HeaderSpan.empty());
      }
      // Taken after the optional first write, then patched with only the images of the dirty keys,
      // so a changed filler byte shows up in the comparison.
      std::string expected = ReadBytes(Index());
      for (const int16_t k : c.dirty) {
        HeaderDescriptor& d = file_->Descriptor(k);
        d.Entries += 10 * k;
        d.Root = k;
        d.Allocated += k;
        d.HeaderDirty = true;
        d.HeaderWritten = false;
        const HeaderBytes image = HeaderImage(*file_, k);
        expected.replace(static_cast<size_t>(offsets[k - 1]), image.size(),
                         reinterpret_cast<const char*>(image.data()), image.size());
      }
      const platform::FileCallCounts before = platform::CallCounts();
      ASSERT_TRUE(WriteKeyHeaders(*file_)) << EngineError;
      EXPECT_EQ(platform::CallCounts().Writes - before.Writes, c.writes);
      EXPECT_EQ(platform::CallCounts().Reads - before.Reads, known ? 0 : c.firstReads);
      EXPECT_EQ(ReadBytes(Index()), expected) << "only the dirty headers change";
      for (int16_t k = 1; k <= 6; ++k) {
        const bool wasDirty = std::find(c.dirty.begin(), c.dirty.end(), k) != c.dirty.end();
        EXPECT_FALSE(file_->Descriptor(k).HeaderDirty) << k;
        // In the known pass the first write of all six has already set this mark on the clean
        // keys.
        EXPECT_EQ(file_->Descriptor(k).HeaderWritten, wasDirty || known) << k;
      }
      // Drop the changes: the next case starts from the board's file again.
      for (int16_t k = 1; k <= 6; ++k) file_->Descriptor(k).HeaderDirty = false;
      DropPages(*file_);
      file_->Modified = false;
      CloseKeyedFile(file_);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
  }
}

TEST_F(HeadersTest, FailedReadOrWriteOfTheMergedHeadersLeavesThemToWriteAgain) {
  struct Case {
    const char* name;
    FileOp op;
    bool keepsMarks;  // a failed read happens before any mark changes
  };
  const Case cases[] = {{"the read of super-page 0", FileOp::kRead, true},
                        {"the one write of the six", FileOp::kWrite, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty span makes the six-key write read super-page 0 again, which gives the read fault
    // something to hit.
    file_->HeaderSpan.clear();
    for (int16_t k = 1; k <= 6; ++k) {
      file_->Descriptor(k).Entries = k;
      file_->Descriptor(k).HeaderDirty = true;
      file_->Descriptor(k).HeaderWritten = false;
    }
    const std::string before = ReadBytes(Index());
    {
      ScopedFaultHook hook([&](FileOp op, int, uint64_t, size_t& count) {
        // 6380 is the end of the sixth header, 6354 + 26, counted from offset 0, so the merged
        // transfer fails and smaller ones pass.
        return op == c.op && count == 6380 ? EIO : 0;
      });
      EXPECT_FALSE(WriteKeyHeaders(*file_));
      EXPECT_EQ(EngineError, kDriveNotReady);  // what an I/O error of the host becomes
    }
    EXPECT_EQ(ReadBytes(Index()), before);
    // After a failed write the marks already say clean and written although the file has not
    // changed, so the caller has to set HeaderDirty again before a retry. A failed read leaves
    // both marks as they were.
    EXPECT_EQ(file_->Descriptor(3).HeaderDirty, c.keepsMarks);
    EXPECT_EQ(file_->Descriptor(3).HeaderWritten, !c.keepsMarks);
    // The unlock marks what it wrote dirty again after a failure; the next attempt writes all.
    for (int16_t k = 1; k <= 6; ++k) file_->Descriptor(k).HeaderDirty = true;
    ASSERT_TRUE(WriteKeyHeaders(*file_)) << EngineError;
    for (int16_t k = 1; k <= 6; ++k) {
      ASSERT_TRUE(ReadHeader(*file_, k));
      EXPECT_EQ(file_->Descriptor(k).Entries, k);
    }
  }
}

TEST_F(HeadersTest, DialogCommitThatReopensMovesToTheEndWhenAsked) {
  const int64_t size = test_support::SizeOf(Path("ALLFILES.DIA"));
  ASSERT_GT(size, 1);
  ScopedFaultHook hook([](FileOp op, int, uint64_t, size_t&) {
    // Without a duplicate, a single-user commit has to close and reopen the file, which loses the
    // position.
    return op == FileOp::kDuplicate ? EMFILE : 0;  // no handle left for a duplicate
  });
  // Each commit below has writes of its handle to force (set as a write through it sets it).
  file_->DialogFile.Unsynced = true;
  ASSERT_TRUE(CommitDialogFile(*file_, true)) << EngineError;
  EXPECT_EQ(file_->DialogFile.Position, size);
  EXPECT_FALSE(file_->DialogFile.Unsynced);
  file_->DialogFile.Unsynced = true;
  ASSERT_TRUE(CommitDialogFile(*file_, false));
  EXPECT_EQ(file_->DialogFile.Position, 0);
  // Nothing written since: nothing closed, nothing forced, the position stays.
  file_->DialogFile.Position = 7;
  const int reopened = file_->DialogFile.Handle;
  const uint64_t syncs = platform::CallCounts().Syncs;
  ASSERT_TRUE(CommitDialogFile(*file_, true));
  EXPECT_EQ(file_->DialogFile.Position, 7);
  EXPECT_EQ(file_->DialogFile.Handle, reopened);
  EXPECT_EQ(platform::CallCounts().Syncs, syncs);
  // A file open for sharing is never closed to commit it.
  NetType = 2;
  NetMode = NetworkMode::kNetwork;
  // Here the commit must fail with the handle unchanged instead of falling back to a reopen;
  // CommitDataFile follows the same rule below.
  const int handle = file_->DialogFile.Handle;
  file_->DialogFile.Unsynced = true;
  EXPECT_FALSE(CommitDialogFile(*file_, true));
  EXPECT_EQ(EngineError, kCommitDuplicateFailed);
  EXPECT_EQ(file_->DialogFile.Handle, handle);
  file_->DataFile.Unsynced = true;
  EXPECT_FALSE(CommitDataFile(*file_));
  EXPECT_EQ(EngineError, kCommitDuplicateFailed);
  // Put back before the test ends, since TearDown closes the file under these global settings.
  NetType = 0;
  NetMode = NetworkMode::kSingleUser;
}

}  // namespace
}  // namespace engine
