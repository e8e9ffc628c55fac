#include "engine/lock/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/page_pool.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/keyed_file_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace engine::lock {
namespace {

using platform::FileOp;
using test_support::FromHex;
using test_support::kTestKeys;
using test_support::kTestRecordLength;
using test_support::ReadBytes;
using test_support::ScopedFaultHook;
using test_support::SizeOf;
using test_support::ToHex;
using test_support::WriteBytes;

std::string Le16(uint16_t value) {
  uint8_t bytes[2];
  StoreUint16(bytes, value);
  return std::string(reinterpret_cast<const char*>(bytes), 2);
}

std::string Le32(int32_t value) {
  uint8_t bytes[4];
  StoreInt32(bytes, value);
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

std::string ImageBytes(const HeaderBytes& image) {
  return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

// A header record: tag 1000, the file number, the image, the chain head after the change.
std::string HeaderRecord(int16_t part, const std::string& image, int32_t freeHeadAfter) {
  // With the 26-byte image the record is 2 + 2 + 26 + 4 = 34 bytes long.
  return Le16(kHeaderRecordTag) + Le16(static_cast<uint16_t>(part)) + image + Le32(freeHeadAfter);
}

// A page record of the page whose on-disk bytes (used length) are `page`.
std::string PageRecord(int16_t key, int32_t pageNumber, const std::string& page) {
  // The page's own count takes the place of a tag, and the key number overwrites bytes 2 and 3,
  // the low half of the left child. The whole left child is therefore repeated after the page
  // number, or replay could not restore those two bytes.
  return page.substr(0, 2) + Le16(static_cast<uint16_t>(key)) + page.substr(4) + Le32(pageNumber) +
         page.substr(2, 4);
}

const std::string kEnd = Le16(kJournalEndTag);

// The page's meaning: count, left child and entries. JournalPage forms its record in place, so
// key bytes behind a key's length (which carry no meaning) may differ afterwards.
void ExpectSamePage(const PageBuffer& a, const PageBuffer& b) {
  // The loop reads both pages up to a's count, so unequal counts must stop here. The ASSERT leaves
  // only this helper, not the calling test.
  ASSERT_EQ(PageCount16(a), PageCount16(b));
  EXPECT_EQ(LeftChild(a), LeftChild(b));
  for (int i = 1; i <= PageCount16(a); ++i) {
    SCOPED_TRACE(i);
    const PageEntry x = ReadEntry(a, i);
    const PageEntry y = ReadEntry(b, i);
    EXPECT_EQ(x.Record, y.Record);
    EXPECT_EQ(x.Child, y.Child);
    EXPECT_EQ(x.Key, y.Key);
  }
}

// A journaled keyed file with a two-level tree in key 1 and records 1 .. 200, every change on
// disk, under the write lock. The journal tests put records into its dialog file themselves.
class JournalTest : public test_support::KeyedFileFixture {
 protected:
  // A page takes 62 entries, so 63 keys force a split: pages 1 and 2 become the leaves and page 3
  // the root, with the single entry "32". The tests rely on these page numbers.
  void SetUp() override {
    KeyedFileFixture::SetUp();
    Create(true);
    InsertRun(1, 63);
    // The unlock writes the change through; the tests then work under a new lock.
    Unlock();
    Lock();
    ASSERT_EQ(file_->Descriptor(1).Root, 3);
  }
  // Page n of every key lies in super page n, at the key's own offset within it.
  int64_t PagePosition(int32_t page, int key) const {
    return static_cast<int64_t>(page) * test_support::SuperPageSizeOf(kTestKeys) +
           test_support::KeyOffsetOf(kTestKeys, key);
  }
  // Overwrites bytes of the index file as an interrupted change would have left them.
  void Scribble(int64_t at, const std::string& bytes) {
    // The bytes are replaced at equal length, so the file keeps its size. The write goes past the
    // page pool, whose buffers and the descriptors still hold the old state.
    std::string index = ReadBytes(Index());
    index.replace(static_cast<size_t>(at), bytes.size(), bytes);
    WriteBytes(Index(), index);
  }
  void PutJournal(const std::string& records) {
    // The byte 0 in front is part of the dialog file, not of a record: records start at offset 1,
    // and an empty journal is a file of one byte.
    WriteBytes(Dialog(), std::string(1, '\0') + records);
  }
  bool NoPageOfTheFileCached() const {
    // The buffers form a ring without a null end, so the walk is bounded by PageCount.
    PageBuffer* b = PageRing;
    for (int i = 0; i < PageCount; ++i, b = b->Next) {
      if (b->Owner == file_) return false;
    }
    return true;
  }
};

TEST_F(JournalTest, OneByteDialogFileIsAnEmptyJournal) {
  PutJournal("");
  const std::string index = ReadBytes(Index());
  const std::string data = ReadBytes(Data());
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(SizeOf(Dialog()), 1);
  EXPECT_EQ(ReadBytes(Index()), index);
  EXPECT_EQ(ReadBytes(Data()), data);
  CloseAndCheck();
}

TEST_F(JournalTest, HeaderRecordLayout) {
  PutJournal("");
  ASSERT_TRUE(ResetJournal(*file_));
  const HeaderBytes image = HeaderImage(*file_, 1);
  ASSERT_TRUE(JournalHeader(*file_, 1, image, kNothingTaken));
  ASSERT_TRUE(JournalHeader(*file_, 0, HeaderImage(*file_, 0), 17));
  EXPECT_EQ(SizeOf(Dialog()), 1) << "gathered until something they protect is written";
  ASSERT_TRUE(WriteGatheredRecords(*file_));
  // In single-user operation the records are forced with an end tag behind them.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())),
            ToHex(std::string(1, '\0') + FromHex("E8 03 01 00") + ImageBytes(image) +
                  FromHex("FE FF FF FF") + FromHex("E8 03 00 00") +
                  ImageBytes(HeaderImage(*file_, 0)) + FromHex("11 00 00 00") + kEnd));
  ASSERT_TRUE(ResetJournal(*file_));
  CloseAndCheck();
}

TEST_F(JournalTest, PageRecordLayoutAndTheBufferIsLeftAsItWas) {
  ASSERT_TRUE(ResetJournal(*file_));
  PageBuffer* root = nullptr;
  ASSERT_TRUE(GetPage(*file_, 3, 1, root));
  const PageBuffer before = *root;
  ASSERT_TRUE(JournalPage(*root));
  ASSERT_TRUE(WriteGatheredRecords(*file_));
  // count 1, key 1, left child's high half, the entry "32" -> record 32 with child 2 (18 bytes),
  // page number 3, left child 1; the end tag behind it.
  EXPECT_EQ(ToHex(ReadBytes(Dialog())),
            "00 01 00 01 00 00 00 20 00 00 00 02 00 00 00 02 33 32 00 00 00 00 00 00 00 "
            "03 00 00 00 01 00 00 00 D0 07");
  ExpectSamePage(*root, before);
  EXPECT_TRUE(root->Journaled);
  ASSERT_TRUE(ResetJournal(*file_));
  ClearJournalMarks();
  CloseAndCheck();
}

TEST_F(JournalTest, FullPageRecordsOfShortAndLongKeys) {
  struct Case {
    const char* name;
    int16_t key;
    int64_t bytes;
  };
  const Case cases[] = {{"9-byte keys", 1, 1122 + 8}, {"30-byte keys", 3, 2432}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetJournal(*file_));
    PageBuffer page;
    page.Owner = file_;
    page.KeyNumber = static_cast<int8_t>(c.key);
    page.PageNumber = 7;
    SetPageCount(page, 62);
    SetLeftChild(page, 0x0A0B0C0D);
    for (int i = 1; i <= 62; ++i) WriteEntry(page, i, PageEntry{i, 0, KeyString::From("K")});
    const PageBuffer before = page;
    ASSERT_TRUE(JournalPage(page));
    ASSERT_TRUE(WriteGatheredRecords(*file_));
    const std::string journal = ReadBytes(Dialog());
    // The record, then the end tag of a journal forced in single-user operation.
    ASSERT_EQ(static_cast<int64_t>(journal.size()), 1 + c.bytes + 2);
    EXPECT_EQ(ToHex(journal.substr(journal.size() - 10)), "07 00 00 00 0D 0C 0B 0A D0 07");
    ExpectSamePage(page, before);
  }
  ASSERT_TRUE(ResetJournal(*file_));
  CloseAndCheck();
}

TEST_F(JournalTest, ReplayPutsTheBeforeImagesBack) {
  const std::string page1 = Page(1, 1).Bytes;
  const std::string page3 = Page(1, 3).Bytes;
  const std::string header = ReadBytes(Index()).substr(0, 26);
  // The interrupted change: page 1 and the root changed on disk, the header too.
  Scribble(PagePosition(1, 1), std::string(page1.size(), 'X'));
  Scribble(PagePosition(3, 1), FromHex("02 00"));
  Scribble(0, std::string(26, '\x01'));
  // The descriptor in memory is spoiled too: root 3 can only return if recovery reads the restored
  // header again.
  file_->Descriptor(1).Root = 99;
  // Puts a page of this file into the pool, so that the check for dropped pages below has
  // something to find.
  PageBuffer* cached = nullptr;
  ASSERT_TRUE(GetPage(*file_, 2, 1, cached));
  PutJournal(PageRecord(1, 1, page1) + HeaderRecord(1, header, kNothingTaken) +
             PageRecord(1, 3, page3) + kEnd);
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(Page(1, 1).Bytes, page1);
  EXPECT_EQ(Page(1, 3).Bytes, page3);
  EXPECT_EQ(ReadBytes(Index()).substr(0, 26), header);
  EXPECT_EQ(file_->Descriptor(1).Root, 3);
  EXPECT_EQ(file_->Descriptor(1).Entries, 63);
  EXPECT_FALSE(file_->Descriptor(1).HeaderDirty);
  EXPECT_EQ(SizeOf(Dialog()), 1);
  EXPECT_TRUE(NoPageOfTheFileCached());
  CloseAndCheck();
}

// A writer that stops while appending leaves a partial last record and no end tag. Recovery must
// apply the whole records before it and treat the fragment as the end, not as damage.
TEST_F(JournalTest, JournalThatEndsInsideARecordIsComplete) {
  const std::string page1 = Page(1, 1).Bytes;
  Scribble(PagePosition(1, 1), std::string(page1.size(), 'X'));
  const std::string cut = PageRecord(1, 2, Page(1, 2).Bytes).substr(0, 40);
  PutJournal(PageRecord(1, 1, page1) + cut);
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(Page(1, 1).Bytes, page1);
  EXPECT_EQ(SizeOf(Dialog()), 1);
  CloseAndCheck();
}

TEST_F(JournalTest, HeaderRecordGivesTheTakenNumberBackWithItsLink) {
  // The data file's chain before the change: 150 -> 151 -> end (records no key refers to).
  ASSERT_TRUE(FreeNumber(*file_, 151, 0));
  ASSERT_TRUE(FreeNumber(*file_, 150, 0));
  ASSERT_TRUE(FlushDataHeader(*file_));
  const HeaderBytes before = HeaderImage(*file_, 0);
  // The interrupted add took record 150 (the chain head became 151) and overwrote its link.
  int32_t number = 0;
  ASSERT_TRUE(AllocateNumber(*file_, number, 0));
  ASSERT_EQ(number, 150);
  const std::vector<uint8_t> record(kTestRecordLength, 'N');
  ASSERT_TRUE(WriteRecord(*file_, 150, record));
  // The number taken is the chain head in the before-image, 150. The head after the change, 151,
  // is the link that record 150 held before it was overwritten, so replay can write it back.
  PutJournal(HeaderRecord(0, ImageBytes(before), 151) + kEnd);
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(file_->Descriptor(0).FreeHead, 150);
  EXPECT_EQ(file_->Descriptor(0).FreeCount, 2);
  // 151 is 0x97, stored as the link in the first four bytes of the freed record.
  EXPECT_EQ(ToHex(ReadBytes(Data()).substr(150 * kTestRecordLength, 4)), "97 00 00 00");
  // Bytes 0 to 19 come from the image, while byte 20 must be 0 after recovery, whatever the image
  // holds there.
  EXPECT_EQ(ReadBytes(Data()).substr(0, 21),
            ImageBytes(before).substr(0, 20) + std::string(1, '\0'));
  CloseAndCheck();
}

TEST_F(JournalTest, HeaderRecordWithoutATakenNumberGivesNothingBack) {
  const HeaderBytes before = HeaderImage(*file_, 0);
  const std::string data = ReadBytes(Data());
  // Only the descriptor in memory is changed, so the data file must come out byte for byte the
  // same: the header is reloaded and no link is written.
  file_->Descriptor(0).Allocated += 5;
  PutJournal(HeaderRecord(0, ImageBytes(before), kNothingTaken) + kEnd);
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(file_->Descriptor(0).Allocated, test_support::kTestRecords);
  EXPECT_EQ(file_->Descriptor(0).FreeHead, -1);
  EXPECT_EQ(ReadBytes(Data()), data);
  CloseAndCheck();
}

TEST_F(JournalTest, DamagedJournalIsRefusedAndStaysInPlace) {
  const std::string page1 = Page(1, 1).Bytes;
  HeaderBytes badPageSize = HeaderImage(*file_, 1);
  // Page sizes follow 6 + 62 * (9 + key length): 626 for one byte, 688 for two. 627 therefore fits
  // no key length.
  StoreInt32(badPageSize.data() + 12, 627);
  HeaderBytes badKeyCount = HeaderImage(*file_, 0);
  // The test file has keys 1 to 3, so an image that names 9 keys cannot belong to it.
  badKeyCount[16] = 9;
  struct Case {
    const char* name;
    std::string journal;
  };
  const Case cases[] = {
      {"unknown tag 500", Le16(500) + std::string(40, '\0')},
      {"page record of key 0", PageRecord(0, 1, page1) + kEnd},
      {"page record of key 4", PageRecord(4, 1, page1) + kEnd},
      {"page record of page 0", PageRecord(1, 0, page1) + kEnd},
      {"header record of part 4", HeaderRecord(4, ImageBytes(HeaderImage(*file_, 1)), -2) + kEnd},
      {"a page size of no key length", HeaderRecord(1, ImageBytes(badPageSize), -2) + kEnd},
      {"another key count", HeaderRecord(0, ImageBytes(badKeyCount), -2) + kEnd},
      {"a taken number 0", HeaderRecord(0, std::string(26, '\0'), 5) + kEnd},
  };
  const std::string index = ReadBytes(Index());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutJournal(c.journal);
    EXPECT_FALSE(RecoverJournal(*file_));
    EXPECT_EQ(EngineError, kJournalReplayFailed);
    // The refused journal must stay whole and the index untouched, so that nothing is half
    // replayed and the evidence of the interrupted change is not lost.
    EXPECT_EQ(ReadBytes(Dialog()), std::string(1, '\0') + c.journal);
    EXPECT_EQ(ReadBytes(Index()), index);
  }
  // Cuts the last damaged journal, which would otherwise still be in place at the close.
  ASSERT_TRUE(ResetJournal(*file_));
  CloseAndCheck();
}

// A journal is read whole and judged before anything of it is put back: whole records ahead of
// a damaged one (a journal torn on its way to the disk reads so) write nothing either.
TEST_F(JournalTest, RecordsAheadOfADamagedOneAreNotReplayed) {
  const std::string page1 = Page(1, 1).Bytes;
  const std::string header = ReadBytes(Index()).substr(0, 26);
  Scribble(PagePosition(1, 1), std::string(page1.size(), 'X'));
  Scribble(0, FromHex("07 00 00 00"));
  const std::string scribbled = ReadBytes(Index());
  const std::string journal = PageRecord(1, 1, page1) + HeaderRecord(1, header, kNothingTaken) +
                              std::string(512, '\0') + kEnd;
  PutJournal(journal);
  EXPECT_FALSE(RecoverJournal(*file_));
  EXPECT_EQ(EngineError, kJournalReplayFailed);
  EXPECT_EQ(ReadBytes(Index()), scribbled);
  EXPECT_EQ(ReadBytes(Dialog()), std::string(1, '\0') + journal);
  // Once the damage is gone, the same records put the before-images back.
  PutJournal(PageRecord(1, 1, page1) + HeaderRecord(1, header, kNothingTaken) + kEnd);
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  EXPECT_EQ(Page(1, 1).Bytes, page1);
  EXPECT_EQ(ReadBytes(Index()).substr(0, 26), header);
  CloseAndCheck();
}

// In single-user operation the next records' first tag is the last thing written of them, and a
// disk writes it whole only within one 512-byte sector: a journal whose end would lie at the last
// byte of a sector gets one record more, the data header before the lock, which changes nothing
// the replay puts back.
TEST_F(JournalTest, AJournalEndNeverPutsTheNextTagAcrossTwoSectors) {
  ASSERT_TRUE(ResetJournal(*file_));
  const HeaderBytes key1 = HeaderImage(*file_, 1);
  // 1 + 15 * 34 = 511: the next tag would lie at bytes 511 and 512.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(JournalHeader(*file_, 1, key1, kNothingTaken));
  ASSERT_TRUE(WriteGatheredRecords(*file_)) << EngineError;
  const std::string journal = ReadBytes(Dialog());
  ASSERT_EQ(journal.size(), 1 + 16 * static_cast<size_t>(kHeaderRecordBytes) + 2);
  EXPECT_EQ(ToHex(journal.substr(511, kHeaderRecordBytes)),
            ToHex(HeaderRecord(0, ImageBytes(HeaderImage(*file_, 0)), kNothingTaken)));
  EXPECT_EQ(journal.substr(journal.size() - 2), kEnd);
  EXPECT_EQ(file_->DialogFile.Position, 545);
  // The next records go in behind them, over the end tag.
  ASSERT_TRUE(JournalHeader(*file_, 1, key1, kNothingTaken));
  ASSERT_TRUE(WriteGatheredRecords(*file_)) << EngineError;
  EXPECT_EQ(ReadBytes(Dialog()).substr(545),
            HeaderRecord(1, ImageBytes(key1), kNothingTaken) + kEnd);
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  CloseAndCheck();
}

TEST_F(JournalTest, FailedReplayWriteIsReported) {
  // The record holds the page's present bytes, so replaying it changes nothing and only the
  // failing write matters.
  PutJournal(PageRecord(1, 1, Page(1, 1).Bytes) + kEnd);
  const int indexHandle = file_->IndexFile.Handle;
  {
    // Only writes to the index file fail. The hook ends with this block, so the second recovery
    // below can succeed.
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t&) {
      return op == FileOp::kWrite && fd == indexHandle ? EACCES : 0;
    });
    EXPECT_FALSE(RecoverJournal(*file_));
  }
  EXPECT_EQ(EngineError, kJournalReplayFailed);
  EXPECT_GT(SizeOf(Dialog()), 1);  // replayed again at the next chance
  // Cached pages are dropped even when the replay fails, since the index on disk may by then
  // differ from them.
  EXPECT_TRUE(NoPageOfTheFileCached());
  ASSERT_TRUE(RecoverJournal(*file_));
  CloseAndCheck();
}

// A key whose free chain holds pages, as a deletion by the board leaves them: splits under one
// write lock take pages from the chain, and later insertions of the same lock change those pages
// again. The journal of the lock, replayed after its pages reached the disk, puts back every chain
// link and the header before the lock.
TEST_F(JournalTest, PagesTakenFromTheFreeChainAndChangedAgainGoBackOnTheChain) {
  Unlock();
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // Key 1 allocates pages 1 .. 3 (root 3); pages 4 .. 7 go on its chain 6 -> 4 -> 7 -> 5.
  const int32_t superPage = test_support::SuperPageSizeOf(kTestKeys);
  std::string index = ReadBytes(Index());
  index.resize(std::max<size_t>(index.size(), static_cast<size_t>(8 * superPage)), '\0');
  const std::vector<std::pair<int32_t, int32_t>> links = {{6, 4}, {4, 7}, {7, 5}, {5, -1}};
  for (const auto& [page, next] : links) {
    index.replace(static_cast<size_t>(PagePosition(page, 1)), 4, Le32(next));
  }
  index.replace(0, 12, Le32(6) + Le32(4) + Le32(7));
  WriteBytes(Index(), index);
  test_support::ExpectSound(Spec());
  const std::string headerBefore = ReadBytes(Index()).substr(0, 26);
  OpenKeyedFileJournaled(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  Lock();
  for (int n = 100; n < 400; ++n) Insert(1, n, "K" + std::to_string(n));
  ASSERT_EQ(file_->Descriptor(1).FreeCount, 0) << "the splits took every free page";
  // The change reaches the disk as far as the journal allows, and is then cut off.
  ASSERT_TRUE(WriteGatheredRecords(*file_)) << EngineError;
  ASSERT_TRUE(FlushKeyedFile(*file_, false)) << EngineError;
  ASSERT_TRUE(RecoverJournal(*file_)) << EngineError;
  const std::string after = ReadBytes(Index());
  EXPECT_EQ(after.substr(0, 26), headerBefore);
  for (const auto& [page, next] : links) {
    SCOPED_TRACE("page " + std::to_string(page));
    EXPECT_EQ(after.substr(static_cast<size_t>(PagePosition(page, 1)), 4), Le32(next));
  }
  CloseAndCheck();
}

TEST_F(JournalTest, ResetCommitsOnlyInSingleUserOperation) {
  struct Case {
    const char* name;
    bool singleUser;
    uint64_t syncs;
  };
  for (const Case c : {Case{"single user", true, 1}, Case{"network station", false, 0}}) {
    SCOPED_TRACE(c.name);
    NetMode = c.singleUser ? NetworkMode::kSingleUser : NetworkMode::kNetwork;
    PutJournal(std::string(50, 'J'));
    const uint64_t syncs = platform::CallCounts().Syncs;
    ASSERT_TRUE(ResetJournal(*file_));
    EXPECT_EQ(SizeOf(Dialog()), 1);
    EXPECT_EQ(file_->DialogFile.Position, 1);
    EXPECT_EQ(platform::CallCounts().Syncs, syncs + c.syncs);
  }
  NetMode = NetworkMode::kSingleUser;
  CloseAndCheck();
}

}  // namespace
}  // namespace engine::lock
