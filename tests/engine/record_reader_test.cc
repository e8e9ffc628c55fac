/*
 * Reads variable-length records back from data files and checks that damaged ones are refused.
 * Such a record is a chain of fixed-length sections, one head and any number of tails, each ending
 * in a used length and a link to the next section. Small files are built byte by byte with
 * Section, Head, Tail and SmallDataFile, so that a chain can be broken in one chosen way; another
 * test stores records through AppendVarRecord and reads them after reopening. Results arrive
 * through the global EngineOk and EngineError, which have to be checked before the next engine
 * call replaces them.
 */
#include "engine/record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "tests/support/engine_fixture.h"

namespace engine {
namespace {

using test_support::FromHex;
using test_support::WriteBytes;

// Record length 21: a head section carries 15 bytes, a tail section 14.
constexpr int32_t kSmall = 21;

std::string Int32Bytes(int32_t value) {
  std::string bytes(4, '\0');
  // StoreInt32 is the engine's own conversion, so the numbers built here have the byte order the
  // reader expects.
  StoreInt32(reinterpret_cast<uint8_t*>(bytes.data()), value);
  return bytes;
}

// A section of the small file: byte 0 = 1 for a tail, then the data, padded with "." up to the
// trailer (used, link).
std::string Section(bool tail, const std::string& data, int used, int32_t link) {
  // The used length is a separate argument and is not checked against the data, which lets a test
  // build a section that claims more than it can hold.
  std::string section = (tail ? std::string(1, '\x01') : "") + data;
  // Data and mark together fill 21 - 6 = 15 bytes. The dots are no valid data, so a reader that
  // ignored the used length would return them and fail the comparison.
  section.resize(kSmall - 6, '.');
  // The used length takes two bytes, low byte first; with the four-byte link that makes the 6-byte
  // trailer.
  section += std::string(1, static_cast<char>(used & 0xFF)) + static_cast<char>(used >> 8);
  return section + Int32Bytes(link);
}
std::string Head(const std::string& data, int32_t link = 0) {
  return Section(false, data, static_cast<int>(data.size()), link);
}
std::string Tail(const std::string& data, int32_t link = 0) {
  return Section(true, data, static_cast<int>(data.size()), link);
}

// A data file of record length 21 without keys: header, then `records` as records 1, 2, ...
std::string SmallDataFile(const std::vector<std::string>& records) {
  // Five four-byte numbers and one byte make the header 21 bytes, exactly one record long. Record
  // n therefore starts at byte n * 21. The third number is the count of allocated records, against
  // which record numbers and links are checked.
  std::string file = Int32Bytes(-1) + Int32Bytes(0) + Int32Bytes(static_cast<int>(records.size())) +
                     Int32Bytes(kSmall) + Int32Bytes(0) + std::string(1, '\0');
  for (const std::string& record : records) file += record;
  return file;
}

class RecordReaderTest : public test_support::EngineFixture {
 protected:
  void OpenSmall(const std::vector<std::string>& records) {
    // The file is replaced on each call, so a test must close the previous one before it calls
    // this again.
    WriteBytes(Path("SMALL.DAT"), SmallDataFile(records));
    OpenKeyedFile(file_, Spec("SMALL"));
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  KeyedFile* file_ = nullptr;
};

TEST_F(RecordReaderTest, ReadsAHandMadeSectionByItsLayout) {
  // Head section of record 1: "ABC", the rest of the data area unused, used 3, no tail.
  WriteBytes(Path("SMALL.DAT"),
             SmallDataFile({FromHex("41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 "
                                    "00")}));
  OpenKeyedFile(file_, Spec("SMALL"));
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<uint8_t> data;
  ReadVarRecord(*file_, 1, data);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(std::string(data.begin(), data.end()), "ABC");
  std::vector<uint8_t> raw(kSmall);
  // ReadRecord returns the stored 21 bytes with the trailer, whereas ReadVarRecord returned just
  // the 3 used ones.
  ReadRecord(*file_, 1, raw);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(test_support::ToHex(std::string(raw.begin(), raw.end())),
            "41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00");
}

struct ChainCase {
  const char* name;
  std::vector<std::string> records;
  // The record at which reading starts, counted from 1; it need not be the first in the file, as a
  // tail may come before its head.
  int32_t number;
  std::string data;  // expected, when code is 0
  int16_t code;
};

TEST_F(RecordReaderTest, GathersChainsAndRefusesDamagedOnes) {
  const std::string full15(15, 'h'), full14(14, 't');
  // In "head, full tail, short tail" the chain runs 1, 3, 2 and gives 15 + 14 + 1 = 30 bytes. Only
  // the last section may be partly filled, so a short section with a link is damage. The cases
  // with bad links or circles use full sections, so that this rule cannot be what rejects them. A
  // used length of 15 fits a head but not a tail, which loses one byte to its mark.
  const ChainCase cases[] = {
      {"head only", {Head("ABC")}, 1, "ABC", 0},
      {"an empty record", {Head("")}, 1, "", 0},
      {"a full head without tail", {Head(full15)}, 1, full15, 0},
      {"head and one short tail", {Tail("xy"), Head(full15, 1)}, 2, full15 + "xy", 0},
      {"head, full tail, short tail",
       {Head(full15, 3), Tail("z"), Tail(full14, 2)},
       1,
       full15 + full14 + "z",
       0},
      {"record 0", {Head("A")}, 0, "", kNoSuchRecord},
      {"a number above the records allocated", {Head("A")}, 2, "", kNoSuchRecord},
      {"a negative number", {Head("A")}, -1, "", kNoSuchRecord},
      {"used above the head's room", {Section(false, "A", 16, 0)}, 1, "", kRecordChainDamaged},
      {"used above the tail's room",
       {Head(full15, 2), Section(true, "A", 15, 0)},
       1,
       "",
       kRecordChainDamaged},
      {"a tail without its mark", {Head(full15, 2), Head("xy")}, 1, "", kRecordChainDamaged},
      {"a link beyond the records allocated", {Head(full15, 9)}, 1, "", kRecordChainDamaged},
      {"a negative link", {Head(full15, -3)}, 1, "", kRecordChainDamaged},
      {"a short head with a tail", {Head("AB", 2), Tail("xy")}, 1, "", kRecordChainDamaged},
      {"a short tail before another",
       {Head(full15, 2), Tail("x", 3), Tail("y")},
       1,
       "",
       kRecordChainDamaged},
      {"tails in a circle",
       {Head(full15, 2), Tail(full14, 3), Tail(full14, 2)},
       1,
       "",
       kRecordChainDamaged},
      {"a tail that links to itself",
       {Head(full15, 2), Tail(full14, 2)},
       1,
       "",
       kRecordChainDamaged},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSmall(c.records);
    // The old content shows that a successful read replaces the vector, even for an empty record,
    // and that a refused one clears it instead of leaving stale or partial data.
    std::vector<uint8_t> data = {1, 2, 3};
    ReadVarRecord(*file_, c.number, data);
    if (c.code == 0) {
      EXPECT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    } else {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, c.code);
      EXPECT_TRUE(data.empty());
    }
    CloseKeyedFile(file_);
    // The close must succeed even after a refused read: an error from one case may not carry over
    // into the next.
    ASSERT_TRUE(EngineOk) << EngineError;
  }
}

TEST_F(RecordReaderTest, ReadsWhatAppendVarRecordStored) {
  // The buffer is made as large as the longest record stored below.
  ASSERT_TRUE(MakeVarBuffer(2339));
  CreateKeyedFile(file_, Spec(), test_support::kFileRecordLength, 6, test_support::kSixKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // Head 291 bytes, tails 290: the lengths around each section boundary.
  const int lengths[] = {0, 1, 291, 292, 581, 582, 871, 872, 2339};
  std::vector<int32_t> numbers;
  for (int length : lengths) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
      data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + length);
    int32_t number = 0;
    AppendVarRecord(*file_, number, data);
    ASSERT_TRUE(EngineOk) << EngineError;
    numbers.push_back(number);
  }
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  // Closing and opening again makes the reads below start from a newly opened file.
  CloseKeyedFile(file_);
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    std::vector<uint8_t> data;
    ReadVarRecord(*file_, numbers[i], data);
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_EQ(data.size(), static_cast<size_t>(lengths[i]));
    for (int j = 0; j < lengths[i]; ++j) {
      ASSERT_EQ(data[static_cast<size_t>(j)], static_cast<uint8_t>(j * 7 + lengths[i])) << j;
    }
  }
  FreeVarBuffer();
}

TEST_F(RecordReaderTest, RefusesWhatCannotBeRead) {
  std::vector<uint8_t> raw(kSmall);
  KeyedFile closed;
  ReadRecord(closed, 1, raw);
  EXPECT_EQ(EngineError, kNotOpen);
  std::vector<uint8_t> data;
  ReadVarRecord(closed, 1, data);
  EXPECT_EQ(EngineError, kNotOpen);

  OpenSmall({Head("A"), Head("B")});
  // One byte less than the record length: a buffer that cannot take the whole record is refused
  // with the same code as a file that ends too early.
  std::vector<uint8_t> tooSmall(kSmall - 1);
  ReadRecord(*file_, 1, tooSmall);
  EXPECT_EQ(EngineError, kShortRead);
  ReadRecord(*file_, 3, raw);
  EXPECT_EQ(EngineError, kNoSuchRecord);
  CloseKeyedFile(file_);

  // The header says two records, the file holds one.
  WriteBytes(Path("SMALL.DAT"), SmallDataFile({Head("A"), Head("B")}).substr(0, 2 * kSmall));
  OpenKeyedFile(file_, Spec("SMALL"));
  ASSERT_TRUE(EngineOk) << EngineError;
  ReadVarRecord(*file_, 2, data);
  EXPECT_EQ(EngineError, kShortRead);
  // Record 1 is intact and must be readable straight after the failure, without reopening the
  // file.
  ReadVarRecord(*file_, 1, data);
  EXPECT_TRUE(EngineOk) << EngineError;
}

}  // namespace
}  // namespace engine
