// The page pool: one fixed ring of page buffers shared by all open keyed files, allocated once by
// StartEngine and never grown.
//
// Index page on disk (page j of key k at j * SuperPageSize + KeyOffset(k), Pk bytes; only the used
// length L = count * (Lk + 9) + 6 carries meaning):
//   0 int16 count (0..62)   2 int32 left child (0 in a leaf)   6 + (i-1) * (Lk + 9): entry i
// Entry (Lk + 9 bytes): 0 int32 record number, 4 int32 child (0 in a leaf), 8 uint8 key length n,
//   9 Lk key bytes (the first n count).
// In memory a page is held expanded: every entry in a 39-byte slot (the entry size of a 30-byte
// key), so that slot i is addressed directly; for Lk = 30 both forms are identical.
//
// The ring is circular and doubly linked. PageRing is the least recently used buffer; its Prev
// is the most recently used. A buffer holds the page (Owner, KeyNumber, PageNumber), or nothing
// when Owner is null. Beside the ring a lookup table finds the buffer of a page without walking
// the ring: PageTable has a power of two of chains (at least twice the buffers), each a list
// through HashNext of the buffers whose page hashes there. A buffer that holds a page is in the
// chain of that page (HashChain); it takes and gives up a page through HoldPage and ForgetPage,
// which keep the table true. A buffer whose Owner is cleared directly is no longer found (the
// look-up compares the page's owner, key and number) and leaves its chain at its next HoldPage or
// ForgetPage. The table is made with the ring and never grows either.
// A buffer that is Dirty or Journaled is also on the list of marked buffers (MarkedPages, through
// MarkedNext), so that a flush or the clearing of the journal marks visits those few instead of
// the whole pool. Dirty and Journaled are set only through MarkPageDirty and MarkPageJournaled,
// which put the buffer on the list; a buffer that is neither leaves it at the next flush.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/byte_order.h"
#include "engine/key_string.h"
#include "engine/keyed_file.h"
#include "engine/status.h"

namespace engine {

inline constexpr int kSlotBytes = kEntryHeadBytes + kMaxKeyLength;                        // 39
inline constexpr int kPageAreaBytes = kPageHeadBytes + kEntriesPerPage * kSlotBytes + 8;  // 2432
static_assert(kSlotBytes == 39 && kPageAreaBytes == 2432);
// What one buffer costs of the heap: the page area and its bookkeeping fields.
inline constexpr int kPageBufferBytes = 2451;

struct PageBuffer {
  std::array<uint8_t, kPageAreaBytes> Area{};  // count, left child, 62 slots, 8 scratch bytes
  KeyedFile* Owner = nullptr;
  int32_t PageNumber = 0;
  bool Dirty = false;
  bool Journaled = false;  // its page record is in the journal and the dialog file not committed
  int8_t KeyNumber = 0;
  PageBuffer* Prev = nullptr;
  PageBuffer* Next = nullptr;
  PageBuffer* HashNext = nullptr;    // next buffer in the same chain of the lookup table
  int32_t HashChain = -1;            // the chain it is in, or -1
  PageBuffer* MarkedNext = nullptr;  // next buffer on the list of marked buffers
  bool Marked = false;               // on that list
};

// Page-area accessors (expanded form; slot i is 1-based). Inline, like the entry accessors
// below: the search and the insertion use them for every entry they look at.
inline int16_t PageCount16(const PageBuffer& buffer) {
  return LoadInt16(&buffer.Area[kPageCountAt]);
}
inline void SetPageCount(PageBuffer& buffer, int16_t count) {
  StoreInt16(&buffer.Area[kPageCountAt], count);
}
inline int32_t LeftChild(const PageBuffer& buffer) {
  return LoadInt32(&buffer.Area[kPageLeftChildAt]);
}
inline void SetLeftChild(PageBuffer& buffer, int32_t child) {
  StoreInt32(&buffer.Area[kPageLeftChildAt], child);
}
inline uint8_t* Slot(PageBuffer& buffer, int i) {
  return &buffer.Area[static_cast<size_t>(kPageHeadBytes + (i - 1) * kSlotBytes)];
}
inline const uint8_t* Slot(const PageBuffer& buffer, int i) {
  return &buffer.Area[static_cast<size_t>(kPageHeadBytes + (i - 1) * kSlotBytes)];
}

// Entry i (1-based) of a page in expanded form: slot bytes 0 int32 record, 4 int32 child, 8 uint8
// key length, 9.. key bytes. The key length read back is cut to 30 so that a damaged length byte
// never reaches past its slot.
struct PageEntry {
  int32_t Record = 0;
  int32_t Child = 0;
  KeyString Key;
};
inline int32_t EntryRecord(const PageBuffer& buffer, int i) {
  return LoadInt32(Slot(buffer, i) + kEntryRecordAt);
}
inline int32_t EntryChild(const PageBuffer& buffer, int i) {
  return LoadInt32(Slot(buffer, i) + kEntryChildAt);
}
inline void SetEntryChild(PageBuffer& buffer, int i, int32_t child) {
  StoreInt32(Slot(buffer, i) + kEntryChildAt, child);
}
inline std::string_view EntryKey(const PageBuffer& buffer, int i) {
  const uint8_t* slot = Slot(buffer, i);
  const size_t length = std::min<size_t>(slot[kEntryKeyLengthAt], kMaxKeyLength);
  return {reinterpret_cast<const char*>(slot + kEntryHeadBytes), length};
}
PageEntry ReadEntry(const PageBuffer& buffer, int i);
void WriteEntry(PageBuffer& buffer, int i, const PageEntry& entry);

// A whole slot copied out of a page and back, for the steps that move entries between pages (the
// redistribution and the split of the insertion, the merge of the deletion).
using SlotBytes = std::array<uint8_t, kSlotBytes>;
inline SlotBytes SlotOf(const PageBuffer& page, int i) {
  SlotBytes slot;
  std::copy_n(Slot(page, i), kSlotBytes, slot.begin());
  return slot;
}
inline void PutSlot(PageBuffer& page, int i, const SlotBytes& slot) {
  std::copy(slot.begin(), slot.end(), Slot(page, i));
}
inline int32_t ChildOf(const SlotBytes& slot) { return LoadInt32(slot.data() + kEntryChildAt); }
inline void SetChildOf(SlotBytes& slot, int32_t child) {
  StoreInt32(slot.data() + kEntryChildAt, child);
}

void PackPage(PageBuffer& buffer, int keyLength);
void UnpackPage(PageBuffer& buffer, int keyLength);

// The buffer that holds page `pageNumber` of key `keyNumber` of `file`, or nullptr.
PageBuffer* FindPage(const KeyedFile& file, int32_t pageNumber, int16_t keyNumber);
// Makes `buffer` hold that page (giving up the one it held), and findable by it.
void HoldPage(PageBuffer& buffer, KeyedFile& file, int32_t pageNumber, int16_t keyNumber);
// Makes `buffer` hold nothing.
void ForgetPage(PageBuffer& buffer);
// The lookup table's chain count for a pool of `buffers`: the power of two at least twice it.
uint32_t PageTableSize(int buffers);

bool GetPage(KeyedFile& file, int32_t pageNumber, int16_t keyNumber, PageBuffer*& buffer);
bool NewPage(KeyedFile& file, int32_t& pageNumber, PageBuffer*& buffer, int16_t keyNumber);
void MarkPageDirty(PageBuffer& buffer);
void MarkPageJournaled(PageBuffer& buffer);
void TouchPage(PageBuffer& buffer);
// True when a buffer holds a page changed since it was last written back (only such a buffer
// is written when it takes another page).
bool AnyPageUnwritten();
bool WritePage(PageBuffer& buffer, bool release);
bool FlushPages(KeyedFile& file, bool release);
bool FlushKeyedFile(KeyedFile& file, bool release);
void DropPages(KeyedFile& file);
void DropKeyPages(KeyedFile& file, int16_t keyNumber);
void GatherFreeBuffers();
void ClearJournalMarks();

}  // namespace engine
