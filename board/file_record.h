// FileRecord: the database record of one file, as the board reads it from ALLFILES.
//
// A variable-length record: a fixed part of 291 bytes followed by LongDescLength bytes of long
// description; its stored length is 291 + LongDescLength. The record is built in a 2339-byte work
// area (the fixed part and room for a 2048-byte long description), zeroed before every file, so
// every byte not named here is 0. All numbers little-endian. String[N] is a counted string: one
// length byte, N character bytes; the bytes behind the length are 0.
//   offset   0  uint16        0
//   offset   2  uint16        0
//   offset   4  int32         FileSize        size in bytes
//   offset   8  String[12]    FileName        upper case
//   offset  21  15 bytes      0
//   offset  36  uint16        FileDate        DayNumber (days from 1 January 1900)
//   offset  38  int32         Key3Extra       placed after the date in key 3
//   offset  42  6 bytes       0
//   offset  48  String[25]    Uploader
//   offset  74  String[60]    Description
//   offset 135  uint16        LongDescLength  bytes of long description behind the fixed part
//   offset 137  uint16        FileFlags       the bit of value 8 gives key 4 its first character
//   offset 139  2 x uint16    0
//   offset 143  uint16        FileArea        board file area
//   offset 145  6 x String[10] Keywords       keyword j at 145 + 11 * (j - 1); empty = 11 zeros
//   offset 211  String[79]    FilePath        drive, ":", directory, e.g. E:GAMES
//   offset 291  long description
// The record is a byte array with accessors, never a C++ struct laid over the bytes. Getters
// bound a stored length byte by the field's capacity, so a damaged record is never read past
// its field.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace board {

inline constexpr int kFixedPartBytes = 291;
inline constexpr int kMaxLongDescription = 2048;
inline constexpr int kFileRecordBytes = kFixedPartBytes + kMaxLongDescription;
inline constexpr int kKeywordCount = 6;
inline constexpr int kKeywordCapacity = 10;

// A counted-string field: length byte at Offset, then Capacity character bytes.
struct StringField {
  int Offset;
  int Capacity;
};

inline constexpr int kFileSizeOffset = 4;
inline constexpr StringField kFileNameField{8, 12};
inline constexpr int kFileDateOffset = 36;
inline constexpr int kKey3ExtraOffset = 38;
inline constexpr StringField kUploaderField{48, 25};
inline constexpr StringField kDescriptionField{74, 60};
inline constexpr int kLongDescLengthOffset = 135;
inline constexpr int kFileFlagsOffset = 137;
inline constexpr int kFileAreaOffset = 143;
inline constexpr int kKeywordsOffset = 145;
inline constexpr int kKeywordsBytes = kKeywordCount * (kKeywordCapacity + 1);
inline constexpr StringField kFilePathField{211, 79};
// The field of keyword `number` (1 .. kKeywordCount) in the keyword table.
StringField KeywordField(int number);

struct FileRecord {
  std::array<uint8_t, kFileRecordBytes> Bytes{};

  // Zeroes the whole work area.
  void Clear();

  int32_t FileSize() const;
  void SetFileSize(int32_t value);
  uint16_t FileDate() const;
  void SetFileDate(uint16_t value);
  int32_t Key3Extra() const;
  void SetKey3Extra(int32_t value);
  uint16_t LongDescLength() const;
  void SetLongDescLength(uint16_t value);
  uint16_t FileFlags() const;
  void SetFileFlags(uint16_t value);
  uint16_t FileArea() const;
  void SetFileArea(uint16_t value);

  // Text setters cut to the field's capacity and zero the bytes behind the text.
  std::string_view FileName() const;
  void SetFileName(std::string_view text);
  std::string_view Uploader() const;
  void SetUploader(std::string_view text);
  std::string_view Description() const;
  void SetDescription(std::string_view text);
  std::string_view FilePath() const;
  void SetFilePath(std::string_view text);

  // Keyword `number`, 1 to 6.
  std::string_view Keyword(int number) const;
  void SetKeyword(int number, std::string_view text);
  // Sets all 66 bytes of the keywords to 0.
  void ClearKeywords();

  // The bytes the database stores: the fixed part and the long description. A LongDescLength
  // beyond the work area counts as the whole work area.
  std::span<const uint8_t> Stored() const;
};

}  // namespace board
