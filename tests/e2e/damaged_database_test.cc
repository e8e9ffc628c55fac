// Damage met on the way: an importer, a process of its own, on a database in which one field of the
// index or of a header breaks its layout. It stops at the damaged structure before building
// anything on it, with one fatal line that carries the damaged-structure code and tells the
// operator to check and rebuild; the database files are left exactly as they were, and the
// rebuild then mends them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "engine/byte_order.h"
#include "engine/status.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/index_pages.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::ChildResult;
using test_support::StationBoard;

constexpr int kSeedFiles = 200;
constexpr int kNewFiles = 20;
constexpr int kEntryBytesOfKey1 = 9 + 9;  // key 1 has keys of 9 bytes
constexpr size_t kPageHead = 6;

const std::vector<engine::KeySpec> kKeys(board::kFileKeys.begin(), board::kFileKeys.end());

// Where entry `entry` (1-based) of page `page` of key 1 begins in the index file; 0 names the
// page's head (count, left child).
size_t Key1EntryAt(int32_t page, int entry) {
  const size_t pageAt =
      static_cast<size_t>(page) * static_cast<size_t>(test_support::SuperPageSizeOf(kKeys));
  return entry == 0 ? pageAt
                    : pageAt + kPageHead + static_cast<size_t>(entry - 1) * kEntryBytesOfKey1;
}

void PutInt32(std::string& bytes, size_t at, int32_t value) {
  engine::StoreInt32(reinterpret_cast<uint8_t*>(&bytes[at]), value);
}

struct DamageCase {
  const char* name;
  // Damages the file's bytes; `root` and `allocated` are key 1's root and pages handed out.
  std::function<void(std::string& bytes, int32_t root, int32_t allocated)> damage;
};

// Runs trzint-db rebuild on the database in folder `db` from the board's folder `board` and
// expects it to mend the database: afterwards it opens and passes the check. The records it holds.
size_t RebuiltRecords(const std::string& db, const std::string& board) {
  const ChildResult rebuilt =
      test_support::RunProgram(test_support::BuiltProgram("trzint-db"),
                               {"--db", db + "/ALLFILES", "rebuild"}, board, {}, 120);
  EXPECT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stdout << rebuilt.Stderr;
  const test_support::DatabaseContents contents = test_support::ReadDatabase(db + "/ALLFILES");
  EXPECT_EQ(contents.OpenError, 0);
  EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
  return contents.Records.size();
}

// A station board in `root` (folder STATION, its database in DB) whose database holds the
// kSeedFiles files that the station imported, in open mode `openMode`.
StationBoard SeededBoard(const test_support::TempFolder& root, uint8_t openMode) {
  StationBoard board;
  board.Folder = root.At("STATION");
  board.DatabasePath = root.At("DB") + "/";
  board.OpenMode = openMode;
  test_support::MakeFolder(root.At("DB"));
  board.Names = test_support::NumberedNames("F", 1, kSeedFiles);
  test_support::LayOutStation(board);
  const ChildResult seeded =
      test_support::RunInChild([&] { test_support::RunStationImport(board.Folder); });
  EXPECT_EQ(seeded.ExitCode, 0) << seeded.Stderr;
  return board;
}

// The station's import of kNewFiles files behind the seed, into a log of its own.
ChildResult ImportNewFiles(StationBoard& board) {
  std::remove((board.Folder + "/TRZINT30.LOG").c_str());
  board.Names = test_support::NumberedNames("F", kSeedFiles + 1, kNewFiles);
  test_support::LayOutStation(board);
  return test_support::RunInChild([&] { test_support::RunStationImport(board.Folder); });
}

TEST(DamagedDatabase, AnImportStopsAtTheDamageWritesNothingAndTheRebuildMendsIt) {
  const DamageCase cases[] = {
      {"two entries of key 1's root in the wrong order",
       [](std::string& bytes, int32_t root, int32_t) {
         const std::string first = bytes.substr(Key1EntryAt(root, 1), kEntryBytesOfKey1);
         bytes.replace(Key1EntryAt(root, 1), kEntryBytesOfKey1,
                       bytes.substr(Key1EntryAt(root, 2), kEntryBytesOfKey1));
         bytes.replace(Key1EntryAt(root, 2), kEntryBytesOfKey1, first);
       }},
      {"a key length above key 1's length",
       [](std::string& bytes, int32_t root, int32_t) { bytes[Key1EntryAt(root, 1) + 8] = 12; }},
      {"a child of key 1's root beyond the pages it handed out",
       [](std::string& bytes, int32_t root, int32_t allocated) {
         const int count =
             engine::LoadInt16(reinterpret_cast<const uint8_t*>(&bytes[Key1EntryAt(root, 0)]));
         PutInt32(bytes, Key1EntryAt(root, count) + 4, allocated + 1);
       }},
      {"an entry count of key 1's header below zero",
       [](std::string& bytes, int32_t, int32_t) { bytes[22 + 3] = static_cast<char>(0xFF); }},
      {"key 1's root beyond the pages it handed out",
       [](std::string& bytes, int32_t, int32_t allocated) { PutInt32(bytes, 16, allocated + 1); }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder root;
    const std::string db = root.At("DB");
    StationBoard board = SeededBoard(root, 0);
    ASSERT_FALSE(::testing::Test::HasFailure());

    const test_support::DiskKeyHeader key1 =
        test_support::ReadDiskKeyHeader(db + "/ALLFILES.IX", kKeys, 1);
    ASSERT_GT(test_support::ReadDiskPage(db + "/ALLFILES.IX", kKeys, 1, key1.Root).Count, 1)
        << "the seed makes key 1 a tree of two levels";
    const std::string damaged = db + "/ALLFILES.IX";
    std::string bytes = test_support::ReadBytes(damaged);
    c.damage(bytes, key1.Root, key1.Allocated);
    test_support::WriteBytes(damaged, bytes);
    const std::string data = test_support::ReadBytes(db + "/ALLFILES.DAT");
    const std::string index = test_support::ReadBytes(db + "/ALLFILES.IX");

    // New files that sort behind every stored one: their way down key 1 passes the root and its
    // last child.
    const ChildResult run = ImportNewFiles(board);
    ASSERT_GE(run.ExitCode, 0) << "the importer ends by itself";
    const std::vector<std::string> lines = test_support::LogLines(board.Folder + "/TRZINT30.LOG");
    ASSERT_EQ(lines.size(), 1u) << run.Stderr;
    EXPECT_NE(lines[0].find("Error = " + std::to_string(engine::kDamagedStructure) + ": " +
                            std::string(board::kDamagedText)),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(test_support::ReadBytes(db + "/ALLFILES.DAT") == data) << "nothing added";
    EXPECT_TRUE(test_support::ReadBytes(db + "/ALLFILES.IX") == index) << "nothing built on it";
    EXPECT_FALSE(test_support::PathExists(board.Folder + "/AREA/F0201.ZIP"));

    EXPECT_EQ(RebuiltRecords(db, board.Folder), static_cast<size_t>(kSeedFiles));
  }
}

// Damage in the way of a later key: the record and key 1's entry of the file are made before key
// 2's damaged root is met. A journaled import rolls all of it back; a plain one writes nothing
// more of it and leaves the modified byte set, so that the database is refused until the rebuild
// has mended it.
TEST(DamagedDatabase, DamageMetInTheMiddleOfAFileLeavesItRolledBackOrRefused) {
  for (const uint8_t openMode : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE("open mode " + std::to_string(openMode));
    test_support::TempFolder root;
    const std::string db = root.At("DB");
    StationBoard board = SeededBoard(root, openMode);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Key 2's root gets a key length above the key's (11 bytes): an entry that breaks its page.
    const std::string indexPath = db + "/ALLFILES.IX";
    const int32_t root2 = test_support::ReadDiskKeyHeader(indexPath, kKeys, 2).Root;
    std::string bytes = test_support::ReadBytes(indexPath);
    const size_t rootAt =
        static_cast<size_t>(root2) * static_cast<size_t>(test_support::SuperPageSizeOf(kKeys)) +
        static_cast<size_t>(test_support::KeyOffsetOf(kKeys, 2));
    bytes[rootAt + kPageHead + 8] = 25;
    test_support::WriteBytes(indexPath, bytes);
    const std::string data = test_support::ReadBytes(db + "/ALLFILES.DAT");
    const std::string index = test_support::ReadBytes(indexPath);

    const ChildResult run = ImportNewFiles(board);
    ASSERT_GE(run.ExitCode, 0);
    const std::vector<std::string> lines = test_support::LogLines(board.Folder + "/TRZINT30.LOG");
    ASSERT_EQ(lines.size(), 1u) << run.Stderr;
    EXPECT_EQ(lines[0].rfind("Error Adding key number: 2 Error = 10180: ", 0), 0u) << lines[0];
    EXPECT_TRUE(test_support::ReadBytes(indexPath) == index) << "nothing of the file in the index";
    if (openMode == 2) {
      // The appended record may stay behind the records the header counts, which it does not.
      const std::string after = test_support::ReadBytes(db + "/ALLFILES.DAT");
      EXPECT_TRUE(after.substr(0, data.size()) == data) << "rolled back";
    } else {
      EXPECT_EQ(test_support::ReadDatabase(db + "/ALLFILES").OpenError,
                engine::kIndexOpenFailedOrModified)
          << "refused until mended";
    }
    RebuiltRecords(db, board.Folder);
  }
}

}  // namespace
