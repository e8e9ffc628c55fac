// Stations of a board for tests that run the importer in separate processes: each station has a
// folder of its own with the board's files and a listing, and runs the import as the program does,
// without the main screen (the listing's one CD directory gets area 1, as the operator would type
// it). The parent test reads the shared database back once every station has ended.
//
// The children are forked from the test process: the parent must not hold the database open (nor
// have the engine initialised) when it forks, since open files and their locks would be shared
// with the children.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/file_record.h"
#include "engine/check.h"
#include "tests/support/file_database.h"
#include "ui/terminal.h"

namespace test_support {

// True in the sanitizer build and when the CI variable is set: multi-process tests then use
// smaller listings and fewer trials, so that they stay within a few minutes on a loaded machine.
bool ReducedScale();

// Picks `large` or `small` by ReducedScale().
inline int Scaled(int large, int small) { return ReducedScale() ? small : large; }

struct StationBoard {
  std::string Folder;        // host path of the station's folder; made when missing
  std::string DatabasePath;  // the configuration's DatabasePath (a host folder ending in "/")
  uint8_t NetworkType = 0;
  uint8_t OpenMode = 0;
  uint8_t StationSetting = 1;
  std::vector<std::string> Names;  // one listing line per name, in directory 1
};

// Writes MAKETARR.DAT, FILEAREA.DAT (area 1 with its folder "AREA"), DIR.TXT (one directory) and
// CDROM.DIR into the station's folder.
void LayOutStation(const StationBoard& board);

// The description a listing line of LayOutStation gives `name` (keywords differ per name).
std::string DescriptionFor(const std::string& name);

// Distinct file names "<prefix>NNNN.ZIP", NNNN from `first` on. A listing holds names of at most
// 13 characters: keep the prefix to 5.
std::vector<std::string> NumberedNames(const std::string& prefix, int first, int count);

// Runs the program's sequence without its main screen in `folder`: configuration, page pool,
// database set-up, tables, one import of the listing, close-down; then ends the process through
// the program's exit (exit code 0, or what a fatal log line or a run-time error gives).
// For a forked child only. `terminal` is the one the import presents to and asks for keys (a
// quiet one without keys when none is given).
[[noreturn]] void RunStationImport(const std::string& folder, ui::Terminal* terminal = nullptr);

// For a forked child: station `station` of network type 2 in `folder` opens the database `spec`,
// takes its write lock and says "locked" on stdout; it keeps the lock for `holdMilliseconds`
// (for good when negative), then releases it and says "free", and waits to be ended. Exit code 3
// when the lock cannot be had.
[[noreturn]] void HoldWriteLock(const std::string& folder, const std::string& spec, int16_t station,
                                int holdMilliseconds = -1);

// A station in `folder` on a database in `databaseFolder` (made when missing) that holds one file
// already, SEED.ZIP, stored by an import in a child; the station's listing then names `files`
// numbered files "F0001.ZIP" on. Trials start on a database that exists: its creation is no
// change of the trial. Stdout and stderr of the seeding import are in `seedOutput` on failure.
bool LayOutSeededStation(StationBoard& board, const std::string& folder,
                         const std::string& databaseFolder, int files, std::string& seedOutput);
// The same for a trial: `board` becomes a fresh board of that network type and open mode, on
// station number 3 from TRZINT_STATION.
bool LayOutTrialStation(StationBoard& board, uint8_t networkType, uint8_t openMode,
                        const std::string& folder, const std::string& databaseFolder, int files,
                        std::string& seedOutput);

// Lets children that are forked one after another start their work at the same moment.
class StartingGate {
 public:
  StartingGate();
  StartingGate(const StartingGate&) = delete;
  StartingGate& operator=(const StartingGate&) = delete;
  ~StartingGate();

  // In a child: waits until the parent opens the gate.
  void Pass();
  // In the parent: lets `children` waiting children through at once.
  void Open(int children);

 private:
  int read_ = -1, write_ = -1;
};

// The shared database as the next station to open it finds it: the open's outcome (which rolls
// back a journal left behind), every entry of every key, the stored records, and the integrity
// check of the files after that open and its close.
struct DatabaseContents {
  int16_t OpenError = 0;  // EngineError of the open; nothing else is read when it is not 0
  std::vector<IndexEntry> Entries;               // key by key, each in key order
  std::map<int32_t, board::FileRecord> Records;  // every allocated record not on the free chain
  int32_t Allocated = 0;
  engine::CheckReport Report;
};

// Opens the database `spec` in single-user operation with a page pool of its own, reads it and
// closes it again; the engine is stopped afterwards, so the process can fork again. Records on
// the data file's free chain are no stored ones; unless `withFreeRecords`, the chain must be empty.
DatabaseContents ReadDatabase(const std::string& spec, bool withFreeRecords = false);

// The database after the next open: it opens, passes the check, and every record it stores has
// all its entries, and every entry belongs to a stored record. Returns the names stored, in record
// number order.
std::vector<std::string> ExpectSoundAndWhole(const DatabaseContents& contents);

// The host path a descriptor of this process refers to ("" when it is not open).
std::string HostPathOf(int fd);

}  // namespace test_support
