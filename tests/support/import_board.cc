/*
 * Builds the import test's board and its listings, and works out beside each line what the import
 * must make of it. MixedListing and PlainListing fill a LineFields per line, and Outcomes::Make
 * turns it into the text and the expected result. WriteListing puts the texts on disk, and
 * ExpectedLog derives the log from the same entries. One Outcomes object must see the lines in
 * listing order, since a duplicate depends on the names stored before it.
 */
#include "tests/support/import_board.h"

#include <set>

#include "board/bbs_config.h"
#include "board/keys.h"
#include "board/tables.h"
#include "platform/dates.h"
#include "platform/text.h"
#include "tests/support/board_folder.h"
#include "tests/support/file_database.h"
#include "tests/support/temp_folder.h"

namespace test_support {
namespace {

const char* const kWords[] = {"the",   "best", "game",    "of",   "utility", "disk",  "tools",
                              "for",   "you",  "archive", "text", "viewer",  "a",     "fast",
                              "sound", "GAME", "editor",  "it",   "paint",   "music", "just"};
const char* const kExtensions[] = {".ZIP", ".ARJ", ".TXT", ".LZH"};

// Fills up with zeros but never cuts: Digits(7, 2) is "07", while Digits(123, 2) stays "123".
std::string Digits(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') +
         text;
}

// The fields a line is written from, and what the import makes of them.
struct LineFields {
  std::string NameText, SizeText, DateText, Description, DirectoryText;
  std::string Name;  // upper case
  int32_t Size = 0;
  uint16_t Date = 0;
  uint16_t Directory = 1;
  bool ShortLine = false;  // the line ends at column 25
};

// Reads the clock when the listing is made, so the expected date belongs to that month.
uint16_t FirstOfThisMonth() {
  const platform::Date today = platform::SystemDate();
  return platform::DayNumber(platform::Date{today.Year, today.Month, 1});
}

// Follows the stored names, so that a name seen again is a duplicate.
class Outcomes {
 public:
  // The checks run in a fixed order and the first that applies decides: no name, directory out of
  // range, directory without area, bad name, duplicate. A path-like name in a directory without
  // area is therefore kNotImported, not kInvalidName.
  ListingEntry Make(LineFields fields) {
    // The description's columns hold 60 characters; the import trims what they hold.
    if (fields.Description.size() > 60) fields.Description.resize(60);
    while (!fields.Description.empty() && fields.Description.back() == ' ') {
      fields.Description.pop_back();
    }
    ListingEntry entry;
    entry.Name = fields.Name;
    if (fields.ShortLine) {
      // Name, size and blank take 21 columns, so the cut at 25 leaves four characters of the date:
      // "05/17/93" becomes "05/1".
      entry.Text = (platform::PadRight(fields.NameText, 13) +
                    platform::PadLeft(fields.SizeText, 7) + " " + fields.DateText)
                       .substr(0, 25);
    } else {
      entry.Text = ListingLineText(fields.NameText, platform::PadLeft(fields.SizeText, 7),
                                   fields.DateText, fields.Description, fields.DirectoryText);
    }
    const std::vector<BoardDirectory>& directories = ImportBoardDirectories();
    if (fields.Name.empty()) return entry;
    if (fields.Directory < 1 || fields.Directory > directories.size()) {
      entry.Result = ListingEntry::kInvalidDirectory;
      return entry;
    }
    const BoardDirectory& directory = directories[fields.Directory - 1];
    entry.Area = directory.Area;
    if (directory.Area == 0) return entry;
    if (fields.Name.find_first_of("\\/:") != std::string::npos || fields.Name == "..") {
      entry.Result = ListingEntry::kInvalidName;
      return entry;
    }
    // Only names that passed all checks above get in, so a name first seen in a directory without
    // area is no duplicate later.
    if (!stored_.insert(fields.Name).second) {
      entry.Result = ListingEntry::kDuplicate;
      return entry;
    }
    entry.Result = ListingEntry::kStored;
    board::FileRecord& record = entry.Record;
    record.SetFileSize(fields.Size);
    record.SetFileName(fields.Name);
    record.SetFileDate(fields.Date);
    record.SetUploader("Demo Sysop");
    record.SetDescription(fields.Description);
    record.SetFileFlags(0x20);
    record.SetFileArea(directory.Area);
    record.SetFilePath("E:" + directory.Name);
    // These functions get nothing but the record, so its fields are set before they run.
    board::ChooseKeywords(record);
    board::CompactKeywords(record);
    return entry;
  }

 private:
  std::set<std::string> stored_;
};

}  // namespace

const std::vector<BoardArea>& ImportBoardAreas() {
  static const std::vector<BoardArea> areas = {
      {"Utilities", "AREAS\\UTILS", "AREAS/UTILS"},
      {"Games", "AREAS\\GAMES\\", "AREAS/GAMES"},
      {"Texts", "AREAS\\TEXT", "AREAS/TEXT"},
      {"Miscellaneous", "AREAS\\MISC", "AREAS/MISC"},
  };
  return areas;
}

const std::vector<BoardDirectory>& ImportBoardDirectories() {
  // A directory's number is its position here plus 1. MixedListing counts on five entries: it
  // cycles through 1 to 5 and uses 9 as a number out of range.
  static const std::vector<BoardDirectory> directories = {
      {"UTILS", "General utilities", 1}, {"GAMES", "Games for DOS", 2},
      {"SKIP", "Not imported", 0},       {"TEXT", "Text files", 3},
      {"MISC", "Everything else", 4},
  };
  return directories;
}

void WriteImportBoard(const std::string& folder) {
  BoardFolder board;
  for (const BoardArea& area : ImportBoardAreas()) board.Areas.push_back({area.Name, area.Path});
  for (const BoardDirectory& directory : ImportBoardDirectories()) {
    board.Directories.push_back({directory.Name, directory.Description});
  }
  test_support::LayOutBoardFolder(folder, board);
}

std::vector<ListingEntry> MixedListing(int count) {
  std::vector<ListingEntry> entries;
  std::vector<std::string> names;  // every name written, upper case
  Outcomes outcomes;
  for (int i = 0; i < count; ++i) {
    LineFields f;
    const std::string base = "F" + Digits(i, 6) + kExtensions[i % 4];
    f.NameText = base;
    f.Name = base;
    f.Directory = static_cast<uint16_t>(i % 5 + 1);
    f.DirectoryText = std::to_string(f.Directory);
    f.Size = 1000 + i * 37;
    f.SizeText = std::to_string(f.Size);
    // Days stop at 28, so the date exists in every month. For i = 45 this gives 10/18/85.
    const int month = i % 12 + 1, day = i % 28 + 1, year = 80 + i % 20;
    f.DateText = Digits(month, 2) + "/" + Digits(day, 2) + "/" + Digits(year, 2);
    f.Date = platform::DayNumber(platform::Date{1900 + year, month, day});
    std::string description;
    for (int w = 0; w < 3 + i % 7; ++w) {
      // The step of 3 through 21 words comes round after seven, so descriptions of eight or nine
      // words repeat their first ones.
      description += std::string(w ? " " : "") +
                     kWords[static_cast<size_t>(i * 7 + w * 3) % std::size(kWords)];
    }
    f.Description = description;
    const bool last = i == count - 1;
    if (!last) {
      if (i % 7 == 3) {  // lower case, blanks around
        // Two blanks and the 11 characters of the name fill the 13 name columns exactly. Name
        // keeps the upper-case form the import must store.
        f.NameText = "  " + std::string(1, 'f') + base.substr(1);
        for (char& c : f.NameText)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (i % 97 == 13 && i > 100) {  // a name seen before, in lower case
        // First reached at i = 110, which repeats F000010.TXT. Going back 100 lines keeps the same
        // directory number, as 100 is a multiple of 5. Make decides the outcome, because the
        // earlier line may itself not have been stored: 207 repeats 107, and both lie in directory
        // 3.
        f.Name = names[static_cast<size_t>(i - 100)];
        f.NameText = f.Name;
        for (char& c : f.NameText)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (i % 211 == 7) {
        f.NameText = "..\\U" + Digits(i, 5);
        f.Name = f.NameText;
      } else if (i % 211 == 8) {
        f.NameText = "A/B" + Digits(i, 5);
        f.Name = f.NameText;
      } else if (i % 307 == 11) {  // 13 characters: the last one is cut
        f.NameText = "L" + Digits(i, 7) + ".ZIPX";
        f.Name = "L" + Digits(i, 7) + ".ZIP";
      } else if (i % 127 == 9) {  // a blank line
        // The steps below can still fill other columns, which makes a line with text but no name:
        // at i = 2676 the description gets its GAME words, and ExpectedLog reports a missing file
        // name.
        f = LineFields{};
        f.Name = "";
      }
      if (i % 173 == 5) {
        f.DirectoryText = "  9";
        f.Directory = 9;
      } else if (i % 151 == 3) {
        // Text that is no number must count as directory 1, whatever directory the index gave.
        f.DirectoryText = "abc";
        f.Directory = 1;
      }
      if (i % 41 == 0) {
        f.SizeText = "$1F2";
        // The dollar sign marks hexadecimal: 1F2 is 498 bytes.
        f.Size = 0x1F2;
      }
      if (i % 53 == 1) {
        f.DateText = "13/40/95";
        // Month 13 and day 40 do not exist, and the record must then hold date 0.
        f.Date = 0;
      } else if (i % 61 == 2) {
        f.DateText = " 2/ 9/94";
        f.Date = platform::DayNumber(platform::Date{1994, 2, 9});
      } else if (i % 59 == 4) {  // ends at column 25: no description, directory 1
        f.ShortLine = true;
        f.Date = FirstOfThisMonth();
        f.Description.clear();
        // Must follow the directory variations above, because a line this short has no directory
        // column and any number they set is void.
        f.Directory = 1;
      }
      // Besides repeating a word, this brings some descriptions over 60 characters: at i = 1252 it
      // makes 63, which Make cuts to 60.
      if (i % 89 == 6) f.Description = "GAME GAME GAME " + f.Description;
    }
    // Added for blank lines too, so that names[i - 100] is really the name from 100 lines before.
    names.push_back(f.Name);
    entries.push_back(outcomes.Make(f));
  }
  return entries;
}

std::vector<ListingEntry> PlainListing(int count) {
  std::vector<ListingEntry> entries;
  Outcomes outcomes;
  for (int i = 1; i <= count; ++i) {
    LineFields f;
    // With seven digits the name has 12 characters, the longest that MixedListing expects to stay
    // whole.
    f.NameText = f.Name = "P" + Digits(i, 7) + ".ZIP";
    f.SizeText = std::to_string(i);
    f.Size = i;
    f.DateText = "05/17/93";
    f.Date = platform::DayNumber(platform::Date{1993, 5, 17});
    f.Description = "Plain file " + std::to_string(i);
    f.DirectoryText = "1";
    entries.push_back(outcomes.Make(f));
  }
  return entries;
}

void WriteListing(const std::string& folder, const std::vector<ListingEntry>& entries) {
  std::string text;
  // Every entry becomes one line, even a blank one, so entry i is line i + 1 of the file, the
  // number ExpectedLog prints.
  for (const ListingEntry& entry : entries) text += entry.Text + "\r\n";
  WriteBytes(folder + "/CDROM.DIR", text);
}

std::vector<std::string> ExpectedLog(const std::vector<ListingEntry>& entries, bool again) {
  std::vector<std::string> lines;
  importer::ImportSummary summary;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListingEntry& entry = entries[i];
    switch (entry.Result) {
      case ListingEntry::kStored:
        if (again) lines.push_back("Duplicate File : " + entry.Name);
        // A stored file adds no log line of its own in the first run, only to the count; in a
        // later run it is logged and counted as a duplicate.
        ++(again ? summary.Duplicates : summary.Added);
        break;
      case ListingEntry::kDuplicate:
        lines.push_back("Duplicate File : " + entry.Name);
        ++summary.Duplicates;
        break;
      case ListingEntry::kInvalidDirectory:
        lines.push_back("Invalid Directory Number : " + entry.Name);
        ++summary.InvalidDirectories;
        break;
      case ListingEntry::kInvalidName:
        lines.push_back("Invalid File Name : " + entry.Name);
        ++summary.InvalidNames;
        break;
      case ListingEntry::kNotImported:
        // kNotImported covers three cases: a name without an area is only counted, text without a
        // name is logged and counted, and a blank line leaves no trace.
        if (!entry.Name.empty()) {
          ++summary.WithoutArea;
        } else if (!platform::Trim(entry.Text).empty()) {
          lines.push_back("Missing File Name : line " + std::to_string(i + 1));
          ++summary.MissingNames;
        }
        break;
    }
  }
  lines.push_back(UntimedSummary(summary));
  return lines;
}

}  // namespace test_support
