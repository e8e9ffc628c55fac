#include "engine/lock/dialog.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/lock/lock_driver.h"
#include "engine/status.h"

namespace engine::lock {
namespace {

constexpr int kSignatureBytes = 3;  // gate byte and the 16-bit marker

int Handle(const KeyedFile& file) { return file.DialogFile.Handle; }

int16_t SlotSize(const KeyedFile& file) { return file.Lock->SlotSize; }

}  // namespace

ChangeSet ChangeSet::Empty(int16_t slotSize) {
  ChangeSet set;
  set.Size = std::clamp<int16_t>(slotSize, 0, kMaxSlotBytes);
  return set;
}

ChangeSet ChangeSet::Full(int16_t slotSize) {
  ChangeSet set = Empty(slotSize);
  std::fill_n(set.Bytes.begin(), set.Size, 0xFF);
  return set;
}

void ChangeSet::Add(int element) {
  if (element < 0 || element / 8 >= Size) return;
  Bytes[element / 8] |= static_cast<uint8_t>(1u << (element % 8));
}

bool ChangeSet::Contains(int element) const {
  if (element < 0 || element / 8 >= Size) return false;
  return (Bytes[element / 8] & (1u << (element % 8))) != 0;
}

bool ChangeSet::IsFull() const {
  return std::all_of(Bytes.begin(), Bytes.begin() + Size, [](uint8_t b) { return b == 0xFF; });
}

bool operator==(const ChangeSet& a, const ChangeSet& b) {
  return a.Size == b.Size && std::equal(a.Bytes.begin(), a.Bytes.begin() + a.Size, b.Bytes.begin());
}

int32_t OwnSlotOffset(const KeyedFile& file) {
  return static_cast<int32_t>(StationNumber) * SlotSize(file) + kTableOffset;
}

bool TakeWriteLock(KeyedFile& file) {
  if (!ActiveDriver.LockRegion(kGateOffset, kGateLength, Handle(file))) return Fail(kLockFailed);
  // Readers hold their slot locks only for the length of one look-up: a few immediate attempts
  // outlast them, and no station ever waits while it holds the gate lock.
  for (int attempt = 0; attempt < kTableLockAttempts; ++attempt) {
    if (ActiveDriver.LockRegion(kTableOffset, file.Lock->TableLength, Handle(file))) return true;
  }
  ActiveDriver.UnlockRegion(kGateOffset, kGateLength, Handle(file));
  return Fail(kLockFailed);
}

bool ReleaseWriteLock(KeyedFile& file) {
  const bool table = ActiveDriver.UnlockRegion(kTableOffset, file.Lock->TableLength, Handle(file));
  const bool gate = ActiveDriver.UnlockRegion(kGateOffset, kGateLength, Handle(file));
  if (!table || !gate) return Fail(kUnlockFailed);
  return true;
}

bool LockOwnSlot(KeyedFile& file) {
  if (!ActiveDriver.LockRegion(OwnSlotOffset(file), SlotSize(file), Handle(file))) {
    return Fail(kDosError);
  }
  return true;
}

bool UnlockOwnSlot(KeyedFile& file) {
  return ActiveDriver.UnlockRegion(OwnSlotOffset(file), SlotSize(file), Handle(file));
}

bool ReadOwnSlot(KeyedFile& file, bool& normalForm, ChangeSet& changes) {
  uint8_t signature[kSignatureBytes] = {};
  if (!ReadAt(file.DialogFile, 0, signature)) return false;
  normalForm = (signature[1] | (signature[2] << 8)) == kNormalFormMarker;
  if (!normalForm) return true;
  changes = ChangeSet::Empty(SlotSize(file));
  return ReadAt(file.DialogFile, OwnSlotOffset(file),
                std::span(changes.Bytes.data(), changes.Size));
}

bool ClearOwnSlot(KeyedFile& file) {
  const ChangeSet zeros = ChangeSet::Empty(SlotSize(file));
  return WriteAt(file.DialogFile, OwnSlotOffset(file), std::span(zeros.Bytes.data(), zeros.Size));
}

}  // namespace engine::lock
