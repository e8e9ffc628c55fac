// The dialog file in normal form, the change sets kept in its slots, and the primitive lock steps
// on its byte ranges. All numbers little-endian.
//   offset 0  1 byte   gate byte, written 0 and never read for its value; range 0..0 = gate lock
//   offset 1  uint16   2000 = normal form, no journal (otherwise the undo journal starts here)
//   offset 3  slots    slot s (s = 0 .. StationLimit) is SlotSize bytes at 3 + s * SlotSize
// SlotSize = (KeyCount + 1) / 8 + 1. Slot s holds the union of the change sets that other stations
// published since station s last applied its slot; slot 0 belongs to the station without network.
//
// Lock regions (all exclusive, all on the dialog file, never waiting):
//   gate lock   offset 0, length 1            a writer, while it holds the write lock
//   table lock  offset 3, length TableLength  a writer, together with the gate lock
//   slot lock   offset 3 + s * SlotSize       station s while it reads without the write lock
// Invariant: the table lock covers every slot, so a writer and a reading station never both hold
// one. A writer takes the gate lock first and the table lock second and releases them the other
// way round. None of the steps here clears the status first.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "engine/byte_order.h"
#include "engine/keyed_file.h"

namespace engine::lock {

inline constexpr uint16_t kNormalFormMarker = 2000;
inline constexpr int32_t kGateOffset = 0;
inline constexpr int32_t kGateLength = 1;
inline constexpr int32_t kMarkerOffset = kGateOffset + kGateLength;
inline constexpr int kMarkerBytes = 2;
inline constexpr int32_t kTableOffset = kMarkerOffset + kMarkerBytes;
inline constexpr int kSignatureBytes = kTableOffset;  // the gate byte and the normal-form marker
inline constexpr int kTableLockAttempts = 20;

// SlotSize of a file of `keyCount` keys: 1 for 0..6 keys, 2 for 7..14, 13 for 100.
constexpr int16_t SlotSizeFor(int keyCount) { return static_cast<int16_t>((keyCount + 1) / 8 + 1); }
inline constexpr int kMaxSlotBytes = SlotSizeFor(kMaxKeys);  // 13

// True when `start`, the first bytes of a dialog file, carries the normal-form marker; a file
// shorter than the signature is not in normal form (it holds a journal, or is damaged).
inline bool InNormalForm(std::span<const uint8_t> start) {
  return start.size() >= kSignatureBytes &&
         LoadUint16(start.data() + kMarkerOffset) == kNormalFormMarker;
}

// Reads the signature of `dialog` (its first kSignatureBytes bytes) and tells whether it is in
// normal form. False when the read fails, with the file layer's status: kShortRead for a file
// shorter than the signature (an empty journal, or damage), kDosError for an I/O error.
[[nodiscard]] bool ReadNormalForm(DosFile& dialog, bool& normalForm);

// What an open that joins `dialog` finds at its start: the normal form; a journal to roll back
// first, which is also what a file shorter than the signature or any other failed read but an I/O
// error counts as (the status is cleared); or an I/O error (kDosError stays in the status).
enum class DialogStart : uint8_t { kNormalForm, kRollBack, kUnreadable };
DialogStart ReadDialogStart(DosFile& dialog);

// TableLength of a file of `keyCount` keys with the slots 0 .. `stationLimit`.
constexpr int32_t TableLengthFor(int keyCount, int16_t stationLimit) {
  return SlotSizeFor(keyCount) * (static_cast<int32_t>(stationLimit) + 1);
}

// A bit set over the elements 0 .. KeyCount + 1 in the stored form of one slot: element e is the
// bit 2^(e mod 8) of byte e / 8. Element 0 is the data header, k (1 .. KeyCount) key k with its
// pages, KeyCount + 1 the change marker. Bits above it carry no meaning but are kept and merged.
struct ChangeSet {
  std::array<uint8_t, kMaxSlotBytes> Bytes{};
  int16_t Size = 0;  // SlotSize: the number of meaningful bytes

  static ChangeSet Empty(int16_t slotSize);
  static ChangeSet Full(int16_t slotSize);  // every bit of its bytes set (all FFh)
  void Add(int element);
  bool Contains(int element) const;
  bool IsFull() const;
  friend bool operator==(const ChangeSet& a, const ChangeSet& b);
};

// Element of the change marker of `file`: KeyCount + 1.
inline int ChangeMarker(const KeyedFile& file) { return file.KeyCount + 1; }
// StationNumber * slotSize + 3: where this station's slot lies.
int32_t StationSlotOffset(int16_t slotSize);
// StationNumber * SlotSize + 3. REQUIRES: `file` has a LockState.
int32_t OwnSlotOffset(const KeyedFile& file);

// The gate lock of the dialog file `dialog` on its own (a join holds it while it opens the files,
// a repair from the start). Both return the driver's answer and leave the status alone.
[[nodiscard]] bool LockGate(const DosFile& dialog);
bool UnlockGate(const DosFile& dialog);
// The table lock of `file` on its own, one attempt. Both return the driver's answer and leave the
// status alone.
[[nodiscard]] bool LockTable(const KeyedFile& file);
bool UnlockTable(const KeyedFile& file);
// Up to 20 immediate attempts at the table lock, each refusal counted; all refused: 10330.
// REQUIRES: `file` has a LockState and an open dialog file.
[[nodiscard]] bool TakeTableLock(KeyedFile& file);
// Gate lock, then TakeTableLock. Fails with 10330 and holds no region afterwards. REQUIRES: `file`
// has a LockState and an open dialog file.
[[nodiscard]] bool TakeWriteLock(KeyedFile& file);
// Releases the table lock, then the gate lock, always both; either refused: 10340.
[[nodiscard]] bool ReleaseWriteLock(KeyedFile& file);
// The driver's PrepareFile for the dialog file, the data file and (with keys) the index file of a
// dialog file the join made, in that order, up to the first refusal. Leaves the status alone.
[[nodiscard]] bool PrepareForSharing(const KeyedFile& file);
// This station's slot lock on a dialog file open without a keyed file around it, whose slots are
// `slotSize` bytes (a check holds it while it reads the files themselves). Both return the
// driver's answer and leave the status alone.
[[nodiscard]] bool LockStationSlot(const DosFile& dialog, int16_t slotSize);
bool UnlockStationSlot(const DosFile& dialog, int16_t slotSize);
// Takes this station's slot lock; refused: 10140.
[[nodiscard]] bool LockOwnSlot(KeyedFile& file);
// Releases this station's slot lock; returns the driver's answer and leaves the status alone.
bool UnlockOwnSlot(KeyedFile& file);
// Reads the first 3 bytes (shorter file: 10070): normal form when the word at offset 1 is 2000;
// only then this station's slot is read into `changes`.
[[nodiscard]] bool ReadOwnSlot(KeyedFile& file, bool& normalForm, ChangeSet& changes);
// Writes SlotSize zero bytes at this station's slot.
[[nodiscard]] bool ClearOwnSlot(KeyedFile& file);

}  // namespace engine::lock
