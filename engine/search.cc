#include "engine/search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/lock/dialog.h"
#include "engine/lock/write_lock.h"
#include "engine/status.h"

namespace engine {
namespace {

// Codes 10200 .. 10299 are the ways of not finding a key; a look-up reports all of them as 10200.
constexpr int16_t kLastNotFoundCode = 10299;

bool KeyNumberValid(const KeyedFile& file, int16_t keyNumber) {
  return keyNumber >= 1 && keyNumber <= file.KeyCount;
}

SearchStep& Top(HeaderDescriptor& d) { return d.Path[d.PathDepth - 1]; }

// Child followed from entry `index` of a page (0 = the left child).
int32_t ChildAt(const PageBuffer& page, int index) {
  return index == 0 ? LeftChild(page) : EntryChild(page, index);
}

// The path has room for 8 levels; a deeper tree (or a cycle of child links) is damage.
bool DescendOneLevel(HeaderDescriptor& d, int32_t page, uint8_t index) {
  if (d.PathDepth >= kMaxPathDepth) return Fail(kDamagedPage);
  ++d.PathDepth;
  Top(d) = SearchStep{page, index};
  return true;
}

// -1, 0 or 1 for the first `n` bytes of a and b compared unsigned from the left. Eight bytes at a
// time as big-endian numbers, whose order is that of their bytes; never a byte beyond n.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// CompareKeys on the bytes themselves, inline for the binary search.
inline int CompareKeyBytes(const uint8_t* a, size_t aLength, int32_t ra, const uint8_t* b,
                           size_t bLength, int32_t rb, bool duplicates) {
  const int bytes = CompareBytes(a, b, std::min(aLength, bLength));
  if (bytes != 0) return bytes;
  if (aLength != bLength) return aLength > bLength ? 1 : -1;
  if (!duplicates || ra == rb) return 0;
  return ra > rb ? 1 : -1;
}

}  // namespace

int CompareKeys(std::string_view a, int32_t ra, std::string_view b, int32_t rb, bool duplicates) {
  return CompareKeyBytes(reinterpret_cast<const uint8_t*>(a.data()), a.size(), ra,
                         reinterpret_cast<const uint8_t*>(b.data()), b.size(), rb, duplicates);
}

bool SearchPage(const PageBuffer& page, const KeyString& key, int32_t rec, bool duplicates,
                int& index) {
  const int count = std::clamp<int>(PageCount16(page), 0, kEntriesPerPage);
  // An empty page (never written by this engine) holds nothing: the key belongs before entry 1.
  if (count == 0) {
    index = 0;
    return false;
  }
  const uint8_t* keyBytes = key.Bytes.data();
  const size_t keyLength = key.Length;
  int left = 1;
  int right = count;
  int i = 0;
  do {
    i = (left + right) / 2;
    const uint8_t* slot = Slot(page, i);
    // The length byte is cut to 30, as EntryKey cuts it, so that a damaged one stays in its slot.
    const size_t entryLength = std::min<size_t>(slot[kEntryKeyLengthAt], kMaxKeyLength);
    const int c = CompareKeyBytes(keyBytes, keyLength, rec, slot + kEntryHeadBytes, entryLength,
                                  LoadInt32(slot + kEntryRecordAt), duplicates);
    if (c <= 0) right = i - 1;
    if (c >= 0) left = i + 1;
  } while (right >= left);
  if (left - right > 1) {
    index = i;
    return true;
  }
  index = right;
  return false;
}

bool FindKey(KeyedFile& file, int16_t keyNumber, int32_t& rec, const KeyString& key) {
  ClearStatus();
  HeaderDescriptor& d = file.Descriptor(keyNumber);
  d.PositionValid = false;
  d.PathDepth = 0;
  bool found = false;
  int32_t page = d.Root;
  while (page != 0 && !found) {
    if (!DescendOneLevel(d, page, 0)) return false;
    PageBuffer* buffer = nullptr;
    if (!GetPage(file, page, keyNumber, buffer)) return false;
    int index = 0;
    found = SearchPage(*buffer, key, rec, d.DuplicatesAllowed, index);
    Top(d).Index = static_cast<uint8_t>(index);
    if (found) {
      rec = EntryRecord(*buffer, index);
    } else {
      page = ChildAt(*buffer, index);
    }
  }
  // Not found: the position rests on the greatest entry before the key (or before the first).
  if (!found) {
    while (d.PathDepth > 0 && Top(d).Index == 0) --d.PathDepth;
  }
  d.PositionValid = true;
  EngineOk = found;
  return found;
}

void WarmKeyPath(KeyedFile& file, int16_t keyNumber, const KeyString& key) {
  if (SingleUser() || file.Lock == nullptr || file.Lock->Locked || file.Lock->LookOnly ||
      file.Lock->RefreshPending || AnyPageUnwritten() || !KeyNumberValid(file, keyNumber)) {
    return;
  }
  const HeaderDescriptor& d = file.Descriptor(keyNumber);
  // A new entry goes behind the equal keys of older records: the largest record number.
  constexpr int32_t kNewestRecord = INT32_MAX;
  int32_t page = d.Root;
  for (int depth = 0; page != 0 && depth < kMaxPathDepth; ++depth) {
    PageBuffer* buffer = nullptr;
    if (!GetPage(file, page, keyNumber, buffer)) break;
    int index = 0;
    if (SearchPage(*buffer, key, kNewestRecord, d.DuplicatesAllowed, index)) break;
    page = ChildAt(*buffer, index);
  }
  ClearStatus();
}

bool NextKey(KeyedFile& file, int16_t keyNumber, int32_t& rec, KeyString& key) {
  ClearStatus();
  if (!KeyNumberValid(file, keyNumber)) return Fail(kNextKeyBadNumber);
  HeaderDescriptor& d = file.Descriptor(keyNumber);
  if (!d.PositionValid) {
    if (!d.Reestablish) return Fail(kNoPosition);
    FindKey(file, keyNumber, rec, key);
    if (EngineError != 0) return false;
    ClearStatus();
  }
  d.PositionValid = false;
  PageBuffer* page = nullptr;
  int32_t child = d.Root;
  if (d.PathDepth > 0) {
    if (!GetPage(file, Top(d).Page, keyNumber, page)) return false;
    child = ChildAt(*page, Top(d).Index);
  }
  while (child != 0) {  // down to the leftmost leaf of that subtree
    if (!DescendOneLevel(d, child, 0)) return false;
    if (!GetPage(file, child, keyNumber, page)) return false;
    child = LeftChild(*page);
  }
  if (d.PathDepth > 0) {
    while (d.PathDepth > 1 && Top(d).Index >= PageCount16(*page)) {
      --d.PathDepth;
      if (!GetPage(file, Top(d).Page, keyNumber, page)) return false;
    }
    if (Top(d).Index < PageCount16(*page)) {
      ++Top(d).Index;
      key = KeyString::From(EntryKey(*page, Top(d).Index));
      rec = EntryRecord(*page, Top(d).Index);
    } else {
      d.PathDepth = 0;  // the end of the index was passed
    }
  }
  d.PositionValid = true;
  if (d.PathDepth == 0) return Fail(kNoFurtherKey);
  return true;
}

void EndSlotRead(KeyedFile& file) {
  // A look without a dialog file locked nothing.
  if (file.Lock->LookOnly && file.DialogFile.Handle < 0) return;
  bool released = false;
  Tolerate([&] { released = lock::UnlockOwnSlot(file); });
  if (!released) Fail(kLookupSlotUnlockFailed);
}

void LookupKey(KeyedFile& file, int16_t keyNumber, int32_t& rec, std::string_view keyBytes) {
  const KeyString key = KeyString::From(keyBytes);
  ClearStatus();
  const auto find = [&] {
    if (!KeyNumberValid(file, keyNumber)) {
      Fail(kLookupBadKeyNumber);
      return;
    }
    rec = 0;
    // With duplicates, record 0 sorts before every entry of the key: the search stops just
    // before the first of them, and the next entry is the one with the smallest record number.
    const bool found = FindKey(file, keyNumber, rec, key);
    if (!found && file.Descriptor(keyNumber).DuplicatesAllowed && EngineError == 0) {
      KeyString next;
      if (NextKey(file, keyNumber, rec, next)) EngineOk = next == key;
    }
    if (!EngineOk) {
      if (EngineError == 0 || (EngineError >= kKeyNotFound && EngineError <= kLastNotFoundCode)) {
        Fail(kKeyNotFound);
      } else if (EngineError == kDosError) {
        Fail(kLookupDosError);
      }
    }
  };
  // Without the write lock the look-up runs under this station's slot lock, after the changes of
  // other stations were applied.
  if (file.Lock == nullptr || file.Lock->Locked) {
    find();
    return;
  }
  if (!ReadUnderSlotLock(file, find) && EngineError == kDosError && !RemovedWhileOpen()) {
    Fail(kLookupDosError);
  }
}

}  // namespace engine
