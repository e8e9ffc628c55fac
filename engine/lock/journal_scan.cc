#include "engine/lock/journal_scan.h"

#include "engine/byte_order.h"
#include "engine/headers.h"
#include "engine/lock/journal.h"
#include "platform/text.h"

namespace engine::lock {
namespace {

constexpr int kPageRecordHead = 4;  // count and key number
constexpr int kPageRecordTail = 8;  // page number and bytes 2..5 of the image
constexpr int kHeaderPartAt = 2, kHeaderImageAt = 4, kFreeHeadAfterAt = 30;

}  // namespace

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
  for (int64_t at = kJournalStart; at + 2 <= size; ++scan.Records) {
    const uint8_t* record = dialog.data() + at;
    const uint16_t tag = LoadUint16(record);
    if (tag == kJournalEndTag) return scan;
    if (tag >= 1 && tag <= kEntriesPerPage) {
      if (at + kPageRecordHead > size) return scan;
      const int key = record[2];
      if (key < 1 || key > keyCount) {
        return damaged(at, "a page record names key " + platform::NumberText(key) +
                               ", and the file has keys 1 to " + platform::NumberText(keyCount));
      }
      const int used = PageUsedBytes(tag, keys[static_cast<size_t>(key - 1)].Length);
      const int64_t end = at + used + kPageRecordTail;
      if (end > size) return scan;
      if (LoadInt32(record + used) < 1) {
        return damaged(at, "a page record names page " +
                               platform::NumberText(LoadInt32(record + used)) +
                               ", which is no page of a key");
      }
      at = end;
    } else if (tag == kHeaderRecordTag) {
      if (at + kHeaderRecordBytes > size) return scan;
      const int16_t part = LoadInt16(record + kHeaderPartAt);
      const uint8_t* image = record + kHeaderImageAt;
      if (part < 0 || part > keyCount) {
        return damaged(at, "a header record names part " + platform::NumberText(part) +
                               " of a file of " + platform::NumberText(keyCount) + " keys");
      }
      const int32_t size32 = LoadInt32(image + kRecordSizeAt);
      const bool fits = part == 0
                            ? size32 == recordLength && image[kKeyCountAt] == keyCount
                            : size32 == PageSizeFor(keys[static_cast<size_t>(part - 1)].Length);
      if (!fits) return damaged(at, "a header record holds a header that does not fit the file");
      if (LoadInt32(record + kFreeHeadAfterAt) != kNothingTaken && LoadInt32(image) < 1) {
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
