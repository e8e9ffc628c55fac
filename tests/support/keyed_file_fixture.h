// A fixture for tests of the index and record operations: a keyed file of three keys made in a
// fresh folder with records 1 .. 200 in its data file, helpers to lock, insert and unlock, and the
// integrity check at the end.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/keyed_file.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"  // the base fixture releases locks
#include "tests/support/engine_fixture.h"
#include "tests/support/index_pages.h"

namespace test_support {

inline constexpr int32_t kTestRecordLength = 64;
inline constexpr int kTestRecords = 200;
// Key 1: length 9, unique; key 2: length 8, duplicates; key 3: length 30, unique.
inline const std::vector<engine::KeySpec> kTestKeys = {{9, false}, {8, true}, {30, false}};

class KeyedFileFixture : public EngineFixture {
 protected:
  // Creates the file (journaled: reopened with the journal), takes the write lock and adds the
  // records.
  void Create(bool journaled = false);
  void Lock();
  void Unlock();
  // Adds `count` records of 'R' bytes under the write lock.
  void AddRecords(int count);
  // InsertKey, expecting success.
  void Insert(int16_t key, int32_t rec, const std::string& text);
  // Keys n = first .. last (two digits) with record n into key 1, ascending or descending.
  void InsertRun(int first, int last);
  // Unlocks when locked, closes, and checks the tree and the free chains on disk.
  void CloseAndCheck();
  void Reopen();

  DiskPage Page(int key, int32_t page) const { return ReadDiskPage(Index(), kTestKeys, key, page); }
  std::string Data() const { return Path("ALLFILES.DAT"); }
  std::string Index() const { return Path("ALLFILES.IX"); }
  std::string Dialog() const { return Path("ALLFILES.DIA"); }

  engine::KeyedFile* file_ = nullptr;
};

}  // namespace test_support
