#include "engine/delete.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "engine/headers.h"
#include "engine/lock/journal.h"
#include "engine/page_pool.h"
#include "engine/record_reader.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"

namespace engine {
namespace {

// One level of the way down: the page, and the child followed from it (0 = the left child, i =
// the child of entry i); on the last level, the entry that leaves the tree.
struct Level {
  int32_t Page = 0;
  int Followed = 0;
};

struct Deletion {
  KeyedFile& File;
  int16_t Key;
  HeaderDescriptor& D;
  std::array<Level, kMaxPathDepth> Path{};
  int Depth = 0;          // levels on the path
  int FoundLevel = 0;     // where the entry was found (0 = the root)
  int FoundEntry = 0;     // and its index there
  bool Missing = false;   // the entry is not there: refused, nothing changed
  bool Changing = false;  // past the reading: pages or the header may have changed
};

int32_t ChildAt(const PageBuffer& page, int index) {
  return index == 0 ? LeftChild(page) : EntryChild(page, index);
}

// A count the tree's rules allow a page on a way down to have; anything else is damage.
bool CountFits(int count) { return count >= 1 && count <= kEntriesPerPage; }

bool Fetch(Deletion& s, int32_t pageNumber, PageBuffer*& page) {
  return GetPage(s.File, pageNumber, s.Key, page);
}

// Journals the page before its first change under this write lock.
bool JournalOnce(Deletion& s, PageBuffer& page) {
  if (!s.File.Journaled || lock::PageInJournal(s.File, s.Key, page.PageNumber)) return true;
  if (!lock::JournalPage(page)) return false;
  lock::NotePageJournaled(s.File, s.Key, page.PageNumber);
  return true;
}

// The records gathered so far go into the dialog file, and to disk in single-user operation,
// before a chain link is written over something they protect.
bool WriteJournalAhead(KeyedFile& file) {
  if (!file.Journaled) return true;
  if (!lock::WriteGatheredRecords(file)) return false;
  if (!lock::CommitsLocally(file)) return true;
  if (!CommitDialogFile(file, true)) return false;
  ClearJournalMarks();
  return true;
}

// The way down to (key, rec); `found` tells whether the entry is there (in a key without
// duplicates, the entry with the key must name `rec`). Reads only.
bool FindEntry(Deletion& s, const KeyString& key, int32_t rec, bool& found) {
  found = false;
  int32_t pageNumber = s.D.Root;
  while (pageNumber != 0) {
    if (s.Depth == kMaxPathDepth) return Fail(kDamagedPage);  // deeper than any real tree
    PageBuffer* page = nullptr;
    if (!Fetch(s, pageNumber, page)) return false;
    if (!CountFits(PageCount16(*page))) return Fail(kDamagedPage);
    int index = 0;
    const bool hit = SearchPage(*page, key, rec, s.D.DuplicatesAllowed, index);
    s.Path[static_cast<size_t>(s.Depth++)] = Level{pageNumber, index};
    if (hit) {
      found = EntryRecord(*page, index) == rec;
      s.FoundLevel = s.Depth - 1;
      s.FoundEntry = index;
      return true;
    }
    pageNumber = ChildAt(*page, index);
  }
  return true;
}

// An entry of an inner page gives way to its predecessor: the way goes on through the subtree
// before the entry to its rightmost leaf, whose last entry takes the entry's place. Reads only.
bool ReachLeaf(Deletion& s) {
  PageBuffer* page = nullptr;
  if (!Fetch(s, s.Path[static_cast<size_t>(s.FoundLevel)].Page, page)) return false;
  if (LeftChild(*page) == 0) return true;
  s.Path[static_cast<size_t>(s.FoundLevel)].Followed = s.FoundEntry - 1;
  int32_t pageNumber = ChildAt(*page, s.FoundEntry - 1);
  while (pageNumber != 0) {
    if (s.Depth == kMaxPathDepth) return Fail(kDamagedPage);
    if (!Fetch(s, pageNumber, page)) return false;
    const int count = PageCount16(*page);
    if (!CountFits(count)) return Fail(kDamagedPage);
    s.Path[static_cast<size_t>(s.Depth++)] = Level{pageNumber, count};
    pageNumber = EntryChild(*page, count);
  }
  return true;
}

void RemoveSlot(PageBuffer& page, int i) {
  const int count = PageCount16(page);
  std::memmove(Slot(page, i), Slot(page, i + 1), static_cast<size_t>(count - i) * kSlotBytes);
  SetPageCount(page, static_cast<int16_t>(count - 1));
}

// Takes the entry out of its leaf; an entry found in an inner page first gets the leaf's last
// entry in its place, keeping its own child.
bool TakeOutEntry(Deletion& s) {
  const Level& bottom = s.Path[static_cast<size_t>(s.Depth - 1)];
  PageBuffer* leaf = nullptr;
  if (!Fetch(s, bottom.Page, leaf) || !JournalOnce(s, *leaf)) return false;
  if (s.FoundLevel != s.Depth - 1) {
    PageBuffer* inner = nullptr;
    if (!Fetch(s, s.Path[static_cast<size_t>(s.FoundLevel)].Page, inner)) return false;
    if (!JournalOnce(s, *inner)) return false;
    SlotBytes moved = SlotOf(*leaf, bottom.Followed);
    SetChildOf(moved, EntryChild(*inner, s.FoundEntry));
    PutSlot(*inner, s.FoundEntry, moved);
    MarkPageDirty(*inner);
  }
  RemoveSlot(*leaf, bottom.Followed);
  MarkPageDirty(*leaf);
  return true;
}

// Page `page` leaves the tree: its buffer is emptied without writing (its contents count for
// nothing now and must never go over the link), and its number goes on the key's free chain.
bool FreePage(Deletion& s, PageBuffer& page) {
  const int32_t pageNumber = page.PageNumber;
  page.Dirty = false;
  page.Journaled = false;
  ForgetPage(page);
  return WriteJournalAhead(s.File) && FreeNumber(s.File, pageNumber, s.Key);
}

// Divides the entries of two neighbours and their separator in `parent` evenly between them,
// the separator's place taking the middle one.
void Redistribute(PageBuffer& parent, int separator, PageBuffer& left, PageBuffer& right) {
  std::array<SlotBytes, 2 * kEntriesPerPage + 2> c;  // 1-based, as in the page
  int t = 0;
  for (int i = 1; i <= PageCount16(left); ++i) c[static_cast<size_t>(++t)] = SlotOf(left, i);
  SlotBytes between = SlotOf(parent, separator);
  SetChildOf(between, LeftChild(right));
  c[static_cast<size_t>(++t)] = between;
  for (int i = 1; i <= PageCount16(right); ++i) c[static_cast<size_t>(++t)] = SlotOf(right, i);
  const int m = (t - 1) / 2 + 1;
  for (int i = 1; i < m; ++i) PutSlot(left, i, c[static_cast<size_t>(i)]);
  SetPageCount(left, static_cast<int16_t>(m - 1));
  SetLeftChild(right, ChildOf(c[static_cast<size_t>(m)]));
  for (int i = m + 1; i <= t; ++i) PutSlot(right, i - m, c[static_cast<size_t>(i)]);
  SetPageCount(right, static_cast<int16_t>(t - m));
  SlotBytes middle = c[static_cast<size_t>(m)];
  SetChildOf(middle, right.PageNumber);
  PutSlot(parent, separator, middle);
  MarkPageDirty(left);
  MarkPageDirty(right);
  MarkPageDirty(parent);
}

// Puts the separator and the right page's entries behind the left page's and takes the separator
// out of `parent`; the right page leaves the tree.
bool Merge(Deletion& s, PageBuffer& parent, int separator, PageBuffer& left, PageBuffer& right) {
  const int leftCount = PageCount16(left);
  const int rightCount = PageCount16(right);
  if (leftCount + 1 + rightCount > kEntriesPerPage) return Fail(kDamagedPage);
  SlotBytes between = SlotOf(parent, separator);
  SetChildOf(between, LeftChild(right));
  PutSlot(left, leftCount + 1, between);
  for (int i = 1; i <= rightCount; ++i) PutSlot(left, leftCount + 1 + i, SlotOf(right, i));
  SetPageCount(left, static_cast<int16_t>(leftCount + 1 + rightCount));
  RemoveSlot(parent, separator);
  MarkPageDirty(left);
  MarkPageDirty(parent);
  return FreePage(s, right);
}

// Page `level` (not the root) holds fewer than the half page: it takes entries from a neighbour
// that can spare them, the right one first, or is merged with one.
bool Refill(Deletion& s, int level) {
  const Level& up = s.Path[static_cast<size_t>(level - 1)];
  const int32_t pageNumber = s.Path[static_cast<size_t>(level)].Page;
  PageBuffer* parent = nullptr;
  if (!Fetch(s, up.Page, parent)) return false;
  const int parentCount = PageCount16(*parent);
  const int at = up.Followed;  // the page is the parent's child `at`
  const int32_t rightNumber = at < parentCount ? EntryChild(*parent, at + 1) : 0;
  const int32_t leftNumber = at > 0 ? ChildAt(*parent, at - 1) : 0;
  PageBuffer* right = nullptr;
  PageBuffer* left = nullptr;
  if (rightNumber != 0 && !Fetch(s, rightNumber, right)) return false;
  if (leftNumber != 0 && !Fetch(s, leftNumber, left)) return false;
  PageBuffer* page = nullptr;
  if (!Fetch(s, pageNumber, page)) return false;
  // Every neighbour of a tree this engine keeps holds the half page at least.
  const auto fits = [](const PageBuffer* p) {
    return p == nullptr || (PageCount16(*p) >= kHalfPage && PageCount16(*p) <= kEntriesPerPage);
  };
  if ((right == nullptr && left == nullptr) || !fits(right) || !fits(left)) {
    return Fail(kDamagedPage);
  }
  if (!JournalOnce(s, *parent) || !JournalOnce(s, *page)) return false;
  if (right != nullptr && !JournalOnce(s, *right)) return false;
  if (left != nullptr && !JournalOnce(s, *left)) return false;
  if (right != nullptr && PageCount16(*right) > kHalfPage) {
    Redistribute(*parent, at + 1, *page, *right);
    return true;
  }
  if (left != nullptr && PageCount16(*left) > kHalfPage) {
    Redistribute(*parent, at, *left, *page);
    return true;
  }
  if (right != nullptr) return Merge(s, *parent, at + 1, *page, *right);
  return Merge(s, *parent, at, *left, *page);
}

// A root without entries leaves the tree: its only child becomes the root, or the index is empty.
bool SettleRoot(Deletion& s) {
  PageBuffer* root = nullptr;
  if (!Fetch(s, s.D.Root, root)) return false;
  if (PageCount16(*root) > 0) return true;
  s.D.Root = LeftChild(*root);
  s.D.HeaderDirty = true;
  return FreePage(s, *root);
}

bool DeleteSteps(Deletion& s, const KeyString& key, int32_t rec) {
  bool found = false;
  if (!FindEntry(s, key, rec, found)) return false;
  if (!found) {
    s.Missing = true;
    return Fail(kKeyNotFound);
  }
  if (s.D.Entries < 1) return Fail(kDamagedPage);  // a count that cannot count one less
  if (!ReachLeaf(s)) return false;
  if (!MarkModified(s.File)) return false;
  s.D.PositionValid = false;
  s.Changing = true;
  if (s.File.Journaled && !s.D.InJournal) {
    // The header's before-image goes first: a freed page changes it straight away.
    const HeaderBytes image = lock::LockImage(s.File, s.Key);
    if (!lock::JournalHeader(s.File, s.Key, image, lock::kNothingTaken)) return false;
    lock::NoteHeaderJournaled(s.File, s.Key, image);
  }
  if (!TakeOutEntry(s)) return false;
  for (int level = s.Depth - 1; level > 0; --level) {
    PageBuffer* page = nullptr;
    if (!Fetch(s, s.Path[static_cast<size_t>(level)].Page, page)) return false;
    if (PageCount16(*page) >= kHalfPage) break;
    if (!Refill(s, level)) return false;
  }
  if (!SettleRoot(s)) return false;
  --s.D.Entries;
  s.D.HeaderDirty = true;
  return true;
}

// After a failed step: a journaled file goes back to its state at the lock (10004), a plain one is
// refused from now on.
void AfterFailedChange(KeyedFile& file) {
  if (file.Journaled) {
    if (lock::RecoverJournal(file)) Fail(kJournaledDeleteFailed);
    ClearJournalMarks();
  } else {
    NoteFailedChange(file);
  }
}

// The sections of the record whose head is `number`, head first, each with its first 4 bytes.
// Reads only.
bool GatherSections(KeyedFile& file, int32_t number, std::vector<int32_t>& sections,
                    std::vector<int32_t>& firstBytes) {
  const HeaderDescriptor& data = file.Descriptor(0);
  const int32_t recordLength = data.RecordSize;
  if (recordLength < kMinRecordLength) return Fail(kRecordLengthTooSmall);
  if (number < 1 || number > data.Allocated) return Fail(kNoSuchRecord);
  // More sections than a record of 65535 bytes can have: the chain runs in a circle.
  const size_t limit =
      static_cast<size_t>(kMaxVarRecordBytes / (recordLength - kSectionTrailerBytes - 1) + 2);
  std::vector<uint8_t> section(static_cast<size_t>(recordLength));
  for (int32_t current = number; current != 0;) {
    if (current < 1 || current > data.Allocated || sections.size() == limit) {
      return Fail(kRecordChainDamaged);
    }
    ReadRecord(file, current, section);
    if (!EngineOk) return false;
    if (!sections.empty() && section[0] != kTailMark) return Fail(kRecordChainDamaged);
    sections.push_back(current);
    firstBytes.push_back(LoadInt32(section.data()));
    current = LoadInt32(section.data() + recordLength - kSectionLinkFromEnd);
  }
  return true;
}

bool FreeSections(KeyedFile& file, const std::vector<int32_t>& sections,
                  const std::vector<int32_t>& firstBytes, bool& changing) {
  if (!MarkModified(file)) return false;
  changing = true;
  if (file.Journaled) {
    HeaderDescriptor& data = file.Descriptor(0);
    const HeaderBytes before = lock::LockImage(file, 0);
    if (!data.InJournal) {
      if (!lock::JournalHeader(file, 0, before, lock::kNothingTaken)) return false;
      lock::NoteHeaderJournaled(file, 0, before);
    }
    // Each section's first 4 bytes, which its chain link goes over, come back in the replay; a
    // section the journal holds already (taken from the chain under this lock) has its own.
    for (size_t i = 0; i < sections.size(); ++i) {
      if (lock::PageInJournal(file, 0, sections[i])) continue;
      if (!lock::JournalTakenNumber(file, 0, before, sections[i], firstBytes[i])) return false;
      lock::NotePageJournaled(file, 0, sections[i]);
    }
    if (!WriteJournalAhead(file)) return false;
  }
  for (const int32_t section : sections) {
    if (!FreeNumber(file, section, 0)) return false;
  }
  return true;
}

}  // namespace

void DeleteKey(KeyedFile& file, int16_t keyNumber, int32_t rec, std::string_view keyBytes) {
  const KeyString key = KeyString::From(keyBytes);
  ClearStatus();
  if (file.Lock == nullptr || !file.Lock->Locked) {
    Fail(kDeleteKeyNotLocked);
    return;
  }
  if (keyNumber < 1 || keyNumber > file.KeyCount) {
    Fail(kDeleteBadKeyNumber);
    return;
  }
  HeaderDescriptor& d = file.Descriptor(keyNumber);
  if (key.Length > d.KeyLength) {
    Fail(kKeyNotFound);  // no entry of the key can be that long
    return;
  }
  // New journal records behind a journal that still waits for its replay would be cut off with it.
  if (file.Journaled && !lock::SettleJournal(file)) return;
  Deletion s{file, keyNumber, d};
  if (DeleteSteps(s, key, rec)) {
    ClearStatus();
    return;
  }
  // A journaled file goes back to the lock after any failure, also one met while reading (a page
  // write-back of the pool may have failed on the way); a plain one only once something changed.
  if (!s.Missing && (file.Journaled || s.Changing)) AfterFailedChange(file);
}

void DeleteVarRecord(KeyedFile& file, int32_t number) {
  ClearStatus();
  if (file.Lock != nullptr && !file.Lock->Locked) {
    Fail(kDeleteRecordNotLocked);
    return;
  }
  if (file.Journaled && !lock::SettleJournal(file)) return;
  std::vector<int32_t> sections;
  std::vector<int32_t> firstBytes;
  if (!GatherSections(file, number, sections, firstBytes)) return;
  bool changing = false;
  if (FreeSections(file, sections, firstBytes, changing)) {
    ClearStatus();
    return;
  }
  if (changing || file.Journaled) AfterFailedChange(file);
}

}  // namespace engine
