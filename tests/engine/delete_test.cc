// Deleting index entries and records: model tests of insertions and deletions mixed, checked from
// disk after every unlock (tree shape, fill, free chains, entries), the refusals, the record
// chain, and the journal's rollback of deletions and of pages freed and taken again under one
// write lock.
#include "engine/delete.h"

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
#include "engine/lock/journal.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/engine_fixture.h"

namespace engine {
namespace {

using Model = std::multimap<std::string, int32_t>;

struct DeleteCase {
  const char* name;
  uint8_t keyLength;
  bool duplicates;
  bool journaled;
  int alphabet;  // key bytes are drawn from 0 .. alphabet-1 and the same count from the top
};

std::string RandomKey(const DeleteCase& c, std::mt19937& random) {
  int length = c.keyLength;
  if (random() % 4 == 0) length = static_cast<int>(random() % (c.keyLength + 1u));
  std::string key(static_cast<size_t>(length), '\0');
  for (char& b : key) {
    const int v = static_cast<int>(random() % static_cast<unsigned>(2 * c.alphabet));
    b = static_cast<char>(v < c.alphabet ? v : 256 - 2 * c.alphabet + v);
  }
  return key;
}

class DeleteFixture : public test_support::EngineFixture {
 protected:
  void Make(uint8_t keyLength, bool duplicates, bool journaled) {
    const std::vector<KeySpec> keys = {{keyLength, duplicates}};
    CreateKeyedFile(file_, Spec(), 21, 1, keys);
    ASSERT_TRUE(EngineOk) << EngineError;
    if (journaled) {
      CloseKeyedFile(file_);
      ASSERT_TRUE(EngineOk) << EngineError;
      OpenKeyedFileJournaled(file_, Spec());
      ASSERT_TRUE(EngineOk) << EngineError;
    }
  }

  void Lock() {
    LockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Unlock() {
    UnlockKeyedFile(*file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  // The check from disk, with the entries walked along `model`.
  void ExpectTreeIs(const Model& model, const std::string& when) {
    CheckOptions options;
    options.RecordReferences = false;  // the entries name no real records here
    auto expected = model.begin();
    size_t found = 0, mismatches = 0;
    options.Entry = [&](int16_t, std::string_view bytes, int32_t record) {
      if (expected == model.end() || expected->first != bytes || expected->second != record) {
        ++mismatches;
      } else {
        ++expected;
      }
      ++found;
    };
    const CheckReport report = CheckKeyedFile(Spec(), options);
    ASSERT_TRUE(report.Ok()) << when << "\n" << FormatCheckReport(report);
    ASSERT_EQ(found, model.size()) << when;
    ASSERT_EQ(mismatches, 0u) << when;
    last_ = report;
  }

  void Insert(Model& model, const std::string& key, int32_t rec) {
    InsertKey(*file_, 1, rec, key);
    ASSERT_TRUE(EngineOk) << EngineError;
    model.emplace(key, rec);
  }
  void Delete(Model& model, Model::iterator at) {
    DeleteKey(*file_, 1, at->second, at->first);
    ASSERT_TRUE(EngineOk) << EngineError;
    model.erase(at);
  }

  KeyedFile* file_ = nullptr;
  CheckReport last_;
};

class DeleteModelTest : public DeleteFixture, public ::testing::WithParamInterface<DeleteCase> {};

// Rounds of insertions and deletions, more deletions than insertions towards the end, until the
// index is empty: after every unlock the tree on disk is sound and holds exactly the model, every
// look-up finds what the model has, and at the end every page is on the free chain.
TEST_P(DeleteModelTest, TreeOnDiskHoldsExactlyTheModel) {
  const DeleteCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(77 + c.keyLength * 5 + (c.duplicates ? 1 : 0)));
  Make(c.keyLength, c.duplicates, c.journaled);
  Model model;
  int32_t nextRecord = 1;
  constexpr int kRounds = 14;
  for (int round = 0; round < kRounds; ++round) {
    Lock();
    const int insertions = round < kRounds / 2 ? 900 : 150;
    for (int i = 0; i < insertions; ++i) {
      const std::string key = RandomKey(c, random);
      if (!c.duplicates && model.count(key) > 0) continue;
      Insert(model, key, nextRecord++);
    }
    // Deletions of stored entries, and look-ups of missing ones that change nothing.
    const size_t deletions = round < kRounds / 2 ? model.size() / 3 : model.size() / 2 + 1;
    for (size_t i = 0; i < deletions && !model.empty(); ++i) {
      auto at = model.begin();
      std::advance(at, static_cast<long>(random() % model.size()));
      Delete(model, at);
    }
    DeleteKey(*file_, 1, nextRecord + 5, RandomKey(c, random) + std::string(1, '\x01'));
    EXPECT_EQ(EngineError, kKeyNotFound);
    Unlock();
    ExpectTreeIs(model, "after round " + std::to_string(round));
    for (int l = 0; l < 30 && !model.empty(); ++l) {
      auto at = model.begin();
      std::advance(at, static_cast<long>(random() % model.size()));
      int32_t rec = 0;
      LookupKey(*file_, 1, rec, at->first);
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(rec, model.find(at->first)->second);
    }
  }
  // The rest goes too: the index is empty, its root 0, and every page it had is free.
  Lock();
  while (!model.empty()) Delete(model, model.begin());
  Unlock();
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  ExpectTreeIs(model, "empty");
  ASSERT_EQ(last_.Keys.size(), 1u);
  EXPECT_EQ(last_.Keys[0].Depth, 0);
  EXPECT_GT(last_.Keys[0].Allocated, 1);
  EXPECT_EQ(last_.Keys[0].FreePages, last_.Keys[0].Allocated);
}

INSTANTIATE_TEST_SUITE_P(
    KeyShapes, DeleteModelTest,
    ::testing::Values(DeleteCase{"Length1Duplicates", 1, true, false, 3},
                      DeleteCase{"Length9Unique", 9, false, false, 4},
                      DeleteCase{"Length9UniqueJournaled", 9, false, true, 4},
                      DeleteCase{"Length8DuplicatesJournaled", 8, true, true, 2},
                      DeleteCase{"Length30Unique", 30, false, false, 100},
                      DeleteCase{"Length30DuplicatesJournaled", 30, true, true, 1}),
    [](const ::testing::TestParamInfo<DeleteCase>& param) {
      return std::string(param.param.name);
    });

// The refusals change nothing: not locked, a key number outside the file's, an entry that is not
// there, and in a key without duplicates an entry of the key that names another record.
TEST_F(DeleteFixture, RefusesWhatItCannotDelete) {
  Make(9, false, false);
  Model model;
  Lock();
  for (int n = 1; n <= 100; ++n) Insert(model, "K" + std::to_string(1000 + n), n);
  Unlock();
  struct Refusal {
    const char* name;
    bool locked;
    int16_t key;
    int32_t rec;
    std::string text;
    int16_t code;
  };
  const Refusal refusals[] = {
      {"without the write lock", false, 1, 5, "K1005", kDeleteKeyNotLocked},
      {"key number 0", true, 0, 5, "K1005", kDeleteBadKeyNumber},
      {"key number beyond the keys", true, 2, 5, "K1005", kDeleteBadKeyNumber},
      {"a key that is not there", true, 1, 5, "K0005", kKeyNotFound},
      {"the key of another record", true, 1, 6, "K1005", kKeyNotFound},
      {"a key longer than the key's length", true, 1, 5, "K10050000000", kKeyNotFound},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    if (r.locked) Lock();
    DeleteKey(*file_, r.key, r.rec, r.text);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, r.code);
    EXPECT_FALSE(file_->ModifiedByteSet);  // nothing was changed, not even the modified byte
    if (r.locked) Unlock();
  }
  ExpectTreeIs(model, "after the refusals");
}

// A record of a head and two tail sections goes on the free chain whole, and the next records
// stored take its sections again.
TEST_F(DeleteFixture, RecordAndItsTailsGoOnTheFreeChain) {
  const std::vector<KeySpec> keys = {{9, false}};
  CreateKeyedFile(file_, Spec(), 64, 1, keys);
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_TRUE(MakeVarBuffer(2339));
  Lock();
  const std::vector<uint8_t> shortRecord(40, 'S');
  const std::vector<uint8_t> longRecord(58 + 57 + 20, 'L');  // a head and two tails
  int32_t first = 0, second = 0, third = 0;
  AppendVarRecord(*file_, first, shortRecord);
  AppendVarRecord(*file_, second, longRecord);
  AppendVarRecord(*file_, third, shortRecord);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(file_->Descriptor(0).Allocated, 5);
  DeleteVarRecord(*file_, second);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(file_->Descriptor(0).FreeCount, 3);
  DeleteVarRecord(*file_, 6);
  EXPECT_EQ(EngineError, kNoSuchRecord);
  Unlock();
  CloseKeyedFile(file_);
  CheckReport report = CheckKeyedFile(Spec());
  ASSERT_TRUE(report.Ok()) << FormatCheckReport(report);
  EXPECT_EQ(report.Data.FreeRecords, 3);
  EXPECT_EQ(report.Data.Allocated, 5);

  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  DeleteVarRecord(*file_, first);
  EXPECT_EQ(EngineError, kDeleteRecordNotLocked);
  Lock();
  int32_t again = 0;
  AppendVarRecord(*file_, again, longRecord);
  ASSERT_TRUE(EngineOk) << EngineError;
  Unlock();
  CloseKeyedFile(file_);
  report = CheckKeyedFile(Spec());
  ASSERT_TRUE(report.Ok()) << FormatCheckReport(report);
  EXPECT_EQ(report.Data.FreeRecords, 0);
  EXPECT_EQ(report.Data.Allocated, 5);  // the three sections came from the chain
  FreeVarBuffer();
}

class JournaledDeleteTest : public DeleteFixture {
 protected:
  // A journaled file of one key with 3000 entries in a tree of three levels.
  void Fill(Model& model) {
    Make(9, false, true);
    Lock();
    for (int n = 1; n <= 3000; ++n) Insert(model, "N" + std::to_string(100000 + n * 7 % 3001), n);
    Unlock();
    ExpectTreeIs(model, "filled");
    before_ = last_;
  }
  void ExpectAsBefore(const Model& model) {
    ExpectTreeIs(model, "after the rollback");
    ASSERT_EQ(last_.Keys.size(), 1u);
    EXPECT_EQ(last_.Keys[0].Allocated, before_.Keys[0].Allocated);
    EXPECT_EQ(last_.Keys[0].FreePages, before_.Keys[0].FreePages);
    EXPECT_EQ(last_.Keys[0].Pages, before_.Keys[0].Pages);
  }
  CheckReport before_;
};

// Deletions that merge pages and free them, then insertions that take the freed pages again, all
// under one write lock, and then the journal is replayed: the file is exactly as at the lock (the
// pages freed and taken again get their before-images back, not the chain links written over them).
TEST_F(JournaledDeleteTest, ReplayUndoesPagesFreedAndTakenAgain) {
  Model model;
  Fill(model);
  const Model atLock = model;
  Lock();
  for (int n = 1; n <= 2000; ++n) Delete(model, model.find("N" + std::to_string(100000 + n)));
  const int32_t freed = file_->Descriptor(1).FreeCount;
  ASSERT_GT(freed, 10);
  for (int n = 1; n <= 2000; ++n) Insert(model, "M" + std::to_string(100000 + n), 5000 + n);
  EXPECT_LT(file_->Descriptor(1).FreeCount, freed - 10);
  ASSERT_TRUE(lock::RecoverJournal(*file_)) << EngineError;
  Unlock();
  ExpectAsBefore(atLock);
}

// A write that fails while a deletion frees a page: the deletion reports 10004 and everything
// since the lock is rolled back.
TEST_F(JournaledDeleteTest, FailedWriteRollsBackToTheLock) {
  Model model;
  Fill(model);
  const Model atLock = model;
  Lock();
  const int indexHandle = file_->IndexFile.Handle;
  bool failed = false;
  platform::SetFaultHook([&](platform::FileOp op, int fd, uint64_t, size_t&) {
    if (op != platform::FileOp::kWrite || fd != indexHandle || failed) return 0;
    failed = true;  // the first chain link of a freed page
    return 28;      // ENOSPC
  });
  int16_t code = 0;
  for (int n = 1; n <= 2000 && code == 0; ++n) {
    DeleteKey(*file_, 1, n, "N" + std::to_string(100000 + n * 7 % 3001));
    if (!EngineOk) code = EngineError;
  }
  platform::SetFaultHook(nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(code, kJournaledDeleteFailed);
  Unlock();
  ExpectAsBefore(atLock);
}

}  // namespace
}  // namespace engine
