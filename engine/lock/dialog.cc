/*
 * Takes and releases byte-range locks on a dialog file through ActiveDriver, and reads or zeroes
 * the slot holding the changes noted for this station. Locking, reading and clearing a slot all
 * derive its place from StationNumber and the slot size, so they meet on the same bytes only while
 * both stay the same. A writer goes through gate and then table, while a reader needs just its own
 * slot lock, which lies inside the table range. The plain lock steps hand back the driver's
 * answer; the steps built on them turn a refusal into a status.
 */
#include "engine/lock/dialog.h"

#include <algorithm>
#include <array>

#include "engine/engine.h"
#include "engine/lock/lock_driver.h"
#include "engine/status.h"

namespace engine::lock {
namespace {

int Handle(const KeyedFile& file) { return file.DialogFile.Handle; }

int16_t SlotSize(const KeyedFile& file) { return file.Lock->SlotSize; }

}  // namespace

ChangeSet ChangeSet::Empty(int16_t slotSize) {
  ChangeSet set;
  // Size bounds every later access to Bytes, so it is cut to the array here; a negative size gives
  // a set that holds nothing.
  set.Size = std::clamp<int16_t>(slotSize, 0, kMaxSlotBytes);
  return set;
}

ChangeSet ChangeSet::Full(int16_t slotSize) {
  ChangeSet set = Empty(slotSize);
  std::fill_n(set.Bytes.begin(), set.Size, 0xFF);
  return set;
}

void ChangeSet::Add(int element) {
  // With Size 2 the elements 0 to 15 fit and 16 is dropped silently. The sign needs its own test,
  // because -1 / 8 is 0 and would pass the size test.
  if (element < 0 || element / 8 >= Size) return;
  Bytes[static_cast<size_t>(element / 8)] |= static_cast<uint8_t>(1u << (element % 8));
}

bool ChangeSet::Contains(int element) const {
  if (element < 0 || element / 8 >= Size) return false;
  return (Bytes[static_cast<size_t>(element / 8)] & (1u << (element % 8))) != 0;
}

bool ChangeSet::IsFull() const {
  // Unused high bits count too: with 7 keys, adding elements 0 to 8 gives FFh 01h, which is not
  // full. A set of Size 0 is full.
  return std::all_of(Bytes.begin(), Bytes.begin() + Size, [](uint8_t b) { return b == 0xFF; });
}

bool operator==(const ChangeSet& a, const ChangeSet& b) {
  return a.Size == b.Size && std::equal(a.Bytes.begin(), a.Bytes.begin() + a.Size, b.Bytes.begin());
}

bool ReadNormalForm(DosFile& dialog, bool& normalForm) {
  std::array<uint8_t, kSignatureBytes> signature{};
  if (!ReadAt(dialog, 0, signature)) return false;
  normalForm = InNormalForm(signature);
  return true;
}

DialogStart ReadDialogStart(DosFile& dialog) {
  bool normal = false;
  const bool read = ReadNormalForm(dialog, normal);
  if (read && normal) return DialogStart::kNormalForm;
  // EngineError is looked at only after a failed read, since otherwise it could still hold an
  // older status.
  if (!read && EngineError == kDosError) return DialogStart::kUnreadable;
  ClearStatus();
  return DialogStart::kRollBack;
}

int32_t StationSlotOffset(int16_t slotSize) {
  return static_cast<int32_t>(StationNumber) * slotSize + kTableOffset;
}

int32_t OwnSlotOffset(const KeyedFile& file) { return StationSlotOffset(SlotSize(file)); }

bool LockGate(const DosFile& dialog) {
  return ActiveDriver.LockRegion(kGateOffset, kGateLength, dialog.Handle);
}

bool UnlockGate(const DosFile& dialog) {
  return ActiveDriver.UnlockRegion(kGateOffset, kGateLength, dialog.Handle);
}

bool LockTable(const KeyedFile& file) {
  return ActiveDriver.LockRegion(kTableOffset, file.Lock->TableLength, Handle(file));
}

bool UnlockTable(const KeyedFile& file) {
  return ActiveDriver.UnlockRegion(kTableOffset, file.Lock->TableLength, Handle(file));
}

bool TakeTableLock(KeyedFile& file) {
  // Readers hold their slot locks only for the length of one look-up: a few immediate attempts
  // outlast them, and no station ever waits while it holds the gate lock.
  for (int attempt = 0; attempt < kTableLockAttempts; ++attempt) {
    if (LockTable(file)) return true;
    ++file.Lock->RefusedLockAttempts;
  }
  return Fail(kLockFailed);
}

bool TakeWriteLock(KeyedFile& file) {
  if (!LockGate(file.DialogFile)) {
    ++file.Lock->RefusedLockAttempts;
    return Fail(kLockFailed);
  }
  if (TakeTableLock(file)) return true;
  // The gate is already held here and must come off again, or other writers would stay locked out.
  return FailAfter([&] { UnlockGate(file.DialogFile); });
}

bool ReleaseWriteLock(KeyedFile& file) {
  // Both calls run before either answer is tested; joined by &&, a refused table unlock would
  // leave the gate locked.
  const bool table = UnlockTable(file);
  const bool gate = UnlockGate(file.DialogFile);
  if (!table || !gate) return Fail(kUnlockFailed);
  return true;
}

bool PrepareForSharing(const KeyedFile& file) {
  return ActiveDriver.PrepareFile(file.DialogFile) && ActiveDriver.PrepareFile(file.DataFile) &&
         (file.KeyCount == 0 || ActiveDriver.PrepareFile(file.IndexFile));
}

bool LockStationSlot(const DosFile& dialog, int16_t slotSize) {
  // Station 5 with 2-byte slots locks bytes 13 and 14, which collides with a writer's table lock
  // but not with another station's slot.
  return ActiveDriver.LockRegion(StationSlotOffset(slotSize), slotSize, dialog.Handle);
}

bool UnlockStationSlot(const DosFile& dialog, int16_t slotSize) {
  return ActiveDriver.UnlockRegion(StationSlotOffset(slotSize), slotSize, dialog.Handle);
}

bool LockOwnSlot(KeyedFile& file) {
  if (!LockStationSlot(file.DialogFile, SlotSize(file))) return Fail(kDosError);
  return true;
}

bool UnlockOwnSlot(KeyedFile& file) { return UnlockStationSlot(file.DialogFile, SlotSize(file)); }

bool ReadOwnSlot(KeyedFile& file, bool& normalForm, ChangeSet& changes) {
  // The signature and the own slot come in one read from offset 0 (every look-up and every lock
  // makes it). A file that ends before the signature, or in normal form before the end of the
  // slot, is a short read, as two exact reads would find it.
  const ChangeSet empty = ChangeSet::Empty(SlotSize(file));
  const int32_t slotOffset = OwnSlotOffset(file);
  std::array<uint8_t, kTableOffset + TableLengthFor(kMaxKeys, kHighestStation)> bytes{};
  const int32_t end = slotOffset + empty.Size;
  // A negative station number fails the first test.
  if (slotOffset < kTableOffset || end > static_cast<int32_t>(bytes.size())) {
    // A station number beyond every slot table: the slot is read where it would lie.
    if (!ReadNormalForm(file.DialogFile, normalForm)) return false;
    if (!normalForm) return true;
    changes = empty;
    return ReadAt(file.DialogFile, slotOffset,
                  std::span(changes.Bytes.data(), static_cast<size_t>(changes.Size)));
  }
  uint16_t got = 0;
  if (!DosSeek(file.DialogFile, 0)) return false;
  if (!DosRead(file.DialogFile, std::span(bytes.data(), static_cast<size_t>(end)), got)) {
    return false;
  }
  if (got < kSignatureBytes) return Fail(kShortRead);
  normalForm = InNormalForm(std::span(bytes.data(), got));
  // The form is settled before the length: with end at 15, a 10-byte journal succeeds and leaves
  // changes untouched, while 10 bytes in normal form are a short read.
  if (!normalForm) return true;
  changes = empty;
  if (got < end) return Fail(kShortRead);
  std::copy_n(bytes.begin() + slotOffset, changes.Size, changes.Bytes.begin());
  return true;
}

// Takes no lock itself, and discards what the slot held, so the changes must have been applied
// before.
bool ClearOwnSlot(KeyedFile& file) {
  const ChangeSet zeros = ChangeSet::Empty(SlotSize(file));
  return WriteAt(file.DialogFile, OwnSlotOffset(file),
                 std::span(zeros.Bytes.data(), static_cast<size_t>(zeros.Size)));
}

}  // namespace engine::lock
