// Reading index pages and headers of a keyed file straight from its files, without the engine, so
// that tests compare what is on disk with what they expect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/keyed_file_open.h"

namespace test_support {

struct DiskEntry {
  int32_t Record = 0;
  int32_t Child = 0;
  std::string Key;
};

struct DiskPage {
  int16_t Count = 0;
  int32_t LeftChild = 0;
  std::vector<DiskEntry> Entries;
  std::string Bytes;  // the page's used length as on disk

  // The keys of the page separated by single spaces: "01 02 03".
  std::string KeyList() const;
  // The record numbers of the page separated by single spaces.
  std::string RecordList() const;
};

struct DiskKeyHeader {
  int32_t FreeHead = 0, FreeCount = 0, Allocated = 0, PageSize = 0, Root = 0, Entries = 0;
  bool Duplicates = false;
};

// Geometry of an index file made of `keys`.
int32_t SuperPageSizeOf(const std::vector<engine::KeySpec>& keys);
int32_t KeyOffsetOf(const std::vector<engine::KeySpec>& keys, int key);

// Page `page` of key `key` (1-based) of the index file at host path `indexPath`. A page outside
// the file has Count -1.
DiskPage ReadDiskPage(const std::string& indexPath, const std::vector<engine::KeySpec>& keys,
                      int key, int32_t page);
DiskKeyHeader ReadDiskKeyHeader(const std::string& indexPath,
                                const std::vector<engine::KeySpec>& keys, int key);

// Keys "01", "02", ... as two-digit decimal texts, in the order of the insertion examples.
std::string TwoDigits(int n);
// "01 02 ... 31": the two-digit keys from `first` to `last`, ascending.
std::string TwoDigitRange(int first, int last);

}  // namespace test_support
