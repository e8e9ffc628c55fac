// Record and page numbers, fixed-length data records, and variable-length records stored as chains
// of sections.
//
// Free chains: the data file (part 0) and every key k (part k) keep their own chain in the header
// fields FreeHead / FreeCount. A free record or page holds the int32 number of the next free one
// (-1 ends the chain) in its first 4 bytes; its other bytes keep their old contents. Number n lies
// at n * R in the data file and at n * SuperPageSize + KeyOffset(k) in the index file. Numbers
// start at 1.
//
// Variable-length record, every section one data record of R bytes:
//   head section (its number is returned)   tail section
//   0      R-6 bytes data                    0      uint8 1 (marks a tail)   1  R-7 bytes data
//   R-6    uint16 used (<= R-6)              R-6    uint16 used (<= R-7)
//   R-4    int32 first tail (0 = none)       R-4    int32 next tail (0 = last)
// Every tail but the last is full. Sections are written last first, so each can name its successor.
#pragma once
#include <cstdint>
#include <span>

#include "engine/keyed_file.h"
#include "engine/status.h"

namespace engine {

// The trailer at the end of every section (6 bytes: used, link) and the mark of a tail section.
inline constexpr int kSectionTrailerBytes = 6;
inline constexpr int kSectionLinkFromEnd = 4;
inline constexpr uint8_t kTailMark = 1;
inline constexpr int kTailMarkBytes = 1;

// Where the link of section `number` lies in a data file of record length `recordLength`.
constexpr int64_t SectionLinkPosition(int32_t number, int32_t recordLength) {
  return static_cast<int64_t>(number) * recordLength + recordLength - kSectionLinkFromEnd;
}

// Byte position of number `number` of part `part` (0 = data file, k = key k).
int64_t NumberPosition(const KeyedFile& file, int32_t number, int16_t part);

// A free number of part `part`: the head of its free chain (NumberReused), or one above the highest
// handed out, which for a key may add one super-page of zeros to the index file. Marks the header
// dirty. Begins with ClearStatus.
[[nodiscard]] bool AllocateNumber(KeyedFile& file, int32_t& number, int16_t part);
// The link in free number `number` of part `part`: false with the damaged-structure code when the
// number or its link is not -1 or a number handed out, or the chain should be empty by its count.
// Does not clear the status.
[[nodiscard]] bool ReadFreeLink(KeyedFile& file, int32_t number, int16_t part, int32_t& next);
// Puts `number` at the head of part `part`'s free chain. Does not clear the status.
[[nodiscard]] bool FreeNumber(KeyedFile& file, int32_t number, int16_t part);
// Writes data record `number` (R bytes from `record`); number 0: 10130. Begins with ClearStatus.
[[nodiscard]] bool WriteRecord(KeyedFile& file, int32_t number, std::span<const uint8_t> record);

// Public calls. `record` holds at least R bytes.
// Allocates a record number and writes the record. A journaled file that fails is rolled back
// (10001). In a plain file a number taken from the free chain first has the data header written
// (the chain without it), so that a change cut off before the unlock never leaves the chain on
// disk leading into a stored record.
void AddRecord(KeyedFile& file, int32_t& number, std::span<const uint8_t> record);
// AddRecord under the write lock: not Locked 10376, a DOS error 10369.
void AddRecordLocked(KeyedFile& file, int32_t& number, std::span<const uint8_t> record);
bool HasLockState(const KeyedFile& file);
// Makes the work buffer of variable-length records (false, with no code, when the heap has no
// block that large). A buffer made before is released first.
bool MakeVarBuffer(uint16_t size);
void FreeVarBuffer();
// Stores `data` as a head section and as many tail sections as it needs; `number` is the head's.
// Stops at the first failing section (tails added before stay, unreferenced).
void AppendVarRecord(KeyedFile& file, int32_t& number, std::span<const uint8_t> data);

}  // namespace engine
