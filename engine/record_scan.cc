/*
 * Takes stock of a data file's records as they stand on disk and sorts them into free records,
 * heads and tail sections. The header comes first, because its record length and count, checked
 * against the file's length, bound everything after it. One pass then keeps two link words of each
 * record, and the rest works from those tables in memory. The order matters: the free chain is
 * walked before tails are marked, and tails before heads are listed, since each step excludes what
 * the earlier ones found.
 */
#include "engine/record_scan.h"

#include <algorithm>
#include <array>

#include "engine/byte_order.h"
#include "engine/headers.h"
#include "engine/keyed_file.h"
#include "engine/record_reader.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/text.h"

namespace engine {
namespace {

// Follows the free chain through the first 4 bytes of each record, which the pass over the file
// kept in `firstWords`, and describes where it breaks.
void WalkFreeRecords(StoredRecordScan& scan, int32_t head, int32_t count, int32_t present,
                     const std::vector<int32_t>& firstWords) {
  const FreeChainWalk walk = WalkFreeChain(head, count, scan.Allocated, present, scan.Free,
                                           [&](int32_t number, int32_t& link) {
                                             // The index is in range because WalkFreeChain refuses
                                             // a number outside 1..present before it asks for the
                                             // link.
                                             link = firstWords[static_cast<size_t>(number)];
                                             return true;
                                           });
  scan.FreeRecords = walk.Length;
  const std::string record = platform::NumberText(walk.BreakAt);
  switch (walk.Break) {
    case ChainBreak::kNone:
    case ChainBreak::kUnreadable:  // every link was read by the pass
      return;
    case ChainBreak::kOutside:
      scan.ChainDamage = "the free chain leads to record " + record + ", outside 1.." +
                         platform::NumberText(scan.Allocated);
      break;
    case ChainBreak::kBeyondEnd:
      scan.ChainDamage =
          "the free chain leads to record " + record + ", beyond the end of the data file";
      break;
    case ChainBreak::kCycle:
      scan.ChainDamage = "the free chain runs in a circle at record " + record;
      break;
    case ChainBreak::kCount:
      scan.ChainDamage = "the free chain holds " + platform::NumberText(scan.FreeRecords) +
                         " records, the header counts " + platform::NumberText(count);
      break;
  }
  scan.ChainDamageRecord = walk.BreakAt;
}

}  // namespace

bool ReadStoredDataHeader(DosFile& dataFile, StoredDataHeader& header) {
  HeaderBytes image{};
  if (!ReadAt(dataFile, 0, std::span<uint8_t>(image.data(), kDataHeaderBytes))) return false;
  // Reached only after a successful read, so a failed one leaves the caller's header as it was.
  header = StoredDataHeader();
  DecodeHeaderImage(image, 0, header.Fields, header.KeyCount);
  header.ModifiedByte = image[kModifiedByteOffset] != 0;
  return true;
}

bool ScanStoredRecords(DosFile& dataFile, StoredRecordScan& scan) {
  ClearStatus();
  scan = StoredRecordScan();
  StoredDataHeader header;
  if (!ReadStoredDataHeader(dataFile, header)) return false;
  const int32_t freeHead = header.Fields.FreeHead;
  const int32_t freeCount = header.Fields.FreeCount;
  scan.KeyCount = header.KeyCount;
  scan.Allocated = header.Fields.Allocated;
  scan.RecordLength = header.Fields.RecordSize;
  scan.ModifiedByte = header.ModifiedByte;
  if (scan.RecordLength < kMinRecordLength) return Fail(kRecordLengthTooSmall);
  if (scan.RecordLength > kMaxVarRecordBytes || scan.Allocated < 0) {
    return Fail(kRecordChainDamaged);
  }
  if (!DosSeekEnd(dataFile)) return false;
  scan.FileBytes = dataFile.Position;

  // Only the records the file holds are looked at: a damaged count must not size the tables.
  const int64_t length = scan.RecordLength;
  // Record 0 is the header's place, hence the minus 1, and a partial record at the end is not
  // counted. With R = 100, 1050 bytes and 12 allocated, 1050 / 100 - 1 gives 9 present and 3
  // missing.
  const auto present = static_cast<int32_t>(
      std::min<int64_t>(scan.Allocated, std::max<int64_t>(scan.FileBytes / length - 1, 0)));
  scan.MissingRecords = scan.Allocated - present;
  std::vector<int32_t> firstWords(static_cast<size_t>(present) + 1, 0);
  std::vector<int32_t> links(static_cast<size_t>(present) + 1, 0);
  const int32_t perPiece = std::max<int32_t>(1, static_cast<int32_t>(kReadChunk / length));
  std::vector<uint8_t> piece(static_cast<size_t>(perPiece * length));
  for (int32_t first = 1; first <= present; first += perPiece) {
    const int32_t count = std::min(perPiece, present - first + 1);
    const std::span<uint8_t> bytes(piece.data(), static_cast<size_t>(count * length));
    if (!ReadAt(dataFile, first * length, bytes)) return false;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* record = piece.data() + i * length;
      // Both words are kept because only the later walk tells which records are free; in a live
      // record this one is not a free link.
      firstWords[static_cast<size_t>(first + i)] = LoadInt32(record);
      links[static_cast<size_t>(first + i)] = LoadInt32(record + length - kSectionLinkFromEnd);
    }
  }

  WalkFreeRecords(scan, freeHead, freeCount, present, firstWords);
  // Set after the walk, which refills the whole table.
  scan.Free[0] = true;

  std::vector<bool> tail(static_cast<size_t>(present) + 1, false);
  for (int32_t n = 1; n <= present; ++n) {
    const int32_t link = links[static_cast<size_t>(n)];
    // A free record is skipped because freeing overwrites only its first 4 bytes, so an old
    // section link may remain at its end. Link 0 ends a chain.
    if (scan.Free[static_cast<size_t>(n)] || link < 1 || link > present) continue;
    // A section named by two records counts once. If 4 of 5 records is free, 1 links to 3 and 3 to
    // 2, the tails are 2 and 3 and the heads 1 and 5.
    if (!scan.Free[static_cast<size_t>(link)] && !tail[static_cast<size_t>(link)]) {
      tail[static_cast<size_t>(link)] = true;
      ++scan.TailSections;
    }
  }
  // A second pass, because a tail may be named by a record with a higher number.
  for (int32_t n = 1; n <= present; ++n) {
    if (!scan.Free[static_cast<size_t>(n)] && !tail[static_cast<size_t>(n)]) {
      scan.Heads.push_back(n);
    }
  }
  // True even with a broken free chain, so callers check ChainDamage before relying on Heads.
  return true;
}

}  // namespace engine
