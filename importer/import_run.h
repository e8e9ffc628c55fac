// The import run: the CD listing "CDROM.DIR" read line by line into the database, started from the
// main screen with Alt-S (and again with every further Alt-S).
//
// Each line is shown in the progress window, made into a FileRecord and, when its directory has a
// board area, added to the database (AddFile) with an empty placeholder file of its name in the
// area's folder. The listing is streamed, never held whole. A line is always finished before a key
// is looked at, at most one key is read per line, and Esc (or a signal) ends the run after it.
//
// Progress window: inner area columns 20-61, rows 11-14 (42 x 4), standard frame, shadow, the
// program's colour set. Window-relative writes, clipped at the inner area's right edge:
//   row 3 col 3        "Progress : " + 30 x DBh, 17h      (the last block falls outside)
//   row 3 col 13 + c   one DBh, 1Eh                       the progress cell, c = 0 .. 29
//   row 3 col 1        "       AREA : " + directory number padded to 3, 1Eh
//   row 2 col 2        " PROCESSING : " + the name as read padded to 12, 1Eh
//   row 4 col 2        "Database busy, waiting up to N s", 1Eh, while the write lock is refused
// A monochrome screen shows a background as reverse video, where full blocks would take the
// window's own black: there the bar is B0h in 07h, the cells DBh and the texts in 0Fh.
// Each line's texts and cell are presented before its file is added, so a wait for the lock
// shows which file waits.
//
// Summary window, when the run ends (listing done, Esc, signal): inner area columns 20-61, rows
// 8-16, standard frame, shadow, header " Import done " or " Import stopped ", "Press any key" on
// the bottom line; one row per count and the time taken. It stays until a key; the same counts go
// to the log as one line (SummaryLogLine).
//
// Lines that are not stored, with their log line (none of them ends the run):
//   a blank line (nothing but blanks)           none: a blank line is no file
//   blank name columns in a line that is not    "Missing File Name : line " + line number
//   a directory number outside 1 .. DirCount    "Invalid Directory Number : " + name
//   a directory without an area (0)             none
//   an area number above AreaCount              "Invalid Area Number : " + name
//   a name with "\", "/", ":" or a control
//     character, or the name "." or ".."        "Invalid File Name : " + name
//   a name already in the database              "Duplicate File : " + name (AddFile)
// A placeholder is created with an exclusive create: a file of that name already in the folder is
// left as it is; any other failure logs "Error creating 0 Byte File in " + folder + " Error = " +
// the DOS error code + " : " + the file's name, counts the placeholder as not made, and the run
// goes on. The summary tells how many were not made, and in which folders.
//
// The same run serves the unattended import (no window: an ImportView of its own tells the
// progress) and the dry run, which reads the listing and looks each name up in the database as a
// reading station does, and writes nothing anywhere: no record, no placeholder, no log line.
//
// Before its first line every run that imports writes one log line that names the date and time,
// the station, the listing and the areas given (RunStartLogLine), so that the lines after it can
// be told apart from those of other runs and other stations.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/bbs_config.h"
#include "board/listing_line.h"
#include "board/tables.h"

namespace importer {

inline constexpr std::string_view kListingFileName = "CDROM.DIR";

// The listing of this run: kListingFileName unless another was given.
void UseListing(std::string_view name);
const std::string& ListingName();

// Lines expected from the listing's size: one per 94 bytes, rounded half away from zero, at
// least 1.
int64_t ExpectedLines(uint64_t listingBytes);
// The progress cell's place on the bar, 0 to 29: count / expected * 29, rounded half away from
// zero, kept on the bar when the listing has more lines than expected. REQUIRES: expected >= 1.
int ProgressOffset(int64_t count, int64_t expected);

// What one run did in one area (a dry run: would do).
struct AreaSummary {
  int64_t Added = 0;
  int64_t Duplicates = 0;  // of them, in a dry run, repeated within the listing: Repeated
  int64_t Repeated = 0;
};

// What one run did.
struct ImportSummary {
  bool Stopped = false;  // by Esc or a signal before the listing's end
  int64_t Added = 0;
  int64_t Duplicates = 0;
  int64_t InvalidDirectories = 0;
  int64_t InvalidAreas = 0;
  int64_t InvalidNames = 0;
  int64_t MissingNames = 0;
  int64_t WithoutArea = 0;  // lines of directories that were given no area
  int64_t Milliseconds = 0;
  int64_t PlaceholdersNotMade = 0;           // files stored whose placeholder could not be made
  std::vector<std::string> FailedFolders{};  // the folders of those, each once, in order met
  bool DryRun = false;
  // A dry run only: of the duplicates, the names that an earlier line of the listing would add
  // (the import finds them in the database then, and counts them among its duplicates).
  int64_t Repeated = 0;
  std::map<uint16_t, AreaSummary> PerArea{};  // by area number
};

// The summary's rows as the summary window shows them (the time taken follows them there).
struct SummaryRow {
  std::string_view Label;
  int64_t Count = 0;
};
std::vector<SummaryRow> SummaryRows(const ImportSummary& summary);
inline constexpr size_t kSummaryLabelWidth = 26;

// "Import run 2027-01-04 09:51:34, station 1, listing CDROM.DIR, areas UTILS=1 GAMES=2": the
// areas of every directory that has one, by name (by number where the name is empty or repeated).
std::string RunStartLogLine(const board::DirectoryTable& directories);

// The time taken as minutes and seconds, "0:07" or "12:30".
std::string DurationText(int64_t milliseconds);
// "Import done: 3 files added, 1 duplicate, ..." (or "Import stopped: ..."); placeholders that
// could not be made are named before the time only when there were some ("43 placeholders not
// made, in AREAS\UTILS\").
std::string SummaryLogLine(const ImportSummary& summary);

// Opens and closes the listing: a missing or unreadable one ends the program with the run-time
// error of RunImport. The program checks it before the screen opens.
void CheckListing();

// What a run tells while it runs.
class ImportView {
 public:
  virtual ~ImportView() = default;
  // The listing is open and holds about `expected` lines.
  virtual void Begin(int64_t expected) = 0;
  // Line `count` is read and about to be handled.
  virtual void Line(int64_t count, const board::ListingLine& line) = 0;
  // After each line: true to stop the run there (Esc).
  virtual bool StopAsked() = 0;
  // The run is over (before its summary is logged).
  virtual void End() = 0;
  // The write lock (a dry run: the slot lock) is refused; see board::WaitNotice.
  virtual void Waiting(int secondsLeft) = 0;
};

// Runs one import over FileDatabase() through `view` and logs its summary line (a dry run logs
// nothing and looks up only; FileDatabase() may then be null: no database yet, every name new).
// A missing or unreadable listing ends the program with a run-time error.
ImportSummary ImportListing(const board::BbsConfig& config, const board::AreaTable& areas,
                            const board::DirectoryTable& directories, ImportView& view,
                            bool dryRun = false);
// ImportListing with the progress window.
ImportSummary RunImport(const board::BbsConfig& config, const board::AreaTable& areas,
                        const board::DirectoryTable& directories);
// Shows the summary window until a key (or a signal) and removes it again.
void ShowImportSummary(const ImportSummary& summary);

// The form's dry run: ImportListing with the progress window, writing nothing.
ImportSummary RunDryRun(const board::BbsConfig& config, const board::AreaTable& areas,
                        const board::DirectoryTable& directories);
// The preview window of a dry run until a key (or a signal): inner columns 12-69, rows 3-22,
// standard frame, shadow, header " Dry run: nothing written ", "Press any key" on the bottom
// line; the summary's rows (files that would be added, duplicates: in the database and repeated
// within the listing, the lines refused by reason), then one row per area with its files to add,
// its duplicates in the database and its names repeated within the listing.
void ShowDryRunPreview(const ImportSummary& summary, const board::AreaTable& areas);

}  // namespace importer
