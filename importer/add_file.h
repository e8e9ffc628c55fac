// Adding one prepared file record to the database, with all its index entries, under the
// database's write lock (taken and released once per file; the board's nodes may change the
// database between two files).
//
// Order of the index entries: key 1, 2, 3, 4, 5 (only with an uploader), then one key 6 entry per
// keyword in keyword order; every entry names the record number the data file gave the record.
// A name already in key 1 is a duplicate: logged, nothing stored. Every other failure ends the
// program with a fatal log line (the engine's exit handler then releases the lock).
#pragma once
#include "board/database.h"
#include "board/file_record.h"
#include "engine/keyed_file.h"

namespace importer {

// Stores `record` in FileDatabase(): true when the record and its keys were stored, false for a
// duplicate. Upper-cases the name and compacts the keywords of `record` before it is stored.
// `waiting` is told while the write lock is refused (see RetryPaced).
bool AddFile(board::FileRecord& record, const board::WaitNotice& waiting = {});
// The part of AddFile under the write lock: the duplicate check and, for a new name, the record
// and its entries. REQUIRES: this station holds the write lock of `database`.
bool StoreFile(engine::KeyedFile& database, board::FileRecord& record);

}  // namespace importer
