#include "engine/insert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/lock/journal.h"
#include "engine/page_pool.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"

namespace engine {
namespace {

constexpr int kNoParent = -1;

// One level of the way down to the leaf: the page and what SearchPage found in it.
struct WalkStep {
  int32_t Page = 0;
  int Position = 0;
  bool Found = false;
};

struct Insertion {
  KeyedFile& File;
  int16_t Key;
  int32_t Rec;
  KeyString Entry;
  HeaderDescriptor& D;
  PageEntry Carry;
  bool Grew = false;
  bool Result = true;
  HeaderBytes Image{};      // the key header before the write lock (journaled files)
  bool HeaderMark = false;  // the key header is in the journal of the lock
  int Level = 0;            // recursion depth of DescendInsert
  bool Changing = false;    // past the checks and the reservation: pages may change
  // The way down as CountNewPages searched it; nothing changes a page between that walk and
  // DescendInsert's, which takes each level's search from here instead of searching again.
  std::array<WalkStep, kMaxPathDepth> Walk{};
  int WalkDepth = 0;
};

SlotBytes SlotOf(const PageEntry& entry) {
  PageBuffer scratch;  // only slot 1 of it is used
  WriteEntry(scratch, 1, entry);
  return SlotOf(scratch, 1);
}

// The key header is in the journal now, with its image before the lock.
void NoteHeaderMark(Insertion& s) {
  s.HeaderMark = true;
  lock::NoteHeaderJournaled(s.File, s.Key, s.Image);
}

// Journals the page before its first change under this write lock.
bool JournalOnce(Insertion& s, PageBuffer& page) {
  if (!s.File.Journaled || lock::PageInJournal(s.File, s.Key, page.PageNumber)) return true;
  if (PageCount16(page) == 0) {
    // Its second record puts the key header back as it was before the lock.
    if (!lock::JournalEmptyPage(page, s.Image)) return false;
    if (!s.HeaderMark) NoteHeaderMark(s);
  } else if (!lock::JournalPage(page)) {
    return false;
  }
  lock::NotePageJournaled(s.File, s.Key, page.PageNumber);
  return true;
}

// The header record for a page just taken by NewPage. The first one of the lock carries the header
// as it was before the lock and, for a page from the free chain, the chain head after the take. A
// further page from the chain gets the pair of records that makes the replay put that page's old
// link back and then the header before the lock again, because the replay restores records in the
// order written.
//
// A page whose before-image the journal of the lock holds already (one the deletion freed under
// this lock, or one taken before under it) needs no pair: the replay puts that image back, and a
// pair behind it would write the chain link over it. A taken page counts as journaled from here
// on: what it held before the take is either the link the pair restores or nothing (an appended
// page lies behind the count the header goes back to), so a later change of it under the same lock
// writes no page record, which would put the page's new contents over that link.
bool JournalTakenPage(Insertion& s, PageBuffer& page) {
  if (!s.File.Journaled) return true;
  const bool reused = s.D.NumberReused;
  const bool known = lock::PageInJournal(s.File, s.Key, page.PageNumber);
  lock::NotePageJournaled(s.File, s.Key, page.PageNumber);
  if (!s.HeaderMark) {
    if (!lock::JournalHeader(s.File, s.Key, s.Image, reused ? s.D.FreeHead : lock::kNothingTaken)) {
      // Nothing in the journal protects the header yet: the take (and a new root) goes back in
      // memory, as the record allocation gives its number back.
      int8_t unused = 0;
      DecodeHeaderImage(s.Image, s.Key, s.D, unused);
      return false;
    }
    NoteHeaderMark(s);
  } else if (reused && !known) {
    if (!lock::JournalTakenNumber(s.File, s.Key, s.Image, page.PageNumber, s.D.FreeHead)) {
      return false;
    }
  }
  // The page's old contents held a chain link that only the journal keeps now: the write-ahead
  // rule applies to it as to a journaled page.
  if (reused) MarkPageJournaled(page);
  // A page taken under the lock needs no page record, whatever changes it later: the header
  // records give a reused page back to the chain with its link, and an appended one lies behind
  // the count they put back. A page record behind them would be replayed over the link they
  // restore, and the chain would lead into whatever the page held at that moment.
  lock::NotePageJournaled(s.File, s.Key, page.PageNumber);
  return true;
}

// The neighbour of page p that ShiftToSibling would use, and its separator in the parent; false
// when there is none to try (p is the root, or the parent is empty).
bool ChooseNeighbour(const PageBuffer& parent, int parentIndex, int32_t& neighbour, int& separator,
                     bool& right) {
  const int count = PageCount16(parent);
  if (parentIndex == kNoParent || count < 1) return false;
  right = parentIndex < count;
  if (right) {
    separator = parentIndex + 1;
    neighbour = EntryChild(parent, separator);
  } else {
    separator = parentIndex;
    neighbour = parentIndex > 1 ? EntryChild(parent, parentIndex - 1) : LeftChild(parent);
  }
  return true;
}

bool ShiftToSibling(Insertion& s, PageBuffer& a, int position, int parentIndex,
                    int32_t parentPage) {
  if (parentIndex == kNoParent) return false;
  PageBuffer* parent = nullptr;
  if (!GetPage(s.File, parentPage, s.Key, parent)) return false;
  int32_t neighbourPage = 0;
  int separator = 0;
  bool right = false;
  if (!ChooseNeighbour(*parent, parentIndex, neighbourPage, separator, right)) return false;
  PageBuffer* n = nullptr;
  if (!GetPage(s.File, neighbourPage, s.Key, n)) return false;
  const int b = PageCount16(*n);
  if (b >= kEntriesPerPage) return false;
  if (!JournalOnce(s, *parent) || !JournalOnce(s, *n)) return false;

  // C: the pair's entries in key order with the separator between them; 1-based as in the page.
  std::array<SlotBytes, 2 * kEntriesPerPage + 2> c;
  int t = 0;
  const auto appendOverflowing = [&] {
    for (int i = 1; i <= position; ++i) c[static_cast<size_t>(++t)] = SlotOf(a, i);
    c[static_cast<size_t>(++t)] = SlotOf(s.Carry);
    for (int i = position + 1; i <= kEntriesPerPage; ++i)
      c[static_cast<size_t>(++t)] = SlotOf(a, i);
  };
  const auto appendSeparator = [&](int32_t child) {
    c[static_cast<size_t>(++t)] = SlotOf(*parent, separator);
    SetChildOf(c[static_cast<size_t>(t)], child);
  };
  int m = 0;
  PageBuffer* leftPage = nullptr;
  PageBuffer* rightPage = nullptr;
  int32_t rightNumber = 0;
  if (right) {
    appendOverflowing();
    appendSeparator(LeftChild(*n));
    for (int i = 1; i <= b; ++i) c[static_cast<size_t>(++t)] = SlotOf(*n, i);
    m = (b + 64) / 2 + 1;
    leftPage = &a;
    rightPage = n;
    rightNumber = neighbourPage;
  } else {
    for (int i = 1; i <= b; ++i) c[static_cast<size_t>(++t)] = SlotOf(*n, i);
    appendSeparator(LeftChild(a));
    appendOverflowing();
    m = (b + 65) / 2;
    leftPage = n;
    rightPage = &a;
    rightNumber = a.PageNumber;
  }
  // The b + 63 entries other than the new separator are divided evenly; when their number is odd
  // the page that overflowed keeps one more.
  for (int i = 1; i < m; ++i) PutSlot(*leftPage, i, c[static_cast<size_t>(i)]);
  SetPageCount(*leftPage, static_cast<int16_t>(m - 1));
  SetLeftChild(*rightPage, ChildOf(c[static_cast<size_t>(m)]));
  for (int i = m + 1; i <= t; ++i) PutSlot(*rightPage, i - m, c[static_cast<size_t>(i)]);
  SetPageCount(*rightPage, static_cast<int16_t>(t - m));
  SlotBytes newSeparator = c[static_cast<size_t>(m)];
  SetChildOf(newSeparator, rightNumber);
  PutSlot(*parent, separator, newSeparator);
  MarkPageDirty(*n);
  MarkPageDirty(*parent);
  s.Grew = false;
  return true;
}

bool PutEntry(Insertion& s, int32_t pageNumber, int position, int parentIndex, int32_t parentPage) {
  PageBuffer* a = nullptr;
  if (!GetPage(s.File, pageNumber, s.Key, a)) return false;  // the recursion may have evicted it
  if (!JournalOnce(s, *a)) return false;
  const int count = PageCount16(*a);
  if (count < kEntriesPerPage) {
    std::memmove(Slot(*a, position + 2), Slot(*a, position + 1),
                 static_cast<size_t>(count - position) * kSlotBytes);
    WriteEntry(*a, position + 1, s.Carry);
    SetPageCount(*a, static_cast<int16_t>(count + 1));
    s.Grew = false;
  } else if (!ShiftToSibling(s, *a, position, parentIndex, parentPage)) {
    if (!EngineOk) return false;
    // Split: of the 63 entries A keeps 31, the 32nd moves up, the new page B takes the rest.
    int32_t newNumber = 0;
    PageBuffer* b = nullptr;
    if (!NewPage(s.File, newNumber, b, s.Key)) return false;
    if (!JournalTakenPage(s, *b)) return false;
    std::array<SlotBytes, kEntriesPerPage + 2> all;
    int t = 0;
    for (int i = 1; i <= position; ++i) all[static_cast<size_t>(++t)] = SlotOf(*a, i);
    all[static_cast<size_t>(++t)] = SlotOf(s.Carry);
    for (int i = position + 1; i <= kEntriesPerPage; ++i)
      all[static_cast<size_t>(++t)] = SlotOf(*a, i);
    for (int i = 1; i <= kHalfPage; ++i) PutSlot(*a, i, all[static_cast<size_t>(i)]);
    SetPageCount(*a, kHalfPage);
    const SlotBytes& up = all[kHalfPage + 1];
    for (int i = 1; i <= kHalfPage; ++i)
      PutSlot(*b, i, all[static_cast<size_t>(kHalfPage + 1 + i)]);
    SetPageCount(*b, kHalfPage);
    SetLeftChild(*b, ChildOf(up));
    PageBuffer carrier;
    PutSlot(carrier, 1, up);
    s.Carry = ReadEntry(carrier, 1);
    s.Carry.Child = newNumber;
    MarkPageDirty(*b);
  }
  MarkPageDirty(*a);
  return true;
}

bool DescendInsert(Insertion& s, int32_t pageNumber, int parentIndex, int32_t parentPage) {
  if (pageNumber == 0) {
    s.Grew = true;
    s.Carry = PageEntry{s.Rec, 0, s.Entry};
    return true;
  }
  if (s.Level >= kMaxPathDepth) return Fail(kDamagedPage);  // deeper than any real tree
  PageBuffer* a = nullptr;
  if (!GetPage(s.File, pageNumber, s.Key, a)) return false;
  int position = 0;
  bool found = false;
  const WalkStep* walked = s.Level < s.WalkDepth ? &s.Walk[static_cast<size_t>(s.Level)] : nullptr;
  if (walked != nullptr && walked->Page == pageNumber) {
    position = walked->Position;
    found = walked->Found;
  } else {
    found = SearchPage(*a, s.Entry, s.Rec, s.D.DuplicatesAllowed, position);
  }
  if (found) {
    s.Result = false;
    s.Grew = false;
    return true;
  }
  const int32_t child = position == 0 ? LeftChild(*a) : EntryChild(*a, position);
  ++s.Level;
  const bool descended = DescendInsert(s, child, position, pageNumber);
  --s.Level;
  if (!descended) return false;
  if (s.Grew) return PutEntry(s, pageNumber, position, parentIndex, parentPage);
  return true;
}

// How many new pages the insertion will take: the same walk as DescendInsert and ShiftToSibling
// make, without changing anything. 0 for a duplicate.
bool CountNewPages(Insertion& s, int& need) {
  need = 0;
  s.WalkDepth = 0;
  struct Level {
    int32_t Page;
    int ParentIndex;
  };
  std::array<Level, kMaxPathDepth> path;
  int depth = 0;
  int32_t pageNumber = s.D.Root;
  int parentIndex = kNoParent;
  while (pageNumber != 0) {
    if (depth == kMaxPathDepth) return Fail(kDamagedPage);
    PageBuffer* page = nullptr;
    if (!GetPage(s.File, pageNumber, s.Key, page)) return false;
    int position = 0;
    const bool found = SearchPage(*page, s.Entry, s.Rec, s.D.DuplicatesAllowed, position);
    s.Walk[static_cast<size_t>(depth)] = WalkStep{pageNumber, position, found};
    s.WalkDepth = depth + 1;
    if (found) return true;
    path[static_cast<size_t>(depth++)] = Level{pageNumber, parentIndex};
    parentIndex = position;
    pageNumber = position == 0 ? LeftChild(*page) : EntryChild(*page, position);
  }
  if (depth == 0) {
    need = 1;  // the first root
    return true;
  }
  for (int level = depth - 1; level >= 0; --level) {
    PageBuffer* page = nullptr;
    if (!GetPage(s.File, path[static_cast<size_t>(level)].Page, s.Key, page)) return false;
    if (PageCount16(*page) < kEntriesPerPage) return true;
    if (level == 0) {
      need += 2;  // the root splits and a new root goes above it
      return true;
    }
    PageBuffer* parent = nullptr;
    if (!GetPage(s.File, path[static_cast<size_t>(level - 1)].Page, s.Key, parent)) return false;
    int32_t neighbourPage = 0;
    int separator = 0;
    bool right = false;
    if (ChooseNeighbour(*parent, path[static_cast<size_t>(level)].ParentIndex, neighbourPage,
                        separator, right)) {
      PageBuffer* neighbour = nullptr;
      if (!GetPage(s.File, neighbourPage, s.Key, neighbour)) return false;
      if (PageCount16(*neighbour) < kEntriesPerPage) return true;
    }
    ++need;
  }
  return true;
}

// A file that is not journaled has no rollback: the super-pages that the insertion will need are
// added before any page changes, so that a full disk refuses the entry instead of cutting a split
// in half. The file grows by exactly the super-pages AllocateNumber would add, at the same place.
bool ReservePages(Insertion& s) {
  int need = 0;
  if (!CountNewPages(s, need)) return false;
  const int64_t appended = std::max<int64_t>(0, need - std::max(s.D.FreeCount, 0));
  const int64_t missing = std::max<int64_t>(0, s.D.Allocated + appended - s.File.IndexPages);
  // The links of the pages the insertion takes from the free chain are read, and checked, before
  // anything changes: a damaged chain refuses the entry with nothing written.
  const int64_t fromChain = std::min<int64_t>(need, std::max(s.D.FreeCount, 0));
  for (int32_t number = s.D.FreeHead, i = 0; i < fromChain && number != -1; ++i) {
    if (!ReadFreeLink(s.File, number, s.Key, number)) return false;
  }
  if (missing == 0) return true;
  const int64_t end = (static_cast<int64_t>(s.File.IndexPages) + 1) * s.File.SuperPageSize;
  if (!ZeroAt(s.File.IndexFile, end, missing * s.File.SuperPageSize)) return false;
  s.File.IndexPages += static_cast<int32_t>(missing);
  return true;
}

bool InsertSteps(Insertion& s) {
  if (!MarkModified(s.File)) return false;
  if (s.File.Journaled) {
    s.Image = lock::LockImage(s.File, s.Key);
    s.HeaderMark = s.D.InJournal;
  }
  s.D.PositionValid = false;
  s.Result = true;
  if (!s.File.Journaled && !ReservePages(s)) return false;
  // From here on a failure may leave a page changed or a split cut in two.
  s.Changing = true;
  if (!DescendInsert(s, s.D.Root, kNoParent, 0)) return false;
  if (s.Grew) {
    // The root overflowed, or the index was empty: a new root above the old one.
    const int32_t oldRoot = s.D.Root;
    int32_t newRoot = 0;
    PageBuffer* b = nullptr;
    if (!NewPage(s.File, newRoot, b, s.Key)) return false;
    s.D.Root = newRoot;
    if (!JournalTakenPage(s, *b)) return false;
    SetPageCount(*b, 1);
    SetLeftChild(*b, oldRoot);
    WriteEntry(*b, 1, s.Carry);
    MarkPageDirty(*b);
  }
  if (s.File.Journaled && !s.HeaderMark) {
    if (!lock::JournalHeader(s.File, s.Key, s.Image, lock::kNothingTaken)) return false;
    NoteHeaderMark(s);
  }
  // The pages and the header stay in the pool and in memory; the unlock writes them (a journaled
  // file after its journal reached the disk).
  if (s.Result) {
    ++s.D.Entries;
    s.D.HeaderDirty = true;
  }
  return true;
}

}  // namespace

InsertResult InsertEntry(KeyedFile& file, int16_t keyNumber, int32_t rec, const KeyString& key) {
  Insertion s{file, keyNumber, rec, key, file.Descriptor(keyNumber), PageEntry{}};
  if (!InsertSteps(s)) {
    // Damage met before this entry changed anything still cuts the change under way (a record
    // and the entries before this one) in two: nothing more of it may be written.
    if (s.Changing || (EngineError == kDamagedStructure && file.ModifiedByteSet)) {
      NoteFailedChange(file);
    }
    return InsertResult::kFailed;
  }
  if (!s.Result) return InsertResult::kDuplicate;
  EngineOk = true;
  return InsertResult::kInserted;
}

bool AddKeyEntry(KeyedFile& file, int16_t keyNumber, int32_t rec, const KeyString& key) {
  ClearStatus();
  if (keyNumber < 1 || keyNumber > file.KeyCount) return Fail(kInsertBadKeyNumber);
  if (key.Length > file.Descriptor(keyNumber).KeyLength) return Fail(kKeyTooLong);
  // An entry count from a damaged header that cannot count one more: refused before any change.
  if (file.Descriptor(keyNumber).Entries == INT32_MAX) return Fail(kDamagedPage);
  // New journal records behind a journal that still waits for its replay would be cut off with it.
  if (file.Journaled && !lock::SettleJournal(file)) return false;
  const InsertResult result = InsertEntry(file, keyNumber, rec, key);
  if (result == InsertResult::kDuplicate) return Fail(kDuplicateKey);
  if (result == InsertResult::kFailed && file.Journaled) {
    // Everything since the lock goes back: the file is then as another station left it. Damage
    // met on the way is still reported as damage.
    const int16_t failure = EngineError;
    if (lock::RecoverJournal(file)) {
      Fail(failure == kDamagedStructure ? failure : kJournaledInsertFailed);
    }
    ClearJournalMarks();
  }
  return EngineOk;
}

void InsertKey(KeyedFile& file, int16_t keyNumber, int32_t rec, std::string_view keyBytes) {
  const KeyString key = KeyString::From(keyBytes);
  ClearStatus();
  if (file.Lock == nullptr || !file.Lock->Locked) {
    Fail(kInsertKeyNotLocked);
    return;
  }
  AddKeyEntry(file, keyNumber, rec, key);
  if (!EngineOk && EngineError == kDosError) Fail(kInsertKeyDosError);
}

}  // namespace engine
