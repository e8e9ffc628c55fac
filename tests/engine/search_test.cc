/*
 * Checks index search from the bottom up: first the ordering of single keys, then the search
 * inside one page built in memory, then lookups and walks through a real keyed file. The page
 * search relies on the same (key, record) ordering that the first table fixes, and the file tests
 * rely on both. A lookup returns one record, while FindKey leaves a position in the key's
 * descriptor from which NextKey goes on. The last tests watch the lock calls around an unlocked
 * lookup and make reads and locks fail, to see which code reaches the caller.
 */
#include "engine/search.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/insert.h"
#include "engine/lock/write_lock.h"
#include "engine/page_pool.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/keyed_file_fixture.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/test_lock_driver.h"

namespace engine {
namespace {

using platform::FileOp;
using test_support::LockCall;
using test_support::ScopedFaultHook;
using test_support::TestLockDriver;
using test_support::TwoDigits;

// The results are compared as the exact values -1, 0 and 1, so a comparison that returned just any
// negative or positive number would fail here.
TEST(CompareKeys, OrdersBytesUnsignedShorterFirstAndRecordsOnlyWithDuplicates) {
  struct Case {
    const char* name;
    std::string a;
    int32_t ra;
    std::string b;
    int32_t rb;
    bool duplicates;
    int expected;
  };
  // The literals starting with 80h and 7Fh are split in two because A and B are hex digits and
  // would otherwise be read as part of the escape. The single 00h byte is built with a count,
  // since a plain literal would give an empty string.
  const Case cases[] = {
      {"AB before ABA", "AB", 1, "ABA", 1, false, -1},
      {"ABA before B", "ABA", 1, "B", 1, false, -1},
      {"B after AB", "B", 1, "AB", 1, false, 1},
      {"80h after 7Fh", "\x80", 1, "\x7f", 1, false, 1},
      {"FFh after 00h", std::string("\xff"), 1, std::string(1, '\0'), 1, false, 1},
      {"the empty key first", "", 1, "\x01", 1, false, -1},
      {"two empty keys are equal", "", 1, "", 1, false, 0},
      {"equal keys without duplicates ignore records", "K", 3, "K", 9, false, 0},
      {"equal keys with duplicates: lower record first", "K", 3, "K", 9, true, -1},
      {"equal keys with duplicates: higher record after", "K", 12, "K", 9, true, 1},
      {"equal key and record", "K", 5, "K", 5, true, 0},
      {"record 0 before every record", "K", 0, "K", 1, true, -1},
      {"records compare signed", "K", -1, "K", 1, true, -1},
      {"the key decides before the record", "A", 99, "B", 1, true, -1},
      // Keys compared eight bytes at a time: a difference in the first, the last or a later byte
      // of a group of eight, read unsigned, and a shorter key that is the start of a longer one.
      {"80h after 7Fh in the first byte of eight",
       "\x80"
       "AAAAAAA",
       1,
       "\x7f"
       "BBBBBBB",
       1, false, 1},
      {"80h after 7Fh in the eighth byte", "ABCDEFG\x80", 1, "ABCDEFG\x7f", 1, false, 1},
      {"a difference in the ninth byte", "ABCDEFGHI", 1, "ABCDEFGHJ", 1, false, -1},
      {"a difference in byte 30", std::string(29, 'K') + "\xfe", 1, std::string(29, 'K') + "\xff",
       1, false, -1},
      {"eight equal bytes, then the shorter first", "ABCDEFGH", 1, "ABCDEFGH\x01", 1, false, -1},
      {"sixteen equal bytes and records", std::string(16, '\x90'), 4, std::string(16, '\x90'), 7,
       true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareKeys(c.a, c.ra, c.b, c.rb, c.duplicates), c.expected);
  }
}

// A page of entries (key, record) in expanded form, built without the pool.
PageBuffer MakePage(const std::vector<std::pair<std::string, int32_t>>& entries) {
  // The entries are stored in the order given, so a caller must pass them already sorted by key
  // and record; nothing here sorts them, and a search relies on that order.
  PageBuffer page;
  SetPageCount(page, static_cast<int16_t>(entries.size()));
  SetLeftChild(page, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries on a page are numbered from 1, which leaves index 0 free to mean "before the first
    // entry".
    WriteEntry(page, static_cast<int>(i + 1),
               PageEntry{entries[i].second, 0, KeyString::From(entries[i].first)});
  }
  return page;
}

// On a hit the index is the number of the entry; on a miss it is the count of entries that sort
// before the key. Looking for E among B, D, F, H, J gives 2, as B and D come before it.
TEST(SearchPage, FindsTheEntryOrCountsTheEntriesBeforeTheKey) {
  const PageBuffer page = MakePage({{"B", 1}, {"D", 2}, {"F", 3}, {"H", 4}, {"J", 5}});
  const PageBuffer duplicates = MakePage({{"K", 3}, {"K", 5}, {"K", 7}, {"K", 12}});
  const PageBuffer empty = MakePage({});
  struct Case {
    const char* name;
    const PageBuffer* page;
    std::string key;
    int32_t rec;
    bool duplicates;
    bool found;
    int index;
  };
  // Without duplicates the record is ignored: B is stored with record 1 and still found with 0.
  // With duplicates the pair decides: (K, 6) falls after (K, 3) and (K, 5), so it is a miss with
  // index 2.
  const Case cases[] = {
      {"first entry", &page, "B", 0, false, true, 1},
      {"middle entry", &page, "F", 0, false, true, 3},
      {"last entry", &page, "J", 0, false, true, 5},
      {"before every entry", &page, "A", 0, false, false, 0},
      {"between D and F", &page, "E", 0, false, false, 2},
      {"after every entry", &page, "Z", 0, false, false, 5},
      {"a longer key after its beginning", &page, "DA", 0, false, false, 2},
      {"duplicates: exact pair", &duplicates, "K", 7, true, true, 3},
      {"duplicates: record 0 stops before the run", &duplicates, "K", 0, true, false, 0},
      {"duplicates: between two records", &duplicates, "K", 6, true, false, 2},
      {"duplicates: after the run", &duplicates, "K", 13, true, false, 4},
      {"an empty page holds nothing", &empty, "K", 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 makes a search that forgets to set the index fail, even in the cases that
    // expect 0.
    int index = -1;
    EXPECT_EQ(SearchPage(*c.page, KeyString::From(c.key), c.rec, c.duplicates, index), c.found);
    EXPECT_EQ(index, c.index);
  }
}

// The tests use key 1 as a unique key, key 2 as one with duplicates and key 3 for long texts.
// Numbers 0 and 4 lie just outside the valid range.
class SearchTest : public test_support::KeyedFileFixture {
 protected:
  // LookupKey, returning the record (0 when not found) with the status left for the caller.
  int32_t Lookup(int16_t key, const std::string& text, int32_t rec = 999) {
    // The record goes in as 999 unless a test says otherwise, so a lookup that reports success
    // without setting it returns 999 and fails the comparison.
    LookupKey(*file_, key, rec, text);
    return EngineOk ? rec : 0;
  }
};

TEST_F(SearchTest, EmptyIndexReadsNoPage) {
  Create();
  const uint64_t reads = platform::CallCounts().Reads;
  EXPECT_EQ(Lookup(1, "ANY"), 0);
  EXPECT_EQ(EngineError, kKeyNotFound);
  EXPECT_EQ(platform::CallCounts().Reads, reads);
  CloseAndCheck();
}

TEST_F(SearchTest, LookupResults) {
  Create();
  // Inserted out of order on purpose: the expected answer 3 is neither the first nor the last
  // record added for K.
  for (int32_t rec : {7, 3, 12}) Insert(2, rec, "K");
  Insert(2, 20, "L");
  Insert(1, 42, "NAME");
  Insert(3, 5, std::string(30, 'T'));
  struct Case {
    const char* name;
    int16_t key;
    std::string text;
    int32_t rec;
    int16_t code;
  };
  const Case cases[] = {
      {"duplicates: the smallest record", 2, "K", 3, 0},
      {"duplicates: a key between K and L", 2, "K2", 0, kKeyNotFound},
      {"duplicates: after the last key", 2, "M", 0, kKeyNotFound},
      {"duplicates: the last key", 2, "L", 20, 0},
      {"unique key, whatever rec held", 1, "NAME", 42, 0},
      {"unique key missing", 1, "NAMES", 0, kKeyNotFound},
      {"longer than the key length: never found", 1, "NAMENAMENAME", 0, kKeyNotFound},
      {"35 bytes are searched as 30", 3, std::string(35, 'T'), 5, 0},
      {"key number 0", 0, "K", 0, kLookupBadKeyNumber},
      {"key number above the key count", 4, "K", 0, kLookupBadKeyNumber},
  };
  // The locked round must come first, because the file is still under the write lock from the
  // insertions and is unlocked just once, at the start of the second round.
  for (const bool locked : {true, false}) {
    if (!locked) Unlock();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (locked ? " (locked)" : " (unlocked)"));
      EXPECT_EQ(Lookup(c.key, c.text), c.rec);
      EXPECT_EQ(EngineError, c.code);
    }
  }
  CloseAndCheck();
}

TEST_F(SearchTest, SmallestRecordOfADuplicateRunThatSpansPages) {
  Create();
  // Enough entries before and in the run that it starts inside one leaf and ends in another.
  for (int32_t rec = 1; rec <= 100; ++rec) Insert(2, rec, "A" + TwoDigits(rec % 90));
  // The records go in from high to low, so the smallest one, 2, arrives last and has to be found
  // at the front of 149 equal keys, behind the keys that start with A.
  for (int32_t rec = 150; rec >= 2; --rec) Insert(2, rec, "K");
  Unlock();
  EXPECT_EQ(Lookup(2, "K"), 2);
  Reopen();  // the same from pages read off the disk
  EXPECT_EQ(Lookup(2, "K"), 2);
  CloseAndCheck();
}

TEST_F(SearchTest, NextKeyWalksTheIndexInOrderFromBeforeTheFirstEntry) {
  Create();
  // Adding 1000 keeps the numbers at four digits, so N1001 to N1200 sort as text in the same order
  // as the records 1 to 200, although they are inserted backwards.
  for (int n = 200; n >= 1; --n) Insert(1, n, "N" + std::to_string(1000 + n));
  HeaderDescriptor& d = file_->Descriptor(1);
  int32_t rec = 0;
  EXPECT_FALSE(FindKey(*file_, 1, rec, KeyString::From("A")));  // before every entry
  EXPECT_EQ(EngineError, 0);
  // A miss in FindKey is no error and still sets a position: depth 0 together with a valid
  // position stands for the place before the first entry, so the first NextKey returns record 1.
  EXPECT_EQ(d.PathDepth, 0);
  EXPECT_TRUE(d.PositionValid);
  KeyString key;
  for (int n = 1; n <= 200; ++n) {
    ASSERT_TRUE(NextKey(*file_, 1, rec, key)) << n << ": " << EngineError;
    EXPECT_EQ(rec, n);
    EXPECT_EQ(key.View(), "N" + std::to_string(1000 + n));
  }
  EXPECT_FALSE(NextKey(*file_, 1, rec, key));
  EXPECT_EQ(EngineError, kNoFurtherKey);
  EXPECT_EQ(d.PathDepth, 0);
  ASSERT_TRUE(NextKey(*file_, 1, rec, key));  // from before the first entry again
  EXPECT_EQ(rec, 1);
  // From a key that is not there: the entry after it.
  EXPECT_FALSE(FindKey(*file_, 1, rec, KeyString::From("N1100A")));
  // N1100A sorts after N1100, which has record 100, and before N1101, so the next entry is record
  // 101.
  ASSERT_TRUE(NextKey(*file_, 1, rec, key));
  EXPECT_EQ(rec, 101);
  CloseAndCheck();
}

TEST_F(SearchTest, NextKeyRefusals) {
  Create();
  Insert(1, 1, "A");
  Insert(1, 2, "B");
  HeaderDescriptor& d = file_->Descriptor(1);
  int32_t rec = 0;
  KeyString key;
  EXPECT_FALSE(NextKey(*file_, 0, rec, key));
  EXPECT_EQ(EngineError, kNextKeyBadNumber);
  EXPECT_FALSE(NextKey(*file_, 4, rec, key));
  EXPECT_EQ(EngineError, kNextKeyBadNumber);
  // The insertion forgot the position: without the reestablish switch there is none.
  d.Reestablish = false;
  EXPECT_FALSE(d.PositionValid);
  EXPECT_FALSE(NextKey(*file_, 1, rec, key));
  EXPECT_EQ(EngineError, kNoPosition);
  // With it, the position is found again from the entry the caller holds.
  d.Reestablish = true;
  // Key and record are input as well as output: (A, 1) names the entry to go on from, and the call
  // overwrites both with (B, 2).
  key = KeyString::From("A");
  rec = 1;
  ASSERT_TRUE(NextKey(*file_, 1, rec, key)) << EngineError;
  EXPECT_EQ(key.View(), "B");
  EXPECT_EQ(rec, 2);
  CloseAndCheck();
}

TEST_F(SearchTest, UnlockedLookupRunsUnderTheSlotLock) {
  Create();
  Insert(1, 7, "NAME");
  Unlock();
  // Installed after the unlock, so that the recorded calls are those of the lookup alone.
  TestLockDriver driver;
  EXPECT_EQ(Lookup(1, "NAME"), 7);
  const std::vector<LockCall> slot = {{LockCall::kLock, 3, 1, file_->DialogFile.Handle},
                                      {LockCall::kUnlock, 3, 1, file_->DialogFile.Handle}};
  EXPECT_EQ(driver.Calls, slot);
  // Under the write lock there is no bracket.
  Lock();
  driver.Calls.clear();
  EXPECT_EQ(Lookup(1, "NAME"), 7);
  EXPECT_TRUE(driver.Calls.empty());
  CloseAndCheck();
}

TEST_F(SearchTest, FailuresOfTheReadBracketAndTheSearch) {
  Create();
  Insert(1, 7, "NAME");
  Reopen();  // nothing of the file is cached now
  {
    SCOPED_TRACE("the slot lock cannot be released after the key was found");
    TestLockDriver driver;
    // Returning true refuses the call. The key has been found by then, yet the lookup must report
    // failure, and with another code than a refused lock.
    driver.Refuse = [](const LockCall& c) { return c.Op == LockCall::kUnlock && c.Offset == 3; };
    EXPECT_EQ(Lookup(1, "NAME"), 0);
    EXPECT_EQ(EngineError, kLookupSlotUnlockFailed);
  }
  {
    SCOPED_TRACE("the slot lock is refused: 10140 of the bracket");
    TestLockDriver driver;
    driver.Refuse = [](const LockCall& c) { return c.Op == LockCall::kLock && c.Offset == 3; };
    EXPECT_EQ(Lookup(1, "NAME"), 0);
    EXPECT_EQ(EngineError, kLookupDosError);
  }
  struct ReadFault {
    const char* name;
    int error;      // the host's answer to a read of the index file, 0 for none
    bool halfRead;  // the read gets half of what it asked for
    int16_t code;
  };
  const ReadFault faults[] = {
      {"a DOS error reading a page", EACCES, false, kLookupDosError},
      {"a drive that is not ready", EIO, false, kDriveNotReady},
      {"a short read of a page", 0, true, kShortRead},
  };
  for (const ReadFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Without dropping the cached pages a lookup could be answered from memory and the fault on
    // the read would never be met.
    DropPages(*file_);
    const int indexHandle = file_->IndexFile.Handle;
    // An answer of 0 lets the call go ahead and another value becomes its error. Halving the count
    // with answer 0 gives a read that succeeds but is too short. Other files and operations pass
    // untouched.
    ScopedFaultHook hook([&](FileOp op, int fd, uint64_t, size_t& count) {
      if (op != FileOp::kRead || fd != indexHandle) return 0;
      if (fault.halfRead) count /= 2;
      return fault.error;
    });
    EXPECT_EQ(Lookup(1, "NAME"), 0);
    EXPECT_EQ(EngineError, fault.code);
    // A search that broke off must not leave a position behind, or NextKey would go on from a path
    // that was never completed.
    EXPECT_FALSE(file_->Descriptor(1).PositionValid);
  }
  EXPECT_EQ(Lookup(1, "NAME"), 7);
  CloseAndCheck();
}

}  // namespace
}  // namespace engine
