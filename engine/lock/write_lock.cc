#include "engine/lock/write_lock.h"

#include <algorithm>
#include <array>

#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/dialog.h"
#include "engine/lock/journal.h"
#include "engine/page_pool.h"
#include "engine/state.h"
#include "engine/status.h"

namespace engine {
namespace {

using lock::ChangeSet;

// The slot table is read, merged and written in pieces of whole slots of at most this many bytes.
constexpr int kTablePieceBytes = 501;
using lock::kMarkerBytes;

ChangeSet FullSet(const KeyedFile& file) { return ChangeSet::Full(file.Lock->SlotSize); }

bool UnlockGate(const KeyedFile& file) { return lock::UnlockGate(file.DialogFile); }

// Puts the dialog file, which may hold a journal that is no longer needed, into its normal form
// with `changes` published. The journal is cut to the gate byte first, an empty journal, and only
// then are the marker and the table written: at every instant the file reads as the journal, as
// an empty journal, or as the normal form (a marker written over a journal's first tag could be
// torn into a tag of no record). In single-user operation the file is committed when a journal
// may have reached the disk (`wasJournal`), since a journal left there would roll back what it no
// longer protects.
//
// In single-user operation a lock without a journal leaves the normal form in place (the lock did
// not cut it), and the forced normal form is where the next journal begins.
bool WriteNormalForm(KeyedFile& file, const ChangeSet& changes, bool wasJournal) {
  const bool local = lock::CommitsLocally(file);
  if (local && !wasJournal) return PublishChanges(file, changes);
  if (!lock::CutJournal(file)) return false;
  if (!PublishChanges(file, changes)) return false;
  if (!wasJournal || !local) return true;
  if (!CommitDialogFile(file, false)) return false;
  file.JournalEndForcedAt = lock::kJournalStart;
  return true;
}

// The change of a journaled file, written through at the unlock: the gathered journal records go
// into the dialog file in one write, in single-user operation they reach the disk whole (forced
// by that write), then the pages and headers are written and the data and index files committed
// once.
bool WriteJournaledChange(KeyedFile& file) {
  if (!file.JournalHolds) return true;  // nothing was changed under this lock
  if (!lock::WriteGatheredRecords(file)) return false;
  const bool local = lock::CommitsLocally(file);
  if (local) ClearJournalMarks();
  if (!FlushKeyedFile(file, false)) return false;
  // The marks name before-images of this change's journal, which the next lock starts anew; on a
  // network nothing reads them, and left set they would keep their buffers on the marked list.
  if (!local) ClearJournalMarks();
  HeaderDescriptor& data = file.Descriptor(0);
  if (data.HeaderDirty) {
    if (!WriteHeader(file, 0, 0)) return false;
    data.HeaderDirty = false;
  }
  if (!local) return true;
  return CommitDataFile(file) && (file.KeyCount == 0 || CommitIndexFile(file));
}

// The recovery of a dialog file that is not in normal form, under the write lock or under the gate
// and table locks of the join at open: the before-images go back into place, then the dialog file
// is put into its normal form with the full set in every network slot, and only after that is the
// own slot cleared. At every instant the file reads as the journal, which the next station replays
// again, as an empty journal, or as the normal form that tells every station that everything
// changed; it is never cut to its gate byte with the own slot written behind the end, which reads
// as a journal of tag 0.
bool RecoverToNormalForm(KeyedFile& file) {
  if (!lock::RollBackJournal(file)) return false;
  return WriteNormalForm(file, FullSet(file), true);
}

// The recovery under the write lock, and this station's view brought up to date from it.
bool RecoverUnderWriteLock(KeyedFile& file) {
  return RecoverToNormalForm(file) && ApplyChanges(file, FullSet(file));
}

// After a failed flush under the write lock: the flush clears a key header's HeaderDirty before it
// writes it, so a header whose write failed would count as written and the next unlock would
// report success with the change missing on disk. Every header written under this lock is marked
// dirty again (rewriting one that did reach the disk is harmless); HeaderWritten stays, so the
// next attempt builds the same change set. A page whose write failed stays dirty in the pool.
void KeepUnwrittenMarks(KeyedFile& file) {
  for (int part = 1; part <= file.KeyCount; ++part) {
    HeaderDescriptor& descriptor = file.Descriptor(part);
    if (descriptor.HeaderWritten) descriptor.HeaderDirty = true;
  }
}

// The data file's modified byte, read under the write lock: 1 there while this station did not set
// it means that a plain change of another station (or of a rebuild) was cut off in the middle, and
// building on that half-done tree would seal the damage at the next unlock. Such a file, and one
// whose change failed at this station, is refused before anything is changed (10010).
bool RefuseHalfDoneChange(KeyedFile& file) {
  if (file.ChangeFailed) return Fail(kIndexOpenFailedOrModified);
  uint8_t modified = 0;
  if (!ReadAt(file.DataFile, kModifiedByteOffset, std::span(&modified, 1))) return false;
  if (modified != 0 && !file.ModifiedByteSet) return Fail(kIndexOpenFailedOrModified);
  return true;
}

// The unlock after a failed change of a plain file: nothing of the half-done change is written
// (its pages are dropped, no header, the modified byte stays 1); every other station is told
// that everything changed, and the write lock is released.
void ReleaseAfterFailedChange(KeyedFile& file) {
  DropPages(file);
  if (!PublishChanges(file, FullSet(file))) return;
  (void)lock::ReleaseWriteLock(file);
  file.Lock->Locked = false;
  file.ModifiedByteSet = false;
}

}  // namespace

ChangeSet BuildChangeSet(const KeyedFile& file) {
  ChangeSet changes = ChangeSet::Empty(file.Lock->SlotSize);
  if (file.Modified) changes.Add(lock::ChangeMarker(file));
  for (int part = 0; part <= file.KeyCount; ++part) {
    const HeaderDescriptor& descriptor = file.Descriptor(part);
    if (descriptor.HeaderDirty || descriptor.HeaderWritten) changes.Add(part);
  }
  return changes;
}

bool PublishChanges(KeyedFile& file, const ChangeSet& changes) {
  const int16_t slotSize = file.Lock->SlotSize;
  const int32_t slotCount = file.Lock->TableLength / slotSize;
  const int32_t slotsPerPiece = kTablePieceBytes / slotSize;
  // The full set makes every network slot FFh whatever it held: nothing to read.
  const bool full = changes.IsFull();
  std::array<uint8_t, kMarkerBytes + kTablePieceBytes> piece{};
  StoreUint16(piece.data(), lock::kNormalFormMarker);
  for (int32_t first = 0; first < slotCount; first += slotsPerPiece) {
    const int32_t slots = std::min(slotsPerPiece, slotCount - first);
    const int32_t offset = lock::kTableOffset + first * slotSize;
    const std::span<uint8_t> table(piece.data() + kMarkerBytes,
                                   static_cast<size_t>(slots * slotSize));
    if (full) {
      std::fill(table.begin(), table.end(), 0);
    } else if (!ReadAt(file.DialogFile, offset, table)) {
      return false;
    }
    for (int32_t s = 0; s < slots; ++s) {
      const int32_t station = first + s;
      // Slot 0 belongs to the station without network; no network station publishes into it.
      if (station == 0) continue;
      uint8_t* slot = table.data() + s * slotSize;
      for (int16_t b = 0; b < slotSize; ++b) {
        slot[b] = station == StationNumber
                      ? 0
                      : static_cast<uint8_t>(slot[b] | changes.Bytes[static_cast<size_t>(b)]);
      }
    }
    // The first piece goes out in one write together with the marker in front of it.
    const bool withMarker = first == 0;
    const std::span<const uint8_t> out(withMarker ? piece.data() : table.data(),
                                       table.size() + (withMarker ? kMarkerBytes : 0));
    if (!WriteAt(file.DialogFile, withMarker ? lock::kMarkerOffset : offset, out)) return false;
  }
  return true;
}

bool ApplyChanges(KeyedFile& file, const ChangeSet& changes) {
  // Without the change marker nobody changed a record or a key: the cached view is still right.
  if (!changes.Contains(lock::ChangeMarker(file))) return true;
  ++file.Lock->ForeignChangeSets;
  if (!lock::ClearOwnSlot(file)) {
    file.Lock->RefreshPending = true;
    return false;
  }
  // The data header carries the key count too; the descriptor table is sized by the count of the
  // open, so a damaged byte 16 on disk must not change it.
  const int8_t keyCount = file.KeyCount;
  for (int part = 0; part <= keyCount; ++part) {
    HeaderDescriptor& descriptor = file.Descriptor(part);
    if (changes.Contains(part)) {
      if (part > 0) DropKeyPages(file, static_cast<int16_t>(part));
      const bool read =
          ReadHeader(file, static_cast<int16_t>(part)) &&
          (HeaderFitsLayout(file, static_cast<int16_t>(part)) || Fail(kDamagedStructure));
      file.KeyCount = keyCount;
      if (!read) {
        // The slot is already cleared: only the full set can make up for what was not applied.
        file.Lock->RefreshPending = true;
        return false;
      }
    }
    descriptor.PositionValid = false;
    if (part > 0 && descriptor.Allocated > file.IndexPages) file.IndexPages = descriptor.Allocated;
  }
  return true;
}

// The read form for a look that may write nothing (LockState::LookOnly): the own slot, a shared
// lock on a dialog file open for reading, keeps writers out while the step runs; the own slot
// cannot be cleared, so every read takes everything as changed: every page of every key dropped,
// every header read again. A dialog file that is not in normal form cannot be rolled back here:
// the look goes on and says that it may be out of date.
bool SyncLook(KeyedFile& file) {
  if (!FilesStillInPlaceForReading(file)) return false;
  const bool locking = file.DialogFile.Handle >= 0;
  if (locking) {
    if (!lock::LockOwnSlot(file)) return false;
    bool normalForm = false;
    ChangeSet changes = ChangeSet::Empty(file.Lock->SlotSize);
    if (!lock::ReadOwnSlot(file, normalForm, changes)) normalForm = false;
    ClearStatus();
    // An empty journal (one byte) holds nothing to roll back: the files are whole.
    if (!normalForm && DosFileLength(file.DialogFile) != lock::kEmptyJournalBytes) {
      file.Lock->LookMayBeStale = true;
    }
    ClearStatus();
  }
  const int8_t keyCount = file.KeyCount;
  for (int part = 0; part <= keyCount; ++part) {
    if (part > 0) DropKeyPages(file, static_cast<int16_t>(part));
    const bool read = ReadHeader(file, static_cast<int16_t>(part));
    file.KeyCount = keyCount;
    if (!read) return locking ? FailAfter([&] { lock::UnlockOwnSlot(file); }) : false;
    HeaderDescriptor& descriptor = file.Descriptor(part);
    descriptor.PositionValid = false;
    if (part > 0 && descriptor.Allocated > file.IndexPages) file.IndexPages = descriptor.Allocated;
  }
  return true;
}

bool SyncKeyedFile(KeyedFile& file, bool exclusive) {
  if (!exclusive && file.Lock->LookOnly) return SyncLook(file);
  // Before anything is read: the other stations' changes are in the files at the names. A read
  // without the write lock relies on a check made a moment before (FilesStillInPlaceForReading).
  if (exclusive ? !FilesStillInPlace(file) : !FilesStillInPlaceForReading(file)) return false;
  bool normalForm = false;
  ChangeSet changes = ChangeSet::Empty(file.Lock->SlotSize);
  // Reads this station's slot; in the read form under the own slot lock, which stays held only
  // when the slot could be read from a dialog file in normal form.
  const auto readSlot = [&] {
    if (exclusive) {
      (void)lock::ReadOwnSlot(file, normalForm, changes);
      return;
    }
    if (!lock::LockOwnSlot(file)) return;
    if (!lock::ReadOwnSlot(file, normalForm, changes) || !normalForm) lock::UnlockOwnSlot(file);
  };
  readSlot();
  if (EngineError == kDosError) return false;
  if (EngineOk && normalForm) {
    if (file.Lock->RefreshPending) {
      changes = FullSet(file);
      file.Lock->RefreshPending = false;
    }
    if (ApplyChanges(file, changes)) return true;
    // A failed read must not keep writers out: the slot lock is released with the failure.
    if (!exclusive) FailAfter([&] { lock::UnlockOwnSlot(file); });
    return false;
  }
  // A journal, or a damaged dialog file: roll back under the write lock.
  ClearStatus();
  if (!exclusive && !lock::TakeWriteLock(file)) return false;
  // The rollback writes into the data and index files: under the write lock they are checked as
  // every writer checks them.
  if ((!exclusive && !FilesStillInPlace(file)) || !RecoverUnderWriteLock(file)) {
    if (!exclusive) FailAfter([&] { (void)lock::ReleaseWriteLock(file); });
    return false;
  }
  if (exclusive) return true;
  if (!lock::ReleaseWriteLock(file)) return false;
  readSlot();
  return EngineOk;
}

void LockKeyedFile(KeyedFile& file) {
  ClearStatus();
  if (file.Lock == nullptr) {
    Fail(kLockFailed);
    return;
  }
  if (file.Lock->Locked) return;
  if (!lock::TakeWriteLock(file)) return;
  bool ok = SyncKeyedFile(file, true) && RefuseHalfDoneChange(file);
  if (ok && file.Journaled) {
    ok = lock::BeginJournal(file);
  }
  if (!ok) {
    FailAfter([&] { (void)lock::ReleaseWriteLock(file); });
    return;
  }
  file.Lock->Locked = true;
  for (int part = 0; part <= file.KeyCount; ++part) file.Descriptor(part).HeaderWritten = false;
}

void UnlockKeyedFile(KeyedFile& file) {
  ClearStatus();
  if (file.Lock == nullptr || !file.Lock->Locked) return;
  HeaderDescriptor& data = file.Descriptor(0);
  ChangeSet changes = FullSet(file);
  if (file.Journaled) {
    // A change whose rollback failed is half on disk, and its journal is the only way back:
    // publishing would write the slot table over it. It is replayed now, or the lock is released
    // with the journal in place, for the next station that locks or reads to replay.
    if (!lock::SettleJournal(file)) {
      FailAfter([&] { (void)lock::ReleaseWriteLock(file); });
      file.Lock->Locked = false;
      // Records that could not be written protect nothing on disk, and the journal in the dialog
      // file is now the next replayer's, maybe another station's: they must never follow it.
      file.JournalGathered.clear();
      return;
    }
    const bool wasJournal = file.JournalHolds;
    if (!WriteJournaledChange(file)) {
      // Locked and both locks stay, and so does the journal: the next attempt writes the same
      // change again; a station that dies now leaves the journal to roll it all back.
      KeepUnwrittenMarks(file);
      return;
    }
    if (!WriteNormalForm(file, changes, wasJournal)) return;
    file.JournalHolds = false;
    (void)lock::ReleaseWriteLock(file);
    file.Lock->Locked = false;
    if (!SingleUser()) file.Modified = false;
    return;
  }
  if (file.ChangeFailed) {
    ReleaseAfterFailedChange(file);
    return;
  }
  changes = BuildChangeSet(file);
  // Published before anything of the change is written: once the modified byte on disk is 0
  // again, every other station must already know which parts to read again. A station killed
  // between its last header write and a publication after it would leave a change on disk that
  // nobody was told of, and the others would build on their cached headers and pages (numbers
  // handed out twice, counts that miss entries) with the byte saying all is well. Killed before
  // the byte is 0, it leaves the byte set, and the others refuse the file (10010).
  if (!PublishChanges(file, changes)) return;
  if (!FlushKeyedFile(file, false)) {
    KeepUnwrittenMarks(file);
    return;
  }
  // Single-user with the commit at the first change, the byte stays 1 from the first change of a
  // run to its end (SettleKeyedFile, the close), and each change's records are forced here: the
  // byte is never 0 on disk while a record or page that the index names may still be missing
  // there, and a cut anywhere in the run leaves the byte set, so that the next start refuses the
  // database and the rebuild makes the index anew from the records forced.
  const bool holdByte = CommitOnFirstChange && SingleUser() && file.ModifiedByteSet;
  if (data.HeaderDirty) {
    if (!WriteHeader(file, 0, holdByte ? 1 : 0)) return;
    data.HeaderDirty = false;
    // Like a key header written by the flush: should the publication fail, the retry must
    // still name the data header, or the other stations would keep its old counts.
    data.HeaderWritten = true;
  } else if (!holdByte) {
    if (!WriteModifiedByte(file, 0)) return;
  }
  if (holdByte) {
    if (!CommitDataFile(file)) return;
  } else {
    // The byte on disk says "not being changed" again: the next change must set it anew.
    file.ModifiedByteSet = false;
  }
  (void)lock::ReleaseWriteLock(file);
  file.Lock->Locked = false;
  if (!SingleUser()) file.Modified = false;
}

bool ChangeHasRoom(const KeyedFile& file) {
  return MarkedPageCount < PageCount / 2 &&
         file.JournalGathered.size() < lock::GatherLimit(file) / 2;
}

void ReleaseAllLocks() {
  bool allOk = true;
  int16_t lastError = 0;
  for (OpenFileNode* node = OpenFiles; node != nullptr; node = node->Next) {
    if (node->File->Lock == nullptr) continue;
    UnlockKeyedFile(*node->File);
    if (!EngineOk) {
      allOk = false;
      lastError = EngineError;
    }
  }
  ClearStatus();
  if (!allOk) Fail(lastError);
}

bool BeginJoinDialog(DosFile& dialog, std::string_view dialogName, bool& created) {
  created = false;
  AssignDosName(dialog, dialogName);
  const bool exists = FileExists(dialogName);
  if (!EngineOk) return Fail(kDialogLockFailed);
  // Created only when no file of the name exists: another station that starts at the same moment
  // may have made it since the check, and its file (perhaps already joined, with its slot table)
  // must not be cut back to nothing. Then it is joined as an existing one.
  if (!exists) {
    if (DosCreateNew(dialog)) {
      created = true;
      const uint8_t gate = 0;
      if (!WriteAt(dialog, 0, std::span(&gate, 1))) {
        return FailAfter([&] { DosClose(dialog); });
      }
      if (!DosClose(dialog)) return false;
    } else if (EngineError == kDosError && LastDosError == kDosFileExistsError) {
      ClearStatus();
    } else {
      return false;
    }
  }
  if (!DosOpen(dialog, NetworkActive() != 0)) return false;
  // One program per station number: two on one number would share a slot and miss each other's
  // changes.
  if (StationLimit > 0 && !HoldStationShareLock(dialog, StationNumber)) {
    return FailAfter([&] { DosClose(dialog); });
  }
  if (!lock::LockGate(dialog)) {
    DosClose(dialog);
    return Fail(kDialogLockFailed);
  }
  return true;
}

bool FinishJoinDialog(KeyedFile& file, bool created) {
  if (created) {
    if (!PublishChanges(file, FullSet(file))) return FailAfter([&] { UnlockGate(file); });
    if (!lock::PrepareForSharing(file)) {
      UnlockGate(file);
      return Fail(kPrepareFileFailed);
    }
    if (!UnlockGate(file)) return Fail(kGateUnlockFailed);
    return true;
  }
  switch (lock::ReadDialogStart(file.DialogFile)) {
    case lock::DialogStart::kUnreadable:
      return Fail(UnlockGate(file) ? kDialogLockFailed : kGateUnlockFailed);
    case lock::DialogStart::kNormalForm:
      if (!UnlockGate(file)) return Fail(kGateUnlockFailed);
      return true;
    case lock::DialogStart::kRollBack:
      break;
  }
  // A journal, a file shorter than its signature, or another read error: roll back first.
  if (!lock::LockTable(file)) {
    UnlockGate(file);
    return Fail(kDialogLockFailed);
  }
  if (!RecoverToNormalForm(file)) return FailAfter([&] { (void)lock::ReleaseWriteLock(file); });
  return lock::ReleaseWriteLock(file);
}

}  // namespace engine
