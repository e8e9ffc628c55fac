// The handle of one open keyed file and its in-memory copy of each header.
//
// A keyed file is three files that share one name: the data file ("DAT") of fixed-length records,
// the index file ("IX") of up to 100 B-tree keys, and the dialog file ("DIA") of the lock protocol
// and the undo journal. All numbers on disk are little-endian; 32-bit fields are signed.
//
// The data header (21 bytes at offset 0 of the data file) and the key headers: headers.h.
// Index file: super-pages of SuperPageSize = P1 + ... + Pn bytes, Pk = (Lk + 9) * 62 + 6. Key k owns
// Pk bytes at KeyOffset(k) = P1 + ... + P(k-1) in every super-page. Super-page 0 holds the 26-byte
// key headers; page j of key k lies at j * SuperPageSize + KeyOffset(k).
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/dos_file.h"
#include "engine/key_string.h"

namespace engine {

inline constexpr int kMaxKeys = 100;
inline constexpr int kMaxPathDepth = 8;
inline constexpr int kDataHeaderBytes = 21;
inline constexpr int kKeyHeaderBytes = 26;
inline constexpr int kMinRecordLength = 21;
inline constexpr int kEntriesPerPage = 62;
inline constexpr int64_t kNoForcedEnd = -1;  // KeyedFile::JournalEndForcedAt: none known
inline constexpr int kHalfPage = 31;

// The layout of an index page on disk (page_pool.h): the count and the left child, then the
// entries, each the record number, the child and the key length in front of the key bytes.
inline constexpr int kPageCountAt = 0;
inline constexpr int kPageLeftChildAt = 2;
inline constexpr int kPageHeadBytes = 6;
inline constexpr int kEntryRecordAt = 0;
inline constexpr int kEntryChildAt = 4;
inline constexpr int kEntryKeyLengthAt = 8;
inline constexpr int kEntryHeadBytes = 9;

// The used length of a page of `count` entries of a key of length `keyLength`: what is written.
constexpr int32_t PageUsedBytes(int count, int keyLength) {
  return count * (keyLength + kEntryHeadBytes) + kPageHeadBytes;
}
// Page size of a key of length `keyLength` (1 to 30): 626 to 2424 bytes.
constexpr int32_t PageSizeFor(int keyLength) { return PageUsedBytes(kEntriesPerPage, keyLength); }
// The key length whose page size is `pageSize`, or 0 when there is none.
constexpr uint8_t KeyLengthForPageSize(int32_t pageSize) {
  for (int length = 1; length <= kMaxKeyLength; ++length) {
    if (PageSizeFor(length) == pageSize) return static_cast<uint8_t>(length);
  }
  return 0;
}

// Lays key k's part into the super-page after those of keys 1 to k - 1: returns its KeyOffset
// (the sum of their page sizes, `superPageSize` so far) and adds its page size to it.
template <typename Size>
constexpr int32_t PlaceKeyPart(Size& superPageSize, int32_t pageSize) {
  const auto offset = static_cast<int32_t>(superPageSize);
  superPageSize += pageSize;
  return offset;
}

struct SearchStep {
  int32_t Page = 0;
  uint8_t Index = 0;  // entry whose child was followed (0 = the left child); on top, the position
};

struct HeaderDescriptor {
  int32_t Entries = 0;             // keys: header offset 22
  int32_t FreeHead = -1;           // header offset 0
  int32_t FreeCount = 0;           // header offset 4
  int32_t Allocated = 0;           // header offset 8
  int32_t RecordSize = 0;          // header offset 12: record length R, or page size Pk
  int32_t Root = 0;                // keys: header offset 16
  bool DuplicatesAllowed = false;  // keys: header offset 20
  bool HeaderDirty = false;        // changed in memory, not yet written
  bool HeaderWritten = false;      // keys: written under the current write lock
  bool NumberReused = false;       // the last AllocateNumber took its number from the free chain
  bool Reestablish = false;        // keys: copy of ReestablishPosition
  bool PositionValid = false;      // keys: the search path may be used
  // Journaled files: the header's before-image is in the journal of the current write lock, as
  // JournalImage, the header as it was when the lock was taken.
  bool InJournal = false;
  std::array<uint8_t, kKeyHeaderBytes> JournalImage{};
  uint8_t KeyLength = 0;  // keys: Lk, 1 to 30
  int32_t KeyOffset = 0;  // keys: offset of the key's part in every super-page
  std::array<SearchStep, kMaxPathDepth> Path{};
  uint8_t PathDepth = 0;
};

inline constexpr int64_t kFilesNeverChecked = std::numeric_limits<int64_t>::min();

struct LockState {
  bool Locked = false;          // this station holds the write lock
  bool RefreshPending = false;  // an ApplyChanges stopped half-way: next sync applies everything
  int32_t TableLength = 0;      // SlotSize * (StationLimit + 1), fixed at open
  int16_t SlotSize = 0;         // (KeyCount + 1) / 8 + 1, fixed at open
  // Signs that other stations are at work, counted since the open for a caller that wants to make
  // room for them (nothing in the protocol reads them): attempts at the gate or the table lock
  // that another station's lock refused, and change sets applied that carried the change marker.
  int64_t RefusedLockAttempts = 0;
  int64_t ForeignChangeSets = 0;
  // When the last check that the three files are still those at their names began and held
  // (platform::MonotonicMicroseconds), or kFilesNeverChecked; a failed check sets it back.
  int64_t FilesCheckedAt = kFilesNeverChecked;
  // Opened by OpenKeyedFileForLooking: every file for reading only, nothing is ever written.
  bool LookOnly = false;
  // A look found the dialog file not in normal form: a change was cut off, which only a station
  // that may write rolls back, so what the look read may not be what the next open shows.
  bool LookMayBeStale = false;
};

struct KeyedFile {
  DosFile DataFile;
  DosFile IndexFile;  // not opened when KeyCount is 0
  DosFile DialogFile;
  int8_t KeyCount = 0;
  int32_t SuperPageSize = 0;
  int32_t IndexPages = 0;                   // super-pages after super-page 0
  HeaderDescriptor* Descriptors = nullptr;  // KeyCount + 1 of them: 0 = data file, k = key k
  bool Modified = false;   // the first change since open (or since the write lock was released)
  bool Journaled = false;  // opened with OpenKeyedFileJournaled
  // A rollback from the journal failed: the dialog file still holds the journal of a change that
  // is half on disk. It is replayed before the next journaled change and before the unlock, which
  // would otherwise write the slot table over it.
  bool JournalPending = false;
  // The journal of the current write lock: it holds at least one record (JournalHolds), and the
  // numbers whose before-image it holds, as part * 2^32 + number in ascending order: index pages
  // of key part, and (part 0) data records taken from or put on the free chain under the lock. One
  // journal covers every change under one write lock; the unlock writes the change through and then
  // overwrites the journal with the normal form, so that a change cut off anywhere is rolled back
  // whole by the next station.
  bool JournalHolds = false;
  std::vector<uint64_t> JournaledPages;
  // Journal records of the current write lock not yet written to the dialog file, and the offset
  // there that the first of them belongs at. They go in together, in one write, before anything
  // they protect is written (lock::WriteGatheredRecords): the dialog file then holds what it would
  // hold had each record been written at once, and until then the files hold the before-images.
  std::vector<uint8_t> JournalGathered;
  int64_t JournalGatheredAt = 0;
  // Single-user operation: the offset in the dialog file where the disk holds, forced, the tag
  // 2000 that ends the journal (the normal form's marker at offset 1 counts); kNoForcedEnd when
  // none is known to be there.
  int64_t JournalEndForcedAt = kNoForcedEnd;
  // The modified byte on disk is 1 since the last change. Unlike Modified (the change marker of
  // the lock protocol, which survives an unlock in single-user operation) this is cleared at every
  // release of the write lock, so the first change under the next lock writes the byte again and
  // the data file says "being changed" exactly while a change is under way.
  bool ModifiedByteSet = false;
  // A change under the write lock of a plain file failed half-way: the tree and the counts on disk
  // and in memory may be cut in two. Nothing more is written through this handle (no page, no
  // header, no modified byte 0 at the unlock or the close), so the modified byte stays 1 on disk
  // and every open, and every lock of any station, refuses the file (10010) until it is rebuilt.
  bool ChangeFailed = false;
  // Super-page 0 from offset 0 to the end of the last key header, as on disk, or empty while not
  // known: the key headers changed under one lock go out in one write together with the bytes
  // between them, and those bytes must be written back exactly as they are (a board-made file may
  // hold anything there). Read under the write lock at the first such write, kept while the lock
  // protocol proves that nobody changed the index file, and dropped whenever a key header is read
  // from disk again (at the open, and when another station's change names a key).
  std::vector<uint8_t> HeaderSpan;
  LockState* Lock = nullptr;  // none while a newly created file is open for the first time

  HeaderDescriptor& Descriptor(int part) { return Descriptors[part]; }
  const HeaderDescriptor& Descriptor(int part) const { return Descriptors[part]; }
};

}  // namespace engine
