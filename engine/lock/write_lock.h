// The write lock of a keyed file and the propagation of changes between stations.
//
// At most one station changes a keyed file at a time: it holds the write lock (gate lock + table
// lock of the dialog file) from LockKeyedFile to UnlockKeyedFile. A station that reads without the
// write lock holds its own slot lock for the read, which keeps writers out. A writer's unlock
// writes its pages and headers and then ORs its change set into every other station's slot; a
// station that finds the change marker in its own slot drops the cached pages of the keys named
// there and re-reads their headers before it uses them again. A journal found in the dialog file
// is rolled back before anyone uses the data and index files, and everyone is told that everything
// changed.
#pragma once
#include <string_view>

#include "engine/keyed_file.h"
#include "engine/lock/dialog.h"

namespace engine {

// Takes the write lock and brings this station's view up to date; nothing when already Locked
// (no nesting count). Fails with 10330 or the code of the synchronisation, holding no region.
void LockKeyedFile(KeyedFile& file);
// Writes this station's changes, publishes them to the other stations and releases the write
// lock; nothing when not Locked. A failure before the release keeps Locked and both locks.
void UnlockKeyedFile(KeyedFile& file);
// Whether the change under the write lock of `file` can take in another like the ones before it
// and still go to disk in one round at the unlock: fewer than half the pool's buffers hold pages
// changed or journaled since the last write-back (more would make the pool write changed pages
// back before the unlock), and the gathered journal records fill less than half of what is
// gathered before an early write.
bool ChangeHasRoom(const KeyedFile& file);
// UnlockKeyedFile for every open keyed file that has a LockState; every file is tried. Used by the
// engine's exit handler before the files are closed. EngineError is the last failure's code.
void ReleaseAllLocks();

// Brings the cached view up to date from this station's slot, recovering a journal when the dialog
// file is not in normal form; first of all, a file removed while open (FilesStillInPlace) fails
// with 10140 and nothing is read. exclusive: the caller holds the write lock. Read form: the check
// may rest on one made a moment before (FilesStillInPlaceForReading), and a rollback checks again
// under the write lock; takes the own slot lock and, on success, leaves it held for the caller
// (UnlockOwnSlot ends the read).
[[nodiscard]] bool SyncKeyedFile(KeyedFile& file, bool exclusive);

// The writer's own changes: the change marker when Modified, and every part whose header is
// HeaderDirty or HeaderWritten.
lock::ChangeSet BuildChangeSet(const KeyedFile& file);
// Writes the normal-form marker and the slot table: this station's slot 0, every other network
// slot ORed with `changes`, slot 0 as it was. The full set is written without reading the table.
[[nodiscard]] bool PublishChanges(KeyedFile& file, const lock::ChangeSet& changes);
// When `changes` holds the change marker: clears the own slot, drops the pages of every named key,
// re-reads the named headers, and forgets every search position. A half-way stop sets
// RefreshPending.
[[nodiscard]] bool ApplyChanges(KeyedFile& file, const lock::ChangeSet& changes);

// Joining the dialog file at open, in two halves around the opening of the data and index files.
// BeginJoinDialog: creates the dialog file (one byte 0) when it is missing (`created` says so),
// opens it (for sharing on a network) and takes the gate lock with a single attempt. On failure
// (10355 or the file layer's code) nothing is held and the dialog file is closed.
[[nodiscard]] bool BeginJoinDialog(DosFile& dialog, std::string_view dialogName, bool& created);
// FinishJoinDialog: `file` carries the dialog file and a filled LockState. A new dialog file gets
// the full set published and the three files prepared for sharing (10357); an existing one in
// normal form is left as it is; anything else is rolled back under the table lock and everyone
// told that everything changed. On success and on failure no region is held afterwards.
[[nodiscard]] bool FinishJoinDialog(KeyedFile& file, bool created);

}  // namespace engine
