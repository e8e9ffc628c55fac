// Randomized model test of the B-tree: many insertions into one key, checked against a multimap of
// what was inserted, by reading the index file from disk after every unlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/check.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "tests/support/engine_fixture.h"

namespace engine {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kInsertions = 12000;  // the sanitizers make every page access slow
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kInsertions = 12000;
#else
constexpr int kInsertions = 100000;
#endif
#else
constexpr int kInsertions = 100000;
#endif
constexpr int kBatch = 400;  // insertions between two checks from disk
constexpr int kLookupsPerCheck = 40;

enum class Order { kRandom, kSorted, kDescending };

struct TreeCase {
  const char* name;
  uint8_t keyLength;
  bool duplicates;
  Order order;
  int alphabet;  // key bytes are drawn from 256 - alphabet .. 255 and 0 .. alphabet-1
};

// Random keys of 0 .. keyLength bytes (most of them full), with bytes from both ends of the range
// so that unsigned order matters; short alphabets make equal keys and shared prefixes common.
std::string MakeKey(const TreeCase& c, std::mt19937& random) {
  int length = c.keyLength;
  if (random() % 4 == 0) length = static_cast<int>(random() % (c.keyLength + 1));
  std::string key(static_cast<size_t>(length), '\0');
  for (char& b : key) {
    const int v = static_cast<int>(random() % static_cast<unsigned>(2 * c.alphabet));
    b = static_cast<char>(v < c.alphabet ? v : 256 - 2 * c.alphabet + v);
  }
  return key;
}

std::vector<std::string> MakeKeys(const TreeCase& c, std::mt19937& random) {
  std::vector<std::string> keys;
  keys.reserve(kInsertions);
  for (int i = 0; i < kInsertions; ++i) keys.push_back(MakeKey(c, random));
  if (c.order == Order::kSorted) std::sort(keys.begin(), keys.end());
  if (c.order == Order::kDescending) std::sort(keys.rbegin(), keys.rend());
  return keys;
}

class BTreeRandomTest : public test_support::EngineFixture,
                        public ::testing::WithParamInterface<TreeCase> {};

TEST_P(BTreeRandomTest, TreeOnDiskHoldsExactlyTheModel) {
  const TreeCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(1000 + c.keyLength * 3 + (c.duplicates ? 1 : 0)));
  const std::vector<std::string> keys = MakeKeys(c, random);
  KeyedFile* file = nullptr;
  const std::vector<KeySpec> spec = {{c.keyLength, c.duplicates}};
  CreateKeyedFile(file, Spec(), 21, 1, spec);
  ASSERT_TRUE(EngineOk) << EngineError;

  // Equal keys are ordered by record number in the tree; records are numbered in insertion
  // order, so the multimap's order within equal keys is the tree's.
  std::multimap<std::string, int32_t> model;
  int32_t nextRecord = 1;
  int rejected = 0;
  CheckOptions options;
  options.RecordReferences = false;  // the entries name no real records here
  // The entries on disk, in tree order, walk along the model.
  std::multimap<std::string, int32_t>::const_iterator expected;
  size_t found = 0, mismatches = 0;
  options.Entry = [&](int16_t, std::string_view bytes, int32_t record) {
    if (expected == model.end() || expected->first != bytes || expected->second != record) {
      ++mismatches;
    } else {
      ++expected;
    }
    ++found;
  };

  for (size_t start = 0; start < keys.size(); start += kBatch) {
    LockKeyedFile(*file);
    ASSERT_TRUE(EngineOk) << EngineError;
    const size_t end = std::min(keys.size(), start + kBatch);
    for (size_t i = start; i < end; ++i) {
      const std::string& key = keys[i];
      const bool present = !c.duplicates && model.find(key) != model.end();
      InsertKey(*file, 1, nextRecord, key);
      if (!c.duplicates && present) {
        ASSERT_EQ(EngineError, kDuplicateKey) << i;
        ++rejected;
        continue;
      }
      ASSERT_TRUE(EngineOk) << "insertion " << i << ": " << EngineError;
      model.emplace(key, nextRecord++);
    }
    UnlockKeyedFile(*file);
    ASSERT_TRUE(EngineOk) << EngineError;

    expected = model.begin();
    found = mismatches = 0;
    const CheckReport report = CheckKeyedFile(Spec(), options);
    ASSERT_TRUE(report.Ok()) << "after " << end << " insertions\n" << FormatCheckReport(report);
    ASSERT_EQ(found, model.size()) << "after " << end << " insertions";
    ASSERT_EQ(mismatches, 0u) << "after " << end << " insertions";

    for (int l = 0; l < kLookupsPerCheck; ++l) {
      // Half of them of keys inserted so far, half of fresh random keys (mostly absent).
      const std::string key =
          l % 2 == 0 ? keys[start + random() % (end - start)] : MakeKey(c, random);
      const auto equal = model.equal_range(key);
      int32_t rec = -5;
      LookupKey(*file, 1, rec, key);
      if (equal.first == equal.second) {
        EXPECT_EQ(EngineError, kKeyNotFound);
      } else {
        ASSERT_TRUE(EngineOk) << EngineError;
        // Records were numbered in insertion order: the first of equal keys has the smallest.
        const int32_t smallest = equal.first->second;
        EXPECT_EQ(rec, smallest);
      }
    }
  }
  if (!c.duplicates && c.alphabet <= 2) {
    EXPECT_GT(rejected, 0);  // equal keys were offered and refused
  }
  expected = model.begin();
  const CheckReport last = CheckKeyedFile(Spec(), options);
  ASSERT_EQ(last.Keys.size(), 1u);
  EXPECT_EQ(last.Keys[0].Entries, static_cast<int32_t>(model.size()));
  EXPECT_GE(last.Keys[0].Depth, 2);
  CloseKeyedFile(file);
  ASSERT_TRUE(EngineOk) << EngineError;
  expected = model.begin();
  found = mismatches = 0;
  const CheckReport closed = CheckKeyedFile(Spec(), options);
  EXPECT_TRUE(closed.Ok()) << FormatCheckReport(closed);
  EXPECT_EQ(found, model.size());
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    KeyLengthsAndOrders, BTreeRandomTest,
    ::testing::Values(TreeCase{"Length1Duplicates", 1, true, Order::kRandom, 3},
                      TreeCase{"Length1DuplicatesSorted", 1, true, Order::kSorted, 3},
                      TreeCase{"Length4Unique", 4, false, Order::kRandom, 12},
                      TreeCase{"Length4UniqueSorted", 4, false, Order::kSorted, 12},
                      TreeCase{"Length9Unique", 9, false, Order::kRandom, 2},
                      TreeCase{"Length9UniqueDescending", 9, false, Order::kDescending, 40},
                      TreeCase{"Length9Duplicates", 9, true, Order::kRandom, 2},
                      TreeCase{"Length9DuplicatesSorted", 9, true, Order::kSorted, 2},
                      TreeCase{"Length30Unique", 30, false, Order::kRandom, 128},
                      TreeCase{"Length30UniqueSorted", 30, false, Order::kSorted, 128},
                      TreeCase{"Length30Duplicates", 30, true, Order::kRandom, 1},
                      TreeCase{"Length30DuplicatesDescending", 30, true, Order::kDescending, 1}),
    [](const ::testing::TestParamInfo<TreeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace engine
