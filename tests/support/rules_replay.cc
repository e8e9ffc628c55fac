#include "tests/support/rules_replay.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/temp_folder.h"

namespace test_support {
namespace {

constexpr int kEntriesPerPage = 62;
constexpr int kPageHeadBytes = 6;
constexpr int kEntryOverhead = 9;  // record number, child, key length byte
constexpr int kHeaderImageBytes = 26;
constexpr uint16_t kHeaderTag = 1000;
constexpr uint16_t kEndTag = 2000;
constexpr int32_t kNothingTaken = -2;

int32_t Load32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return static_cast<int32_t>(value);
}

uint16_t Load16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Writes `value` at `at`, the file growing with zeros as a write behind its end makes it.
void Put(std::string& file, size_t at, const std::string& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
  file.replace(at, bytes.size(), bytes);
}

std::string Le32(int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The layout of one keyed file, as its headers give it.
struct Layout {
  int32_t RecordLength = 0;
  int KeyCount = 0;
  std::vector<int32_t> PageSize;   // [k - 1]
  std::vector<int64_t> KeyOffset;  // [k - 1]
  int64_t SuperPage = 0;

  int KeyLength(int key) const {
    return (PageSize[static_cast<size_t>(key - 1)] - kPageHeadBytes) / kEntriesPerPage -
           kEntryOverhead;
  }
  int64_t Position(int part, int32_t number) const {
    if (part == 0) return static_cast<int64_t>(number) * RecordLength;
    return number * SuperPage + KeyOffset[static_cast<size_t>(part - 1)];
  }
};

Layout ReadLayout(const std::string& data, const std::string& index) {
  Layout layout;
  layout.RecordLength = Load32(data, 12);
  layout.KeyCount = static_cast<int8_t>(data[16]);
  int64_t offset = 0;
  for (int key = 1; key <= layout.KeyCount; ++key) {
    layout.KeyOffset.push_back(offset);
    layout.PageSize.push_back(Load32(index, static_cast<size_t>(offset) + 12));
    offset += layout.PageSize.back();
  }
  layout.SuperPage = offset;
  return layout;
}

// The files of one keyed file, held while the station works on them.
struct Files {
  std::string Data, Index;
  std::string& Of(int part) { return part == 0 ? Data : Index; }
};

// Writes header `part` from a 26-byte image: the data header's 21 bytes (its key count as a
// 32-bit number from the image's byte 16, the modified byte 0), or a key header's 26 bytes with
// the reserved byte 0.
void WriteHeaderImage(Files& files, const Layout& layout, int part, const std::string& image) {
  if (part == 0) {
    Put(files.Data, 0,
        image.substr(0, 16) + Le32(static_cast<int8_t>(image[16])) + std::string(1, '\0'));
    return;
  }
  std::string header = image;
  header[21] = '\0';
  Put(files.Index, static_cast<size_t>(layout.KeyOffset[static_cast<size_t>(part - 1)]), header);
}

}  // namespace

RulesReplay ReplayJournalByTheRules(const std::string& spec) {
  RulesReplay result;
  const std::string dialogPath = spec + ".DIA";
  const std::string dialog = ReadBytes(dialogPath);
  if (dialog.empty() || (dialog.size() >= 3 && Load16(dialog, 1) == kEndTag)) return result;
  result.Found = true;
  Files files{ReadBytes(spec + ".DAT"), ReadBytes(spec + ".IX")};
  const Layout layout = ReadLayout(files.Data, files.Index);
  size_t at = 1;
  const auto refuse = [&](std::string why) {
    result.Refused = true;
    result.Refusal = std::move(why) + " at offset " + std::to_string(at);
  };
  // Record after record, each put back before the next is read; the journal ends at the tag 2000
  // or where the file ends, also inside a record.
  while (at + 2 <= dialog.size()) {
    const uint16_t tag = Load16(dialog, at);
    if (tag == kEndTag) break;
    if (tag >= 1 && tag <= kEntriesPerPage) {
      if (at + 4 > dialog.size()) break;
      const int key = static_cast<uint8_t>(dialog[at + 2]);
      if (key < 1 || key > layout.KeyCount) {
        refuse("a page record of key " + std::to_string(key));
        break;
      }
      const auto used =
          static_cast<size_t>(tag * (layout.KeyLength(key) + kEntryOverhead) + kPageHeadBytes);
      if (at + used + 8 > dialog.size()) break;
      const int32_t page = Load32(dialog, at + used);
      // The page as it lies on disk: the count, bytes 2..5 from behind the image, then 6 .. L-1.
      const std::string image = dialog.substr(at, 2) + dialog.substr(at + used + 4, 4) +
                                dialog.substr(at + kPageHeadBytes, used - kPageHeadBytes);
      Put(files.Index, static_cast<size_t>(layout.Position(key, page)), image);
      at += used + 8;
    } else if (tag == kHeaderTag) {
      if (at + 4 + kHeaderImageBytes + 4 > dialog.size()) break;
      const int part = static_cast<int16_t>(Load16(dialog, at + 2));
      if (part < 0 || part > layout.KeyCount) {
        refuse("a header record of part " + std::to_string(part));
        break;
      }
      const std::string image = dialog.substr(at + 4, kHeaderImageBytes);
      const int32_t headAfter = Load32(dialog, at + 4 + kHeaderImageBytes);
      if (headAfter != kNothingTaken) {
        // The taken number gets the link the change took from it back.
        Put(files.Of(part), static_cast<size_t>(layout.Position(part, Load32(image, 0))),
            Le32(headAfter));
      }
      WriteHeaderImage(files, layout, part, image);
      at += 4 + kHeaderImageBytes + 4;
    } else {
      refuse("the tag " + std::to_string(tag));
      break;
    }
    ++result.Records;
  }
  WriteBytes(spec + ".DAT", files.Data);
  WriteBytes(spec + ".IX", files.Index);
  if (!result.Refused) WriteBytes(dialogPath, dialog.substr(0, 1));
  return result;
}

void AddFreeChains(const std::string& spec, int pages, int records, unsigned seed) {
  std::mt19937 random(seed);
  Files files{ReadBytes(spec + ".DAT"), ReadBytes(spec + ".IX")};
  const Layout layout = ReadLayout(files.Data, files.Index);
  // Numbers first .. first + count - 1 go on the chain of `part` in a random order, ahead of the
  // chain's head; the header counts them.
  const auto chain = [&](int part, size_t headerAt, int count) {
    std::string& file = files.Of(part);
    const int32_t first = Load32(file, headerAt + 8) + 1;
    std::vector<int32_t> numbers(static_cast<size_t>(count));
    std::iota(numbers.begin(), numbers.end(), first);
    std::shuffle(numbers.begin(), numbers.end(), random);
    int32_t next = Load32(file, headerAt);
    for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
      Put(file, static_cast<size_t>(layout.Position(part, *number)), Le32(next));
      next = *number;
    }
    Put(file, headerAt,
        Le32(next) + Le32(Load32(file, headerAt + 4) + count) + Le32(first + count - 1));
  };
  const int32_t recordsBefore = Load32(files.Data, 8);
  chain(0, 0, records);
  // A free record is written whole: the link, then zeros.
  const auto dataEnd = static_cast<size_t>(layout.Position(0, recordsBefore + records + 1));
  if (files.Data.size() < dataEnd) files.Data.resize(dataEnd, '\0');
  int32_t superPages = 0;
  for (int key = 1; key <= layout.KeyCount; ++key) {
    const auto headerAt = static_cast<size_t>(layout.KeyOffset[static_cast<size_t>(key - 1)]);
    chain(key, headerAt, pages);
    superPages = std::max(superPages, Load32(files.Index, headerAt + 8));
  }
  files.Index.resize(static_cast<size_t>((superPages + 1) * layout.SuperPage), '\0');
  WriteBytes(spec + ".DAT", files.Data);
  WriteBytes(spec + ".IX", files.Index);
}

}  // namespace test_support
