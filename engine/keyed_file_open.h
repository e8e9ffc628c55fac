// Creating, opening and closing keyed files.
//
// The caller's handle variable (KeyedFile*) refers to a KeyedFile the engine allocates from the
// accounting heap and releases; it is null when no keyed file is open through it. An open joins
// the dialog file (created with the byte 0 when missing) and leaves it in normal form; a close in
// single-user operation deletes it. A failed create or open undoes what it did, keeps the first
// code and leaves the variable null; a dialog file the open made goes again only in single-user
// operation, since on a network another station may use it already. A data file whose modified
// byte is 1 (not closed or unlocked cleanly) is refused with 10010.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/keyed_file.h"

namespace engine {

// One key of a new keyed file: its length (1 to 30) and whether several entries may hold the same
// key.
struct KeySpec {
  uint8_t Length = 0;
  bool DuplicatesAllowed = false;
};

// Creates the data, index and dialog files of `spec` ("C:\DB\FILES" or "DATA.X;IDX") and leaves
// the keyed file open as OpenKeyedFile would. keys[k - 1] describes key k; `keys` holds at least
// `keyCount` entries. Record length below 21: 10020; key count outside 0..100: 10050; a key
// length outside 1..30: 10055 (the new files are removed again).
void CreateKeyedFile(KeyedFile*& file, std::string_view spec, int32_t recordLength,
                     int16_t keyCount, std::span<const KeySpec> keys);
void OpenKeyedFile(KeyedFile*& file, std::string_view spec);
// Opens `spec` for looking only, for a station that may not write the files (another user's
// database, a read-only copy): the data and index files and the dialog file, when there is one,
// are opened for reading only (SetOpensForReadingOnly), the open passes the dialog file's gate as
// a reader, and nothing is ever created, written, rolled back or deleted, also not by the close.
// Each read then holds the own slot as a shared lock and takes everything as changed (the own
// slot cannot be cleared); without a dialog file nothing is locked. A dialog file that is not in
// normal form sets LockState::LookMayBeStale. The codes are those of OpenKeyedFile.
void OpenKeyedFileForLooking(KeyedFile*& file, std::string_view spec);
// OpenKeyedFile, then the file is Journaled until it is closed.
void OpenKeyedFileJournaled(KeyedFile*& file, std::string_view spec);
// Writes back what is pending, closes the three files and releases the handle; the variable
// becomes null. Not open: 10080; Locked: 10321 (the file stays open). A failing step: 10160, and
// the modified byte on disk is left 1. A drive that is not ready (10110) leaves the file open.
void CloseKeyedFile(KeyedFile*& file);
// Brings a file that this station does not hold locked to a clean state on disk, for the end of a
// run: where the modified byte stays 1 between the changes of a run (single-user, with the commit
// at the first change), the index and data files are forced, then the byte 0 is written and
// forced. Nothing for any other file. Not open: 10080; Locked: 10321.
void SettleKeyedFile(KeyedFile& file);
// The close without the lock checks (used by the create and at exit for files without LockState).
void CloseKeyedFileInternal(KeyedFile*& file);

// True while a keyed file is still being created (by another station): its data file is there but
// shorter than the data header, or the header's record length is not written yet, which the
// create does last, after every key header. False when the data file is missing or complete. Such
// a file cannot be opened yet; the caller waits. Leaves the status cleared.
bool KeyedFileBeingCreated(std::string_view spec);

// True when the keyed file `spec` is a creation that was cut off (a kill or a power cut while the
// create built it): its data file is there, but shorter than the data header or with a header
// whose record length was never written, which the create writes last, after the index file was
// forced; and no program holds it open, so nobody is building it still (its exclusive share lock
// could be had). Nothing was ever added to such a file: it can be made anew. Leaves the status
// cleared.
bool KeyedFileLeftHalfMade(std::string_view spec);

// Files removed while open. True while the data, index and dialog files of `file` are each still
// the file at its name (one stat each, StillAtItsName). A file removed, or its name given to
// another file (a new dialog file that another station made, a database copied over this one),
// fails with 10140 (RemovedWhileOpen): nothing more may be written through the open files, whose
// changes nobody would ever see again, nor may the lock protocol go on in a dialog file that the
// other stations no longer use. Does not clear the status first.
[[nodiscard]] bool FilesStillInPlace(KeyedFile& file);
// How long a check that held vouches for the files to a read without the write lock.
inline constexpr int64_t kFilesCheckIntervalMicroseconds = 10000;
// FilesStillInPlace as a read without the write lock makes it: true without a look at the files
// while the last check that held began less than kFilesCheckIntervalMicroseconds ago. Such a
// read writes nothing into the data and index files, so a file removed within the interval can
// give no more than an answer from the database as it was a moment before; the first read after
// it is refused as every write lock is. A write lock checks every time.
[[nodiscard]] bool FilesStillInPlaceForReading(KeyedFile& file);
// The DOS name of the first file of `file` whose name no longer leads to it; empty when there is
// none. Leaves the status as it was.
std::string FileRemovedWhileOpen(KeyedFile& file);

// The set-up of a handle, shared by the open and the repair open.
//
// Descriptors for the data file and `keyCount` keys from the accounting heap, each a fresh
// HeaderDescriptor; null when the heap has no room. ReleaseDescriptors gives them back (nothing
// when the handle has none).
HeaderDescriptor* AllocateDescriptors(int keyCount);
void ReleaseDescriptors(KeyedFile& file, int keyCount);
// The data header an open read into a stand-in becomes descriptor 0, nothing of it pending.
void AdoptDataHeader(KeyedFile& file, const HeaderDescriptor& dataHeader);
// The lock record's geometry for the key count of `file`: a slot per key set, one per station.
void SizeLockState(KeyedFile& file);
// The key descriptors 1 .. KeyCount of `file` from the key table `keys` (keys[k - 1] is key k),
// laid out as a new index is: key length, page size and place in the super-page, duplicates;
// SuperPageSize follows, IndexPages is 0. The tree and the free chain stay as they are.
// REQUIRES: `keys` holds KeyCount valid keys.
void DescribeKeys(KeyedFile& file, std::span<const KeySpec> keys);

// Deletes the data file of `spec` and, only when that succeeded, its index and dialog files.
void DeleteKeyedFiles(std::string_view spec);

// Closes every open keyed file (with CloseKeyedFile when it has a LockState, else with the
// internal close), keeping the first failure's code. Used by the engine's exit handler.
void CloseAllKeyedFiles();

}  // namespace engine
