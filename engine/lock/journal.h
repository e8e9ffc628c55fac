// The undo journal in the dialog file of a journaled keyed file. All numbers little-endian.
//   offset 0   the gate byte of the dialog file
//   offset 1   journal records, ended by the uint16 tag 2000 or by the end of the file;
//              a file of exactly 1 byte is an empty journal
// Header record, 34 bytes: 0 uint16 tag 1000   2 uint16 file number (0 = data file, k = key k)
//   4 26 bytes the header before the change   30 int32 free chain head after the change when the
//   change took a number from the chain, else -2
// Page record, L + 8 bytes (L = count * (Lk + 9) + 6, the page's used length on disk):
//   0 uint16 count (1..62, doubles as the tag)   2 uint16 key number (low byte)
//   4 bytes 4 .. L-1 of the page image   L int32 page number   L+4 bytes 2..5 of the page image
// Invariant (write-ahead): a page whose record is in the journal is written only after the dialog
// file was committed (single-user or no LockState); PageBuffer::Journaled marks such pages.
//
// The records are formed in memory as the change goes (KeyedFile::JournalGathered) and written to
// the dialog file together, in one write, before the first write of anything they protect: a page
// write-back (at the unlock, or when the pool takes the buffer for another page), the unlock's
// header writes, a record number taken from a free chain. The bytes in the file, their order and
// their offsets are those of records written one by one; a change cut off while records are still
// in memory has written nothing they protect, and the part of the journal in the file rolls back
// all that it has.
//
// One journal covers the whole change made under one write lock: the lock cuts the dialog file to
// its gate byte (in single-user operation it keeps the normal form, whose marker reads as a journal
// that ends at once), every page and header gets its before-image once (the first time the lock
// changes it), and the unlock writes the change through and then puts the normal form over the
// journal. A failed operation rolls back everything since the lock. The replay needs nothing but
// the rules' own records, replayed in the order written: a number taken from a free chain after
// the part's header is in the journal gets a pair of header records (the take, then the header
// before the lock again), and a page taken under the lock never gets a page record, which would
// be replayed over the chain link the header records put back.
//
// Single-user operation forces the journal, and a power cut may leave any part of what was not
// forced on disk, sector by sector: the records go in behind the forced end tag of the journal so
// far, with a new end tag behind them, are forced, and only then does their first tag go over the
// old end tag, in one sector, and is forced. A journal on disk is therefore always whole up to its
// end tag. The replay reads the whole journal and scans it before it writes anything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/headers.h"
#include "engine/keyed_file.h"
#include "engine/lock/dialog.h"
#include "engine/page_pool.h"
#include "engine/state.h"

namespace engine::lock {

inline constexpr int32_t kJournalStart = kGateOffset + kGateLength;  // behind the gate byte
inline constexpr int64_t kEmptyJournalBytes = kJournalStart;         // the gate byte alone
inline constexpr int kJournalTagBytes = 2;  // every record begins with its uint16 tag
inline constexpr uint16_t kHeaderRecordTag = 1000;
// The normal form's marker lies where the first record's tag would: a dialog file in normal form
// reads as a journal that ends at once.
inline constexpr uint16_t kJournalEndTag = kNormalFormMarker;
// The fields of a header record and of a page record, as offsets in the record.
inline constexpr int kHeaderRecordPartAt = 2;
inline constexpr int kHeaderRecordImageAt = 4;
inline constexpr int kHeaderRecordFreeHeadAt = kHeaderRecordImageAt + kHeaderImageBytes;  // 30
inline constexpr int kHeaderRecordBytes = kHeaderRecordFreeHeadAt + 4;                    // 34
inline constexpr int kPageRecordKeyAt = 2;      // key number word, over the left child's low half
inline constexpr int kPageRecordImageAt = 4;    // bytes 4 .. L-1 of the page image, in their place
inline constexpr int kPageRecordTailBytes = 8;  // behind them: page number, image bytes 2..5
inline constexpr int32_t kNothingTaken = -2;    // header record: no number taken from the chain
// A disk writes a 512-byte sector whole or not at all, but not the sectors of one write in order.
inline constexpr int64_t kSectorBytes = 512;

// Single-user operation, or a file without LockState: the journal is committed where the
// write-ahead rule needs it, not left to the unlock of a network station.
inline bool CommitsLocally(const KeyedFile& file) { return file.Lock == nullptr || SingleUser(); }

// Gathered records are written early, before the next ones, once those would take them beyond one
// transfer of the file layer: a long change costs one write per transfer and no more memory.
inline constexpr size_t kGatherLimit = kReadChunk;
// Under a write lock in single-user operation every early write costs two forced writes, and the
// change of one lock may be a group of files: the records are gathered up to this many bytes
// there, and written in one round of forced writes at the unlock.
inline constexpr size_t kLocalGatherLimit = 16 * size_t{kReadChunk};
inline size_t GatherLimit(const KeyedFile& file) {
  return file.Lock != nullptr && SingleUser() ? kLocalGatherLimit : kGatherLimit;
}

// The before-image of header `part` for the journal of the current write lock: the one in the
// journal already, or the header as it is now.
HeaderBytes LockImage(const KeyedFile& file, int16_t part);
// Header `part` is in the journal of the current lock with the before-image `image`.
void NoteHeaderJournaled(KeyedFile& file, int16_t part, const HeaderBytes& image);
// Whether page `page` of key `key` is in the journal of the current lock, and noting that it is;
// key 0 names a data record whose first four bytes the journal holds (or needs not hold).
bool PageInJournal(const KeyedFile& file, int16_t key, int32_t page);
void NotePageJournaled(KeyedFile& file, int16_t key, int32_t page);
// Appends, together, the pair of header records for `number`, taken from the free chain of `part`
// whose header is in the journal already with the before-image `image`: the first makes the
// replay give the number back with the link `freeHeadAfter`, the second puts `image` back again.
// Does not clear the status.
[[nodiscard]] bool JournalTakenNumber(KeyedFile& file, int16_t part, const HeaderBytes& image,
                                      int32_t number, int32_t freeHeadAfter);
// Writes the gathered records to the dialog file in one write; true at once when there are none.
// A failed write keeps them, for the next attempt to write them again at the same offset. In
// single-user operation they are forced, in an order that never lets a power cut leave a torn
// journal that reads as whole. Does not clear the status.
[[nodiscard]] bool WriteGatheredRecords(KeyedFile& file);
// Appends a header record to the journal. Does not clear the status.
[[nodiscard]] bool JournalHeader(KeyedFile& file, int16_t part, const HeaderBytes& image,
                                 int32_t freeHeadAfter);
// Appends a page record of the page `buffer` holds and marks it Journaled. Does not clear the
// status.
[[nodiscard]] bool JournalPage(PageBuffer& buffer);
// Journals a page whose entry count is 0 (an emptied root that a deletion may leave), which has no
// page record: its count doubles as the tag, and 0 is none. It goes in as a pair of header
// records of its key: the first names the page as a number taken from the key's free chain with
// the page's bytes 0..3 (the count 0, the low half of the left child) as the link to put back,
// which the replay writes into the page; the second puts `image`, the key header before the
// change, back again. The page's bytes 4..5 (the left child's high half) are not kept: a left
// child below 65536 comes back whole. Marks the page Journaled. Does not clear the status.
[[nodiscard]] bool JournalEmptyPage(PageBuffer& buffer, const HeaderBytes& image);
// Cuts the dialog file to its first byte; commits it in single-user operation or without LockState.
// Either way the journal of the lock is forgotten (no header or page counts as journaled, and
// gathered records are dropped).
[[nodiscard]] bool ResetJournal(KeyedFile& file);
// The start of the journal of a write lock. In single-user operation the dialog file keeps its
// normal form, whose marker reads as a journal that ends at once, and the journal is written over
// it (WriteGatheredRecords); otherwise CutJournal.
[[nodiscard]] bool BeginJournal(KeyedFile& file);
// ResetJournal without the commit, for the start of a write lock: the dialog file on disk is in
// normal form there (the last unlock committed it), and the first journal record reaches the disk
// with the cut before anything it protects is written.
[[nodiscard]] bool CutJournal(KeyedFile& file);
// Replays the journal (before-images back into place), then empties it. A journal that simply
// ends counts as complete; a damaged one is 10180 and stays in place. Begins with ClearStatus.
[[nodiscard]] bool RecoverJournal(KeyedFile& file);
// RecoverJournal without emptying the journal: the before-images are back in place (committed in
// single-user operation) and JournalPending stays set, for the caller that overwrites the journal
// with the normal form instead of cutting it. Begins with ClearStatus.
[[nodiscard]] bool RollBackJournal(KeyedFile& file);
// Replays a journal that a failed rollback left in place (JournalPending); true at once when there
// is none. Begins with ClearStatus only when it replays.
[[nodiscard]] bool SettleJournal(KeyedFile& file);

// The replay step of RecoverJournal: every record of the journal, those in the dialog file and
// then those still gathered, puts its before-image back. The whole journal is read and scanned
// first: one that holds a record this file cannot replay is 10180 before anything is written.
// Succeeds only when it reaches the tag 2000; a journal that ends is the short read 10070.
[[nodiscard]] bool ReplayJournal(KeyedFile& file);

}  // namespace engine::lock
