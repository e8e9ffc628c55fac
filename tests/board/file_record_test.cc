/*
 * Pins the byte layout of a file record from both directions. One table of offsets and hex bytes
 * serves two tests: the first fills a record through the setters and compares its bytes, the
 * second copies the bytes in and reads them through the getters. A second table describes the text
 * fields, each a length byte followed by a fixed number of characters, and drives the tests for
 * overlong text and damaged lengths. The remaining tests cover the stored size and the clearing
 * calls.
 */
#include "board/file_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace board {
namespace {

using test_support::FromHex;
using test_support::ToHex;

// Built from a pointer and a count, so zero bytes inside the range are kept. The caller must keep
// offset + count within the record.
std::string BytesAt(const FileRecord& record, size_t offset, size_t count) {
  return std::string(reinterpret_cast<const char*>(record.Bytes.data()) + offset, count);
}

// Every field set, as the board would read it; each span is one field and every byte outside the
// spans is 0.
struct GoldenSpan {
  size_t offset;
  const char* hex;
};
// Numbers are stored low byte first: 258 is 0102h and appears as 02 01. Most text spans stop after
// their last character, leaving the unused rest to the check for zero bytes; the FileName span
// includes its four padding bytes.
const GoldenSpan kGolden[] = {
    {4, "78 56 34 12"},                             // FileSize 12345678h
    {8, "08 46 49 4C 45 2E 5A 49 50 00 00 00 00"},  // FileName FILE.ZIP
    {36, "E8 03"},                                  // FileDate 1000
    {38, "FE FF FF FF"},                            // Key3Extra -2
    {48, "06 4A 4F 20 44 4F 45"},                   // Uploader JO DOE
    {74, "0B 47 72 65 61 74 2C 20 67 61 6D 65"},    // Description Great, game
    {135, "02 01"},                                 // LongDescLength 258
    {137, "28 00"},                                 // FileFlags 28h
    {143, "34 12"},                                 // FileArea 1234h
    {145, "04 47 41 4D 45"},                        // keyword 1 GAME
    {156, "06 41 52 43 41 44 45"},                  // keyword 2 ARCADE
    {200, "0A 41 42 43 44 45 46 47 48 49 4A"},      // keyword 6 ABCDEFGHIJ
    {211, "07 45 3A 47 41 4D 45 53"},               // FilePath E:GAMES
};

FileRecord GoldenRecord() {
  FileRecord record;
  record.SetFileSize(0x12345678);
  record.SetFileName("FILE.ZIP");
  record.SetFileDate(1000);
  record.SetKey3Extra(-2);
  record.SetUploader("JO DOE");
  record.SetDescription("Great, game");
  record.SetLongDescLength(258);
  record.SetFileFlags(0x28);
  record.SetFileArea(0x1234);
  record.SetKeyword(1, "GAME");
  record.SetKeyword(2, "ARCADE");
  record.SetKeyword(6, "ABCDEFGHIJ");
  record.SetFilePath("E:GAMES");
  return record;
}

TEST(FileRecord, FieldsLieAtTheirOffsets) {
  const FileRecord record = GoldenRecord();
  // Marks the bytes that some span accounts for. Whatever stays unmarked must be 0, which catches
  // a setter that writes outside its own field.
  std::vector<bool> covered(kFileRecordBytes, false);
  for (const GoldenSpan& span : kGolden) {
    SCOPED_TRACE(span.offset);
    const std::string expected = FromHex(span.hex);
    EXPECT_EQ(ToHex(BytesAt(record, span.offset, expected.size())), span.hex);
    for (size_t i = 0; i < expected.size(); ++i) covered[span.offset + i] = true;
  }
  for (int i = 0; i < kFileRecordBytes; ++i) {
    if (!covered[static_cast<size_t>(i)]) {
      EXPECT_EQ(record.Bytes[static_cast<size_t>(i)], 0) << "byte " << i;
    }
  }
}

TEST(FileRecord, ReadsFieldsBackFromBytes) {
  FileRecord record;
  for (const GoldenSpan& span : kGolden) {
    const std::string bytes = FromHex(span.hex);
    std::copy(bytes.begin(), bytes.end(), record.Bytes.begin() + span.offset);
  }
  EXPECT_EQ(record.FileSize(), 0x12345678);
  EXPECT_EQ(record.FileName(), "FILE.ZIP");
  EXPECT_EQ(record.FileDate(), 1000);
  EXPECT_EQ(record.Key3Extra(), -2);
  EXPECT_EQ(record.Uploader(), "JO DOE");
  EXPECT_EQ(record.Description(), "Great, game");
  EXPECT_EQ(record.LongDescLength(), 258);
  EXPECT_EQ(record.FileFlags(), 0x28);
  EXPECT_EQ(record.FileArea(), 0x1234);
  // Keywords 3 to 5 have no span, so their length bytes stay 0 and they read as empty.
  const std::vector<std::string> keywords = {"GAME", "ARCADE", "", "", "", "ABCDEFGHIJ"};
  for (int j = 1; j <= kKeywordCount; ++j)
    EXPECT_EQ(record.Keyword(j), keywords[static_cast<size_t>(j - 1)]) << j;
  EXPECT_EQ(record.FilePath(), "E:GAMES");
  // The stored part is the fixed 291 bytes plus the long description, whose length was just read
  // as 258.
  EXPECT_EQ(record.Stored().size(), 291u + 258u);
  // The same address shows that the stored part is a view into the record and not a copy, so it
  // must not outlive the record.
  EXPECT_EQ(record.Stored().data(), record.Bytes.data());
}

// The text fields as setter, getter, length-byte offset and capacity.
struct TextField {
  const char* name;
  std::function<void(FileRecord&, std::string_view)> set;
  std::function<std::string_view(const FileRecord&)> get;
  size_t offset;
  size_t capacity;
};

// A field takes capacity + 1 bytes, counting its length byte. Keyword j starts at 145 + 11 * (j -
// 1), which puts keyword 3 at 167 and keyword 6 at 200. FilePath ends at 211 + 79 = 290, the last
// of the 291 fixed bytes.
const TextField kTextFields[] = {
    {"FileName", &FileRecord::SetFileName, &FileRecord::FileName, 8, 12},
    {"Uploader", &FileRecord::SetUploader, &FileRecord::Uploader, 48, 25},
    {"Description", &FileRecord::SetDescription, &FileRecord::Description, 74, 60},
    {"FilePath", &FileRecord::SetFilePath, &FileRecord::FilePath, 211, 79},
    {"keyword 1", [](FileRecord& r, std::string_view t) { r.SetKeyword(1, t); },
     [](const FileRecord& r) { return r.Keyword(1); }, 145, 10},
    {"keyword 3", [](FileRecord& r, std::string_view t) { r.SetKeyword(3, t); },
     [](const FileRecord& r) { return r.Keyword(3); }, 167, 10},
    {"keyword 6", [](FileRecord& r, std::string_view t) { r.SetKeyword(6, t); },
     [](const FileRecord& r) { return r.Keyword(6); }, 200, 10},
};

TEST(FileRecord, TextSettersCutToCapacityAndZeroTheRest) {
  for (const TextField& field : kTextFields) {
    SCOPED_TRACE(field.name);
    FileRecord record;
    // Neighbours on both sides must survive.
    record.Bytes[field.offset - 1] = 0xAA;
    // The first byte behind the field. For FileName the two markers stand at 7 and 21, around the
    // length byte at 8 and the characters at 9 to 20.
    record.Bytes[field.offset + 1 + field.capacity] = 0xBB;
    const std::string longText(field.capacity + 7, 'X');
    field.set(record, longText);
    EXPECT_EQ(record.Bytes[field.offset], field.capacity);
    EXPECT_EQ(field.get(record), longText.substr(0, field.capacity));

    // The short text goes over the long one on purpose: an X left behind from the first call would
    // show in the zero check below.
    field.set(record, "ab");
    EXPECT_EQ(ToHex(BytesAt(record, field.offset, 3)), "02 61 62");
    // The length byte and two characters take 3 of the capacity + 1 bytes, so capacity - 2 remain.
    // For FileName these are the ten bytes from 11 to 20.
    EXPECT_EQ(BytesAt(record, field.offset + 3, field.capacity - 2),
              std::string(field.capacity - 2, '\0'));
    EXPECT_EQ(field.get(record), "ab");
    EXPECT_EQ(record.Bytes[field.offset - 1], 0xAA);
    EXPECT_EQ(record.Bytes[field.offset + 1 + field.capacity], 0xBB);
  }
}

TEST(FileRecord, DamagedLengthByteIsBoundedByTheField) {
  for (const TextField& field : kTextFields) {
    SCOPED_TRACE(field.name);
    FileRecord record;
    record.Bytes.fill('Q');
    // A length of 255 is more than any of these fields can hold. The getter has to stop at the
    // capacity, or it would return bytes of the fields behind.
    record.Bytes[field.offset] = 0xFF;
    EXPECT_EQ(field.get(record), std::string(field.capacity, 'Q'));
  }
}

TEST(FileRecord, StoredLengthStaysInsideTheWorkArea) {
  struct Case {
    uint16_t longDescLength;
    size_t stored;
  };
  // The stored size is 291 plus the length, with the length limited to 2048: 2048 gives 2339, and
  // 2049 or 65535 give no more.
  const Case cases[] = {{0, 291}, {1, 292}, {2048, 2339}, {2049, 2339}, {0xFFFF, 2339}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longDescLength);
    FileRecord record;
    record.SetLongDescLength(c.longDescLength);
    EXPECT_EQ(record.Stored().size(), c.stored);
  }
}

TEST(FileRecord, ClearingZeroesEverything) {
  FileRecord record = GoldenRecord();
  // The golden values end with the path, so the last byte is set by hand to show that clearing
  // reaches the end of the record.
  record.Bytes[kFileRecordBytes - 1] = 1;
  record.Clear();
  EXPECT_EQ(record.Bytes, FileRecord().Bytes);

  record = GoldenRecord();
  record.ClearKeywords();
  // Six keywords of 11 bytes each, from 145 up to 210, just before the path at 211.
  EXPECT_EQ(BytesAt(record, 145, 66), std::string(66, '\0'));
  EXPECT_EQ(record.Description(), "Great, game");  // the field before the keywords
  EXPECT_EQ(record.FilePath(), "E:GAMES");         // the field behind them
}

}  // namespace
}  // namespace board
