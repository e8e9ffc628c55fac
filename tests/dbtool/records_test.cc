/*
 * Builds small data files byte by byte, has the scan sort their records into heads, tail sections,
 * free and missing ones, and checks which index entries a file record calls for. Each DataFile
 * sets its header fields apart from its records, so the two can contradict each other. The fixture
 * writes that image to a temporary folder, opens it through the engine and hands it to
 * ScanStoredRecords. A broken free chain is expected as text from a scan that succeeds, an
 * unusable header as a failed scan with its code in EngineError.
 */
#include "dbtool/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/keys.h"
#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/status.h"
#include "tests/support/temp_folder.h"

namespace dbtool {
namespace {

constexpr int32_t kLength = 32;  // a small record length keeps the files readable

// A data file: the header, then one record per entry of `links` (the int32 at R - 4) whose first
// word is `firstWords[i]` (the free chain's link, for free records).
struct DataFile {
  // -1 ends the free chain, here as in a free record's first word, so the default is a file
  // without free records.
  int32_t FreeHead = -1;
  int32_t FreeCount = 0;
  // Written as given, not derived from Links: with 5 here and two links, the scan must report 3
  // missing records.
  int32_t Allocated = 0;
  // Goes into the header alone. Bytes lays the records out by kLength whatever stands here.
  int32_t RecordLength = kLength;
  std::vector<int32_t> FirstWords;
  std::vector<int32_t> Links;

  std::string Bytes() const {
    std::string bytes(static_cast<size_t>((Links.size() + 1) * kLength), '\0');
    auto* at = reinterpret_cast<uint8_t*>(bytes.data());
    engine::StoreInt32(at + 0, FreeHead);
    engine::StoreInt32(at + 4, FreeCount);
    engine::StoreInt32(at + 8, Allocated);
    engine::StoreInt32(at + 12, RecordLength);
    at[16] = 6;
    for (size_t i = 0; i < Links.size(); ++i) {
      // The header fills the place of record 0, so entry i of both vectors describes record i + 1.
      uint8_t* record = at + (i + 1) * kLength;
      engine::StoreInt32(record, i < FirstWords.size() ? FirstWords[i] : 0);
      engine::StoreInt32(record + kLength - 4, Links[i]);
    }
    return bytes;
  }
};

struct ScanCase {
  const char* name;
  DataFile file;
  // Links {0, 3, 0, 2, 0} lead from record 4 to 2 to 3, which leaves 1, 4 and 5 as heads.
  std::vector<int32_t> heads;
  int32_t tails;
  // Counts the records the chain reaches before it ends or breaks: 2 leading to 9 of 5 gives one,
  // and 3 to 5 stay heads. A free record's old link to 5 must not turn record 5 into a tail.
  int32_t free;
  std::string damage;  // a part of ChainDamage; empty when the chain is sound
  int32_t missing;
};

// Records 2 and 3 are the tails of head 4 (tails are stored before their head).
const ScanCase kScanCases[] = {
    {"single sections", {-1, 0, 3, kLength, {}, {0, 0, 0}}, {1, 2, 3}, 0, 0, "", 0},
    {"a record with two tails", {-1, 0, 5, kLength, {}, {0, 3, 0, 2, 0}}, {1, 4, 5}, 2, 0, "", 0},
    {"free records whose old links mean nothing",
     {2, 2, 5, kLength, {0, 4, 0, -1, 0}, {0, 5, 0, 5, 0}},
     {1, 3, 5},
     0,
     2,
     "",
     0},
    {"a free chain in a circle",
     {2, 2, 5, kLength, {0, 4, 0, 2, 0}, {0, 0, 0, 0, 0}},
     {1, 3, 5},
     0,
     2,
     "in a circle at record 2",
     0},
    {"a free chain out of range",
     {2, 1, 5, kLength, {0, 9}, {0, 0, 0, 0, 0}},
     {1, 3, 4, 5},
     0,
     1,
     "record 9, outside 1..5",
     0},
    {"a free chain beyond the file",
     {3, 1, 5, kLength, {}, {0, 0}},
     {1, 2},
     0,
     0,
     "beyond the end of the data file",
     3},
    {"a free count that differs",
     {2, 3, 3, kLength, {0, -1}, {0, 0, 0}},
     {1, 3},
     0,
     1,
     "holds 1 records, the header counts 3",
     0},
    {"a count of records far beyond the file",
     {-1, 0, 2147483647, kLength, {}, {0, 0}},
     {1, 2},
     0,
     0,
     "",
     2147483645},
};

class DbRecordsTest : public ::testing::Test {
 protected:
  // Callers read EngineError after the close, so closing must leave the scan's code in place.
  bool Scan(const DataFile& file, StoredRecordScan& scan) {
    test_support::WriteBytes(folder_.At("DATA.DAT"), file.Bytes());
    engine::DosFile data;
    engine::AssignDosName(data, folder_.At("DATA.DAT"));
    EXPECT_TRUE(engine::DosOpen(data, false));
    const bool scanned = dbtool::ScanStoredRecords(data, scan);
    engine::DosClose(data);
    return scanned;
  }
  test_support::TempFolder folder_;
};

TEST_F(DbRecordsTest, TellsStoredRecordsFromTailsAndFreeRecords) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    dbtool::StoredRecordScan scan;
    ASSERT_TRUE(Scan(c.file, scan)) << engine::EngineError;
    EXPECT_EQ(scan.Heads, c.heads);
    EXPECT_EQ(scan.TailSections, c.tails);
    EXPECT_EQ(scan.FreeRecords, c.free);
    EXPECT_EQ(scan.MissingRecords, c.missing);
    // Searching for an empty text would match any damage, so a sound chain needs the exact
    // comparison.
    if (c.damage.empty()) {
      EXPECT_EQ(scan.ChainDamage, "");
    } else {
      EXPECT_NE(scan.ChainDamage.find(c.damage), std::string::npos) << scan.ChainDamage;
    }
  }
}

TEST_F(DbRecordsTest, RefusesAHeaderItCannotUse) {
  struct Case {
    const char* name;
    DataFile file;
    int16_t code;
  };
  const Case cases[] = {
      {"a record length below 21", {-1, 0, 1, 20, {}, {0}}, engine::kRecordLengthTooSmall},
      {"a record length beyond 65535", {-1, 0, 1, 70000, {}, {0}}, engine::kJournalReplayFailed},
      {"a negative count of records", {-1, 0, -4, kLength, {}, {0}}, engine::kJournalReplayFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbtool::StoredRecordScan scan;
    EXPECT_FALSE(Scan(c.file, scan));
    EXPECT_EQ(engine::EngineError, c.code);
  }
  // Twelve bytes end just before the record length at offset 12. Bytes cannot make such a file, as
  // it writes at least a whole header.
  test_support::WriteBytes(folder_.At("DATA.DAT"), std::string(12, '\0'));
  engine::DosFile data;
  engine::AssignDosName(data, folder_.At("DATA.DAT"));
  ASSERT_TRUE(engine::DosOpen(data, false));
  dbtool::StoredRecordScan scan;
  EXPECT_FALSE(dbtool::ScanStoredRecords(data, scan));
  EXPECT_EQ(engine::EngineError, engine::kShortRead);
  engine::DosClose(data);
}

TEST(DbRecords, CallsForTheEntriesTheImporterStores) {
  board::FileRecord record;
  record.SetFileName("GAME.ZIP");
  record.SetFileArea(3);
  record.SetFileDate(1000);
  record.SetFileFlags(0x20);
  record.SetKeyword(1, "GAME");
  record.SetKeyword(2, "ARCADE");
  record.SetKeyword(3, "GAME");    // the importer's compacting can leave this
  record.SetKeyword(5, "arcade");  // the same packed key
  std::vector<dbtool::ExpectedEntry> entries = dbtool::EntriesFor(record);
  std::vector<int16_t> keys;
  for (const ExpectedEntry& e : entries) keys.push_back(e.Key);
  EXPECT_EQ(keys, (std::vector<int16_t>{1, 2, 3, 4, 6, 6})) << "no uploader, two keywords";
  // Keywords keep the order of their first use, and the repeats in places 3 and 5 add no entry.
  EXPECT_EQ(entries[4].Bytes, board::KeywordKey("GAME"));
  EXPECT_EQ(entries[5].Bytes, board::KeywordKey("ARCADE"));
  // Area 3 and date 1000 stand high byte first, as 00 03 and 03 E8.
  EXPECT_EQ(entries[2].Bytes.View(), test_support::FromHex("00 03 03 E8 80 00 00 00"));

  record.SetUploader(" ");
  keys.clear();
  for (const ExpectedEntry& e : EntriesFor(record)) keys.push_back(e.Key);
  EXPECT_EQ(keys, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 6})) << "a blank uploader has a key";
}

}  // namespace
}  // namespace dbtool
