/*
 * Turns operator-written assignments into area numbers in the directory table, and the table back
 * into such text. Parsing checks only the form and the number's range; whether the directory
 * exists is settled in ApplyAreaAssignments, so assignments from several places can be gathered
 * before a table is needed. Each one carries its Place along, which lets that later step still say
 * where a bad one was written.
 */
#include "board/area_assignment.h"

#include <optional>

#include "board/keys.h"
#include "platform/dos_text.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace board {
namespace {

constexpr int32_t kHighestArea = 65535;

}  // namespace

bool ParseAreaAssignment(std::string_view text, std::string_view place, AreaAssignment& assignment,
                         std::string& error) {
  // The first mark splits the text, so a directory name that itself holds "=" cannot be given
  // here.
  const size_t mark = text.find(kAssignmentMark);
  const std::string directory =
      mark == std::string_view::npos ? std::string() : platform::Trim(text.substr(0, mark));
  const std::optional<int32_t> area =
      mark == std::string_view::npos ? std::nullopt
                                     : platform::ParseNumber(platform::Trim(text.substr(mark + 1)));
  // The test for a missing number must stay ahead of the dereferences. The upper bound is what
  // makes the cast to uint16_t below lossless: 65536 is refused instead of wrapping to 0, which
  // would mean no area.
  if (directory.empty() || !area || *area < 0 || *area > kHighestArea) {
    error = std::string(place) +
            ": an assignment is DIRECTORY=AREA, a directory of DIR.TXT (its name or number) and "
            "an area number from 0 to 65535: " +
            std::string(text);
    return false;
  }
  assignment = {directory, static_cast<uint16_t>(*area), std::string(place)};
  return true;
}

bool ReadAreaAssignmentFile(std::string_view fileName, std::vector<AreaAssignment>& assignments,
                            std::string& error) {
  platform::DosTextFile file;
  const auto failed = [&](int dosError) {
    error = std::string(fileName) + ": " + std::string(platform::DosErrorText(dosError));
    return false;
  };
  if (const int code = file.Open(fileName); code != 0) return failed(code);
  std::string line;
  // Blank and comment lines are counted too, so the number in a message is the line's real
  // position in the file.
  for (int64_t number = 1; !file.AtEnd(); ++number) {
    if (const int code = file.ReadLine(line); code != 0) return failed(code);
    const std::string text = platform::Trim(line);
    if (text.empty() || text.front() == kAssignmentComment) continue;
    AreaAssignment assignment;
    const std::string place = std::string(fileName) + " line " + platform::NumberText(number);
    if (!ParseAreaAssignment(text, place, assignment, error)) return false;
    // Lines are appended as they are read: when a later line fails, the earlier ones stay in
    // `assignments`.
    assignments.push_back(std::move(assignment));
  }
  if (const int code = file.Close(); code != 0) return failed(code);
  return true;
}

uint16_t FindDirectory(const DirectoryTable& table, std::string_view directory) {
  const std::string wanted = UpperCase(platform::Trim(directory));
  // Names are tried before numbers, so a directory named "3" wins over the third directory. With
  // equal names the lowest number wins.
  for (int d = 1; d <= table.DirCount; ++d) {
    if (!wanted.empty() && UpperCase(table.Dir(d).DirName) == wanted) {
      return static_cast<uint16_t>(d);
    }
  }
  const std::optional<int32_t> number = platform::ParseNumber(wanted);
  if (!number || *number < 1 || *number > table.DirCount) return 0;
  return static_cast<uint16_t>(*number);
}

bool ApplyAreaAssignments(const std::vector<AreaAssignment>& assignments, DirectoryTable& table,
                          std::string& error) {
  // Holds the assignment that first or last set each directory; slot 0 stays unused so that
  // directory numbers index it directly.
  std::vector<const AreaAssignment*> given(table.DirCount + 1u, nullptr);
  for (const AreaAssignment& assignment : assignments) {
    const uint16_t d = FindDirectory(table, assignment.Directory);
    if (d == 0) {
      error = assignment.Place + ": DIR.TXT has no directory " + assignment.Directory + " (" +
              platform::NumberText(table.DirCount) + " directories)";
      return false;
    }
    const AreaAssignment*& before = given[d];
    // The comparison is by resolved directory: if UTILS is directory 3, "UTILS=7" followed by
    // "3=7" passes, and "3=8" is refused.
    if (before != nullptr && before->Area != assignment.Area) {
      error = assignment.Place + ": directory " + assignment.Directory + " has area " +
              platform::NumberText(before->Area) + " already (" + before->Place + ")";
      return false;
    }
    before = &assignment;
    // The table changes as the loop runs, so after a refusal the assignments before the bad one
    // remain applied.
    table.Dir(d).AreaNumber = assignment.Area;
  }
  return true;
}

std::string FormatAreaAssignments(const DirectoryTable& table) {
  std::string text;
  for (int d = 1; d <= table.DirCount; ++d) {
    const DirEntry& dir = table.Dir(d);
    // Area 0 means none and gets no line, so applying the text to another table leaves that
    // directory's area as it was.
    if (dir.AreaNumber == 0) continue;
    text += dir.DirName + kAssignmentMark + platform::NumberText(dir.AreaNumber) + "\r\n";
  }
  return text;
}

}  // namespace board
