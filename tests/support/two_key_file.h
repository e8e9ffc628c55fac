// The small keyed file that the check's tests damage: key 1 of length 9 without duplicates, key 2
// of length 8 with duplicates (the key 2 entry of record n holds the key of n / 10, so that ten
// records share each key 2 key), records of 40 bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/insert.h"
#include "engine/keyed_file.h"
#include "engine/keyed_file_open.h"
#include "engine/records.h"
#include "engine/status.h"

namespace test_support::two_key_file {

inline constexpr int32_t kRecordLength = 40;
// The index file's super-page: key 1's page of 1 122 bytes, then key 2's of 1 060.
inline constexpr int32_t kKey2Offset = 1122;
inline constexpr int32_t kSuperPage = kKey2Offset + 1060;
inline const std::vector<engine::KeySpec> kKeys = {{9, false}, {8, true}};

inline std::string Key1(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "N%06d", n);
  return text;
}
inline std::string Key2(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "D%04d", n / 10);
  return text;
}

// The n of the record added `i`-th of `records`: a scrambled order, so that pages split and
// redistribute.
inline int Scrambled(int i, int records) { return (i * 7919) % records; }

// Adds `records` copies of `record` to `file` (write-locked), the i-th with the keys of
// Scrambled(i, records).
inline void AddScrambled(engine::KeyedFile& file, int records, const std::vector<uint8_t>& record) {
  for (int i = 0; i < records; ++i) {
    const int n = Scrambled(i, records);
    int32_t number = 0;
    engine::AddRecordLocked(file, number, record);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::InsertKey(file, 1, number, Key1(n));
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::InsertKey(file, 2, number, Key2(n));
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
}

}  // namespace test_support::two_key_file
