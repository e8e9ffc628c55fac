// The database tool's integrity check of the file database, and the figures of its stats.
//
// It reads the three files straight from disk, as this station's reader: while it runs it holds
// the station's slot lock of the dialog file (when there is one), which keeps every writer out, so
// what it sees is never a change half made. Refused, it tries again with the paced pauses of a
// lock attempt. Without a dialog file no station has the database open, and nothing is locked.
//
// What it checks:
//   - the engine's check of the trees, free chains and headers of every key and of the data file;
//   - every stored record has the entries its fields call for (records.h), and every index
//     entry points at a stored record whose fields give that very key (in memory that grows by a
//     few bytes per record and a few dozen per index page, never with the entries: see the cross
//     check in check.cc);
//   - every field of a stored record within its bounds, as the board's reader takes it: no
//     counted string longer than its field, no long description longer than the record holds;
//   - the modified byte (a plain update that was cut off: every open refuses the file, 10010);
//   - the dialog file's form: normal form, long enough for the slot table of the configured
//     network; a journal of an interrupted update is a problem, an empty journal (1 byte) a note.
// Every problem names its place: the file, and the key, page and entry, or the record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dbtool/records.h"
#include "engine/check.h"

namespace dbtool {

enum class DbFile { kData, kIndex, kDialog };

struct DbProblem {
  DbFile File = DbFile::kData;
  int16_t Key = 0;     // index: the key, 0 for the file as a whole
  int32_t Page = 0;    // index: the page, 0 for the key's header
  int16_t Entry = 0;   // index: the 1-based entry of the page, 0 for the page as a whole
  int32_t Record = 0;  // data: the record, 0 for the header
  int16_t Code = 0;    // the engine code that fits
  std::string Text;
};

// "index key 3 page 17 entry 5", "index key 2 header", "index file", "data record 12",
// "data header", "dialog file".
std::string PlaceText(const DbProblem& problem);

struct DbFileSizes {
  int64_t Data = -1, Index = -1, Dialog = -1;  // -1 when the file is missing
};

struct DbCheckReport {
  bool Readable = false;  // false: the data file could not be read at all (`Error` says why)
  std::string Error;
  bool Busy = false;  // not readable because another station keeps the database locked
  std::vector<DbProblem> Problems;
  std::vector<std::string> Notes;  // worth knowing, not damage
  engine::CheckReport Structure;   // the engine's check with its figures per key
  StoredRecordScan Records;
  DbFileSizes Sizes;
  bool DialogNormalForm = false;
  bool Interrupted = false;  // a signal ended the check early
  bool Sound() const { return Readable && Problems.empty() && !Interrupted; }
};

struct DbCheckOptions {
  bool CrossCheck = true;   // records against index entries (stats leaves it out)
  uint8_t NetworkType = 0;  // the configured network: the slot table the dialog file must hold
  bool Journaled = true;    // the configured open mode is the journaled one (2)
  // The most index entries, found and called for together, that the comparison of the records
  // whose entries are not in order holds at once (about 12 MB at the default): more such records
  // are compared in several rounds, each of which walks the trees again.
  int64_t WindowEntries = int64_t{1} << 18;
};

// Checks the database `spec` (the name without extension). REQUIRES: the engine was started with
// the network selected (settings.h).
DbCheckReport CheckDatabase(const std::string& spec, const DbCheckOptions& options);

}  // namespace dbtool
