// Counts read from a damaged header never make a record or page number overflow or point before
// the file: the allocation is refused as damage and the count stays as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/insert.h"
#include "engine/records.h"
#include "engine/status.h"
#include "tests/support/keyed_file_fixture.h"

namespace {

class DamagedCounts : public test_support::KeyedFileFixture {};

TEST_F(DamagedCounts, AllocationFromAnImpossibleCountIsDamage) {
  Create();
  const struct {
    const char* name;
    // 0 stands for the data file and 1 or 2 for that key's part of the index file.
    int16_t part;
    int32_t allocated;
  } cases[] = {
      {"data file at the largest number", 0, INT32_MAX},
      {"data file with a negative count", 0, -5},
      {"key 2 at the largest number", 2, INT32_MAX},
      {"key 1 with a negative count", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::HeaderDescriptor& d = file_->Descriptor(c.part);
    // Saved whole, so that one assignment undoes both changes before the next case.
    const engine::HeaderDescriptor saved = d;
    // Declares the free chain empty, so the allocation cannot reuse a number and has to work from
    // Allocated, where INT32_MAX + 1 would overflow.
    d.FreeHead = -1;
    d.Allocated = c.allocated;
    const int32_t indexPages = file_->IndexPages;
    // An arbitrary value that must still be there afterwards: a refusal leaves the caller's number
    // alone.
    int32_t number = 77;
    EXPECT_FALSE(engine::AllocateNumber(*file_, number, c.part));
    EXPECT_EQ(engine::EngineError, engine::kDamagedPage);
    EXPECT_EQ(d.Allocated, c.allocated);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(file_->IndexPages, indexPages);
    d = saved;
  }
  // With the sound counts back the file takes its next record as before.
  AddRecords(1);
  EXPECT_EQ(file_->Descriptor(0).Allocated, test_support::kTestRecords + 1);
  CloseAndCheck();
}

TEST_F(DamagedCounts, AnEntryCountThatCannotGrowRefusesTheInsertion) {
  Create();
  engine::HeaderDescriptor& d = file_->Descriptor(1);
  const int32_t root = d.Root;
  // One more entry would overflow the count, so InsertKey has to refuse before it changes the
  // tree. The unchanged root and a later insertion that succeeds bear this out.
  d.Entries = INT32_MAX;
  engine::InsertKey(*file_, 1, 5, "KEY");
  EXPECT_FALSE(engine::EngineOk);
  EXPECT_EQ(engine::EngineError, engine::kDamagedPage);
  EXPECT_EQ(d.Entries, INT32_MAX);
  EXPECT_EQ(d.Root, root) << "nothing was inserted";
  // Key 1 has no entries yet, so 0 is its true count and the closing check finds it in order.
  d.Entries = 0;
  Insert(1, 5, "KEY");
  EXPECT_EQ(d.Entries, 1);
  CloseAndCheck();
}

TEST_F(DamagedCounts, AFreeCountThatCannotGrowRefusesToFree) {
  Create();
  engine::HeaderDescriptor& d = file_->Descriptor(0);
  const int32_t head = d.FreeHead;
  // Freeing 7 would make 7 the new head and raise the count. Both must stay, since a changed head
  // with the old count would no longer match the chain.
  d.FreeCount = INT32_MAX;
  engine::ClearStatus();
  EXPECT_FALSE(engine::FreeNumber(*file_, 7, 0));
  EXPECT_EQ(engine::EngineError, engine::kDamagedPage);
  EXPECT_EQ(d.FreeHead, head);
  EXPECT_EQ(d.FreeCount, INT32_MAX);
  d.FreeCount = 0;
  ASSERT_TRUE(engine::FreeNumber(*file_, 7, 0)) << engine::EngineError;
  EXPECT_EQ(d.FreeHead, 7);
  EXPECT_EQ(d.FreeCount, 1);
  CloseAndCheck();
}

// A free chain whose next link leads outside the numbers handed out: the number at its head is
// not taken, and nothing of the record or the entry is written, since whatever the link leads to
// is no free record or page. Part 0 is the data file, 2 an empty key whose entry needs one page.
TEST_F(DamagedCounts, AFreeLinkOutsideTheFileRefusesTheChangeBeforeAnythingIsWritten) {
  Create();
  Insert(1, 1, "FIRST");  // super-page 1 exists: key 2's page 1 lies within the file
  const struct {
    const char* name;
    int16_t part;
    int32_t link;
  } cases[] = {
      {"data file, a link beyond the records", 0, test_support::kTestRecords + 50},
      {"data file, a link to the header record", 0, 0},
      {"data file, a link to itself", 0, 5},
      {"key 2, a link beyond the pages", 2, 7777},
      {"key 2, a link below the end mark", 2, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::HeaderDescriptor& d = file_->Descriptor(c.part);
    const engine::HeaderDescriptor saved = d;
    const int32_t head = c.part == 0 ? 5 : 1;
    if (c.part > 0) d.Allocated = 1;
    d.FreeHead = head;
    d.FreeCount = 1;
    engine::DosFile& host = c.part == 0 ? file_->DataFile : file_->IndexFile;
    uint8_t link[4];
    engine::StoreInt32(link, c.link);
    ASSERT_TRUE(engine::WriteAt(host, engine::NumberPosition(*file_, head, c.part), link));
    const engine::HeaderDescriptor before = d;
    if (c.part == 0) {
      int32_t number = 0;
      engine::AddRecordLocked(*file_, number,
                              std::vector<uint8_t>(test_support::kTestRecordLength, 'N'));
    } else {
      engine::InsertKey(*file_, c.part, 5, "KEY");
    }
    EXPECT_FALSE(engine::EngineOk);
    EXPECT_EQ(engine::EngineError, engine::kDamagedStructure);
    EXPECT_EQ(d.FreeHead, before.FreeHead);
    EXPECT_EQ(d.FreeCount, before.FreeCount);
    EXPECT_EQ(d.Allocated, before.Allocated);
    EXPECT_EQ(d.Root, before.Root);
    EXPECT_EQ(d.Entries, before.Entries);
    uint8_t onDisk[4];
    ASSERT_TRUE(engine::ReadAt(host, engine::NumberPosition(*file_, head, c.part), onDisk));
    EXPECT_EQ(engine::LoadInt32(onDisk), c.link) << "the number at the head was not written";
    d = saved;
  }
  CloseAndCheck();
}

}  // namespace
