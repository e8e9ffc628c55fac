// Adding one prepared file record to the database, with all its index entries, under the
// database's write lock (on a network taken and released once per file, since the board's nodes
// may change the database between two files; see the grouped commits below for single-user
// operation).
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
// duplicate. Upper-cases the name and compacts the keywords of `record`, and builds every key,
// before the write lock is taken.
// `waiting` is told while the write lock is refused (see RetryPaced). Within grouped commits the
// file may stay in the open group (GroupOpen) rather than be committed at once.
bool AddFile(board::FileRecord& record, const board::WaitNotice& waiting = {});

// Grouped commits. In single-user operation the database is this program's alone (the share
// locks make sure of it), and in open mode 2 every commit costs forced writes: between
// StartGroupedCommits and EndGroupedCommits the files are committed in groups. The write lock, and
// with it the journal, stays from a group's first file to its last, and one unlock commits them
// all in one round of forced writes. A group ends after the file that finds it older than the
// setting TRZINT_GROUP_MS (milliseconds from 0 to 10000, kDefaultGroupMilliseconds when unset; 0
// commits every file by itself), or whose change leaves no room for another
// (engine::ChangeHasRoom), and at EndGroupedCommits. A power cut loses at most the group being
// written, whole; a failure rolls the whole group back. On a network, and in open modes 0 and 1
// (which keep no journal to make a group whole), every file has a lock of its own, as before. A setting that is not such a number ends the program with
// a fatal log line.
inline constexpr const char* kGroupMillisecondsSetting = "TRZINT_GROUP_MS";
inline constexpr int32_t kDefaultGroupMilliseconds = 50;
inline constexpr int32_t kLongestGroupMilliseconds = 10000;
void StartGroupedCommits();
// Commits the open group, if any, and ends the grouping: AddFile commits every file again.
void EndGroupedCommits();
// True while files added are waiting in an open group for their commit.
bool GroupOpen();
// The part of AddFile under the write lock: the duplicate check and, for a new name, the record
// and its entries. REQUIRES: this station holds the write lock of `database`.
bool StoreFile(engine::KeyedFile& database, board::FileRecord& record);

}  // namespace importer
