// One line of the CD listing "CDROM.DIR" cut into its fields. Columns are 1-based; a line shorter
// than a field's columns gives a shorter or empty text for that field, never an error.
//   columns  1-13  file name         blanks (codes 0-32) trimmed at both ends, cut to 12
//   columns 14-20  size              trimmed; a whole number (sign, decimal digits, or "$" and
//                                    hexadecimal digits, 32-bit signed); anything else gives 0
//   columns 22-29  date              "mm/dd/yy": month 1-2, day 4-5, year 7-8 (1900 + yy);
//                                    a text that is not 8 long (the line ends before column 29)
//                                    is the first day of the month the program started in
//   columns 31-90  description       trimmed
//   columns 92-94  directory number  trailing spaces removed, leading spaces skipped; a whole
//                                    number as for the size, of which the low 16 bits count;
//                                    anything else, also an empty field, gives 1
// Columns 21, 30 and 91 are not read. A pure function: no I/O, and any text is safe input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace board {

struct ListingLine {
  std::string Name;  // as read: trimmed, not upper-cased
  int32_t Size = 0;
  bool DateValid = false;  // false: the date text broke the date rule
  uint16_t FileDate = 0;   // DayNumber of the date; 0 when it is not valid
  std::string Description;
  uint16_t Directory = 1;
};

ListingLine CutListingLine(std::string_view line);

// The placeholder-name rule: true when `name` can only name a file inside the folder it is put
// in (not empty, not "." or "..", no "\", "/", ":" or control character). A listing line whose
// name breaks it is refused as an invalid file name, so no placeholder is made outside its
// area's folder.
bool IsPlainFileName(std::string_view name);

}  // namespace board
