/*
 * Builds a small sound keyed file, damages copies of its bytes and expects CheckKeyedFile to name
 * what is wrong. The fixture creates, fills and closes the file once per test, then keeps the data
 * and index files as byte strings in memory. A test changes those strings at computed positions,
 * writes them back with Store and runs the check on the files on disk. A change that is not stored
 * is never seen by the check, and tests with several rounds restore the strings first so that
 * damage does not add up.
 */
#include "engine/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/two_key_file.h"

namespace engine {
namespace {

using test_support::ReadBytes;
using test_support::WriteBytes;

using namespace test_support::two_key_file;

// Large enough that each key needs a root above leaves, small enough that no third level appears.
// FirstLeaf and the expected depth of 2 rely on this.
constexpr int kRecords = 300;

class CheckTest : public test_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    KeyedFile* file = nullptr;
    CreateKeyedFile(file, Spec(), kRecordLength, 2, kKeys);
    ASSERT_TRUE(EngineOk) << EngineError;
    LockKeyedFile(*file);
    // Every record starts from the same filler of 0x20 bytes.
    AddScrambled(*file, kRecords, std::vector<uint8_t>(kRecordLength, 0x20));
    // A fatal failure inside a helper returns only from that helper, so SetUp has to look for it
    // and stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    UnlockKeyedFile(*file);
    CloseKeyedFile(file);
    ASSERT_TRUE(EngineOk) << EngineError;
    // Read only after the close, so the strings hold the file as it rests on disk with no lock
    // held.
    data_ = ReadBytes(Path("ALLFILES.DAT"));
    index_ = ReadBytes(Path("ALLFILES.IX"));
  }

  // Reads the string in memory, not the disk, and checks no bounds: the position must leave 4
  // bytes before the end.
  int32_t IndexInt(int64_t position) const {
    return LoadInt32(reinterpret_cast<const uint8_t*>(index_.data()) + position);
  }
  void SetIndexInt(int64_t position, int32_t value) {
    StoreInt32(reinterpret_cast<uint8_t*>(index_.data()) + position, value);
  }
  void SetDataInt(int64_t position, int32_t value) {
    StoreInt32(reinterpret_cast<uint8_t*>(data_.data()) + position, value);
  }
  // A super-page has room for a page of each key, and keyOffset picks the key's part: page 3 of
  // key 2 starts at 3 * kSuperPage + kKey2Offset. The cast comes before the multiplication so that
  // the product is made in 64 bits.
  static int64_t PageAt(int32_t page, int32_t keyOffset) {
    return static_cast<int64_t>(page) * kSuperPage + keyOffset;
  }
  // The key's header lies in super-page 0 at the key's offset, with the root's page number 16
  // bytes in.
  int32_t Root(int32_t keyOffset) const { return IndexInt(keyOffset + 16); }
  // Bytes 2 to 5 of a page hold its leftmost child. One step down from the root reaches a leaf
  // only because the tree has two levels.
  int32_t FirstLeaf(int32_t keyOffset) const {
    return IndexInt(PageAt(Root(keyOffset), keyOffset) + 2);
  }
  // Entry i (1-based) of a page of key 1 (entries of 18 bytes).
  static int64_t Key1Entry(int64_t page, int i) { return page + 6 + (i - 1) * 18; }
  void Store() {
    WriteBytes(Path("ALLFILES.DAT"), data_);
    WriteBytes(Path("ALLFILES.IX"), index_);
  }

  std::string data_, index_;
};

TEST_F(CheckTest, SoundFileHasNoProblemsAndItsStats) {
  const CheckReport report = CheckKeyedFile(Spec());
  EXPECT_TRUE(report.Ok()) << FormatCheckReport(report);
  EXPECT_EQ(report.Data.RecordLength, kRecordLength);
  EXPECT_EQ(report.Data.Allocated, kRecords);
  EXPECT_EQ(report.Data.FreeRecords, 0);
  EXPECT_EQ(report.Data.KeyCount, 2);
  EXPECT_FALSE(report.Data.ModifiedByte);
  ASSERT_EQ(report.Keys.size(), 2u);
  for (const KeyCheckStats& key : report.Keys) {
    SCOPED_TRACE(key.Key);
    EXPECT_EQ(key.Entries, kRecords);
    // Entries is what the check counted in the tree, HeaderEntries what the key's header claims; a
    // sound file has them equal.
    EXPECT_EQ(key.HeaderEntries, kRecords);
    EXPECT_EQ(key.Depth, 2);  // 300 entries: a root above 5 to 9 leaves
    // Nothing was deleted, so each allocated page is in the tree and the free chain is empty.
    EXPECT_EQ(key.Pages, key.Allocated);
    EXPECT_EQ(key.FreePages, 0);
    EXPECT_GT(key.Fill, 0.5);
    EXPECT_LE(key.Fill, 1.0);
  }
  EXPECT_EQ(report.Keys[0].KeyLength, 9);
  EXPECT_TRUE(report.Keys[1].DuplicatesAllowed);
}

// One row of the damage table: how to break the file, and the key, code and text that at least one
// reported problem must have. Key 0 stands for problems of the file as a whole or its data part.
struct Damage {
  const char* name;
  void (*apply)(CheckTest&);
  int16_t key;
  int16_t code;
  const char* text;  // part of the problem's text
};

// Makes the fixture's protected helpers public, because the table's lambdas reach them through a
// reference to this class, where protected access is not enough.
class CheckDamageTest : public CheckTest {
 public:
  using CheckTest::FirstLeaf;
  using CheckTest::IndexInt;
  using CheckTest::Key1Entry;
  using CheckTest::PageAt;
  using CheckTest::Root;
  using CheckTest::SetDataInt;
  using CheckTest::SetIndexInt;
  std::string& Index() { return index_; }
  std::string& Data() { return data_; }
};

TEST_F(CheckDamageTest, EveryDamageIsFoundWithItsPlaceAndCode) {
  using T = CheckDamageTest;
  // The table's plain functions reach the fixture through this.
  static T* current = nullptr;
  // Assigned apart from the declaration, since a static's initializer runs only once and a
  // repeated run of the test has a new fixture object.
  current = this;
  const Damage cases[] = {
      {"two keys swapped in a leaf",
       [](CheckTest&) {
         T& t = *current;
         const int64_t leaf = t.PageAt(t.FirstLeaf(0), 0);
         std::string& ix = t.Index();
         // Only the 9 key bytes at offset 9 of entries 2 and 3 change places; record numbers,
         // children and length bytes stay.
         std::swap_ranges(ix.begin() + t.Key1Entry(leaf, 2) + 9,
                          ix.begin() + t.Key1Entry(leaf, 2) + 18,
                          ix.begin() + t.Key1Entry(leaf, 3) + 9);
       },
       1, kKeyNotFound, "sorts before"},
      {"equal keys in the unique key",
       [](CheckTest&) {
         T& t = *current;
         const int64_t leaf = t.PageAt(t.FirstLeaf(0), 0);
         std::string& ix = t.Index();
         // Ten bytes from offset 8 are the length byte and the 9 key bytes, so entry 2 gets the
         // key of entry 1 but keeps its own record number.
         std::copy_n(ix.begin() + t.Key1Entry(leaf, 1) + 8, 10,
                     ix.begin() + t.Key1Entry(leaf, 2) + 8);
       },
       1, kDuplicateKey, "equal keys"},
      {"header counts one entry too many",
       [](CheckTest&) { current->SetIndexInt(22, kRecords + 1); }, 1, kJournalReplayFailed,
       "header counts"},
      {"leaf with 30 entries",
       [](CheckTest&) {
         T& t = *current;
         const int64_t leaf = t.PageAt(t.FirstLeaf(0), 0);
         // The entry count is the page's first two bytes, low byte first. 30 is one below the
         // least a leaf may hold.
         t.Index()[static_cast<size_t>(leaf)] = 30;
         t.Index()[static_cast<size_t>(leaf + 1)] = 0;
       },
       1, kJournalReplayFailed, "fewer than 31"},
      {"child beyond the pages allocated",
       [](CheckTest&) {
         T& t = *current;
         // The child is 4 bytes into an entry. 999 is far above the number of pages that 300
         // records need.
         t.SetIndexInt(t.Key1Entry(t.PageAt(t.Root(0), 0), 1) + 4, 999);
       },
       1, kJournalReplayFailed, "outside"},
      {"child leads back to the root",
       [](CheckTest&) {
         T& t = *current;
         t.SetIndexInt(t.Key1Entry(t.PageAt(t.Root(0), 0), 1) + 4, t.Root(0));
       },
       1, kJournalReplayFailed, "reached twice"},
      {"leaf entry with a child",
       [](CheckTest&) {
         T& t = *current;
         t.SetIndexInt(t.Key1Entry(t.PageAt(t.FirstLeaf(0), 0), 5) + 4, 1);
       },
       1, kJournalReplayFailed, "leaf entry with a child"},
      {"inner entry without a child",
       [](CheckTest&) {
         T& t = *current;
         t.SetIndexInt(t.Key1Entry(t.PageAt(t.Root(0), 0), 1) + 4, 0);
       },
       1, kJournalReplayFailed, "without a child"},
      {"key longer than the key length",
       [](CheckTest&) {
         T& t = *current;
         // Offset 8 is the length byte; 12 exceeds key 1's length of 9.
         t.Index()[static_cast<size_t>(t.Key1Entry(t.PageAt(t.FirstLeaf(0), 0), 4) + 8)] = 12;
       },
       1, kBadKeyLength, "key of 12 bytes"},
      {"free count without a chain", [](CheckTest&) { current->SetIndexInt(kKey2Offset + 4, 1); },
       2, kJournalReplayFailed, "free chain holds 0"},
      {"tree page on the free chain",
       [](CheckTest&) {
         // The root becomes a free chain of one page with a matching count, while the tree still
         // uses it.
         T& t = *current;
         t.SetIndexInt(kKey2Offset + 0, t.Root(kKey2Offset));
         t.SetIndexInt(kKey2Offset + 4, 1);
       },
       2, kJournalReplayFailed, "both free and in the tree"},
      {"free chain in a cycle",
       [](CheckTest&) {
         T& t = *current;
         const int32_t root = t.Root(kKey2Offset);
         t.SetIndexInt(kKey2Offset + 0, root);
         t.SetIndexInt(kKey2Offset + 4, 2);
         // A free page's link is its first 4 bytes, so the root now links to itself. This also
         // overwrites its entry count and part of its leftmost child, so other problems may be
         // reported beside the cycle.
         t.SetIndexInt(t.PageAt(root, kKey2Offset), root);
       },
       2, kJournalReplayFailed, "cycle"},
      {"data free chain outside the records",
       [](CheckTest&) {
         current->SetDataInt(0, kRecords + 5);
         current->SetDataInt(4, 1);
       },
       0, kJournalReplayFailed, "outside 1..300"},
      {"data free chain in a cycle",
       [](CheckTest&) {
         // Record n starts at n * kRecordLength, the header taking the place of record 0. Record 7
         // heads the chain and links to itself.
         current->SetDataInt(0, 7);
         current->SetDataInt(4, 1);
         current->SetDataInt(7 * kRecordLength, 7);
       },
       0, kJournalReplayFailed, "cycle"},
      {"entry refers to a free record",
       [](CheckTest&) {
         // Same chain head as in the cycle, but the link is -1 instead of 7. Key 1 still has an
         // entry for record 7, so the problem is expected under key 1, not under the data file.
         current->SetDataInt(0, 7);
         current->SetDataInt(4, 1);
         current->SetDataInt(7 * kRecordLength, -1);
       },
       1, kJournalReplayFailed, "free record 7"},
      {"page size of no key length",
       [](CheckTest&) { current->SetIndexInt(kKey2Offset + 12, 627); }, 2, kBadPageSize, "627"},
      {"101 keys", [](CheckTest&) { current->Data()[16] = 101; }, 0, kTooManyKeysInHeader, "101"},
      {"record length 20", [](CheckTest&) { current->SetDataInt(12, 20); }, 0,
       kRecordLengthTooSmall, "below 21"},
      {"index file cut after the root of key 1",
       [](CheckTest&) {
         // The root's number is read from the string before the resize shortens it.
         T& t = *current;
         t.Index().resize(static_cast<size_t>(t.PageAt(t.Root(0), 0) + 1200));
       },
       0, kShortRead, "super-pages need"},
      {"data file cut in half", [](CheckTest&) { current->Data().resize(kRecords * 20); }, 0,
       kShortRead, "records need"},
  };
  const std::string cleanData = data_, cleanIndex = index_;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    data_ = cleanData;
    index_ = cleanIndex;
    c.apply(*this);
    Store();
    const CheckReport report = CheckKeyedFile(Spec());
    ASSERT_FALSE(report.Ok());
    // One change can cause several problems, as a lost subtree also upsets the entry count, so the
    // expected one may stand anywhere in the list.
    const bool found =
        std::any_of(report.Problems.begin(), report.Problems.end(), [&](const CheckProblem& p) {
          return p.Key == c.key && p.Code == c.code && p.Text.find(c.text) != std::string::npos;
        });
    EXPECT_TRUE(found) << FormatCheckReport(report);
    // Damage is told in the report alone; the engine's global status must stay good.
    EXPECT_TRUE(EngineOk);
  }
}

// A leaf entry's child made nonzero is a single, isolated fault, so exactly one problem is
// expected and its page, entry and formatted line can be compared exactly.
TEST_F(CheckTest, PlaceOfAProblemNamesPageAndEntry) {
  const int32_t leaf = FirstLeaf(0);
  StoreInt32(reinterpret_cast<uint8_t*>(index_.data()) + Key1Entry(PageAt(leaf, 0), 3) + 4, 1);
  Store();
  const CheckReport report = CheckKeyedFile(Spec());
  ASSERT_EQ(report.Problems.size(), 1u) << FormatCheckReport(report);
  EXPECT_EQ(report.Problems[0].Key, 1);
  EXPECT_EQ(report.Problems[0].Page, leaf);
  EXPECT_EQ(report.Problems[0].Entry, 3);
  EXPECT_EQ(FormatCheckReport(report), "key 1 page " + std::to_string(leaf) +
                                           " entry 3: code 10180: leaf entry with a child\n");
}

// Whatever bytes a damaged file holds, the check reports and never crashes (the sanitizer build
// watches every read).
TEST_F(CheckTest, RandomDamageNeverCrashes) {
  std::mt19937 random(20240611);
  const std::string cleanData = data_, cleanIndex = index_;
  int damaged = 0;
  for (int round = 0; round < 300; ++round) {
    data_ = cleanData;
    index_ = cleanIndex;
    std::string& target = round % 4 == 0 ? data_ : index_;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Data file damage stays within the first 200 bytes, where the header is; spread over the
      // whole file it would mostly hit record contents. The index file is hit anywhere.
      const size_t at = random() % (round % 4 == 0 ? 200 : target.size());
      target[at] = static_cast<char>(random());
    }
    // Cuts to between 0 and size - 1 bytes, so an empty file is possible. Rounds 0, 20, 40 cut the
    // data file, rounds 10, 30, 50 the index.
    if (round % 10 == 0) target.resize(random() % target.size());
    Store();
    const CheckReport report = CheckKeyedFile(Spec());
    damaged += report.Ok() ? 0 : 1;
    for (const CheckProblem& p : report.Problems) EXPECT_NE(p.Code, 0);
  }
  // Some changes do no harm, such as a byte replaced by its own value, so not every round must
  // fail; the bound shows that many of the 300 did reach something the check looks at.
  EXPECT_GT(damaged, 100);
}

}  // namespace
}  // namespace engine
