/*
 * Decodes one page or one key header from the bytes of an index file, at offsets worked out from
 * the key specs alone. The pages of the keys lie side by side in a super page, so a page is found
 * at its number times the super page size, plus the page sizes of the keys before it. Headers use
 * the same key offset within super page 0. Each read loads the whole file anew, so a test sees
 * what is on disk at that moment.
 */
#include "tests/support/index_pages.h"

#include <cstdio>

#include "tests/support/temp_folder.h"

namespace test_support {
namespace {

// Numbers are stored low byte first, so the loop starts at the highest byte: 01 02 00 00 gives
// 0201h = 513. The caller checks beforehand that the bytes lie within the file.
int32_t Int32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(value);
}

int16_t Int16At(const std::string& bytes, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                              (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// A page has room for 62 entries behind a 6-byte head (count 2, left child 4). An entry is the key
// plus 9 bytes: record 4, child 4, length byte 1. A key of length 9 gives 18 * 62 + 6 = 1122.
int32_t PageSizeOf(const engine::KeySpec& key) { return (key.Length + 9) * 62 + 6; }

template <typename Field>
std::string JoinEntries(const std::vector<DiskEntry>& entries, Field field) {
  std::string text;
  for (const DiskEntry& entry : entries) {
    if (!text.empty()) text += ' ';
    text += field(entry);
  }
  return text;
}

}  // namespace

std::string DiskPage::KeyList() const {
  return JoinEntries(Entries, [](const DiskEntry& e) { return e.Key; });
}

std::string DiskPage::RecordList() const {
  return JoinEntries(Entries, [](const DiskEntry& e) { return std::to_string(e.Record); });
}

int32_t SuperPageSizeOf(const std::vector<engine::KeySpec>& keys) {
  int32_t size = 0;
  for (const engine::KeySpec& key : keys) size += PageSizeOf(key);
  return size;
}

// Keys count from 1, so key 1 lies at 0. With key lengths 9, 8 and 30, key 3 starts at 1122 + 1060
// = 2182.
int32_t KeyOffsetOf(const std::vector<engine::KeySpec>& keys, int key) {
  int32_t offset = 0;
  for (int k = 1; k < key; ++k) offset += PageSizeOf(keys[static_cast<size_t>(k - 1)]);
  return offset;
}

DiskPage ReadDiskPage(const std::string& indexPath, const std::vector<engine::KeySpec>& keys,
                      int key, int32_t page) {
  const std::string file = ReadBytes(indexPath);
  const int keyLength = keys[static_cast<size_t>(key - 1)].Length;
  const size_t at = static_cast<size_t>(page) * static_cast<size_t>(SuperPageSizeOf(keys)) +
                    static_cast<size_t>(KeyOffsetOf(keys, key));
  DiskPage result;
  if (at + 6 > file.size()) {
    result.Count = -1;
    return result;
  }
  result.Count = Int16At(file, at);
  result.LeftChild = Int32At(file, at + 2);
  const size_t entryBytes = static_cast<size_t>(keyLength) + 9;
  // A negative count is taken as 0 here, since its conversion to size_t would give a huge length;
  // the test below then rejects the page.
  const size_t used = 6 + static_cast<size_t>(result.Count < 0 ? 0 : result.Count) * entryBytes;
  if (result.Count < 0 || result.Count > 62 || at + used > file.size()) {
    result.Count = -1;
    return result;
  }
  // Bytes behind the last entry in use are left out, so leftovers there cannot disturb a
  // comparison. Three entries of a 9-character key give 6 + 3 * 18 = 60 bytes.
  result.Bytes = file.substr(at, used);
  for (int i = 0; i < result.Count; ++i) {
    const size_t entry = at + 6 + static_cast<size_t>(i) * entryBytes;
    DiskEntry e;
    e.Record = Int32At(file, entry);
    e.Child = Int32At(file, entry + 4);
    const size_t length = static_cast<uint8_t>(file[entry + 8]);
    e.Key = file.substr(entry + 9, length);
    result.Entries.push_back(e);
  }
  return result;
}

DiskKeyHeader ReadDiskKeyHeader(const std::string& indexPath,
                                const std::vector<engine::KeySpec>& keys, int key) {
  const std::string file = ReadBytes(indexPath);
  const size_t at = static_cast<size_t>(KeyOffsetOf(keys, key));
  DiskKeyHeader header;
  // The last field starts at 22 and takes four bytes, hence 26. A shorter file gives a header of
  // zeros.
  if (at + 26 > file.size()) return header;
  header.FreeHead = Int32At(file, at);
  header.FreeCount = Int32At(file, at + 4);
  header.Allocated = Int32At(file, at + 8);
  header.PageSize = Int32At(file, at + 12);
  header.Root = Int32At(file, at + 16);
  header.Duplicates = file[at + 20] != 0;
  header.Entries = Int32At(file, at + 22);
  return header;
}

std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

std::string TwoDigitRange(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) {
    if (!text.empty()) text += ' ';
    text += TwoDigits(n);
  }
  return text;
}

}  // namespace test_support
