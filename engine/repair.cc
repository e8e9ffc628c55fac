#include "engine/repair.h"

#include <algorithm>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/dialog.h"
#include "engine/lock/journal.h"
#include "engine/lock/journal_scan.h"
#include "engine/lock/write_lock.h"
#include "engine/page_pool.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/heap.h"

namespace engine {
namespace {

constexpr uint32_t kCopyChunk = kReadChunk;

// The handle with its descriptors and lock record, all from the accounting heap.
KeyedFile* NewHandle(int keyCount) {
  KeyedFile* file = platform::HeapNew<KeyedFile>();
  if (file == nullptr) return nullptr;
  file->Descriptors = AllocateDescriptors(keyCount);
  file->Lock = platform::HeapNew<LockState>();
  if (file->Descriptors == nullptr || file->Lock == nullptr) {
    ReleaseDescriptors(*file, keyCount);
    platform::HeapDelete(file->Lock);
    platform::HeapDelete(file);
    return nullptr;
  }
  file->KeyCount = static_cast<int8_t>(keyCount);
  return file;
}

void DeleteHandle(KeyedFile*& file) {
  ReleaseDescriptors(*file, file->KeyCount);
  platform::HeapDelete(file->Lock);
  platform::HeapDelete(file);
  file = nullptr;
}

// A dialog file the join made goes again only in single-user operation: on a network another
// station may have joined it since, and deleting it by name would leave that station alone with
// a file nobody else sees. The byte left behind reads as an empty journal at the next open.
bool RemoveMadeDialog(bool created) { return created && NetworkActive() == 0; }

// Gives up a join before a handle exists: the gate lock, the dialog file, and a dialog file the
// join made. The status keeps the first failure.
void AbandonJoin(DosFile& dialog, bool created) {
  FailAfter([&] {
    lock::UnlockGate(dialog);
    DosClose(dialog);
    if (RemoveMadeDialog(created)) DosDelete(dialog);
  });
}

// Closes the three files of a repair handle without writing anything and releases it. Closing
// the dialog file also drops every lock this station holds on it.
void CloseHandle(KeyedFile*& file, bool deleteDialog) {
  DropPages(*file);
  if (file->IndexFile.Handle >= 0) DosClose(file->IndexFile);
  if (file->DataFile.Handle >= 0) DosClose(file->DataFile);
  DosClose(file->DialogFile);
  if (deleteDialog) DosDelete(file->DialogFile);
  DeleteHandle(file);
}

// A failure after the handle was made: release the locks, close, keep the first code.
void AbandonRepair(KeyedFile*& file, bool created) {
  FailAfter([&] {
    lock::UnlockTable(*file);
    lock::UnlockGate(file->DialogFile);
    CloseHandle(file, RemoveMadeDialog(created));
  });
}

bool ValidKeyTable(std::span<const KeySpec> keys) {
  if (keys.size() > static_cast<size_t>(kMaxKeys)) return Fail(kBadKeyCount);
  for (const KeySpec& spec : keys) {
    if (spec.Length < 1 || spec.Length > kMaxKeyLength) return Fail(kBadKeyLength);
  }
  return true;
}

// The dialog file written back in normal form with the full set in every slot, after a journal
// that a replay takes to its end was rolled back.
bool WriteNormalForm(KeyedFile& file, std::span<const KeySpec> keys) {
  if (!DosSeekEnd(file.DialogFile)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(file.DialogFile.Position));
  if (!ReadAt(file.DialogFile, 0, bytes)) return false;
  const bool normal = lock::InNormalForm(bytes);
  if (!normal && lock::ScanJournal(bytes, file.Descriptor(0).RecordSize, keys).Replayable &&
      !lock::RecoverJournal(file)) {
    return false;
  }
  const uint8_t gate = 0;
  return WriteAt(file.DialogFile, lock::kGateOffset, std::span(&gate, 1)) &&
         PublishChanges(file, lock::ChangeSet::Full(file.Lock->SlotSize)) &&
         WriteAt(file.DialogFile, lock::kTableOffset + file.Lock->TableLength,
                 std::span<const uint8_t>()) &&
         CommitDialogFile(file, false);
}

// A new dialog file is prepared for sharing as the join of any open prepares it; an existing one
// that holds a journal (or is damaged) is rolled back before anything is read.
bool SettleDialog(KeyedFile& file, bool created) {
  if (created) {
    return lock::PrepareForSharing(file) || Fail(kPrepareFileFailed);
  }
  switch (lock::ReadDialogStart(file.DialogFile)) {
    case lock::DialogStart::kNormalForm:
      return true;
    case lock::DialogStart::kUnreadable:
      return false;
    case lock::DialogStart::kRollBack:
      break;
  }
  return lock::RecoverJournal(file);
}

bool OpenIndexFile(KeyedFile& file, std::string_view name, bool shared) {
  AssignDosName(file.IndexFile, name);
  const bool exists = FileExists(name);
  if (!EngineOk) return false;
  if (exists) return DosOpen(file.IndexFile, shared);
  // Created empty: the replacement writes every byte of it.
  return DosCreate(file.IndexFile);
}

// The key headers of `source` must have the page sizes of the keys.
bool SourceFitsKeys(KeyedFile& file, DosFile& source) {
  for (int k = 1; k <= file.KeyCount; ++k) {
    HeaderBytes header{};
    if (!ReadAt(source, file.Descriptor(k).KeyOffset, header)) return false;
    if (LoadInt32(&header[kRecordSizeAt]) != file.Descriptor(k).RecordSize)
      return Fail(kBadPageSize);
  }
  return true;
}

bool CopyFileInPlace(DosFile& source, DosFile& target, int64_t length) {
  std::vector<uint8_t> buffer(kCopyChunk);
  for (int64_t position = 0; position < length; position += kCopyChunk) {
    const auto count = static_cast<size_t>(std::min<int64_t>(kCopyChunk, length - position));
    const std::span<uint8_t> piece(buffer.data(), count);
    if (!ReadAt(source, position, piece) || !WriteAt(target, position, piece)) return false;
  }
  // The zero-byte write sets the length: an old file that was longer loses its tail.
  return WriteAt(target, length, std::span<const uint8_t>());
}

// The key headers of the new index, read back as an open reads them.
bool ReadKeyHeaders(KeyedFile& file) {
  file.IndexPages = 0;
  for (int k = 1; k <= file.KeyCount; ++k) {
    HeaderDescriptor& key = file.Descriptor(k);
    if (!ReadHeader(file, static_cast<int16_t>(k))) return false;
    if (key.RecordSize != PageSizeFor(key.KeyLength)) return Fail(kBadPageSize);
    key.HeaderDirty = false;
    key.PositionValid = false;
    key.PathDepth = 0;
    file.IndexPages = std::max(file.IndexPages, key.Allocated);
  }
  return true;
}

bool SetModifiedByte(KeyedFile& file, uint8_t value) {
  return WriteModifiedByte(file, value) && CommitDataFile(file);
}

}  // namespace

void OpenKeyedFileForRepair(KeyedFile*& file, std::string_view spec, std::span<const KeySpec> keys,
                            DialogRepair dialogRepair) {
  ClearStatus();
  if (file != nullptr) {
    Fail(kAlreadyOpen);
    return;
  }
  if (!ValidKeyTable(keys)) return;
  const KeyedFileNames names = NameKeyedFile(spec);
  const bool dataExists = FileExists(names.Data);
  if (!EngineOk) return;
  if (!dataExists) {
    Fail(kFileNotFound);
    return;
  }
  const bool shared = NetworkActive() != 0;
  DosFile dialog;
  bool created = false;
  if (!BeginJoinDialog(dialog, names.Dialog, created)) return;

  // The data header first, into a stand-in: it says how many descriptors the handle needs.
  KeyedFile probe;
  HeaderDescriptor dataHeader;
  probe.Descriptors = &dataHeader;
  AssignDosName(probe.DataFile, names.Data);
  if (!DosOpen(probe.DataFile, shared)) {
    AbandonJoin(dialog, created);
    return;
  }
  uint8_t modified = 0;  // whatever it says: that is what the repair is for
  bool ok = ReadHeader(probe, 0, modified);
  if (ok && dataHeader.RecordSize < kMinRecordLength) ok = Fail(kRecordLengthTooSmall);
  if (ok && probe.KeyCount != static_cast<int>(keys.size())) ok = Fail(kBadKeyCount);
  KeyedFile* opened = ok ? NewHandle(probe.KeyCount) : nullptr;
  if (ok && opened == nullptr) ok = Fail(kOpenNoHandleMemory);
  if (!ok) {
    FailAfter([&] { DosClose(probe.DataFile); });
    AbandonJoin(dialog, created);
    return;
  }
  opened->DataFile = probe.DataFile;
  opened->DialogFile = dialog;
  AdoptDataHeader(*opened, dataHeader);
  // The geometry of the file, with an empty tree until the real headers are read.
  DescribeKeys(*opened, keys);
  SizeLockState(*opened);

  ok = (opened->KeyCount == 0 || OpenIndexFile(*opened, names.Index, shared)) &&
       lock::TakeTableLock(*opened) &&
       (dialogRepair == DialogRepair::kNormalForm ? WriteNormalForm(*opened, keys)
                                                  : SettleDialog(*opened, created));
  if (!ok) {
    AbandonRepair(opened, created);
    return;
  }
  ClearStatus();
  file = opened;
}

void ReplaceIndexFile(KeyedFile& file, std::string_view sourceName,
                      std::span<const int32_t> freeRecords) {
  ClearStatus();
  if (file.KeyCount == 0 || file.IndexFile.Handle < 0 || file.Lock == nullptr) {
    Fail(kNotOpen);
    return;
  }
  DosFile source;
  AssignDosName(source, sourceName);
  if (!DosOpen(source, false)) return;
  int64_t length = 0;
  bool ok = SourceFitsKeys(file, source) && DosSeekEnd(source);
  if (ok) length = source.Position;
  ok = ok && SetModifiedByte(file, 1) && CopyFileInPlace(source, file.IndexFile, length);
  if (!ok) {
    FailAfter([&] { DosClose(source); });
    return;
  }
  if (!DosClose(source)) return;
  // The records the new index leaves out go on the data file's free chain, and a count that the
  // caller set to the records the file holds goes into the header, with the modified byte still
  // set: a repair cut off here is run again on the same records.
  if (!freeRecords.empty() || file.Descriptor(0).HeaderDirty) {
    for (const int32_t number : freeRecords) {
      if (!FreeNumber(file, number, 0)) return;
    }
    if (!WriteHeader(file, 0, 1) || !CommitDataFile(file)) return;
    file.Descriptor(0).HeaderDirty = false;
  }
  DropPages(file);
  if (!ReadKeyHeaders(file)) return;
  if (!PublishChanges(file, lock::ChangeSet::Full(file.Lock->SlotSize))) return;
  if (!CommitIndexFile(file) || !CommitDialogFile(file, false)) return;
  (void)SetModifiedByte(file, 0);
}

void CloseRepairedFile(KeyedFile*& file) {
  ClearStatus();
  if (file == nullptr || file->Lock == nullptr) {
    Fail(kNotOpen);
    return;
  }
  const bool released = lock::ReleaseWriteLock(*file);
  // The close counts for nothing in the status: only a release that failed is reported.
  if (released) ClearStatus();
  Tolerate([&] {
    // As any close in single-user operation: a dialog file in normal form goes; one that holds a
    // journal stays for the next open to roll back.
    bool deleteDialog = false;
    if (SingleUser()) {
      bool normal = false;
      deleteDialog = lock::ReadNormalForm(file->DialogFile, normal) && normal &&
                     StillAtItsName(file->DialogFile);
    }
    CloseHandle(file, deleteDialog);
  });
}

}  // namespace engine
