#include "dbtool/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "board/keys.h"
#include "dbtool/records.h"
#include "engine/status.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/index_pages.h"
#include "tests/support/temp_folder.h"

namespace dbtool {
namespace {

using test_support::DiskPage;
using test_support::HasProblemAt;
using test_support::kSixKeys;
using test_support::PatchBytes;
using test_support::PatchInt16;
using test_support::PatchInt32;
using test_support::ProblemLines;

constexpr int kFiles = 150;  // every key two levels deep
constexpr int32_t kRecordLength = 297;
constexpr int kEntryHead = 9;  // record, child, key length

// Where things lie in the index file of the six keys.
int64_t PageOffset(int key, int32_t page) {
  return static_cast<int64_t>(page) * test_support::SuperPageSizeOf(kSixKeys) +
         test_support::KeyOffsetOf(kSixKeys, key);
}
int64_t EntryOffset(int key, int32_t page, int entry) {
  return PageOffset(key, page) + 6 +
         (entry - 1) * (kSixKeys[static_cast<size_t>(key - 1)].Length + kEntryHead);
}
int64_t HeaderOffset(int key) { return test_support::KeyOffsetOf(kSixKeys, key); }
std::string Place(int key, int32_t page, int entry) {
  return "index key " + std::to_string(key) + " page " + std::to_string(page) + " entry " +
         std::to_string(entry);
}

class DbCheckTest : public test_support::DbToolFixture {
 protected:
  void SetUp() override {
    DbToolFixture::SetUp();
    AddSampleFiles(kFiles);
  }

 public:
  test_support::DiskKeyHeader Header(int key) {
    return test_support::ReadDiskKeyHeader(IndexPath(), kSixKeys, key);
  }
  DiskPage Page(int key, int32_t page) {
    return test_support::ReadDiskPage(IndexPath(), kSixKeys, key, page);
  }
  // Where the head section of sample `sample` lies in the data file, and its place in a report.
  int32_t HeadOf(int sample) { return CheckNow().Records.Heads[static_cast<size_t>(sample)]; }
  int64_t HeadOffset(int sample) { return static_cast<int64_t>(HeadOf(sample)) * kRecordLength; }
  std::string HeadPlace(int sample) { return "data record " + std::to_string(HeadOf(sample)); }
  // The first leaf of key `key`: down the left children from the root.
  int32_t FirstLeaf(int key) {
    int32_t page = Header(key).Root;
    while (Page(key, page).LeftChild != 0) page = Page(key, page).LeftChild;
    return page;
  }
};

TEST_F(DbCheckTest, FindsASoundDatabaseSound) {
  const DbCheckReport report = CheckNow();
  ASSERT_TRUE(report.Readable) << report.Error;
  EXPECT_TRUE(report.Sound()) << ProblemLines(report);
  EXPECT_EQ(report.Records.Heads.size(), static_cast<size_t>(kFiles));
  // Every seventh sample carries a long description of three tail sections.
  EXPECT_EQ(report.Records.TailSections, (kFiles / 7) * 3);
  ASSERT_EQ(report.Structure.Keys.size(), 6u);
  EXPECT_EQ(report.Structure.Keys[0].Entries, kFiles);
  // Key 5 only for the samples with an uploader.
  EXPECT_EQ(report.Structure.Keys[4].Entries, kFiles - kFiles / 5);
  for (const engine::KeyCheckStats& key : report.Structure.Keys) EXPECT_EQ(key.Depth, 2);
}

struct DamageCase {
  const char* name;
  std::function<void(DbCheckTest&)> damage;
  std::function<std::string(DbCheckTest&)> place;  // where the check must report it
  int16_t code;
};

TEST_F(DbCheckTest, FindsEachKindOfDamageAtItsPlace) {
  // Each case damages a fresh copy of the database's files.
  const std::string data = test_support::ReadBytes(DataPath());
  const std::string index = test_support::ReadBytes(IndexPath());
  const DamageCase cases[] = {
      {"a wrong entry count",
       [](DbCheckTest& t) {
         PatchInt32(t.IndexPath(), HeaderOffset(3) + 22, t.Header(3).Entries + 1);
       },
       [](DbCheckTest&) { return std::string("index key 3 header"); },
       engine::kJournalReplayFailed},
      {"a mis-ordered key",
       [](DbCheckTest& t) {
         // The first two entries of the first leaf of key 1 change their keys.
         const int32_t leaf = t.FirstLeaf(1);
         const DiskPage page = t.Page(1, leaf);
         PatchBytes(t.IndexPath(), EntryOffset(1, leaf, 1) + kEntryHead, page.Entries[1].Key);
         PatchBytes(t.IndexPath(), EntryOffset(1, leaf, 2) + kEntryHead, page.Entries[0].Key);
       },
       [](DbCheckTest& t) { return Place(1, t.FirstLeaf(1), 2); }, engine::kKeyNotFound},
      {"a page reached twice",
       [](DbCheckTest& t) {
         // The root's first entry leads to the same page as its left child.
         const int32_t root = t.Header(2).Root;
         PatchInt32(t.IndexPath(), EntryOffset(2, root, 1) + 4, t.Page(2, root).LeftChild);
       },
       [](DbCheckTest& t) {
         return "index key 2 page " + std::to_string(t.Page(2, t.Header(2).Root).LeftChild);
       },
       engine::kJournalReplayFailed},
      {"a record whose key 1 is missing",
       [](DbCheckTest& t) {
         // The last entry of the first leaf goes, and the header counts one entry less.
         const int32_t leaf = t.FirstLeaf(1);
         PatchInt16(t.IndexPath(), PageOffset(1, leaf),
                    static_cast<int16_t>(t.Page(1, leaf).Count - 1));
         PatchInt32(t.IndexPath(), HeaderOffset(1) + 22, t.Header(1).Entries - 1);
       },
       [&](DbCheckTest& t) {
         // The record of the entry that went, read from the undamaged copy.
         test_support::WriteBytes(t.At("copy.IX"), index);
         const DiskPage page =
             test_support::ReadDiskPage(t.At("copy.IX"), kSixKeys, 1, t.FirstLeaf(1));
         return "data record " + std::to_string(page.Entries.back().Record);
       },
       engine::kKeyNotFound},
      {"an entry that names a tail section",
       [](DbCheckTest& t) {
         // The first record that is not a head is a tail section (tails are stored first).
         const DbCheckReport before = t.CheckNow();
         int32_t tail = 0;
         for (int32_t n = 1; n <= before.Records.Allocated && tail == 0; ++n) {
           if (!std::binary_search(before.Records.Heads.begin(), before.Records.Heads.end(), n)) {
             tail = n;
           }
         }
         ASSERT_NE(tail, 0);
         PatchInt32(t.IndexPath(), EntryOffset(4, t.FirstLeaf(4), 3), tail);
       },
       [](DbCheckTest& t) { return Place(4, t.FirstLeaf(4), 3); }, engine::kJournalReplayFailed},
      {"an entry that names another file",
       [](DbCheckTest& t) {
         const DiskPage page = t.Page(6, t.FirstLeaf(6));
         // An entry of another keyword points at a record with other keywords: sample 0.
         PatchInt32(t.IndexPath(), EntryOffset(6, t.FirstLeaf(6), 1),
                    page.Entries[0].Record == 1 ? 2 : 1);
       },
       [](DbCheckTest& t) { return Place(6, t.FirstLeaf(6), 1); }, engine::kJournalReplayFailed},
      {"a truncated index file",
       [](DbCheckTest& t) {
         test_support::Truncate(t.IndexPath(), test_support::SizeOf(t.IndexPath()) / 2);
       },
       [](DbCheckTest&) { return std::string("index file"); }, engine::kShortRead},
      {"the modified byte",
       [](DbCheckTest& t) { PatchBytes(t.DataPath(), 20, std::string(1, '\x01')); },
       [](DbCheckTest&) { return std::string("data header"); }, engine::kIndexOpenFailedOrModified},
      {"a free chain that leads into a stored record",
       [](DbCheckTest& t) {
         PatchInt32(t.DataPath(), 0, 3);  // head of the free chain: record 3, whose link is 0
         PatchInt32(t.DataPath(), 4, 1);
       },
       [](DbCheckTest&) { return std::string("data header"); }, engine::kJournalReplayFailed},
      {"a record whose sections are damaged",
       [](DbCheckTest& t) {
         // Sample 6 (the first long one) is the head that links to a tail: its used count grows
         // beyond its section.
         const DbCheckReport before = t.CheckNow();
         const int32_t head = before.Records.Heads[6];
         PatchInt16(t.DataPath(), static_cast<int64_t>(head) * kRecordLength + kRecordLength - 6,
                    400);
       },
       [](DbCheckTest& t) {
         return "data record " + std::to_string(t.CheckNow().Records.Heads[6]);
       },
       engine::kJournalReplayFailed},
      {"a long description longer than the record holds",
       [](DbCheckTest& t) {
         // Sample 6 stores 600 bytes of long description; its length asks for 700, which a
         // further tail section would have to hold.
         PatchInt16(t.DataPath(), t.HeadOffset(6) + board::kLongDescLengthOffset, 700);
       },
       [](DbCheckTest& t) { return t.HeadPlace(6); }, engine::kJournalReplayFailed},
      {"a long description on a record without tail sections",
       [](DbCheckTest& t) {
         PatchInt16(t.DataPath(), t.HeadOffset(0) + board::kLongDescLengthOffset, 1);
       },
       [](DbCheckTest& t) { return t.HeadPlace(0); }, engine::kJournalReplayFailed},
      {"a keyword longer than its field",
       [](DbCheckTest& t) {
         PatchBytes(t.DataPath(), t.HeadOffset(1) + board::kKeywordsOffset + 11,
                    std::string(1, '\x0B'));
       },
       [](DbCheckTest& t) { return t.HeadPlace(1); }, engine::kJournalReplayFailed},
      {"an uploader longer than its field",
       [](DbCheckTest& t) {
         PatchBytes(t.DataPath(), t.HeadOffset(2) + board::kUploaderField.Offset,
                    std::string(1, '\xFF'));
       },
       [](DbCheckTest& t) { return t.HeadPlace(2); }, engine::kJournalReplayFailed},
      {"a journal left in the dialog file",
       [](DbCheckTest& t) {
         test_support::WriteBytes(t.DialogPath(), test_support::FromHex("00 E8 03 00 00"));
       },
       [](DbCheckTest&) { return std::string("dialog file"); }, engine::kJournalReplayFailed},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteBytes(DataPath(), data);
    test_support::WriteBytes(IndexPath(), index);
    std::remove(DialogPath().c_str());
    c.damage(*this);
    const std::string place = c.place(*this);
    const DbCheckReport report = CheckNow();
    ASSERT_TRUE(report.Readable) << report.Error;
    EXPECT_FALSE(report.Sound());
    EXPECT_TRUE(HasProblemAt(report, place, c.code))
        << "expected at " << place << " error " << c.code << ":\n"
        << ProblemLines(report);
  }
}

TEST_F(DbCheckTest, TellsADialogFileTooShortForTheNetworkAndAnEmptyJournal) {
  // The single-user form: gate byte, marker, one slot.
  test_support::WriteBytes(DialogPath(), test_support::FromHex("00 D0 07 00"));
  EXPECT_TRUE(CheckNow().Sound()) << ProblemLines(CheckNow());
  const DbCheckReport network = CheckDatabase(DatabaseSpec(), {true, 2});
  EXPECT_TRUE(HasProblemAt(network, "dialog file", engine::kShortRead)) << ProblemLines(network);

  test_support::WriteBytes(DialogPath(), test_support::FromHex("00"));
  const DbCheckReport empty = CheckNow();
  EXPECT_TRUE(empty.Sound()) << ProblemLines(empty);
  ASSERT_EQ(empty.Notes.size(), 1u);
  EXPECT_NE(empty.Notes[0].find("empty journal"), std::string::npos) << empty.Notes[0];
}

TEST_F(DbCheckTest, CannotReadAMissingDataFile) {
  std::remove(DataPath().c_str());
  const DbCheckReport report = CheckNow();
  EXPECT_FALSE(report.Readable);
  EXPECT_NE(report.Error.find("ALLFILES.DAT"), std::string::npos) << report.Error;
}

TEST_F(DbCheckTest, NeverCrashesOnRandomDamage) {
  const std::string data = test_support::ReadBytes(DataPath());
  const std::string index = test_support::ReadBytes(IndexPath());
  std::mt19937 random(20240611);
  int found = 0;
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    std::string damagedIndex = index;
    std::string damagedData = data;
    // Most trials flip bytes of the index; every fourth also flips bytes of the data file.
    for (int flip = 0; flip < 1 + trial % 8; ++flip) {
      damagedIndex[random() % damagedIndex.size()] ^= static_cast<char>(1 + random() % 255);
      if (trial % 4 == 3)
        damagedData[random() % damagedData.size()] ^= static_cast<char>(1 + random() % 255);
    }
    test_support::WriteBytes(IndexPath(), damagedIndex);
    test_support::WriteBytes(DataPath(), damagedData);
    const DbCheckReport report = CheckNow();
    ASSERT_TRUE(report.Readable) << report.Error;
    if (!report.Sound()) ++found;
    for (const DbProblem& p : report.Problems) EXPECT_FALSE(PlaceText(p).empty());
  }
  // Flips of bytes that carry no meaning (behind a page's used length) go unnoticed, but most
  // damage is found.
  EXPECT_GT(found, kTrials / 2);
}

}  // namespace
}  // namespace dbtool
