// A scan of the records of a data file, read straight from the file (never through the page pool,
// so that what is seen is what the next open finds).
//
// Live records are those of 1 .. the records allocated (data header offset 8) that are not on the
// free chain; tail sections are the live records that another live record links to (the int32 at
// R - 4 of every section names the next one); every other live record is the head of a stored
// record. The data file is read in pieces of whole records, one read per piece, and the free chain
// is followed through the first 4 bytes of each record that the pass kept. Everything read is
// bounds-checked: a damaged free chain is described, never followed out of the file.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dos_file.h"
#include "engine/keyed_file.h"

namespace engine {

// How the walk of a free chain (of the data file's records, or of a key's pages) ended.
enum class ChainBreak : uint8_t {
  kNone,        // at the end mark -1, with as many numbers as the header counts
  kOutside,     // a link outside 1 .. the numbers allocated
  kBeyondEnd,   // a link within the numbers allocated but beyond the end of the file
  kCycle,       // a number reached a second time
  kUnreadable,  // the link of a number on the chain could not be read
  kCount,       // at the end mark, with another count than the header's
};

struct FreeChainWalk {
  int32_t Length = 0;  // numbers on the chain, as far as it could be followed
  ChainBreak Break = ChainBreak::kNone;
  int32_t BreakAt = 0;  // the number at which it breaks; 0 for kNone and kCount
};

// Follows the free chain from `head` of a file that allocates the numbers 1 .. `allocated` and
// holds the first `present` of them: every link within both, no number twice, and as many
// numbers as `count`. `free` is sized to the numbers present + 1 (never more than are allocated:
// a damaged count must not size the table) and receives the chain. For each number on the chain,
// in order, `next(number, link)` gives its link; false when it cannot be read.
template <typename Next>
FreeChainWalk WalkFreeChain(int32_t head, int32_t count, int32_t allocated, int32_t present,
                            std::vector<bool>& free, Next next) {
  constexpr int32_t kChainEnd = -1;
  FreeChainWalk walk;
  free.assign(static_cast<size_t>(std::clamp(present, 0, std::max(allocated, 0))) + 1, false);
  const auto broken = [&](ChainBreak kind, int32_t number) {
    walk.Break = kind;
    walk.BreakAt = number;
    return walk;
  };
  for (int32_t number = head; number != kChainEnd;) {
    if (number < 1 || number > allocated) return broken(ChainBreak::kOutside, number);
    if (static_cast<size_t>(number) >= free.size()) return broken(ChainBreak::kBeyondEnd, number);
    if (free[static_cast<size_t>(number)]) return broken(ChainBreak::kCycle, number);
    free[static_cast<size_t>(number)] = true;
    ++walk.Length;
    int32_t link = 0;
    if (!next(number, link)) return broken(ChainBreak::kUnreadable, number);
    number = link;
  }
  if (walk.Length != count) return broken(ChainBreak::kCount, 0);
  return walk;
}

// The data header as a file holds it, decoded as an open decodes it.
struct StoredDataHeader {
  HeaderDescriptor Fields;  // free chain head and count, records allocated, record length
  int8_t KeyCount = 0;
  bool ModifiedByte = false;
};

// Reads the data header of `dataFile` (its 21 bytes, one read). False with the file layer's status
// when the file is shorter or cannot be read.
[[nodiscard]] bool ReadStoredDataHeader(DosFile& dataFile, StoredDataHeader& header);

struct StoredRecordScan {
  int32_t RecordLength = 0;
  int32_t Allocated = 0;       // records allocated, from the data header
  int8_t KeyCount = 0;         // data header offset 16
  bool ModifiedByte = false;   // data header offset 20
  int64_t FileBytes = 0;       // length of the data file
  int32_t MissingRecords = 0;  // counted by the header but beyond the end of the file: not read
  int32_t FreeRecords = 0;     // records on the free chain, as far as it could be followed
  std::vector<bool> Free;      // by record number; record 0 (the header) counts as free
  std::vector<int32_t> Heads;  // the stored records, ascending
  int32_t TailSections = 0;
  // Empty when the free chain is sound; else where and how it breaks. With a broken chain the
  // live records cannot be told from free ones.
  std::string ChainDamage;
  int32_t ChainDamageRecord = 0;
};

// Reads the data header and every record's link, and walks the free chain (WalkFreeChain, through
// the first 4 bytes of each record as the pass read them). False (with the engine
// status set) when the data file cannot be read or its header is unusable: a record length below
// 21 (10020) or above 65535 (10180), a negative count of records (10180).
bool ScanStoredRecords(DosFile& dataFile, StoredRecordScan& scan);

}  // namespace engine
