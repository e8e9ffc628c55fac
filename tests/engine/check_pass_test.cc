// The check's one pass over the index file against its walk of the trees page by page: a sound file
// is read once piece by piece, and whatever the damage, the pass tells what the walk tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/check.h"
#include "engine/delete.h"
#include "engine/dos_file.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/two_key_file.h"

namespace engine {
namespace {

using test_support::ReadBytes;
using test_support::WriteBytes;

using namespace test_support::two_key_file;

// Enough records for a tree of three levels in key 1 and an index file of several pieces.
constexpr int kRecords = 8000;

// An entry's weight that depends on every part of it.
uint64_t Weight(int16_t key, std::string_view bytes, int32_t record) {
  uint64_t hash =
      1469598103934665603ULL ^ static_cast<uint64_t>(key) << 40 ^ static_cast<uint32_t>(record);
  for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  return hash;
}

class CheckPassTest : public test_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    KeyedFile* file = nullptr;
    CreateKeyedFile(file, Spec(), kRecordLength, 2, kKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
    LockKeyedFile(*file);
    // A record of one section: its link (the last 4 bytes) is 0.
    std::vector<uint8_t> record(kRecordLength, 0x20);
    std::fill(record.end() - 6, record.end(), 0);
    AddScrambled(*file, kRecords, record);
    ASSERT_FALSE(HasFatalFailure());
    // Some records and their entries deleted: free records and free pages on both chains.
    for (int32_t number = 1; number <= kRecords; number += 3) {
      const int n = Scrambled(number - 1, kRecords);
      DeleteKey(*file, 1, number, Key1(n));
      ASSERT_TRUE(EngineOk) << EngineError;
      DeleteKey(*file, 2, number, Key2(n));
      ASSERT_TRUE(EngineOk) << EngineError;
      DeleteVarRecord(*file, number);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    UnlockKeyedFile(*file);
    CloseKeyedFile(file);
    ASSERT_TRUE(EngineOk) << EngineError;
    data_ = ReadBytes(Path("ALLFILES.DAT"));
    index_ = ReadBytes(Path("ALLFILES.IX"));
  }

  // The check as the pass makes it, and as the walk makes it (an Entry callback asks for the
  // entries in tree order, which only the walk gives).
  CheckReport ByPass() const {
    CheckOptions options;
    options.EntryWeight = Weight;
    return CheckKeyedFile(Spec(), options);
  }
  CheckReport ByWalk() const {
    CheckOptions options;
    options.EntryWeight = Weight;
    options.Entry = [](int16_t, std::string_view, int32_t) {};
    return CheckKeyedFile(Spec(), options);
  }

  int32_t IndexInt(int64_t position) const {
    return LoadInt32(reinterpret_cast<const uint8_t*>(index_.data()) + position);
  }
  static int64_t PageAt(int32_t page, int32_t keyOffset) {
    return static_cast<int64_t>(page) * kSuperPage + keyOffset;
  }
  int32_t Root(int32_t keyOffset) const { return IndexInt(keyOffset + 16); }
  void Store() {
    WriteBytes(Path("ALLFILES.DAT"), data_);
    WriteBytes(Path("ALLFILES.IX"), index_);
  }

  std::string data_, index_;
};

// Everything the two reports tell, as text.
std::string Told(const CheckReport& report) {
  std::string text = FormatCheckReport(report);
  text += "data " + std::to_string(report.Data.Allocated) + " " +
          std::to_string(report.Data.FreeRecords) + "\n";
  for (const KeyCheckStats& key : report.Keys) {
    text += "key " + std::to_string(key.Key) + ": " + std::to_string(key.Entries) + " entries, " +
            std::to_string(key.Pages) + " pages, depth " + std::to_string(key.Depth) + ", " +
            std::to_string(key.FreePages) + " free, weight " + std::to_string(key.EntryWeight) +
            "\n";
  }
  return text;
}

TEST_F(CheckPassTest, ReadsASoundFileOncePieceByPiece) {
  const uint64_t reads = platform::CallCounts().Reads;
  const CheckReport report = ByPass();
  const uint64_t made = platform::CallCounts().Reads - reads;
  ASSERT_TRUE(report.Ok()) << FormatCheckReport(report);
  ASSERT_EQ(report.Keys.size(), 2u);
  EXPECT_EQ(report.Keys[0].Depth, 3);
  EXPECT_GT(report.Keys[0].FreePages + report.Keys[1].FreePages, 0);
  EXPECT_GT(report.Data.FreeRecords, 0);
  // The data header, the two key headers, the free records' links, and the index file in pieces
  // of whole super-pages; no read per page.
  const uint64_t pieces = (index_.size() + kReadChunk - 1) / kReadChunk + 1;
  EXPECT_LE(made, 3 + static_cast<uint64_t>(report.Data.FreeRecords) + pieces);
  EXPECT_EQ(Told(report), Told(ByWalk()));
}

TEST_F(CheckPassTest, TellsWhatTheWalkTellsOfEveryDamage) {
  const int64_t root = PageAt(Root(0), 0);
  const int32_t firstChild = IndexInt(root + 2);
  const int32_t secondChild = IndexInt(root + 6 + 4);
  struct Case {
    const char* name;
    int64_t at;      // the index file's bytes from here
    int64_t length;  // swapped with those from `with`
    int64_t with;
  };
  // Pages that are sound in themselves, but out of place in the tree.
  const Case cases[] = {
      {"two inner pages of key 1 swapped", PageAt(firstChild, 0), 1122, PageAt(secondChild, 0)},
      {"two pages of key 2 swapped", PageAt(3, kKey2Offset), 1060, PageAt(9, kKey2Offset)},
      {"the root's first two children swapped", root + 2, 4, root + 6 + 4},
      {"the root's first two entries swapped", root + 6, 18, root + 6 + 18},
  };
  const std::string clean = index_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    index_ = clean;
    std::swap_ranges(index_.begin() + c.at, index_.begin() + c.at + c.length,
                     index_.begin() + c.with);
    Store();
    const CheckReport report = ByPass();
    EXPECT_FALSE(report.Ok());
    EXPECT_EQ(Told(report), Told(ByWalk()));
  }
  // Bytes changed at random in the pages, a few at a time: a key, a count, a child, a record.
  std::mt19937 random(20270104);
  const std::string cleanData = data_;
  int damaged = 0;
  for (int round = 0; round < 250; ++round) {
    index_ = clean;
    data_ = cleanData;
    const int flips = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < flips; ++i) {
      const size_t at = kSuperPage + random() % (index_.size() - kSuperPage);
      index_[at] = static_cast<char>(random());
    }
    if (round % 8 == 0) data_[random() % 8] = static_cast<char>(random());
    Store();
    const CheckReport report = ByPass();
    damaged += report.Ok() ? 0 : 1;
    EXPECT_EQ(Told(report), Told(ByWalk())) << "round " << round;
  }
  EXPECT_GT(damaged, 100);
}

}  // namespace
}  // namespace engine
