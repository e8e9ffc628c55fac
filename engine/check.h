// Integrity check of a closed keyed file, read straight from disk through the file layer (never
// through the page pool, so that what is checked is what the next open will find).
//
// Per key: the tree is in key order (CompareKeys, record number breaking ties where duplicates are
// allowed; no equal keys where they are not), every leaf lies at the same depth, every page but the
// root holds 31 to 62 entries, inner pages have a child at every place and leaves none, the
// header's entry count equals the entries found, no page is reached twice and every page number
// lies within the key's allocated count; the key's free chain is as long as its free count, within
// range, without a cycle, and shares no page with the tree. The data file's free chain is checked
// the same way, and the headers for sanity (page sizes against key lengths, record length, key
// count).
//
// Every value read from disk is bounds-checked before it is used: a damaged file gives problems,
// never a crash. Each problem names its place and the engine code that fits it:
//   10070 a file shorter than its headers and pages say    10060 more than 100 keys
//   10020 record length below 21                           10120 page size of no key length
//   10055 an entry's key longer than the key length        10230 equal keys in a unique key
//   10200 key order broken (a lookup would miss the key)   10180 any other structural damage
//                                                            (counts, depth, fill, links, chains)
// The index file is read once from start to end, in pieces of whole super-pages (one read each),
// and every page of every key is summed up as it passes: its count and children, its first and
// last entries, whether it is sound in itself (entries in order, key lengths, children, record
// references); the pages of the inner levels are kept whole. The trees are then checked from
// those summaries in the order of the walk above. Where a key's summaries show any damage, or
// where the caller asks for every entry in tree order (Entry, EntryAt), that key's tree is walked
// page by page from the root instead, which tells each problem at its place: a sound file is
// proved sound in one read of each file, a damaged one described as the walk describes it.
//
// The check leaves the engine's status pair cleared.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct CheckProblem {
  int16_t Key = 0;           // 0 = the data file or the whole index file, k = key k
  int32_t Page = 0;          // page (or record, for the data file) where it was found; 0 = a header
  int16_t Entry = 0;         // 1-based entry of that page; 0 = the page as a whole
  int16_t Code = 0;          // the engine code that fits
  std::string Text;          // one line for a person
  bool InIndexFile = false;  // the problem lies in the index file (always so for Key > 0)
};

struct KeyCheckStats {
  int16_t Key = 0;
  uint8_t KeyLength = 0;
  bool DuplicatesAllowed = false;
  int32_t Entries = 0;        // entries found in the tree
  int32_t HeaderEntries = 0;  // entry count of the key header
  int32_t Pages = 0;          // pages reached from the root
  int32_t Allocated = 0;      // pages allocated (header)
  int32_t FreePages = 0;      // pages on the free chain
  int16_t Depth = 0;          // levels from the root to the leaves; 0 for an empty key
  double Fill = 0;            // entries / (pages * 62), 0 for an empty key
  uint64_t EntryWeight = 0;   // the sum (modulo 2^64) of CheckOptions::EntryWeight over the entries
};

struct DataCheckStats {
  int32_t RecordLength = 0;
  int32_t Allocated = 0;
  int32_t FreeRecords = 0;  // records on the free chain
  int16_t KeyCount = 0;
  bool ModifiedByte = false;  // the data file says it was not closed cleanly
};

struct CheckReport {
  std::vector<CheckProblem> Problems;
  DataCheckStats Data;
  std::vector<KeyCheckStats> Keys;  // one per key, in key order
  bool Ok() const { return Problems.empty(); }
};

struct CheckOptions {
  // Every entry must name a record within the data file's allocated count that is not free.
  bool RecordReferences = true;
  // Called for every entry found, key by key, each key's entries in tree order.
  std::function<void(int16_t key, std::string_view bytes, int32_t record)> Entry;
  // The same, with the place of the entry: its page and its 1-based index in that page.
  std::function<void(int16_t key, int32_t page, int16_t entry, std::string_view bytes,
                     int32_t record)>
      EntryAt;
  // The weight of an entry found in the tree, summed per key into KeyCheckStats::EntryWeight. It
  // is asked for the entries of every page of the pass, also of pages that turn out to lie outside
  // the tree (whose weights are left out of the sums), in no particular order and from several
  // threads at once: it must depend on its arguments only.
  std::function<uint64_t(int16_t key, std::string_view bytes, int32_t record)> EntryWeight;
  // Work of the caller's that goes on beside the pass over the index file, a step at a time: a step
  // runs on the check's own thread (it may read files) after each piece the pass reads, while the
  // pass sums up the batch before, and returns false once nothing is left. Neither the work nor EntryWeight may depend on what the other
  // changes. Not called at all when there is no pass.
  std::function<bool()> Beside;
};

// Checks the keyed file named by `spec` (as given to OpenKeyedFile). The file must be closed, or
// at least unlocked with every change written. A set modified byte is reported in the stats only.
CheckReport CheckKeyedFile(std::string_view spec, const CheckOptions& options = {});

// One problem per line: "key K page P entry E: code C: text".
std::string FormatCheckReport(const CheckReport& report);

}  // namespace engine
