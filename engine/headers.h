// Reading, building and writing the headers of a keyed file, committing its three files, and the
// modified byte of the data file.
//
// All numbers little-endian; 32-bit fields are signed.
// Data header, 21 bytes at offset 0 of the data file (the rest of record 0 is zeros):
//   offset  size   field
//   0       int32  free chain head (-1 = empty)                      kFreeHeadAt
//   4       int32  free count                                        kFreeCountAt
//   8       int32  records allocated                                 kAllocatedAt
//   12      int32  record length R (>= 21)                           kRecordSizeAt
//   16      int32  key count, sign-extended (only byte 16 is read)   kKeyCountAt
//   20      uint8  modified byte: 1 while a plain change is under    kModifiedByteOffset
//                  way and the file was not unlocked or closed since
// Key header k, 26 bytes at KeyOffset(k) of super-page 0 of the index file:
//   0       int32  free chain head (-1 = empty)                      kFreeHeadAt
//   4       int32  free count                                        kFreeCountAt
//   8       int32  pages allocated                                   kAllocatedAt
//   12      int32  page size Pk                                      kRecordSizeAt
//   16      int32  root page (0 = empty index)                       kRootAt
//   20      uint8  duplicates allowed                                kDuplicatesAt
//   21      uint8  reserved (written 0, never read)
//   22      int32  number of entries                                 kEntriesAt
// A header image is always 26 bytes; for the data file its bytes 16..19 carry the key count and
// bytes 20..25 are 0 (the modified byte is not part of the image).
//
// The modified byte is the only thing that tells the next open that a plain (not journaled) update
// was cut off, so it is 1 on disk exactly while a change is under way: MarkModified writes it at
// the first change after the open or after the last release of the write lock (ModifiedByteSet),
// the unlock and the clean close write it back to 0. Journaled files never carry it.
#pragma once
#include <array>
#include <cstdint>

#include "engine/keyed_file.h"

namespace engine {

inline constexpr int kHeaderImageBytes = kKeyHeaderBytes;  // the data header uses its first 21
// Field offsets of the table above; the first four are shared by both headers.
inline constexpr int kFreeHeadAt = 0;
inline constexpr int kFreeCountAt = 4;
inline constexpr int kAllocatedAt = 8;
inline constexpr int kRecordSizeAt = 12;        // R in the data header, Pk in a key header
inline constexpr int kKeyCountAt = 16;          // data header
inline constexpr int kRootAt = 16;              // key header
inline constexpr int kModifiedByteOffset = 20;  // data header
inline constexpr int kDuplicatesAt = 20;        // key header
inline constexpr int kEntriesAt = 22;           // key header
inline constexpr int kRecordLengthOffset = kRecordSizeAt;  // data header: record length R
using HeaderBytes = std::array<uint8_t, kHeaderImageBytes>;

// Reads header `part` (0 = data file, k = key k) into its descriptor; for part 0 also KeyCount and
// the modified byte. Nothing changes on failure. Begins with ClearStatus.
[[nodiscard]] bool ReadHeader(KeyedFile& file, int16_t part, uint8_t& modified);
[[nodiscard]] bool ReadHeader(KeyedFile& file, int16_t part);
// The on-disk form of header `part` from its descriptor.
HeaderBytes HeaderImage(const KeyedFile& file, int16_t part);
// Decodes a header image into descriptor `part` (the fields HeaderImage writes; for part 0 the key
// count is returned in `keyCount` and not stored). Used by the open and the journal replay.
void DecodeHeaderImage(const HeaderBytes& image, int16_t part, HeaderDescriptor& descriptor,
                       int8_t& keyCount);
// True when descriptor `part` holds what its header's layout allows: a record length of 21 to
// 65535 bytes (the data file), counts that are not negative, a free chain head that is -1 or a
// number handed out, no more free numbers than numbers, and a root that is 0 or a page handed
// out (keys). The page size of a key is checked where it is read, since the geometry follows
// from it. A header read from disk is checked before it is used (the open, after any replay of
// a journal, and every header another station's change makes this station read again).
[[nodiscard]] bool HeaderFitsLayout(const KeyedFile& file, int16_t part);
// Every header of an open file: false with the damaged-structure code at the first that breaks
// its layout.
[[nodiscard]] bool CheckHeaders(const KeyedFile& file);
// Writes header `part`; for part 0 the modified byte is `modified`. Begins with ClearStatus.
[[nodiscard]] bool WriteHeader(KeyedFile& file, int16_t part, uint8_t modified);
// Writes every key header that is HeaderDirty, clearing HeaderDirty and setting HeaderWritten
// before its write. Dirty headers of consecutive keys go out in one write of the part of
// super-page 0 from the first to the end of the last, the bytes between them as they are on disk
// (HeaderSpan; read once when it is not known). Stops at the first failure.
[[nodiscard]] bool WriteKeyHeaders(KeyedFile& file);
// Writes the one modified byte at offset 20 of the data file. Does not clear the status.
[[nodiscard]] bool WriteModifiedByte(KeyedFile& file, uint8_t value);

// Commit that file (shared when the file has a LockState and NetworkActive() is not 0). They do not
// clear the status.
[[nodiscard]] bool CommitDataFile(KeyedFile& file);
[[nodiscard]] bool CommitIndexFile(KeyedFile& file);
// When the commit had to close and reopen the file and repositionToEnd is set, the position moves
// to the end so that the next journal record is appended.
[[nodiscard]] bool CommitDialogFile(KeyedFile& file, bool repositionToEnd);

// Writes the data header (modified byte 0) when it is dirty or the file is not journaled, then
// commits the data file.
[[nodiscard]] bool FlushDataHeader(KeyedFile& file);

// After a failed change of a plain file (a journaled file rolls back instead): sets ChangeFailed.
void NoteFailedChange(KeyedFile& file);

// Records the first change: sets Modified (the change marker) and, unless the file is journaled,
// writes the modified byte 1 when ModifiedByteSet is false (and sets it), committing the data file
// when CommitOnFirstChange is on and the file is single-user or has no LockState. A failed write
// stays in the status but does not skip the commit.
[[nodiscard]] bool MarkModified(KeyedFile& file);

}  // namespace engine
