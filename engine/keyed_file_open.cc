#include "engine/keyed_file_open.h"

#include <algorithm>
#include <array>
#include <new>

#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/lock/dialog.h"
#include "engine/lock/write_lock.h"
#include "engine/page_pool.h"
#include "engine/record_scan.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/heap.h"

namespace engine {
namespace {

size_t DescriptorBytes(int keyCount) {
  return static_cast<size_t>(keyCount + 1) * sizeof(HeaderDescriptor);
}

bool DescriptorMemoryAvailable(int keyCount) {
  return MemoryAvailable(static_cast<int32_t>(DescriptorBytes(keyCount)));
}

// Releases the handle and its descriptors; the caller's variable refers to nothing afterwards.
void ReleaseHandle(KeyedFile*& file, int keyCount) {
  ReleaseDescriptors(*file, keyCount);
  platform::HeapDelete(file);
  file = nullptr;
}

// Undo of a create that got as far as naming its files: close and delete both, release the
// handle, and report `code`.
void UndoCreate(KeyedFile*& file, int keyCount, int16_t code) {
  ReleaseDescriptors(*file, keyCount);
  if (file->IndexFile.Handle >= 0) {
    DosClose(file->IndexFile);
    DosDelete(file->IndexFile);
  }
  DosClose(file->DataFile);
  DosDelete(file->DataFile);
  ReleaseHandle(file, keyCount);
  Fail(code);
}

// Builds the data and index files of a new keyed file, left open without a LockState.
void BuildKeyedFile(KeyedFile*& file, const KeyedFileNames& names, int32_t recordLength,
                    int16_t keyCount, std::span<const KeySpec> keys) {
  ClearStatus();
  if (recordLength < kMinRecordLength) {
    Fail(kRecordLengthTooSmall);
    return;
  }
  if (keyCount < 0 || keyCount > kMaxKeys || keys.size() < static_cast<size_t>(keyCount)) {
    Fail(kBadKeyCount);
    return;
  }
  // A variable that still refers to an open keyed file would lose it here.
  if (IsOpen(file)) {
    Fail(kAlreadyOpen);
    return;
  }
  file = platform::HeapNew<KeyedFile>();
  if (file == nullptr) {
    Fail(kCreateNoHandleMemory);
    return;
  }
  DosFile dialog;
  AssignDosName(dialog, names.Dialog);
  Tolerate([&] { DosDelete(dialog); });
  if (!DescriptorMemoryAvailable(keyCount)) {
    ReleaseHandle(file, keyCount);
    Fail(kCreateNoDescriptorMemory);
    return;
  }
  AssignDosName(file->DataFile, names.Data);
  if (!DosCreate(file->DataFile)) {
    FailAfter([&] { ReleaseHandle(file, keyCount); });
    return;
  }
  AssignDosName(file->IndexFile, names.Index);
  if (keyCount > 0) {
    if (!DosCreate(file->IndexFile)) {
      UndoCreate(file, keyCount, EngineError);
      return;
    }
  } else {
    Tolerate([&] { DosDelete(file->IndexFile); });
  }
  file->Descriptors = AllocateDescriptors(keyCount);
  if (file->Descriptors == nullptr) {
    UndoCreate(file, keyCount, kCreateNoDescriptorMemory);
    return;
  }
  HeaderDescriptor& data = file->Descriptor(0);
  data.FreeHead = -1;
  data.FreeCount = 0;
  data.Allocated = 0;
  data.RecordSize = recordLength;
  data.HeaderDirty = true;
  data.NumberReused = true;
  file->Modified = true;
  // Record 0 all zeros, then the header with only the modified byte set: the real header reaches
  // the disk at the first close, which the byte forces.
  std::array<uint8_t, kDataHeaderBytes> header{};
  header[kModifiedByteOffset] = 1;
  if (!FillAt(file->DataFile, 0, recordLength) || !WriteAt(file->DataFile, 0, header)) {
    UndoCreate(file, keyCount, EngineError);
    return;
  }
  file->ModifiedByteSet = true;
  file->KeyCount = static_cast<int8_t>(keyCount);
  const std::span<const KeySpec> used = keys.first(static_cast<size_t>(keyCount));
  if (std::any_of(used.begin(), used.end(), [](const KeySpec& spec) {
        return spec.Length < 1 || spec.Length > kMaxKeyLength;
      })) {
    UndoCreate(file, keyCount, kBadKeyLength);
    return;
  }
  DescribeKeys(*file, used);
  for (int k = 1; k <= keyCount; ++k) {
    HeaderDescriptor& key = file->Descriptor(k);
    key.Entries = 0;
    key.FreeHead = -1;
    key.FreeCount = 0;
    key.Allocated = 0;
    key.Root = 0;
    key.PathDepth = 0;
    key.PositionValid = false;
    key.NumberReused = true;
    key.HeaderDirty = true;
  }
  if (keyCount > 0 && !FillAt(file->IndexFile, 0, file->SuperPageSize)) {
    UndoCreate(file, keyCount, EngineError);
    return;
  }
  if (!RegisterOpenFile(*file)) UndoCreate(file, keyCount, kCreateNoHandleMemory);
}

// Undo of a core open: close what was opened, release the handle, report `code`.
void UndoOpen(KeyedFile*& file, int keyCount, int16_t code) {
  if (file->IndexFile.Handle >= 0) DosClose(file->IndexFile);
  DosClose(file->DataFile);
  ReleaseHandle(file, keyCount);
  Fail(code);
}

// Opens the data and index files and reads every header. `file` is the caller's variable; it
// refers to the new handle only on success.
void CoreOpen(KeyedFile*& file, const KeyedFileNames& names, bool shared) {
  ClearStatus();
  if (IsOpen(file)) {
    Fail(kAlreadyOpen);
    return;
  }
  KeyedFile* opened = platform::HeapNew<KeyedFile>();
  if (opened == nullptr) {
    Fail(kOpenNoHandleMemory);
    return;
  }
  AssignDosName(opened->DataFile, names.Data);
  if (!DosOpen(opened->DataFile, shared)) {
    FailAfter([&] { ReleaseHandle(opened, 0); });
    return;
  }
  // Descriptor 0 is read into a stand-in until the real table exists.
  HeaderDescriptor dataHeader;
  opened->Descriptors = &dataHeader;
  uint8_t modified = 0;
  const bool headerRead = ReadHeader(*opened, 0, modified);
  opened->Descriptors = nullptr;
  if (!headerRead) {
    UndoOpen(opened, 0, EngineError);
    return;
  }
  const int keyCount = opened->KeyCount;
  if (keyCount > kMaxKeys || keyCount < 0) {
    opened->KeyCount = 0;
    UndoOpen(opened, 0, kTooManyKeysInHeader);
    return;
  }
  if (!DescriptorMemoryAvailable(keyCount)) {
    UndoOpen(opened, keyCount, kOpenNoDescriptorMemory);
    return;
  }
  if (keyCount > 0) {
    AssignDosName(opened->IndexFile, names.Index);
    if (!DosOpen(opened->IndexFile, shared)) {
      // Another program's share lock is told as such, whichever file it lies on.
      const int16_t code = EngineError == kTooManyOpenFiles || SharingRefused()
                               ? EngineError
                               : kIndexOpenFailedOrModified;
      UndoOpen(opened, keyCount, code);
      return;
    }
  }
  opened->Descriptors = AllocateDescriptors(keyCount);
  if (opened->Descriptors == nullptr) {
    UndoOpen(opened, keyCount, kOpenNoDescriptorMemory);
    return;
  }
  opened->IndexPages = 0;
  opened->SuperPageSize = 0;
  AdoptDataHeader(*opened, dataHeader);
  for (int k = 1; k <= keyCount; ++k) {
    HeaderDescriptor& key = opened->Descriptor(k);
    // The header lies in super-page 0 at the key's offset, which the keys before it fix.
    key.KeyOffset = opened->SuperPageSize;
    if (!ReadHeader(*opened, static_cast<int16_t>(k))) {
      UndoOpen(opened, keyCount, EngineError);
      return;
    }
    key.KeyLength = KeyLengthForPageSize(key.RecordSize);
    if (key.KeyLength == 0) {
      UndoOpen(opened, keyCount, kBadPageSize);
      return;
    }
    key.KeyOffset = PlaceKeyPart(opened->SuperPageSize, key.RecordSize);
    if (key.Allocated > opened->IndexPages) opened->IndexPages = key.Allocated;
    key.PathDepth = 0;
    key.HeaderDirty = false;
    key.NumberReused = false;
    key.Reestablish = ReestablishPosition;
    key.PositionValid = false;
  }
  if (modified != 0) {
    UndoOpen(opened, keyCount, kIndexOpenFailedOrModified);
    return;
  }
  opened->Modified = false;
  opened->ModifiedByteSet = false;
  if (!RegisterOpenFile(*opened)) {
    UndoOpen(opened, keyCount, kOpenNoHandleMemory);
    return;
  }
  file = opened;
}

// The open under the dialog file's gate lock. `created` tells whether the join created the
// dialog file, so that a failed open can remove it again.
void OpenSequence(KeyedFile*& file, const KeyedFileNames& names, bool& created) {
  ClearStatus();
  // Refused before the dialog file is touched: the open file's own share locks would refuse a
  // second open of its dialog file first.
  if (IsOpen(file)) {
    Fail(kAlreadyOpen);
    return;
  }
  DosFile dialog;
  if (!BeginJoinDialog(dialog, names.Dialog, created)) return;
  const auto abandon = [&](int16_t code) {
    lock::UnlockGate(dialog);
    DosClose(dialog);
    Fail(code);
  };
  const bool dataExists = FileExists(names.Data);
  if (!dataExists) {
    abandon(EngineError == kDosError ? kDialogLockFailed : kFileNotFound);
    return;
  }
  if (!MemoryAvailable(sizeof(LockState))) {
    abandon(kNoLockStateMemory);
    return;
  }
  LockState* lockState = platform::HeapNew<LockState>();
  if (lockState == nullptr) {
    abandon(kNoLockStateMemory);
    return;
  }
  CoreOpen(file, names, NetworkActive() != 0);
  if (!EngineOk) {
    platform::HeapDelete(lockState);
    // A share lock of another program on the data or index file (one that is still being built,
    // or held by a program of the other kind) is told as such, and not waited for as a writer.
    const bool sharing = SharingRefused();
    abandon(EngineError == kDosError && !sharing ? kDialogLockFailed : EngineError);
    return;
  }
  file->DialogFile = dialog;
  lockState->Locked = false;
  lockState->RefreshPending = false;
  file->Lock = lockState;
  SizeLockState(*file);
  if (!FinishJoinDialog(*file, created)) {
    FailAfter([&] { CloseKeyedFile(file); });
    return;
  }
  // The headers as any journal left behind put them back: nothing is built on one that breaks
  // its layout.
  if (!CheckHeaders(*file)) FailAfter([&] { CloseKeyedFile(file); });
}

// Opens the dialog file of a look (for reading only) and takes the station's share lock and the
// gate as any open takes them. On failure nothing is held and the file is closed.
bool JoinForLooking(DosFile& dialog) {
  if (!DosOpen(dialog, NetworkActive() != 0)) return false;
  if (StationLimit > 0 && !HoldStationShareLock(dialog, StationNumber)) {
    return FailAfter([&] { DosClose(dialog); });
  }
  if (!lock::LockGate(dialog)) {
    DosClose(dialog);
    return Fail(kDialogLockFailed);
  }
  return true;
}

// True when the dialog file holds journal records that a replay still needs: such a file is
// never deleted. A normal-form file, or an empty journal (1 byte), may go.
bool DialogHoldsJournal(DosFile& dialog) {
  bool holds = false;
  Tolerate([&] {
    bool normal = true;
    if (lock::ReadNormalForm(dialog, normal)) holds = !normal;
  });
  return holds;
}

}  // namespace

HeaderDescriptor* AllocateDescriptors(int keyCount) {
  void* block = platform::HeapAllocate(DescriptorBytes(keyCount));
  if (block == nullptr) return nullptr;
  auto* descriptors = static_cast<HeaderDescriptor*>(block);
  for (int part = 0; part <= keyCount; ++part) new (&descriptors[part]) HeaderDescriptor();
  return descriptors;
}

void ReleaseDescriptors(KeyedFile& file, int keyCount) {
  if (file.Descriptors == nullptr) return;
  for (int part = 0; part <= keyCount; ++part) file.Descriptors[part].~HeaderDescriptor();
  platform::HeapRelease(file.Descriptors, DescriptorBytes(keyCount));
  file.Descriptors = nullptr;
}

void AdoptDataHeader(KeyedFile& file, const HeaderDescriptor& dataHeader) {
  file.Descriptor(0) = dataHeader;
  file.Descriptor(0).HeaderDirty = false;
  file.Descriptor(0).NumberReused = false;
}

void DescribeKeys(KeyedFile& file, std::span<const KeySpec> keys) {
  file.SuperPageSize = 0;
  file.IndexPages = 0;
  for (int k = 1; k <= file.KeyCount; ++k) {
    const KeySpec& spec = keys[static_cast<size_t>(k - 1)];
    HeaderDescriptor& key = file.Descriptor(k);
    key.KeyLength = spec.Length;
    key.RecordSize = PageSizeFor(spec.Length);
    key.KeyOffset = PlaceKeyPart(file.SuperPageSize, key.RecordSize);
    key.DuplicatesAllowed = spec.DuplicatesAllowed;
    key.Reestablish = ReestablishPosition;
  }
}

void SizeLockState(KeyedFile& file) {
  file.Lock->SlotSize = lock::SlotSizeFor(file.KeyCount);
  file.Lock->TableLength = lock::TableLengthFor(file.KeyCount, StationLimit);
}

bool FilesStillInPlace(KeyedFile& file) {
  const int64_t began = file.Lock != nullptr ? platform::MonotonicMicroseconds() : 0;
  const bool inPlace = StillAtItsName(file.DataFile) &&
                       (file.KeyCount == 0 || StillAtItsName(file.IndexFile)) &&
                       (file.DialogFile.Handle < 0 || StillAtItsName(file.DialogFile));
  if (file.Lock != nullptr) file.Lock->FilesCheckedAt = inPlace ? began : kFilesNeverChecked;
  return inPlace;
}

bool FilesStillInPlaceForReading(KeyedFile& file) {
  if (file.Lock != nullptr && file.Lock->FilesCheckedAt != kFilesNeverChecked &&
      platform::MonotonicMicroseconds() - file.Lock->FilesCheckedAt <
          kFilesCheckIntervalMicroseconds) {
    return true;
  }
  return FilesStillInPlace(file);
}

std::string FileRemovedWhileOpen(KeyedFile& file) {
  const bool ok = EngineOk;
  const int16_t code = EngineError, dosError = LastDosError;
  const uint8_t function = LastDosFunction;
  std::string name;
  for (DosFile* part : {&file.DataFile, &file.IndexFile, &file.DialogFile}) {
    if (part->Handle < 0 || !name.empty()) continue;
    ClearStatus();
    if (!StillAtItsName(*part) && RemovedWhileOpen()) name = part->Name;
  }
  EngineOk = ok;
  EngineError = code;
  LastDosError = dosError;
  LastDosFunction = function;
  return name;
}

namespace {

// Whether the data file of `spec`, opened as `shared` says, holds a header that the create has
// not finished: until the create's close writes the real header, it is all zeros but the
// modified byte, and a claimed data file may still be empty. With `unheld`, only while no other
// program holds the file (the one that builds it would). False when it cannot be opened.
bool DataHeaderUnfinished(std::string_view spec, bool shared, bool unheld) {
  ClearStatus();
  DosFile data;
  AssignDosName(data, NameKeyedFile(spec).Data);
  bool unfinished = false;
  if (DosOpen(data, shared)) {
    StoredDataHeader header;
    const bool read = ReadStoredDataHeader(data, header);
    unfinished = read ? header.Fields.RecordSize < kMinRecordLength : EngineError == kShortRead;
    if (unheld && unfinished) unfinished = !HeldByAnotherOpen(data);
    DosClose(data);
  }
  ClearStatus();
  return unfinished;
}

}  // namespace

bool KeyedFileBeingCreated(std::string_view spec) {
  return DataHeaderUnfinished(spec, NetworkActive() != 0, false);
}

bool KeyedFileLeftHalfMade(std::string_view spec) {
  // Asked without taking the file from anybody: stations that start at once must not refuse
  // each other by the look.
  return DataHeaderUnfinished(spec, true, true);
}

void DeleteKeyedFiles(std::string_view spec) {
  ClearStatus();
  const KeyedFileNames names = NameKeyedFile(spec);
  DosFile data, index, dialog;
  AssignDosName(data, names.Data);
  if (!DosDelete(data)) return;
  AssignDosName(index, names.Index);
  AssignDosName(dialog, names.Dialog);
  Tolerate([&] { DosDelete(index); });
  Tolerate([&] { DosDelete(dialog); });
}

void CreateKeyedFile(KeyedFile*& file, std::string_view spec, int32_t recordLength,
                     int16_t keyCount, std::span<const KeySpec> keys) {
  const KeyedFileNames names = NameKeyedFile(spec);
  BuildKeyedFile(file, names, recordLength, keyCount, keys);
  if (!EngineOk) return;
  CloseKeyedFileInternal(file);
  if (!EngineOk) {
    // A close that stopped early (drive not ready) left the handle: discard it unwritten, since
    // its files are about to go.
    if (file != nullptr) {
      const int count = file->KeyCount;
      DropPages(*file);
      UnregisterOpenFile(*file);
      if (count > 0) DosClose(file->IndexFile);
      DosClose(file->DataFile);
      ReleaseHandle(file, count);
    }
    DeleteKeyedFiles(spec);
    Fail(kCreateCloseFailed);
    return;
  }
  OpenKeyedFile(file, spec);
}

void OpenKeyedFile(KeyedFile*& file, std::string_view spec) {
  const KeyedFileNames names = NameKeyedFile(spec);
  bool created = false;
  OpenSequence(file, names, created);
  // On a network another station may have opened the new dialog file since this open made it,
  // and joined it once the gate was free: deleting it by name would leave that station alone with
  // a file nobody else sees. The byte left behind reads as an empty journal at the next open.
  if (EngineOk || !created || NetworkActive() != 0) return;
  DosFile dialog;
  AssignDosName(dialog, names.Dialog);
  Tolerate([&] { DosDelete(dialog); });
}

void OpenKeyedFileForLooking(KeyedFile*& file, std::string_view spec) {
  ClearStatus();
  if (IsOpen(file)) {
    Fail(kAlreadyOpen);
    return;
  }
  const KeyedFileNames names = NameKeyedFile(spec);
  const bool readingOnly = OpensForReadingOnly();
  SetOpensForReadingOnly(true);
  DosFile dialog;
  AssignDosName(dialog, names.Dialog);
  const bool haveDialog = FileExists(names.Dialog);
  ClearStatus();
  // Past the gate as every open passes it, so that no writer is in the middle of a change while
  // the headers are read; a station number is held as every open holds it.
  const bool joined = !haveDialog || JoinForLooking(dialog);
  LockState* lockState = joined ? platform::HeapNew<LockState>() : nullptr;
  if (joined && lockState == nullptr) Fail(kNoLockStateMemory);
  if (lockState != nullptr) CoreOpen(file, names, NetworkActive() != 0);
  SetOpensForReadingOnly(readingOnly);
  if (!joined) return;
  if (haveDialog) {
    Tolerate([&] { lock::UnlockGate(dialog); });
    if (!EngineOk) FailAfter([&] { DosClose(dialog); });
  }
  if (!EngineOk) {
    platform::HeapDelete(lockState);
    return;
  }
  lockState->LookOnly = true;
  file->DialogFile = dialog;
  file->Lock = lockState;
  SizeLockState(*file);
}

void OpenKeyedFileJournaled(KeyedFile*& file, std::string_view spec) {
  OpenKeyedFile(file, spec);
  if (EngineOk) file->Journaled = true;
}

void CloseKeyedFile(KeyedFile*& file) {
  ClearStatus();
  if (!IsOpen(file)) {
    Fail(kNotOpen);
    return;
  }
  if (file->Lock != nullptr && file->Lock->Locked) {
    Fail(kCloseWhileLocked);
    return;
  }
  LockState* lockState = file->Lock;
  CloseKeyedFileInternal(file);
  if (EngineError == kDriveNotReady) return;
  platform::HeapDelete(lockState);
}

void SettleKeyedFile(KeyedFile& file) {
  ClearStatus();
  if (!IsOpen(&file)) {
    Fail(kNotOpen);
    return;
  }
  if (file.Lock != nullptr && file.Lock->Locked) {
    Fail(kCloseWhileLocked);
    return;
  }
  // Only the byte that the unlock leaves set (single-user, with the commit at the first change):
  // every other file is clean on disk after its unlock, or has no byte, or must keep it.
  if (file.Journaled || file.ChangeFailed || !file.ModifiedByteSet) return;
  // The unlock wrote the pages and headers: they reach the disk before the byte 0 does.
  if ((file.KeyCount == 0 || CommitIndexFile(file)) && CommitDataFile(file) &&
      WriteModifiedByte(file, 0) && CommitDataFile(file)) {
    file.ModifiedByteSet = false;
  }
}

void CloseKeyedFileInternal(KeyedFile*& file) {
  ClearStatus();
  bool ok = true;
  if (!IsOpen(file)) {
    Fail(kNotOpen);
    return;
  }
  KeyedFile& kf = *file;
  // Only to find a drive that is not ready before anything is closed: then the close can be
  // repeated.
  FileExists(kf.DataFile.Name);
  if (EngineError == kDriveNotReady) return;
  if (kf.KeyCount > 0) {
    FileExists(kf.IndexFile.Name);
    if (EngineError == kDriveNotReady) return;
  }
  ClearStatus();
  // After a failed change nothing more is written: the modified byte 1 on disk stays. A look
  // writes nothing at all.
  const bool lookOnly = kf.Lock != nullptr && kf.Lock->LookOnly;
  const bool writeBack = (kf.Lock == nullptr || NetworkActive() == 0) && !kf.Journaled &&
                         !kf.ChangeFailed && !lookOnly;
  uint8_t modified = 1;
  if (writeBack) {
    FlushKeyedFile(kf, true);
    ok = ok && EngineOk;
    if (ok) {
      ok = ReadAt(kf.DataFile, kModifiedByteOffset, std::span(&modified, 1));
      if (!ok) modified = 1;
    }
    // A change since the file was last clean on disk: the index reaches the disk before the
    // byte that says the file is whole.
    if (ok && modified != 0 && kf.KeyCount > 0) ok = CommitIndexFile(kf);
  } else {
    // A journaled or shared file has nothing pending outside the write lock.
    DropPages(kf);
  }
  if (kf.KeyCount > 0) {
    DosClose(kf.IndexFile);
    ok = ok && EngineOk;
  }
  if (writeBack && (modified != 0 || !ok)) {
    // The records go to disk before the header with the byte 0, and that is forced as well: a
    // power cut after the close finds the file whole, and one before it finds the byte 1. A
    // failed close leaves the byte 1, so that the next open refuses the file.
    if (ok) ok = CommitDataFile(kf);
    ok = WriteHeader(kf, 0, ok ? 0 : 1) && ok;
    if (ok) ok = CommitDataFile(kf);
    if (ok) kf.ModifiedByteSet = false;
  }
  DosClose(kf.DataFile);
  ok = ok && EngineOk;
  if (lookOnly) {
    if (kf.DialogFile.Handle >= 0) Tolerate([&] { DosClose(kf.DialogFile); });
  } else if (kf.Journaled || kf.Lock != nullptr) {
    Tolerate([&] {
      // A dialog file that was removed meanwhile is not ours to delete: its name may lead to the
      // dialog file of another program now.
      const bool keepJournal = DialogHoldsJournal(kf.DialogFile) || !StillAtItsName(kf.DialogFile);
      if (DosClose(kf.DialogFile) && (kf.Lock == nullptr || SingleUser()) && !keepJournal) {
        DosDelete(kf.DialogFile);
      }
    });
  }
  const int keyCount = kf.KeyCount;
  UnregisterOpenFile(kf);
  ReleaseHandle(file, keyCount);
  ClearStatus();
  if (!ok) Fail(kCloseFailed);
}

void CloseAllKeyedFiles() {
  int16_t first = 0;
  OpenFileNode* node = OpenFiles;
  while (node != nullptr) {
    OpenFileNode* next = node->Next;
    KeyedFile* file = node->File;
    if (file->Lock != nullptr) {
      CloseKeyedFile(file);
    } else {
      CloseKeyedFileInternal(file);
    }
    if (first == 0) first = EngineError;
    ClearStatus();
    node = next;
  }
  if (first != 0) Fail(first);
}

}  // namespace engine
