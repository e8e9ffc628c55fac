/*
 * Reads and writes the numbers and counted strings of a database record directly in its byte
 * array, so the stored layout depends neither on the compiler's struct packing nor on the
 * machine's byte order. The public accessors pair a field's offset with one of the file-local
 * helpers, which do the shifting and the bounding. Numbers are stored as given, while text is cut
 * to its field. Stored then uses the length field to decide how much of the array goes to the
 * database.
 */
#include "board/file_record.h"

#include <algorithm>
#include <cassert>

namespace board {
namespace {

using RecordBytes = std::array<uint8_t, kFileRecordBytes>;

uint16_t Get16(const RecordBytes& bytes, int offset) {
  return static_cast<uint16_t>(bytes[static_cast<size_t>(offset)] |
                               bytes[static_cast<size_t>(offset + 1)] << 8);
}

void Put16(RecordBytes& bytes, int offset, uint16_t value) {
  bytes[static_cast<size_t>(offset)] = static_cast<uint8_t>(value);
  bytes[static_cast<size_t>(offset + 1)] = static_cast<uint8_t>(value >> 8);
}

int32_t Get32(const RecordBytes& bytes, int offset) {
  // The high half is widened to unsigned before the shift; as a promoted int, a half of 0x8000 or
  // more would be shifted into the sign bit. Bytes FE FF FF FF give -2.
  return static_cast<int32_t>(Get16(bytes, offset) | uint32_t{Get16(bytes, offset + 2)} << 16);
}

void Put32(RecordBytes& bytes, int offset, int32_t value) {
  Put16(bytes, offset, static_cast<uint16_t>(value));
  Put16(bytes, offset + 2, static_cast<uint16_t>(static_cast<uint32_t>(value) >> 16));
}

// The view points into the record's own bytes, so it must not outlive the record, and a later
// write to the same field changes what it shows.
std::string_view GetString(const RecordBytes& bytes, StringField field) {
  const int length = std::min<int>(bytes[static_cast<size_t>(field.Offset)], field.Capacity);
  return std::string_view(
      reinterpret_cast<const char*>(&bytes[static_cast<size_t>(field.Offset + 1)]),
      static_cast<size_t>(length));
}

void PutString(RecordBytes& bytes, StringField field, std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), static_cast<size_t>(field.Capacity));
  uint8_t* start = &bytes[static_cast<size_t>(field.Offset)];
  start[0] = static_cast<uint8_t>(length);
  std::copy_n(text.begin(), length, start + 1);
  // Clears what a longer earlier text left behind: "AB" over "ABCDE" stores length 2, then A, B
  // and zeros up to the capacity.
  std::fill(start + 1 + length, start + 1 + field.Capacity, 0);
}

}  // namespace

StringField KeywordField(int number) {
  assert(number >= 1 && number <= kKeywordCount);
  // Where NDEBUG removes the assert, this still keeps the offset inside the keyword table: 0
  // becomes 1 and 9 becomes 6.
  number = std::clamp(number, 1, kKeywordCount);
  return {kKeywordsOffset + (number - 1) * (kKeywordCapacity + 1), kKeywordCapacity};
}

void FileRecord::Clear() { Bytes.fill(0); }

int32_t FileRecord::FileSize() const { return Get32(Bytes, kFileSizeOffset); }
void FileRecord::SetFileSize(int32_t value) { Put32(Bytes, kFileSizeOffset, value); }
uint16_t FileRecord::FileDate() const { return Get16(Bytes, kFileDateOffset); }
void FileRecord::SetFileDate(uint16_t value) { Put16(Bytes, kFileDateOffset, value); }
int32_t FileRecord::Key3Extra() const { return Get32(Bytes, kKey3ExtraOffset); }
void FileRecord::SetKey3Extra(int32_t value) { Put32(Bytes, kKey3ExtraOffset, value); }
uint16_t FileRecord::LongDescLength() const { return Get16(Bytes, kLongDescLengthOffset); }
// Stores only the count, unbounded; the description bytes from offset 291 on are not touched.
void FileRecord::SetLongDescLength(uint16_t value) { Put16(Bytes, kLongDescLengthOffset, value); }
uint16_t FileRecord::FileFlags() const { return Get16(Bytes, kFileFlagsOffset); }
void FileRecord::SetFileFlags(uint16_t value) { Put16(Bytes, kFileFlagsOffset, value); }
uint16_t FileRecord::FileArea() const { return Get16(Bytes, kFileAreaOffset); }
void FileRecord::SetFileArea(uint16_t value) { Put16(Bytes, kFileAreaOffset, value); }

std::string_view FileRecord::FileName() const { return GetString(Bytes, kFileNameField); }
void FileRecord::SetFileName(std::string_view text) { PutString(Bytes, kFileNameField, text); }
std::string_view FileRecord::Uploader() const { return GetString(Bytes, kUploaderField); }
void FileRecord::SetUploader(std::string_view text) { PutString(Bytes, kUploaderField, text); }
std::string_view FileRecord::Description() const { return GetString(Bytes, kDescriptionField); }
void FileRecord::SetDescription(std::string_view text) {
  PutString(Bytes, kDescriptionField, text);
}
std::string_view FileRecord::FilePath() const { return GetString(Bytes, kFilePathField); }
void FileRecord::SetFilePath(std::string_view text) { PutString(Bytes, kFilePathField, text); }

std::string_view FileRecord::Keyword(int number) const {
  return GetString(Bytes, KeywordField(number));
}
void FileRecord::SetKeyword(int number, std::string_view text) {
  PutString(Bytes, KeywordField(number), text);
}
void FileRecord::ClearKeywords() {
  std::fill_n(Bytes.begin() + kKeywordsOffset, kKeywordsBytes, 0);
}

std::span<const uint8_t> FileRecord::Stored() const {
  // A length of 100 gives 391 bytes; 5000 is bounded to 2048 and gives 2339, the whole array.
  const int length = kFixedPartBytes + std::min<int>(LongDescLength(), kMaxLongDescription);
  return std::span<const uint8_t>(Bytes.data(), static_cast<size_t>(length));
}

}  // namespace board
