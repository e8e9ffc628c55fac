// A board folder for end-to-end tests of the import, with a listing whose every line comes with
// what the import must make of it.
//
// The board: uploader "Demo Sysop", database in "DB\" (no network, plain open mode, station 1),
// CD drive E and five CD directories, four file areas with their folders below AREAS:
//   directory 1 UTILS -> area 1  AREAS\UTILS        directory 4 TEXT -> area 3  AREAS\TEXT
//   directory 2 GAMES -> area 2  AREAS\GAMES\       directory 5 MISC -> area 4  AREAS\MISC
//   directory 3 SKIP  -> none (0)
// (the areas are what a test gives the directories on the main screen).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/file_record.h"

namespace test_support {

struct BoardArea {
  std::string Name;
  std::string Path;    // as the board stores it
  std::string Folder;  // the host folder below the board's folder
};

struct BoardDirectory {
  std::string Name;
  std::string Description;
  uint16_t Area = 0;  // the area a test gives it
};

const std::vector<BoardArea>& ImportBoardAreas();
const std::vector<BoardDirectory>& ImportBoardDirectories();

// One listing line with the outcome of its import.
struct ListingEntry {
  enum Outcome { kStored, kDuplicate, kInvalidDirectory, kInvalidName, kNotImported };
  std::string Text;  // the line as written, without its line end
  Outcome Result = kNotImported;
  std::string Name;  // upper case, as logged and stored
  uint16_t Area = 0;
  board::FileRecord Record;  // kStored: the record the database must hold
};

// Writes MAKETARR.DAT, FILEAREA.DAT and DIR.TXT into `folder` and makes DB and the area folders.
void WriteImportBoard(const std::string& folder);

// `count` lines (the last one a stored file) among which every kind of line comes up: names in
// both letter cases, with blanks around them, cut at 12 characters, names already stored (in
// another letter case), names that would leave the area's folder, blank lines, lines of the
// directory without area, directory numbers out of range or no number, sizes in hexadecimal,
// dates that break the date rule, dates with spaces, lines that end before the date is whole,
// descriptions with stop words and repeated words.
std::vector<ListingEntry> MixedListing(int count);
// `count` stored files of directory 1, named P0000001.ZIP and on.
std::vector<ListingEntry> PlainListing(int count);
// Writes CDROM.DIR (CR LF after every line).
void WriteListing(const std::string& folder, const std::vector<ListingEntry>& entries);

// The log lines of a run over `entries` to its end, the run's summary line last (without its time,
// as LogLinesUntimed gives it); `again`: a later run, in which every file stored or found a
// duplicate before is a duplicate.
std::vector<std::string> ExpectedLog(const std::vector<ListingEntry>& entries, bool again);

}  // namespace test_support
