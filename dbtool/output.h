// What the database tool prints: tables of files, the check report, the stats and the rebuild's
// account, each as text for a person or as JSON for a program.
//
// Texts of the database and of the board's files are code-page-437 bytes. Both forms show every
// byte as its code-page-437 glyph in UTF-8, the control range included, so no byte of a record
// ever reaches the terminal raw. Host paths and messages are UTF-8 where they are well formed; in
// JSON any other byte shows as its code-page-437 glyph, so that the JSON is always valid UTF-8.
// Dates are the board's mm/dd/yy in text, and YYYY-MM-DD (ISO 8601) in JSON.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/file_record.h"
#include "dbtool/check.h"
#include "dbtool/rebuild.h"

namespace dbtool {

// Code-page-437 bytes as UTF-8 glyphs.
std::string Utf8Text(std::string_view cp437);
// A JSON string (quotes included) of code-page-437 bytes.
std::string JsonString(std::string_view cp437);
// A JSON string of a byte string that is UTF-8 where it can be, such as the tool's own messages
// and host paths: a well-formed sequence stays as it is, and any other byte is shown as its
// code-page-437 glyph (the names that reach a host path from the board's files are code page 437),
// so that the JSON stays valid UTF-8 whatever the bytes.
std::string JsonText(std::string_view bytes);
std::string JsonBool(bool value);
// A stored DayNumber as mm/dd/yy, and as YYYY-MM-DD.
std::string DateText(uint16_t dayNumber);
std::string IsoDateText(uint16_t dayNumber);

// A table of files, written row by row as they are found.
class FileTable {
 public:
  FileTable(std::ostream& out, bool json, std::string_view command, std::string_view database,
            const std::vector<std::string>& areaNames);
  void Add(int32_t number, const board::FileRecord& record);
  // Ends the table; `error` (when not empty) says why it ended early.
  void Finish(std::string_view error = {});
  int32_t Count() const { return count_; }

 private:
  std::ostream& out_;
  const bool json_;
  const std::vector<std::string>& areaNames_;
  int32_t count_ = 0;
};

// What to run for the problems `report` found: reset-dialog when the dialog file is among them,
// else rebuild.
std::string RemedyText(const DbCheckReport& report);

void WriteCheckReport(std::ostream& out, bool json, std::string_view database,
                      const DbCheckReport& report);
void WriteStats(std::ostream& out, bool json, std::string_view database,
                const DbCheckReport& report);
void WriteRebuildReport(std::ostream& out, bool json, std::string_view database,
                        const RebuildReport& report);
// A failure before a command could run: a line of text, or a JSON object.
void WriteFailure(std::ostream& out, bool json, std::string_view command, std::string_view error);

}  // namespace dbtool
