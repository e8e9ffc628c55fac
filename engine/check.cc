#include "engine/check.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/headers.h"
#include "engine/keyed_file.h"
#include "engine/record_scan.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/parallel.h"

namespace engine {
namespace {

// The engine's search path has room for this many levels; a deeper tree is damaged (or cyclic).
constexpr int kMaxLevels = kMaxPathDepth;

// The pass over the index file reads this many pieces before it sums them up (its two batches
// take as much memory whatever the size of the file).
constexpr int64_t kPiecesPerBatch = 64;

// Reads `count` bytes at `position`; false when the file is shorter or unreadable. The status the
// file layer sets is left for the caller to clear.
bool ReadBytesAt(DosFile& file, int64_t position, uint8_t* bytes, int64_t count) {
  return ReadAt(file, position, std::span(bytes, static_cast<size_t>(count)));
}

// One entry as read from a page.
struct Entry {
  int32_t Record = 0;
  int32_t Child = 0;
  std::string_view Key;
};

// What a key's header says, plus what follows from it. Page n of the key starts at n times the
// super-page size plus Offset; Length is worked out from PageSize.
struct KeyGeometry {
  int16_t Key = 0;
  uint8_t Length = 0;
  int32_t PageSize = 0;
  int32_t Offset = 0;  // KeyOffset
  int32_t FreeHead = 0, FreeCount = 0, Allocated = 0, Root = 0, Entries = 0;
  bool Duplicates = false;
};

// What the pass over the index file keeps of one page of one key.
struct PageSummary {
  uint64_t Weight = 0;  // the sum of its entries' weights
  int32_t Inner = -1;   // an inner page: its place among the key's inner pages; -1 for a leaf
  int16_t Count = 0;
  bool Sound = false;  // read, and sound in itself: count, key lengths, children, order, records
};

// The pass's summaries of one key's pages, by page number, 1 .. the pages the file holds.
struct KeyPass {
  std::vector<PageSummary> Pages;
  std::vector<int32_t> Links;       // the first 4 bytes of every page: a free page's link
  std::vector<uint8_t> LeafEnds;    // a leaf's first and last entry, each its key and record
  std::vector<uint8_t> InnerPages;  // the inner pages, whole
};

class Checker {
 public:
  Checker(CheckReport& report, const CheckOptions& options) : report_(report), options_(options) {}

  // The index file is opened only when the data header is usable and names at least one key;
  // otherwise there is no key count to go by.
  void Run(std::string_view spec) {
    const KeyedFileNames names = NameKeyedFile(spec);
    AssignDosName(data_, names.Data);
    if (!DosOpen(data_, true)) {
      Problem(0, 0, 0, EngineError, "the data file cannot be opened");
      return;
    }
    if (CheckDataFile() && report_.Data.KeyCount > 0) {
      AssignDosName(index_, names.Index);
      if (DosOpen(index_, true)) {
        CheckIndexFile();
        DosClose(index_);
      } else {
        IndexFileProblem(kIndexOpenFailedOrModified, "the index file cannot be opened");
      }
    }
    DosClose(data_);
  }

 private:
  // A key number other than 0 places the problem in the index file. Problems of the index file as
  // a whole have key 0 too and must go through IndexFileProblem, or they would look like data file
  // problems.
  void Problem(int16_t key, int32_t page, int16_t entry, int16_t code, std::string text) {
    report_.Problems.push_back({key, page, entry, code, std::move(text), key != 0});
  }
  void IndexFileProblem(int16_t code, std::string text) {
    report_.Problems.push_back({0, 0, 0, code, std::move(text), true});
  }

  // The link of free number n read from `file` at `position(n)`, for CheckFreeChain.
  template <typename Position>
  static auto LinkInFile(DosFile& file, Position position) {
    return [&file, position](int32_t number, int32_t& next) {
      uint8_t link[4];
      if (!ReadBytesAt(file, position(number), link, 4)) return false;
      next = LoadInt32(link);
      return true;
    };
  }

  // Walks a free chain from `head` (WalkFreeChain) and reports where it breaks. `inUse` marks
  // numbers that must not be free (pages of the tree); `free` receives the chain. `link(n, next)`
  // gives the link of number n, false when it cannot be read.
  template <typename Link>
  int32_t CheckFreeChain(int16_t key, int32_t head, int32_t count, int32_t allocated,
                         int32_t present, const std::vector<bool>* inUse, std::vector<bool>& free,
                         Link link) {
    const FreeChainWalk walk =
        WalkFreeChain(head, count, allocated, present, free, [&](int32_t number, int32_t& next) {
          if (inUse != nullptr && static_cast<size_t>(number) < inUse->size() &&
              (*inUse)[static_cast<size_t>(number)]) {
            Problem(key, number, 0, kDamagedStructure, "page is both free and in the tree");
          }
          return link(number, next);
        });
    const std::string what = key == 0 ? "record " : "page ";
    const std::string number = std::to_string(walk.BreakAt);
    switch (walk.Break) {
      case ChainBreak::kNone:
        break;
      case ChainBreak::kOutside:
        Problem(
            key, walk.BreakAt, 0, kDamagedStructure,
            "free chain leads to " + what + number + " outside 1.." + std::to_string(allocated));
        break;
      case ChainBreak::kBeyondEnd:
        Problem(key, walk.BreakAt, 0, kShortRead,
                "free chain leads to " + what + number + " beyond the end of the file");
        break;
      case ChainBreak::kCycle:
        Problem(key, walk.BreakAt, 0, kDamagedStructure,
                "free chain runs in a cycle at " + what + number);
        break;
      case ChainBreak::kUnreadable:
        Problem(key, walk.BreakAt, 0, kShortRead, "free " + what + number + " cannot be read");
        break;
      case ChainBreak::kCount:
        Problem(key, 0, 0, kDamagedStructure,
                "free chain holds " + std::to_string(walk.Length) + " but the header counts " +
                    std::to_string(count));
        break;
    }
    return walk.Length;
  }

  bool CheckDataFile() {
    StoredDataHeader header;
    if (!ReadStoredDataHeader(data_, header)) {
      Problem(0, 0, 0, kShortRead, "the data file is shorter than its header");
      return false;
    }
    DataCheckStats& stats = report_.Data;
    stats.KeyCount = header.KeyCount;
    const int32_t freeHead = header.Fields.FreeHead;
    const int32_t freeCount = header.Fields.FreeCount;
    stats.Allocated = header.Fields.Allocated;
    stats.RecordLength = header.Fields.RecordSize;
    stats.ModifiedByte = header.ModifiedByte;
    bool ok = true;
    if (stats.RecordLength < kMinRecordLength) {
      Problem(0, 0, 0, kRecordLengthTooSmall,
              "record length " + std::to_string(stats.RecordLength) + " is below " +
                  std::to_string(kMinRecordLength));
      ok = false;
    }
    if (stats.KeyCount < 0 || stats.KeyCount > kMaxKeys) {
      Problem(0, 0, 0, kTooManyKeysInHeader,
              "the header names " + std::to_string(stats.KeyCount) + " keys");
      ok = false;
    }
    if (stats.Allocated < 0) {
      Problem(0, 0, 0, kDamagedStructure, "negative count of records allocated");
      ok = false;
    }
    if (!ok) return false;
    const int64_t length = DosFileLength(data_);
    const int64_t needed = (static_cast<int64_t>(stats.Allocated) + 1) * stats.RecordLength;
    if (length < needed) {
      Problem(0, 0, 0, kShortRead,
              "the data file has " + std::to_string(length) + " bytes, its " +
                  std::to_string(stats.Allocated) + " records need " + std::to_string(needed));
      // Records beyond the end are reported where the chain reaches them.
    }
    const int64_t recordLength = stats.RecordLength;
    const int32_t present = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(length / recordLength - 1, 0), INT32_MAX));
    stats.FreeRecords =
        CheckFreeChain(0, freeHead, freeCount, stats.Allocated, present, nullptr, freeRecords_,
                       LinkInFile(data_, [recordLength](int32_t n) { return n * recordLength; }));
    return true;
  }

  void CheckIndexFile() {
    const int keyCount = report_.Data.KeyCount;
    std::vector<KeyGeometry> keys;
    int64_t superPage = 0;
    int32_t indexPages = 0;
    for (int k = 1; k <= keyCount; ++k) {
      HeaderBytes header{};
      if (!ReadBytesAt(index_, superPage, header.data(), kKeyHeaderBytes)) {
        Problem(static_cast<int16_t>(k), 0, 0, kShortRead, "the key header cannot be read");
        return;
      }
      KeyGeometry g;
      g.Key = static_cast<int16_t>(k);
      HeaderDescriptor d;
      int8_t unused = 0;
      DecodeHeaderImage(header, g.Key, d, unused);
      g.FreeHead = d.FreeHead;
      g.FreeCount = d.FreeCount;
      g.Allocated = d.Allocated;
      g.PageSize = d.RecordSize;
      g.Root = d.Root;
      g.Duplicates = d.DuplicatesAllowed;
      g.Entries = d.Entries;
      g.Length = KeyLengthForPageSize(g.PageSize);
      if (g.Length == 0) {
        // Every later key header lies behind this page size: nothing further can be placed.
        Problem(g.Key, 0, 0, kBadPageSize,
                "page size " + std::to_string(g.PageSize) + " belongs to no key length");
        return;
      }
      g.Offset = PlaceKeyPart(superPage, g.PageSize);
      if (g.Allocated < 0) {
        Problem(g.Key, 0, 0, kDamagedStructure, "negative count of pages allocated");
        g.Allocated = 0;
      }
      indexPages = std::max(indexPages, g.Allocated);
      keys.push_back(g);
    }
    superPageSize_ = superPage;
    const int64_t length = DosFileLength(index_);
    const int64_t needed = (static_cast<int64_t>(indexPages) + 1) * superPageSize_;
    if (length < needed) {
      IndexFileProblem(kShortRead, "the index file has " + std::to_string(length) + " bytes, its " +
                                       std::to_string(indexPages) + " super-pages need " +
                                       std::to_string(needed));
    }
    presentPages_ = superPageSize_ == 0
                        ? 0
                        : static_cast<int32_t>(std::min<int64_t>(
                              std::max<int64_t>(length / superPageSize_ - 1, 0), INT32_MAX));
    // The pass serves every key whose tree it proves sound, unless each entry is wanted in tree
    // order.
    std::vector<KeyPass> passes;
    if (!options_.Entry && !options_.EntryAt && !PassOverIndex(keys, passes)) passes.clear();
    for (size_t k = 0; k < keys.size(); ++k) {
      CheckKey(keys[k], passes.empty() ? nullptr : &passes[k]);
      if (!passes.empty()) passes[k] = KeyPass();
    }
  }

  // Reads the index file once, in pieces of whole super-pages, and sums up every page of every
  // key that the file holds. False when a piece cannot be read. The pieces are read a batch at a
  // time, and a batch is summed up in parts side by side while this thread reads the next one.
  bool PassOverIndex(const std::vector<KeyGeometry>& keys, std::vector<KeyPass>& passes) {
    passes.assign(keys.size(), KeyPass());
    int32_t last = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
      const int32_t pages = std::min(keys[k].Allocated, presentPages_);
      passes[k].Pages.resize(static_cast<size_t>(pages) + 1);
      passes[k].Links.resize(static_cast<size_t>(pages) + 1);
      passes[k].LeafEnds.resize((static_cast<size_t>(pages) + 1) * 2 * LeafEndBytes(keys[k]));
      last = std::max(last, pages);
    }
    const int64_t perPiece = std::max<int64_t>(1, kReadChunk / superPageSize_);
    const int64_t perBatch = perPiece * kPiecesPerBatch;
    const int parts = platform::PartCount();
    platform::Parts workers(parts + 1);
    // Two batches: one summed up while the next is read.
    std::array<std::vector<uint8_t>, 2> batches;
    for (std::vector<uint8_t>& batch : batches) {
      batch.resize(static_cast<size_t>(perBatch * superPageSize_));
    }
    // The inner pages each part found sound in the batch: key and page.
    std::vector<std::vector<std::pair<size_t, int32_t>>> inner(static_cast<size_t>(parts));
    bool read = true;
    bool beside = static_cast<bool>(options_.Beside);
    // The caller's work beside the pass gets a step after every piece.
    const auto readBatch = [&](int32_t first, std::vector<uint8_t>& batch) {
      const int64_t count = std::min<int64_t>(perBatch, last - first + 1);
      for (int64_t at = 0; at < count && read; at += perPiece) {
        const int64_t pages = std::min(perPiece, count - at);
        read = ReadBytesAt(index_, (first + at) * superPageSize_,
                           batch.data() + at * superPageSize_, pages * superPageSize_);
        if (beside) beside = options_.Beside();
      }
    };
    if (last >= 1) readBatch(1, batches[0]);
    for (int32_t first = 1, b = 0; first <= last && read;
         first += static_cast<int32_t>(perBatch), b ^= 1) {
      const int64_t count = std::min<int64_t>(perBatch, last - first + 1);
      const uint8_t* batch = batches[static_cast<size_t>(b)].data();
      const int32_t next = first + static_cast<int32_t>(perBatch);
      workers.Run([&](int part) {
        if (part == parts) {
          // The last part runs on this thread: the only one that reads.
          if (next <= last) readBatch(next, batches[static_cast<size_t>(b ^ 1)]);
          return;
        }
        for (int64_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
          const int32_t page = first + static_cast<int32_t>(i);
          const uint8_t* superPage = batch + i * superPageSize_;
          for (size_t k = 0; k < keys.size(); ++k) {
            if (static_cast<size_t>(page) < passes[k].Pages.size() &&
                SumUpPage(keys[k], passes[k], page, superPage + keys[k].Offset)) {
              inner[static_cast<size_t>(part)].emplace_back(k, page);
            }
          }
        }
      });
      for (std::vector<std::pair<size_t, int32_t>>& found : inner) {
        for (const auto& [k, page] : found) {
          KeyPass& pass = passes[k];
          const auto pageSize = static_cast<size_t>(keys[k].PageSize);
          pass.Pages[static_cast<size_t>(page)].Inner =
              static_cast<int32_t>(pass.InnerPages.size() / pageSize);
          const uint8_t* bytes = batch + (page - first) * superPageSize_ + keys[k].Offset;
          pass.InnerPages.insert(pass.InnerPages.end(), bytes, bytes + pageSize);
        }
        found.clear();
      }
    }
    return read;
  }

  // A leaf's first or last entry as the pass keeps it: the key's length byte, its bytes, the
  // record.
  static size_t LeafEndBytes(const KeyGeometry& g) { return size_t{g.Length} + 5; }

  // Sums up page `page` of key `g` into its summary; true for an inner page sound in itself, whose
  // bytes the caller keeps. Runs beside other parts of the pass: it changes nothing but the page's
  // own place in `pass`.
  bool SumUpPage(const KeyGeometry& g, KeyPass& pass, int32_t page, const uint8_t* bytes) const {
    pass.Links[static_cast<size_t>(page)] = LoadInt32(bytes);
    PageSummary& summary = pass.Pages[static_cast<size_t>(page)];
    const int16_t count = LoadInt16(bytes + kPageCountAt);
    if (count < 1 || count > kEntriesPerPage) return false;
    const bool leaf = LoadInt32(bytes + kPageLeftChildAt) == 0;
    const int entryBytes = g.Length + kEntryHeadBytes;
    uint64_t weight = 0;
    std::string_view previous;
    int32_t previousRecord = 0;
    for (int i = 0; i < count; ++i) {
      const uint8_t* at = bytes + kPageHeadBytes + i * entryBytes;
      const uint8_t length = at[kEntryKeyLengthAt];
      const int32_t record = LoadInt32(at + kEntryRecordAt);
      if (length > g.Length || (LoadInt32(at + kEntryChildAt) == 0) != leaf ||
          !RecordReferenceSound(record)) {
        return false;
      }
      const std::string_view key(reinterpret_cast<const char*>(at + kEntryHeadBytes), length);
      if (i > 0 && CompareKeys(previous, previousRecord, key, record, g.Duplicates) >= 0) {
        return false;
      }
      if (options_.EntryWeight) weight += options_.EntryWeight(g.Key, key, record);
      previous = key;
      previousRecord = record;
    }
    summary.Count = count;
    summary.Weight = weight;
    summary.Sound = true;
    if (!leaf) return true;
    const size_t endBytes = LeafEndBytes(g);
    uint8_t* ends = &pass.LeafEnds[static_cast<size_t>(page) * 2 * endBytes];
    KeepLeafEnd(ends, bytes + kPageHeadBytes, g.Length);
    KeepLeafEnd(ends + endBytes, bytes + kPageHeadBytes + (count - 1) * entryBytes, g.Length);
    return false;
  }

  static void KeepLeafEnd(uint8_t* end, const uint8_t* entry, uint8_t keyLength) {
    end[0] = entry[kEntryKeyLengthAt];
    std::copy_n(entry + kEntryHeadBytes, keyLength, end + 1);
    std::copy_n(entry + kEntryRecordAt, 4, end + 1 + keyLength);
  }

  bool RecordReferenceSound(int32_t record) const {
    return !options_.RecordReferences || (record >= 1 && record <= report_.Data.Allocated &&
                                          !(static_cast<size_t>(record) < freeRecords_.size() &&
                                            freeRecords_[static_cast<size_t>(record)]));
  }

  // Checks the tree of the key being checked from the pass's summaries, in the order in which
  // Visit walks it; false at the first sign of damage, which the walk is then to describe.
  bool TreeSoundInPass(const KeyPass& pass) {
    if (key_.Root != 0 && !PageSoundInPass(pass, key_.Root, 1, true)) return false;
    return entries_ == key_.Entries;
  }

  bool PageSoundInPass(const KeyPass& pass, int32_t page, int level, bool root) {
    if (page < 1 || page > key_.Allocated || static_cast<size_t>(page) >= inTree_.size() ||
        inTree_[static_cast<size_t>(page)]) {
      return false;
    }
    inTree_[static_cast<size_t>(page)] = true;
    const PageSummary& summary = pass.Pages[static_cast<size_t>(page)];
    if (level > kMaxLevels || !summary.Sound || (!root && summary.Count < kHalfPage)) return false;
    ++pages_;
    entries_ += summary.Count;
    weight_ += summary.Weight;
    if (summary.Inner < 0) {
      if (leafDepth_ == 0) leafDepth_ = level;
      const size_t endBytes = LeafEndBytes(key_);
      const uint8_t* ends = &pass.LeafEnds[static_cast<size_t>(page) * 2 * endBytes];
      if (level != leafDepth_ || !Follows(LeafEndKey(ends), LoadInt32(ends + 1 + key_.Length))) {
        return false;
      }
      // The pass saw the leaf's entries in order: its last entry is the one before the next.
      KeepPrevious(LeafEndKey(ends + endBytes), LoadInt32(ends + endBytes + 1 + key_.Length));
      return true;
    }
    const uint8_t* bytes =
        &pass.InnerPages[static_cast<size_t>(summary.Inner) * static_cast<size_t>(key_.PageSize)];
    if (!PageSoundInPass(pass, LoadInt32(bytes + kPageLeftChildAt), level + 1, false)) {
      return false;
    }
    const int entryBytes = key_.Length + kEntryHeadBytes;
    for (int i = 0; i < summary.Count; ++i) {
      const uint8_t* at = bytes + kPageHeadBytes + i * entryBytes;
      const std::string_view key(reinterpret_cast<const char*>(at + kEntryHeadBytes),
                                 at[kEntryKeyLengthAt]);
      if (!Follows(key, LoadInt32(at + kEntryRecordAt)) ||
          !PageSoundInPass(pass, LoadInt32(at + kEntryChildAt), level + 1, false)) {
        return false;
      }
    }
    return true;
  }

  static std::string_view LeafEndKey(const uint8_t* end) {
    return {reinterpret_cast<const char*>(end + 1), end[0]};
  }

  // True when the entry sorts after the one before it in the whole tree; it becomes that one.
  bool Follows(std::string_view key, int32_t record) {
    const bool follows =
        !havePrevious_ || CompareKeys(std::string_view(previous_.data(), previousLength_),
                                      previousRecord_, key, record, key_.Duplicates) < 0;
    KeepPrevious(key, record);
    return follows;
  }

  void KeepPrevious(std::string_view key, int32_t record) {
    previousLength_ = key.size();
    std::copy(key.begin(), key.end(), previous_.begin());
    previousRecord_ = record;
    havePrevious_ = true;
  }

  // The tree's counts and the order of its entries start afresh.
  void StartTree() {
    inTree_.assign(static_cast<size_t>(std::min(key_.Allocated, presentPages_)) + 1, false);
    entries_ = 0;
    pages_ = 0;
    leafDepth_ = 0;
    weight_ = 0;
    previousLength_ = 0;
    havePrevious_ = false;
  }

  // `pass` is the pass's summaries of the key's pages, when there was a pass.
  void CheckKey(const KeyGeometry& g, const KeyPass* pass) {
    key_ = g;
    KeyCheckStats stats;
    stats.Key = g.Key;
    stats.KeyLength = g.Length;
    stats.DuplicatesAllowed = g.Duplicates;
    stats.HeaderEntries = g.Entries;
    stats.Allocated = g.Allocated;
    StartTree();
    const bool proved = pass != nullptr && TreeSoundInPass(*pass);
    if (!proved) {
      StartTree();
      if (g.Root != 0) Visit(g.Root, 1, true);
      if (entries_ != g.Entries) {
        Problem(g.Key, 0, 0, kDamagedStructure,
                "the tree holds " + std::to_string(entries_) + " entries, the header counts " +
                    std::to_string(g.Entries));
      }
    }
    std::vector<bool> freePages;
    const int64_t superPage = superPageSize_;
    const int64_t offset = g.Offset;
    const auto linkInFile =
        LinkInFile(index_, [superPage, offset](int32_t n) { return n * superPage + offset; });
    // Every number the chain reaches lies within the pages the file holds, which the pass read.
    const auto link = [&](int32_t number, int32_t& next) {
      if (pass == nullptr) return linkInFile(number, next);
      next = pass->Links[static_cast<size_t>(number)];
      return true;
    };
    stats.FreePages = CheckFreeChain(g.Key, g.FreeHead, g.FreeCount, g.Allocated, presentPages_,
                                     &inTree_, freePages, link);
    stats.Entries = entries_;
    stats.EntryWeight = weight_;
    stats.Pages = pages_;
    stats.Depth = static_cast<int16_t>(leafDepth_);
    stats.Fill = pages_ == 0 ? 0.0 : static_cast<double>(entries_) / (pages_ * kEntriesPerPage);
    report_.Keys.push_back(stats);
  }

  // Checks page `page` on level `level` and everything below it, in key order, so that every
  // entry is compared with the one before it in the whole tree.
  void Visit(int32_t page, int level, bool root) {
    const int16_t key = key_.Key;
    if (page < 1 || page > key_.Allocated) {
      Problem(
          key, page, 0, kDamagedStructure,
          "page number " + std::to_string(page) + " outside 1.." + std::to_string(key_.Allocated));
      return;
    }
    if (static_cast<size_t>(page) >= inTree_.size()) {
      Problem(key, page, 0, kShortRead, "page lies beyond the end of the index file");
      return;
    }
    if (inTree_[static_cast<size_t>(page)]) {
      Problem(key, page, 0, kDamagedStructure, "page reached twice");
      return;
    }
    inTree_[static_cast<size_t>(page)] = true;
    if (level > kMaxLevels) {
      Problem(key, page, 0, kDamagedStructure,
              "tree deeper than " + std::to_string(kMaxLevels) + " levels");
      return;
    }
    // One buffer per level: the pages above stay intact while a child is visited.
    std::vector<uint8_t>& bytes = levelBuffers_[static_cast<size_t>(level - 1)];
    bytes.resize(static_cast<size_t>(key_.PageSize));
    if (!ReadBytesAt(index_, page * superPageSize_ + key_.Offset, bytes.data(), key_.PageSize)) {
      Problem(key, page, 0, kShortRead, "page cannot be read");
      return;
    }
    ++pages_;
    const int16_t count = LoadInt16(&bytes[kPageCountAt]);
    const int32_t leftChild = LoadInt32(&bytes[kPageLeftChildAt]);
    if (count < 1 || count > kEntriesPerPage) {
      Problem(key, page, 0, kDamagedStructure, "page holds " + std::to_string(count) + " entries");
      return;
    }
    if (!root && count < kHalfPage) {
      Problem(key, page, 0, kDamagedStructure,
              "page holds " + std::to_string(count) + " entries, fewer than " +
                  std::to_string(kHalfPage));
    }
    const bool leaf = leftChild == 0;
    if (leaf) {
      if (leafDepth_ == 0) leafDepth_ = level;
      if (level != leafDepth_) {
        Problem(key, page, 0, kDamagedStructure,
                "leaf on level " + std::to_string(level) + ", others on level " +
                    std::to_string(leafDepth_));
      }
    } else {
      Visit(leftChild, level + 1, false);
    }
    const int entryBytes = key_.Length + kEntryHeadBytes;
    for (int i = 1; i <= count; ++i) {
      const uint8_t* at = &bytes[static_cast<size_t>(kPageHeadBytes + (i - 1) * entryBytes)];
      Entry entry;
      entry.Record = LoadInt32(at + kEntryRecordAt);
      entry.Child = LoadInt32(at + kEntryChildAt);
      const uint8_t length = at[kEntryKeyLengthAt];
      const int16_t e = static_cast<int16_t>(i);
      if (length > key_.Length) {
        Problem(key, page, e, kBadKeyLength,
                "key of " + std::to_string(length) + " bytes in a key of length " +
                    std::to_string(key_.Length));
      }
      entry.Key = std::string_view(reinterpret_cast<const char*>(at + kEntryHeadBytes),
                                   std::min<uint8_t>(length, key_.Length));
      CheckEntryOrder(page, e, entry);
      if (options_.Entry) options_.Entry(key, entry.Key, entry.Record);
      if (options_.EntryAt) options_.EntryAt(key, page, e, entry.Key, entry.Record);
      if (options_.EntryWeight) weight_ += options_.EntryWeight(key, entry.Key, entry.Record);
      CheckRecordReference(page, e, entry.Record);
      ++entries_;
      if (leaf && entry.Child != 0) {
        Problem(key, page, e, kDamagedStructure, "leaf entry with a child");
      } else if (!leaf && entry.Child == 0) {
        Problem(key, page, e, kDamagedStructure, "inner entry without a child");
      } else if (!leaf) {
        Visit(entry.Child, level + 1, false);
      }
    }
  }

  void CheckEntryOrder(int32_t page, int16_t e, const Entry& entry) {
    if (havePrevious_) {
      const int order = CompareKeys(std::string_view(previous_.data(), previousLength_),
                                    previousRecord_, entry.Key, entry.Record, key_.Duplicates);
      if (order == 0) {
        Problem(key_.Key, page, e, kDuplicateKey,
                key_.Duplicates ? "the same key and record twice" : "equal keys in a unique key");
      } else if (order > 0) {
        Problem(key_.Key, page, e, kKeyNotFound, "entry sorts before the entry in front of it");
      }
    }
    KeepPrevious(entry.Key, entry.Record);
  }

  // Relies on the marks CheckDataFile left. If the free chain broke off early, free records beyond
  // the break are unmarked and references to them pass unnoticed.
  void CheckRecordReference(int32_t page, int16_t e, int32_t record) {
    if (!options_.RecordReferences) return;
    const int32_t allocated = report_.Data.Allocated;
    if (record < 1 || record > allocated) {
      Problem(key_.Key, page, e, kDamagedStructure,
              "entry refers to record " + std::to_string(record) + " outside 1.." +
                  std::to_string(allocated));
    } else if (static_cast<size_t>(record) < freeRecords_.size() &&
               freeRecords_[static_cast<size_t>(record)]) {
      Problem(key_.Key, page, e, kDamagedStructure,
              "entry refers to free record " + std::to_string(record));
    }
  }

  CheckReport& report_;
  const CheckOptions& options_;
  DosFile data_, index_;
  std::vector<bool> freeRecords_;
  int64_t superPageSize_ = 0;
  int32_t presentPages_ = 0;
  KeyGeometry key_;
  std::vector<bool> inTree_;
  int32_t entries_ = 0, pages_ = 0;
  uint64_t weight_ = 0;
  int leafDepth_ = 0;
  std::array<std::vector<uint8_t>, kMaxLevels> levelBuffers_;
  std::array<char, kMaxKeyLength> previous_{};
  size_t previousLength_ = 0;
  int32_t previousRecord_ = 0;
  bool havePrevious_ = false;
};

}  // namespace

CheckReport CheckKeyedFile(std::string_view spec, const CheckOptions& options) {
  CheckReport report;
  Checker(report, options).Run(spec);
  // Failed opens and reads leave the status set, though their outcome is already in the report.
  ClearStatus();
  return report;
}

// Gives an empty string for a report without problems.
std::string FormatCheckReport(const CheckReport& report) {
  std::string text;
  for (const CheckProblem& p : report.Problems) {
    text += "key " + std::to_string(p.Key) + " page " + std::to_string(p.Page) + " entry " +
            std::to_string(p.Entry) + ": code " + std::to_string(p.Code) + ": " + p.Text + "\n";
  }
  return text;
}

}  // namespace engine
