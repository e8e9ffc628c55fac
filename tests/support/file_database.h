// Reading the file database back in tests, through the engine: every index entry of a key in
// index order, the entries a stored FileRecord must have, the records themselves, and the log.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "board/bbs_config.h"
#include "board/file_record.h"
#include "engine/keyed_file.h"
#include "engine/lock/write_lock.h"  // the base fixture releases locks
#include "importer/import_run.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"

namespace test_support {

struct IndexEntry {
  int16_t Key = 0;
  std::string Bytes;
  int32_t Record = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
  friend auto operator<=>(const IndexEntry&, const IndexEntry&) = default;
};
// "key K record R: hex bytes", for test messages.
void PrintTo(const IndexEntry& entry, std::ostream* out);

// Every entry of key `keyNumber`, walked with NextKey from before the first entry. A step that
// fails other than at the end is a test failure.
std::vector<IndexEntry> WalkKey(engine::KeyedFile& file, int16_t keyNumber);

// The entries a record stored as `record` must have: keys 1 to 4, key 5 with an uploader, one
// key 6 entry per distinct keyword.
std::vector<IndexEntry> EntriesOf(const board::FileRecord& record, int32_t number);

// Record `number` of the database as a FileRecord (the stored bytes; the rest of the work area
// zero). A read that fails is a test failure.
board::FileRecord StoredRecord(engine::KeyedFile& file, int32_t number,
                               size_t* storedLength = nullptr);

// A listing line laid out by columns, each field given as the exact text of its columns: name
// 1-13, size 14-20, date 22-29, description 31-90, directory 92-94 (no line end).
std::string ListingLineText(std::string name, std::string size, std::string date,
                            std::string description, const std::string& directory);

// The lines of a log file (CR LF ends each); empty when it is missing.
std::vector<std::string> AllLogLines(const std::string& path);
// True for the line each import run begins its log with ("Import run <date> <time>, ...").
bool IsRunStart(const std::string& line);
// The lines of a log file without the runs' first lines (whose date and time differ from run to
// run), so that tests can compare what the runs logged about the listing.
std::vector<std::string> LogLines(const std::string& path);
// True for the line each import run ends its log with ("Import done: ...", "Import stopped: ...").
bool IsImportSummary(const std::string& line);
// The lines of a log (LogLines) with the time taken (", time m:ss") cut off the import runs'
// summary lines, so that tests can compare whole logs.
std::vector<std::string> LogLinesUntimed(const std::string& path);
// The summary line of `summary` as LogLinesUntimed gives it.
std::string UntimedSummary(const importer::ImportSummary& summary);
// The lines of a log (LogLines) that are not import summaries.
std::vector<std::string> LogLinesWithoutSummaries(const std::string& path);

// A board folder as the current folder, with the engine started, a configuration whose database
// lies in the folder's "DB" (uploader "Demo Sysop", no network, plain open mode, station 1) and
// helpers to open and close the program's database handle.
class FileDatabaseFixture : public EngineFixture {
 protected:
  FileDatabaseFixture();
  void TearDown() override;
  // The record buffer, ReestablishPosition and importer::OpenImportDatabase, expecting success.
  void OpenDatabase();
  void CloseDatabase();
  std::string DatabaseSpec() const { return Path("DB/ALLFILES"); }
  std::string LogPath() const { return Path("TRZINT30.LOG"); }

  ScopedCurrentFolder current_{folder_.Path()};
  board::BbsConfig config_;
};

}  // namespace test_support
