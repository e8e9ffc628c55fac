/*
 * Reads the file database back through the engine and the log back from disk, in forms that tests
 * can compare. WalkKey gives the index entries that exist and EntriesOf those a record calls for,
 * both as IndexEntry values, though the first come in index order and the second by key number.
 * The log helpers build on AllLogLines and drop or shorten lines that differ between runs. The
 * fixture sets up the engine's shared state that these readers work on, so the database has to be
 * open before an index or record is read.
 */
#include "tests/support/file_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "board/database.h"
#include "board/keys.h"
#include "engine/engine.h"
#include "engine/record_reader.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "importer/import_database.h"
#include "tests/support/board_folder.h"
#include "tests/support/temp_folder.h"

namespace test_support {

void PrintTo(const IndexEntry& entry, std::ostream* out) {
  *out << "key " << entry.Key << " record " << entry.Record << ": " << ToHex(entry.Bytes);
}

std::vector<IndexEntry> WalkKey(engine::KeyedFile& file, int16_t keyNumber) {
  std::vector<IndexEntry> entries;
  // The lowest record number with an empty key asks for a place ahead of the real entries.
  int32_t rec = std::numeric_limits<int32_t>::min();
  engine::KeyString key;
  engine::FindKey(file, keyNumber, rec, key);  // the place before the first entry
  if (engine::EngineError != 0) {
    ADD_FAILURE() << "key " << keyNumber << ": FindKey " << engine::EngineError;
    return entries;
  }
  // NextKey moves `rec` and `key` on in place, so each entry takes its own copy of the key's
  // bytes.
  while (engine::NextKey(file, keyNumber, rec, key)) {
    entries.push_back({keyNumber, std::string(key.View()), rec});
  }
  // NextKey gives false both at the end and on a failure; only EngineError tells them apart.
  if (engine::EngineError != engine::kNoFurtherKey) {
    ADD_FAILURE() << "key " << keyNumber << ": NextKey " << engine::EngineError;
  }
  return entries;
}

std::vector<IndexEntry> EntriesOf(const board::FileRecord& record, int32_t number) {
  std::vector<IndexEntry> entries;
  for (int k = 1; k <= 5; ++k) {
    const engine::KeyString key = board::BuildKey(record, k);
    // An empty key has no index entry, as key 5 of a record without an uploader.
    if (key.Length > 0)
      entries.push_back({static_cast<int16_t>(k), std::string(key.View()), number});
  }
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    if (record.Keyword(j).empty()) continue;
    IndexEntry entry{board::kKeywordKeyNumber,
                     std::string(board::KeywordKey(record.Keyword(j)).View()), number};
    // Compares the built key bytes, not the keywords as written, so two keywords that give the
    // same key count once, as they share one entry in the index.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  return entries;
}

board::FileRecord StoredRecord(engine::KeyedFile& file, int32_t number, size_t* storedLength) {
  board::FileRecord record;
  std::vector<uint8_t> bytes;
  engine::ReadVarRecord(file, number, bytes);
  EXPECT_TRUE(engine::EngineOk) << "record " << number << ": " << engine::EngineError;
  // The length as read, even when it is more than the record's work area holds; the copy below
  // stops at the shorter of the two.
  if (storedLength != nullptr) *storedLength = bytes.size();
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.Bytes.size()), record.Bytes.begin());
  return record;
}

std::string ListingLineText(std::string name, std::string size, std::string date,
                            std::string description, const std::string& directory) {
  // resize pads short fields and cuts long ones, which keeps the columns fixed: "A.ZIP" gets eight
  // blanks, and a 61-character description loses its last. The directory is added as it is, from
  // column 92.
  name.resize(13, ' ');
  size.resize(7, ' ');
  date.resize(8, ' ');
  description.resize(60, ' ');
  return name + size + " " + date + " " + description + " " + directory;
}

std::vector<std::string> AllLogLines(const std::string& path) {
  std::vector<std::string> lines;
  if (!PathExists(path)) return lines;
  const std::string text = ReadBytes(path);
  // `start` is where the next line begins. For "a\r\nb\r\n" it goes 0, 3, 6 and stops at the size,
  // so the last CR LF adds no empty line.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a log line without CR LF: " << text.substr(start);
      // The unfinished rest is kept as a line, so that a comparison shows it beside the failure.
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  for (std::string& line : AllLogLines(path)) {
    if (!IsRunStart(line)) lines.push_back(std::move(line));
  }
  return lines;
}

bool IsRunStart(const std::string& line) { return line.starts_with("Import run "); }

bool IsImportSummary(const std::string& line) {
  return line.starts_with("Import done: ") || line.starts_with("Import stopped: ");
}

namespace {
// Cuts at the last ", time ", so the same words earlier in the line stay: "Import done: x, time
// 0:02" becomes "Import done: x".
std::string WithoutTime(const std::string& line) {
  const size_t time = line.rfind(", time ");
  return time == std::string::npos ? line : line.substr(0, time);
}
}  // namespace

std::vector<std::string> LogLinesUntimed(const std::string& path) {
  std::vector<std::string> lines = LogLines(path);
  for (std::string& line : lines) {
    if (IsImportSummary(line)) line = WithoutTime(line);
  }
  return lines;
}

std::string UntimedSummary(const importer::ImportSummary& summary) {
  // Goes through the same cut as the lines of LogLinesUntimed, so that the two compare equal.
  return WithoutTime(importer::SummaryLogLine(summary));
}

std::vector<std::string> LogLinesWithoutSummaries(const std::string& path) {
  std::vector<std::string> lines;
  for (const std::string& line : LogLines(path)) {
    if (!IsImportSummary(line)) lines.push_back(line);
  }
  return lines;
}

FileDatabaseFixture::FileDatabaseFixture() {
  // The base's folder_ and then current_ are built before this body runs, so the board folder is
  // already the current one.
  config_ = ConfigOf(BoardFolder{});
  MakeFolder(Path("DB"));
}

void FileDatabaseFixture::TearDown() {
  // The base goes first, as it closes the keyed files; the handle is cleared after that because it
  // would point to a closed file. The last call keeps a test's commit setting from reaching the
  // next test.
  EngineFixture::TearDown();
  board::FileDatabase() = nullptr;  // closed with every other keyed file
  engine::FreeVarBuffer();
  engine::SetCommitOnFirstChange(false);
}

void FileDatabaseFixture::OpenDatabase() {
  // The buffer comes before the open and is sized for the board's records. A failed ASSERT leaves
  // only this function, not the test that called it.
  ASSERT_TRUE(engine::MakeVarBuffer(board::kRecordBufferBytes));
  engine::ReestablishPosition = true;
  importer::OpenImportDatabase(config_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  ASSERT_NE(board::FileDatabase(), nullptr);
}

void FileDatabaseFixture::CloseDatabase() {
  board::CloseFileDatabase();
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::FreeVarBuffer();
}

}  // namespace test_support
