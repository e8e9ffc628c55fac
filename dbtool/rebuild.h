// Rebuilding the index of the file database from its stored records, for the database tool.
//
// For a database whose data file is sound but whose index file is damaged, or which a change in
// plain mode left with the modified byte set when it was cut off (every open then refuses it with
// 10010). The rebuild works under the write lock, which it takes itself (engine/repair.h), and:
//   1. reads the stored records (records.h); a data file whose free chain is broken is refused:
//      the rebuild never changes a stored record. One that lacks records at its end that its
//      header counts (a cut between the header and the records) gives the records it holds, and
//      its header's count is set to them in step 3;
//   2. builds a new index with the six keys in a keyed file beside the database (the database's
//      name with its last character turned into "$"), adding every stored record in record order
//      with the entries its fields call for; a record whose name another record already holds in
//      a unique key is left out and named, as is a record whose sections cannot be read;
//   3. writes the new index over the old index file in place, puts the records it left out (with
//      the tail sections only they hold) on the data file's free chain, so that the database
//      passes the check, publishes the full change set, commits, and only then clears the
//      modified byte, so that a rebuild that is cut off can simply be run again; then removes the
//      files it built beside.
// Until step 3 begins nothing of the database has been written. A database whose creation was
// cut off (engine::KeyedFileLeftHalfMade), which nothing was ever added to, is made anew, empty.
//
// The rebuild holds the write lock from the open to the close, and cannot share it in turns as the
// import does: the new index names the records of one reading of the data file, so a record that
// another station added or freed between the reading and the replacement would be missing from it
// or named by it after its sections were given to another; and while the index is written over in
// place it is part old, part new, which a station that read in between would follow into pages of
// both. Until the new index is whole the database is of no use to a node anyway: a database that
// needs the rebuild is refused by every open (10010), or its index is damaged.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/keys.h"

namespace dbtool {

struct UnusedRecord {
  int32_t Record = 0;
  std::string Name;  // the file name, when the record could be read
  std::string Reason;
};

struct RebuildReport {
  bool Done = false;          // the new index is in place and the database can be opened again
  std::string Error;          // why the rebuild stopped
  bool Busy = false;          // it could not start: another station kept the database locked
  bool IndexTouched = false;  // it stopped after it began to write the index file
  bool WasModified = false;   // the modified byte was set before the rebuild
  bool Interrupted = false;   // a signal stopped it before the index file was touched
  bool MadeAnew = false;      // the database's creation had been cut off: it was made anew, empty
  std::string ScratchSpec;    // where the new index was built
  int32_t Records = 0;        // stored records indexed
  int32_t TailSections = 0;
  int32_t FreeRecords = 0;
  int32_t MissingRecords = 0;  // counted by the data header beyond the end of the file, dropped
  std::array<int32_t, board::kFileKeyCount + 1>
      Entries{};                 // entries added per key (index 0 unused)
  int32_t RepeatedKeywords = 0;  // entries refused as already there (10230) and skipped
  int64_t IndexBytes = 0;        // length of the new index file
  std::vector<UnusedRecord> Unused;
};

// The name of the keyed file the new index is built in, beside `spec`.
std::string ScratchSpecFor(const std::string& spec);

// Rebuilds the index of the database `spec`; `held` is called once the write lock is had, before
// the work begins (not for a database made anew). REQUIRES: the engine was started with the
// network selected (settings.h).
RebuildReport RebuildDatabase(const std::string& spec, const std::function<void()>& held = {});

// What the operator is told on a network when the rebuild has taken the database: that it holds
// it until it is done, and why.
std::string RebuildHoldText(const std::string& spec);

}  // namespace dbtool
