#include "engine/page_pool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/lock/journal.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"

namespace engine {
namespace {

// A slot holds an entry as the page on disk does, with room for a 30-byte key.
constexpr int kFirstSlotAt = kPageHeadBytes;
constexpr int kRecordInSlot = kEntryRecordAt;
constexpr int kChildInSlot = kEntryChildAt;
constexpr int kKeyLengthInSlot = kEntryKeyLengthAt;
constexpr int kKeyBytesInSlot = kEntryHeadBytes;
constexpr int kEntryOverhead = kEntryHeadBytes;

int EntryBytes(int keyLength) { return keyLength + kEntryOverhead; }

// The count as a loop bound: never beyond the 62 slots, whatever the page area holds.
int BoundedCount(const PageBuffer& buffer) {
  return std::clamp<int>(PageCount16(buffer), 0, kEntriesPerPage);
}

int64_t PagePosition(const KeyedFile& file, int32_t pageNumber, int16_t keyNumber) {
  return static_cast<int64_t>(pageNumber) * file.SuperPageSize +
         file.Descriptor(keyNumber).KeyOffset;
}

// Writes back the least recently used buffer if it is dirty, so that it can take another page.
// A failed write-back leaves the page in the buffer, still dirty: its changes exist nowhere else.
bool FreeLeastRecentlyUsed(PageBuffer& buffer) { return !buffer.Dirty || WritePage(buffer, true); }

template <typename Visit>
void ForEachBuffer(Visit visit) {
  PageBuffer* buffer = PageRing;
  for (int16_t n = 0; n < PageCount && buffer != nullptr; ++n) {
    PageBuffer* next = buffer->Next;
    visit(*buffer);
    buffer = next;
  }
}

uint32_t PageHash(const KeyedFile* file, int32_t pageNumber, int16_t keyNumber) {
  uint64_t x = reinterpret_cast<uintptr_t>(file) >> 4;
  x = x * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(pageNumber);
  x = x * 0x9E3779B97F4A7C15ull + static_cast<uint16_t>(keyNumber);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint32_t>(x) & PageTableMask;
}

// What the layout allows of a page read from disk, in expanded form, before anything is built on
// it: a leaf has no child at all, an inner page a child at every place and at least one entry;
// every child is a page the key handed out other than this one, every record number a record's
// (1 or above), every key length within the key's, and the keys ascend. A page that breaks any
// of it (a flipped byte, a torn or stale write) would lead a search or an insertion astray.
// Record numbers are not held against this data file's count: an index may be built for the
// records of another data file (the rebuild builds its new index beside the database).
bool PageFitsLayout(const KeyedFile& file, const PageBuffer& page, int32_t pageNumber,
                    int16_t keyNumber) {
  const HeaderDescriptor& d = file.Descriptor(keyNumber);
  const int count = PageCount16(page);
  const bool leaf = LeftChild(page) == 0;
  const auto childFits = [&](int32_t child) {
    return leaf ? child == 0 : child >= 1 && child <= d.Allocated && child != pageNumber;
  };
  if (!leaf && (count == 0 || !childFits(LeftChild(page)))) return false;
  for (int i = 1; i <= count; ++i) {
    const int32_t record = EntryRecord(page, i);
    if (Slot(page, i)[kKeyLengthInSlot] > d.KeyLength || record < 1 ||
        !childFits(EntryChild(page, i))) {
      return false;
    }
    if (i > 1 && CompareKeys(EntryKey(page, i - 1), EntryRecord(page, i - 1), EntryKey(page, i),
                             record, d.DuplicatesAllowed) >= 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t PageTableSize(int buffers) {
  uint32_t size = 1;
  while (size < 2u * static_cast<uint32_t>(std::max(buffers, 1))) size <<= 1;
  return size;
}

PageBuffer* FindPage(const KeyedFile& file, int32_t pageNumber, int16_t keyNumber) {
  for (PageBuffer* b = PageTable[PageHash(&file, pageNumber, keyNumber)]; b != nullptr;
       b = b->HashNext) {
    if (b->PageNumber == pageNumber && b->KeyNumber == keyNumber && b->Owner == &file) return b;
  }
  return nullptr;
}

namespace {

void LeaveChain(PageBuffer& buffer) {
  if (buffer.HashChain < 0) return;
  PageBuffer** link = &PageTable[buffer.HashChain];
  while (*link != nullptr && *link != &buffer) link = &(*link)->HashNext;
  if (*link != nullptr) *link = buffer.HashNext;
  buffer.HashNext = nullptr;
  buffer.HashChain = -1;
}

}  // namespace

void ForgetPage(PageBuffer& buffer) {
  LeaveChain(buffer);
  buffer.Owner = nullptr;
}

void HoldPage(PageBuffer& buffer, KeyedFile& file, int32_t pageNumber, int16_t keyNumber) {
  LeaveChain(buffer);
  buffer.Owner = &file;
  buffer.PageNumber = pageNumber;
  buffer.KeyNumber = static_cast<int8_t>(keyNumber);
  const uint32_t chain = PageHash(&file, pageNumber, keyNumber);
  buffer.HashNext = PageTable[chain];
  buffer.HashChain = static_cast<int32_t>(chain);
  PageTable[chain] = &buffer;
}

PageEntry ReadEntry(const PageBuffer& buffer, int i) {
  PageEntry entry;
  entry.Record = EntryRecord(buffer, i);
  entry.Child = EntryChild(buffer, i);
  entry.Key = KeyString::From(EntryKey(buffer, i));
  return entry;
}
void WriteEntry(PageBuffer& buffer, int i, const PageEntry& entry) {
  uint8_t* slot = Slot(buffer, i);
  StoreInt32(slot + kRecordInSlot, entry.Record);
  StoreInt32(slot + kChildInSlot, entry.Child);
  slot[kKeyLengthInSlot] = entry.Key.Length;
  // The whole key field is written: bytes behind the key's length are the KeyString's zeros.
  std::memcpy(slot + kKeyBytesInSlot, entry.Key.Bytes.data(), kMaxKeyLength);
}

void PackPage(PageBuffer& buffer, int keyLength) {
  if (keyLength == kMaxKeyLength) return;
  const int size = EntryBytes(keyLength);
  // Ascending: entry i moves down to a place that no slot still to be moved occupies.
  for (int i = 2; i <= BoundedCount(buffer); ++i) {
    std::memmove(&buffer.Area[static_cast<size_t>(kFirstSlotAt + (i - 1) * size)], Slot(buffer, i),
                 static_cast<size_t>(size));
  }
}

void UnpackPage(PageBuffer& buffer, int keyLength) {
  if (keyLength == kMaxKeyLength) return;
  const int size = EntryBytes(keyLength);
  // Descending, whole slots, a fixed length: the 39 bytes from entry i's place end before slot
  // i + 1 begins, which was filled before; past the entry they fill the slot with bytes that
  // belong to no entry (a slot's bytes past its entry are never read).
  for (int i = BoundedCount(buffer); i >= 2; --i) {
    std::memmove(Slot(buffer, i), &buffer.Area[static_cast<size_t>(kFirstSlotAt + (i - 1) * size)],
                 kSlotBytes);
  }
}

bool GetPage(KeyedFile& file, int32_t pageNumber, int16_t keyNumber, PageBuffer*& buffer) {
  ClearStatus();
  PageBuffer* hit = FindPage(file, pageNumber, keyNumber);
  if (hit == nullptr) {
    const HeaderDescriptor& d = file.Descriptor(keyNumber);
    // Page 0 of a key is its header, a number above the pages allocated lies beyond the key's
    // part of the file, and a page size other than the key length's would read past the area.
    if (pageNumber < 1 || pageNumber > d.Allocated || d.RecordSize != PageSizeFor(d.KeyLength)) {
      return Fail(kDamagedPage);
    }
    PageBuffer& b = *PageRing;
    if (!FreeLeastRecentlyUsed(b)) return false;
    ForgetPage(b);
    std::span<uint8_t> area(b.Area.data(), static_cast<size_t>(d.RecordSize));
    if (!ReadAt(file.IndexFile, PagePosition(file, pageNumber, keyNumber), area)) return false;
    const int16_t count = PageCount16(b);
    if (count < 0 || count > kEntriesPerPage) return Fail(kDamagedPage);
    UnpackPage(b, d.KeyLength);
    if (!PageFitsLayout(file, b, pageNumber, keyNumber)) return Fail(kDamagedPage);
    HoldPage(b, file, pageNumber, keyNumber);
    b.Dirty = false;
    hit = &b;
  }
  buffer = hit;
  TouchPage(*hit);
  return true;
}

void TouchPage(PageBuffer& buffer) {
  if (&buffer == PageRing->Prev) return;
  if (&buffer == PageRing) {
    // Moving the ring's start one step makes the old start the most recently used.
    PageRing = buffer.Next;
    return;
  }
  buffer.Prev->Next = buffer.Next;
  buffer.Next->Prev = buffer.Prev;
  PageBuffer* newest = PageRing->Prev;
  buffer.Prev = newest;
  buffer.Next = PageRing;
  newest->Next = &buffer;
  PageRing->Prev = &buffer;
}

bool NewPage(KeyedFile& file, int32_t& pageNumber, PageBuffer*& buffer, int16_t keyNumber) {
  ClearStatus();
  PageBuffer& b = *PageRing;
  if (!FreeLeastRecentlyUsed(b)) return false;
  // The buffer is about to take another page: it must not be found under the old number, also
  // when the allocation fails.
  ForgetPage(b);
  if (!AllocateNumber(file, pageNumber, keyNumber)) return false;
  HoldPage(b, file, pageNumber, keyNumber);
  b.Dirty = false;
  buffer = &b;
  TouchPage(b);
  return true;
}

namespace {

// A buffer outside the pool's ring (a caller's own, with no Prev) is never listed.
void NoteMarked(PageBuffer& buffer) {
  if (buffer.Marked || buffer.Prev == nullptr) return;
  buffer.Marked = true;
  buffer.MarkedNext = MarkedPages;
  MarkedPages = &buffer;
  ++MarkedPageCount;
}

// Takes the buffers that are neither Dirty nor Journaled off the list of marked buffers.
void PruneMarked() {
  PageBuffer** link = &MarkedPages;
  while (*link != nullptr) {
    PageBuffer* b = *link;
    if (b->Dirty || b->Journaled) {
      link = &b->MarkedNext;
      continue;
    }
    *link = b->MarkedNext;
    b->MarkedNext = nullptr;
    b->Marked = false;
    --MarkedPageCount;
  }
}

}  // namespace

void MarkPageDirty(PageBuffer& buffer) {
  buffer.Dirty = true;
  NoteMarked(buffer);
}

void MarkPageJournaled(PageBuffer& buffer) {
  buffer.Journaled = true;
  NoteMarked(buffer);
}

bool AnyPageUnwritten() {
  for (const PageBuffer* b = MarkedPages; b != nullptr; b = b->MarkedNext) {
    if (b->Dirty) return true;
  }
  return false;
}

bool WritePage(PageBuffer& buffer, bool /*release: the page stays expanded in it either way*/) {
  KeyedFile& file = *buffer.Owner;
  const int16_t keyNumber = buffer.KeyNumber;
  const int keyLength = file.Descriptor(keyNumber).KeyLength;
  // Write-ahead: the page's before-image must be in the dialog file before the changed page is in
  // the index file, and on disk first in single-user operation. The gathered records go in first
  // whatever the page: one write for all of them, the page's own record among them.
  // In single-user operation the records are forced as they are written, and only a journaled
  // page needs them on disk first.
  if (file.Journaled) {
    if (!lock::CommitsLocally(file)) {
      if (!lock::WriteGatheredRecords(file)) return false;
    } else if (buffer.Journaled) {
      if (!lock::WriteGatheredRecords(file)) return false;
      ClearJournalMarks();
    }
  }
  buffer.Dirty = false;
  // The disk form is made beside the buffer, which keeps the page expanded: packing it in place
  // and expanding it again after the write moved every entry twice.
  std::array<uint8_t, kPageAreaBytes> packed;
  const int count = BoundedCount(buffer);
  const auto used = static_cast<size_t>(PageUsedBytes(count, keyLength));
  const uint8_t* image = buffer.Area.data();
  if (keyLength != kMaxKeyLength) {
    const auto size = static_cast<size_t>(EntryBytes(keyLength));
    std::memcpy(packed.data(), buffer.Area.data(), kFirstSlotAt);
    // Whole slots are copied, a fixed length that compiles to a few moves: what a slot carries
    // past its entry lands where the next entry goes and is overwritten by it; behind the last
    // entry it lies beyond the used length, inside the area (6 + 62 slots fit it).
    static_assert(kFirstSlotAt + kEntriesPerPage * kSlotBytes <= kPageAreaBytes);
    for (int i = 1; i <= count; ++i) {
      std::memcpy(&packed[kFirstSlotAt + static_cast<size_t>(i - 1) * size], Slot(buffer, i),
                  kSlotBytes);
    }
    image = packed.data();
  }
  const bool written = WriteAt(file.IndexFile, PagePosition(file, buffer.PageNumber, keyNumber),
                               std::span<const uint8_t>(image, used));
  // A page that did not reach the file stays dirty, so that the next flush writes it again; with
  // release the caller then keeps the page instead of reusing the buffer.
  if (!written) MarkPageDirty(buffer);
  return written;
}

bool FlushPages(KeyedFile& file, bool release) {
  ClearStatus();
  if (!release) {
    // Only a marked buffer can be dirty. A write-back may clear journal marks on the way, which
    // changes flags but not the list.
    for (PageBuffer* b = MarkedPages; b != nullptr; b = b->MarkedNext) {
      if (b->Owner == &file && b->Dirty && !WritePage(*b, false)) return false;
    }
    PruneMarked();
    return true;
  }
  bool ok = true;
  ForEachBuffer([&](PageBuffer& b) {
    if (!ok || b.Owner != &file) return;
    if (b.Dirty && !WritePage(b, release)) {
      ok = false;
      return;
    }
    if (release) ForgetPage(b);
  });
  PruneMarked();
  if (!ok) return false;
  GatherFreeBuffers();
  return true;
}

bool FlushKeyedFile(KeyedFile& file, bool release) {
  return FlushPages(file, release) && WriteKeyHeaders(file);
}

void DropPages(KeyedFile& file) {
  ForEachBuffer([&](PageBuffer& b) {
    if (b.Owner != &file) return;
    b.Journaled = false;
    b.Dirty = false;
    ForgetPage(b);
  });
  PruneMarked();
}

void DropKeyPages(KeyedFile& file, int16_t keyNumber) {
  ForEachBuffer([&](PageBuffer& b) {
    if (b.Owner != &file || b.KeyNumber != keyNumber) return;
    b.Journaled = false;
    b.Dirty = false;
    ForgetPage(b);
  });
  PruneMarked();
}

void GatherFreeBuffers() {
  ForEachBuffer([](PageBuffer& b) {
    if (b.Owner != nullptr) TouchPage(b);
  });
}

void ClearJournalMarks() {
  // Flags only, not the list: a flush may be walking it.
  for (PageBuffer* b = MarkedPages; b != nullptr; b = b->MarkedNext) b->Journaled = false;
}

}  // namespace engine
