/*
 * Cuts a listing line by fixed columns, each field on its own, so an unreadable number or date
 * falls back to a default and the other fields are still read. CutListingLine does not judge the
 * name; a caller has to put it to IsPlainFileName before making a file of it.
 */
#include "board/listing_line.h"

#include <algorithm>
#include <optional>

#include "board/file_record.h"
#include "platform/dates.h"
#include "platform/text.h"

namespace board {
namespace {

constexpr size_t kNameColumn = 1, kNameWidth = 13;
constexpr size_t kSizeColumn = 14, kSizeWidth = 7;
constexpr size_t kDateColumn = 22, kDateWidth = 8;
constexpr size_t kDescriptionColumn = 31, kDescriptionWidth = 60;
constexpr size_t kDirectoryColumn = 92, kDirectoryWidth = 3;

}  // namespace

ListingLine CutListingLine(std::string_view line) {
  ListingLine fields;
  fields.Name = platform::Trim(platform::Columns(line, kNameColumn, kNameWidth));
  // The column is one wider than the capacity. Trimming comes first, so a leading blank does not
  // cost a 12-character name its last letter.
  if (fields.Name.size() > static_cast<size_t>(kFileNameField.Capacity)) {
    fields.Name.resize(static_cast<size_t>(kFileNameField.Capacity));
  }
  fields.Size =
      platform::ParseNumber(platform::Trim(platform::Columns(line, kSizeColumn, kSizeWidth)))
          .value_or(0);
  const std::optional<platform::Date> date =
      platform::ParseDate(platform::Columns(line, kDateColumn, kDateWidth));
  fields.DateValid = date.has_value();
  fields.FileDate = date ? platform::DayNumber(*date) : 0;
  fields.Description =
      platform::Trim(platform::Columns(line, kDescriptionColumn, kDescriptionWidth));
  // Only spaces are taken off the end; ParseNumber skips the leading ones.
  std::string directory = platform::Columns(line, kDirectoryColumn, kDirectoryWidth);
  while (!directory.empty() && directory.back() == ' ') directory.pop_back();
  if (const std::optional<int32_t> number = platform::ParseNumber(directory)) {
    // Reached only when a number was read, so the default of 1 stays otherwise; -1 wraps to 65535.
    fields.Directory = static_cast<uint16_t>(*number);
  }
  return fields;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned cast keeps codes from 0x80 up from counting as control characters where char is
  // signed.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '\\' || c == '/' || c == ':' || static_cast<uint8_t>(c) < ' ';
  });
}

}  // namespace board
