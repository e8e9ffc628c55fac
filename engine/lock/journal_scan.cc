/*
 * Walks the records of a journal held in memory, starting at kJournalStart, and writes nothing
 * back. Each record's tag selects its layout and so the distance to the next record. The walk
 * stops at the end tag, at a record cut short by the end of the data, or at the first record whose
 * contents do not fit the file; only the last clears Replayable.
 */
#include "engine/lock/journal_scan.h"

#include "engine/byte_order.h"
#include "engine/headers.h"
#include "engine/lock/journal.h"
#include "platform/text.h"

namespace engine::lock {

JournalScan ScanJournal(std::span<const uint8_t> dialog, int32_t recordLength,
                        std::span<const KeySpec> keys) {
  JournalScan scan;
  const auto size = static_cast<int64_t>(dialog.size());
  const auto damaged = [&](int64_t at, std::string text) {
    scan.Replayable = false;
    scan.DamageOffset = at;
    scan.Damage = std::move(text);
    return scan;
  };
  const auto keyCount = static_cast<int>(keys.size());
  // The count rises only after the body completes, so a record that ends the scan, damaged or cut
  // short, is not included.
  for (int64_t at = kJournalStart; at + kJournalTagBytes <= size; ++scan.Records) {
    const uint8_t* record = dialog.data() + at;
    const uint16_t tag = LoadUint16(record);
    if (tag == kJournalEndTag) return scan;
    if (tag >= 1 && tag <= kEntriesPerPage) {
      if (at + kPageRecordImageAt > size) return scan;
      const int key = record[kPageRecordKeyAt];
      if (key < 1 || key > keyCount) {
        return damaged(at, "a page record names key " + platform::NumberText(key) +
                               ", and the file has keys 1 to " + platform::NumberText(keyCount));
      }
      // Page records vary in length: the tag and the key's length give `used`, the offset of the
      // page number. The end is checked before that number is read.
      const int used = PageUsedBytes(tag, keys[static_cast<size_t>(key - 1)].Length);
      const int64_t end = at + used + kPageRecordTailBytes;
      if (end > size) return scan;
      if (LoadInt32(record + used) < 1) {
        return damaged(at, "a page record names page " +
                               platform::NumberText(LoadInt32(record + used)) +
                               ", which is no page of a key");
      }
      at = end;
    } else if (tag == kHeaderRecordTag) {
      if (at + kHeaderRecordBytes > size) return scan;
      const int16_t part = LoadInt16(record + kHeaderRecordPartAt);
      const uint8_t* image = record + kHeaderRecordImageAt;
      if (part < 0 || part > keyCount) {
        return damaged(at, "a header record names part " + platform::NumberText(part) +
                               " of a file of " + platform::NumberText(keyCount) + " keys");
      }
      const int32_t size32 = LoadInt32(image + kRecordSizeAt);
      // Part 0 is matched against the record length and key count, part k against the page size
      // for key k's length.
      const bool fits = part == 0
                            ? size32 == recordLength && image[kKeyCountAt] == keyCount
                            : size32 == PageSizeFor(keys[static_cast<size_t>(part - 1)].Length);
      if (!fits) return damaged(at, "a header record holds a header that does not fit the file");
      if (LoadInt32(record + kHeaderRecordFreeHeadAt) != kNothingTaken && LoadInt32(image) < 1) {
        return damaged(at, "a header record gives back number " +
                               platform::NumberText(LoadInt32(image)) + " to a free chain");
      }
      at += kHeaderRecordBytes;
    } else {
      return damaged(at, "the tag " + platform::NumberText(tag) + " is no journal record");
    }
  }
  return scan;
}

}  // namespace engine::lock
