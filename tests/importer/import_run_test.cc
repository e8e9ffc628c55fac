/*
 * Exercises the import of a CD listing, CDROM.DIR, into the board's file database. The usual path
 * is to write a listing, call RunImport, and then compare the database records, index entries,
 * empty placeholder files, log lines and recorded screens with what the listing calls for. One
 * table of listing lines serves twice: case by case, and joined into a single listing that is
 * imported two times. Scripted keys, actions and refused locks steer a run from inside, because
 * the import does not return until it ends. The toolkit, the clock and sleep hooks and the lock
 * share outlive a single run, so the tests that replace them put them back before they finish.
 */
#include "importer/import_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "board/lock_share.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/page_pool.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_terminal.h"
#include "tests/support/test_lock_driver.h"
#include "ui/terminal.h"
#include "ui/toolkit.h"

namespace importer {
namespace {

using test_support::ChildResult;
using test_support::EntriesOf;
using test_support::IndexEntry;
using test_support::ListingLineText;
using test_support::LogLines;
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::SizeOf;
using test_support::TextAt;
using test_support::WalkKey;
using test_support::WriteBytes;
using ui::Screen;

TEST(ImportProgress, ExpectedLinesAndTheCellOffset) {
  struct ExpectedCase {
    uint64_t bytes;
    int64_t lines;
  };
  // The estimate is the byte count divided by 94, rounded to nearest, and at least 1. So 140 bytes
  // (1.49 lines) give 1 and 141 bytes (exactly 1.5) give 2, while 0 and 46 bytes would round to 0
  // and are raised to 1, which keeps the estimate usable as a divisor.
  const ExpectedCase expectedCases[] = {
      {940, 10}, {0, 1}, {46, 1}, {47, 1}, {140, 1}, {141, 2}, {94 * 70000, 70000},
  };
  for (const ExpectedCase& c : expectedCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ExpectedLines(c.bytes), c.lines);
  }
  struct OffsetCase {
    const char* name;
    int64_t count, expected;
    int offset;
  };
  const OffsetCase offsetCases[] = {
      {"line 5 of 10: 14.5 rounds up", 5, 10, 15},
      {"line 1 of 10: 2.9", 1, 10, 3},
      {"the last expected line", 10, 10, 29},
      {"more lines than expected stay on the bar", 11, 10, 29},
      {"past 65535 lines", 70000, 10, 29},
      {"half a cell rounds away from zero", 1, 58, 1},
      {"just under half a cell", 1, 59, 0},
      {"a listing of one expected line", 1, 1, 29},
  };
  for (const OffsetCase& c : offsetCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressOffset(c.count, c.expected), c.offset);
  }
}

TEST(ImportProgress, TheCountRowGivesTheRateAndTheTimeLeftFromTheFirstSecondOn) {
  struct Case {
    const char* name;
    int64_t count, expected, elapsed;
    std::string text;
  };
  // Elapsed time is in microseconds, and the rate is left out below 1,000,000. With 1000 lines
  // done after one second, the 99000 still to come take 99 seconds at 1000/s, shown as 1:39. Past
  // the estimate the time left stays at 0:00 and does not go negative.
  const Case cases[] = {
      {"the first line", 1, 100000, 0, "1 of 100000"},
      {"before a second has passed", 900, 100000, 999'999, "900 of 100000"},
      {"after a second", 1000, 100000, 1'000'000, "1000 of 100000, 1000/s, 1:39 left"},
      {"half-way", 50000, 100000, 25'000'000, "50000 of 100000, 2000/s, 0:25 left"},
      {"past the expected lines", 120, 100, 2'000'000, "120 of 100, 60/s, 0:00 left"},
      {"a whole listing", 100000, 100000, 4'000'000, "100000 of 100000, 25000/s, 0:00 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressCountText(c.count, c.expected, c.elapsed), c.text);
  }
}

// A board with six CD directories: 1 UTILS -> area 1, 2 GAMES -> none, 3 TEXT -> area 2,
// 4 ROOT -> area 3 (an empty path: the current folder), 5 LOST -> area 4 (its folder is
// missing), 6 ODD -> area 99 (no such area).
class ImportRunTest : public test_support::FileDatabaseFixture {
 protected:
  // The order matters: the base fixture comes first, then the database, then the toolkit, and the
  // date defaults last. The fixed month and year make the date stored for a cut-off date field the
  // same on whatever day the test runs.
  void SetUp() override {
    FileDatabaseFixture::SetUp();
    OpenDatabase();
    ui::StartToolkit(&terminal_);
    platform::SetDateDefaults(2024, 3);  // after the start, which takes today's month
    const std::pair<const char*, const char*> areas[] = {{"Utilities", "AREAS\\ONE"},
                                                         {"Texts", "AREAS\\TWO\\"},
                                                         {"Root", ""},
                                                         {"Lost", "AREAS\\MISSING"}};
    for (const auto& [name, path] : areas) {
      board::AreaRecord record;
      record.AreaName = name;
      record.AreaPath = path;
      areas_.Areas.push_back(record);
    }
    // The tables carry their own counts beside the vectors, so an area added above needs this
    // number raised as well; the same goes for DirCount below.
    areas_.AreaCount = 4;
    // These folders match the first two area paths, which are written with backslashes in the
    // table. AREAS/MISSING is left out on purpose, because the LOST.ZIP case needs an area whose
    // folder does not exist.
    test_support::MakeFolder(Path("AREAS"));
    test_support::MakeFolder(Path("AREAS/ONE"));
    test_support::MakeFolder(Path("AREAS/TWO"));
    const std::pair<const char*, uint16_t> directories[] = {
        {"UTILS", 1}, {"GAMES", 0}, {"TEXT", 2}, {"ROOT", 3}, {"LOST", 4}, {"ODD", 99}};
    for (const auto& [name, area] : directories) {
      directories_.Dirs.push_back(board::DirEntry{name, "", area});
    }
    directories_.DirCount = 6;
    // The drive letter becomes the start of the stored path: directory UTILS on drive E is stored
    // as "E:UTILS".
    directories_.CdDrive = 'E';
  }
  // The toolkit holds a pointer to terminal_, so it is stopped while that member is still alive.
  // Taking the date defaults again drops the fixed month of SetUp, and the base fixture goes last
  // because it was set up first.
  void TearDown() override {
    ui::StopToolkit();
    platform::TakeDateDefaults();
    FileDatabaseFixture::TearDown();
  }
  // Joins the lines with CR LF. With lastLineEnd false the file stops right after the last
  // character of the last line, so the reader meets the end of the file inside a line. An empty
  // vector gives an empty file.
  void WriteListing(const std::vector<std::string>& lines, bool lastLineEnd = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (lastLineEnd || i + 1 < lines.size()) text += "\r\n";
    }
    WriteBytes(Path("CDROM.DIR"), text);
  }
  void Run() { RunImport(config_, areas_, directories_); }
  // Counts the entries of /proc/self/fd. The iteration itself holds a descriptor that is counted
  // too, so the number is good for comparing two calls with each other, not as an exact count.
  int OpenDescriptors() const {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
  }
  // Lines named NAMEnn.ZIP of directory 1, each exactly 92 characters (94 bytes with CR LF).
  std::vector<std::string> NumberedLines(int count) {
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n) {
      const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
      lines.push_back(ListingLineText("NAME" + number + ".ZIP", "100", "05/17/93",
                                      "Numbered file " + number, "  1")
                          .substr(0, 92));
    }
    return lines;
  }

  ui::ScriptedTerminal terminal_;
  board::AreaTable areas_;
  board::DirectoryTable directories_;
};

// The record the import must store for a line (keywords as they are after compacting).
board::FileRecord Expected(std::string_view name, int32_t size, uint16_t date,
                           std::string_view description, uint16_t area, std::string_view path,
                           std::vector<std::string_view> keywords) {
  board::FileRecord record;
  record.SetFileSize(size);
  record.SetFileName(name);
  record.SetFileDate(date);
  record.SetUploader("Demo Sysop");
  record.SetDescription(description);
  record.SetFileFlags(0x20);
  record.SetFileArea(area);
  record.SetFilePath(path);
  // Keyword slots are numbered from 1, while the vector starts at 0.
  for (size_t j = 0; j < keywords.size(); ++j)
    record.SetKeyword(static_cast<int>(j + 1), keywords[j]);
  return record;
}

// One behaviour of the import run: the listing lines that show it and what the run must make of
// them. Every case runs on the board of ImportRunTest, whose folder AREAS/ONE already holds
// KEEP.TXT.
struct LineCase {
  const char* Name;  // the test's name
  std::vector<std::string> Lines;
  // False leaves the last line without its CR LF.
  bool LastLineEnd = true;
  std::vector<std::string> Log;           // the log lines before the summary
  std::vector<board::FileRecord> Stored;  // the records stored, in the order of the listing
  std::vector<const char*> Placeholders;  // the empty files the run makes
  std::vector<const char*> Absent;        // what the run must not make
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages; without it the parameter would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.Name; }

// Built on first use and shared by the parameterized test and the whole-listing test. The short
// line must stay the last case: the whole-listing test joins the lines in this order and leaves
// the line end off the last one.
const std::vector<LineCase>& LineCases() {
  // Dates are stored as day numbers: 08/27/91 is 33475 and 12/31/99 is 36523. The cut-off date
  // "05/1" is expected as 45350, which is 8827 days after 12/31/99, or 1 March 2024: the month and
  // year are the defaults given in SetUp. Keywords are the upper-cased words of the description
  // with some dropped, such as FOR, A and THIS.
  static const std::vector<LineCase> cases = {
      {"ALineOfADirectoryWithAnAreaIsStoredWithItsPlaceholder",
       {ListingLineText("FFIND29.ZIP", " 528310", "08/27/91", "Fast file finder for all drives",
                        "  1")},
       true,
       {},
       {Expected("FFIND29.ZIP", 528310, 33475, "Fast file finder for all drives", 1, "E:UTILS",
                 {"FAST", "FILE", "FINDER", "ALL", "DRIVES"})},
       {"AREAS/ONE/FFIND29.ZIP"},
       {}},
      {"ALineOfADirectoryWithoutAreaIsNotImported",
       {ListingLineText("arcade.zip", "1000", "05/17/93", "Arcade game", "  2")},
       true,
       {},
       {},
       {},
       {"ARCADE.ZIP", "AREAS/ONE/ARCADE.ZIP"}},
      {"ANameIsStoredInUpperCaseInAnAreaPathEndingInABackslash",
       {ListingLineText("readme.txt", "12", "12/31/99", "Read me first", "  3")},
       true,
       {},
       {Expected("README.TXT", 12, 36523, "Read me first", 2, "E:TEXT", {"READ", "ME", "FIRST"})},
       {"AREAS/TWO/README.TXT"},
       {}},
      {"ANameStoredBeforeIsADuplicateWithoutPlaceholder",
       {ListingLineText("FFIND29.ZIP", " 528310", "08/27/91", "Fast file finder for all drives",
                        "  1"),
        ListingLineText("ffind29.zip", "1", "12/31/99", "The same name again", "  3")},
       true,
       {"Duplicate File : FFIND29.ZIP"},
       {Expected("FFIND29.ZIP", 528310, 33475, "Fast file finder for all drives", 1, "E:UTILS",
                 {"FAST", "FILE", "FINDER", "ALL", "DRIVES"})},
       {"AREAS/ONE/FFIND29.ZIP"},
       {"AREAS/TWO/FFIND29.ZIP"}},
      {"AnAreaWithAnEmptyPathHasItsPlaceholdersInTheCurrentFolder",
       {ListingLineText("ROOT.ZIP", "7", "12/31/99", "Root folder file", "  4")},
       true,
       {},
       {Expected("ROOT.ZIP", 7, 36523, "Root folder file", 3, "E:ROOT",
                 {"ROOT", "FOLDER", "FILE"})},
       {"ROOT.ZIP"},
       {}},
      {"AMissingAreaFolderIsLoggedAndTheFileStillStored",
       {ListingLineText("LOST.ZIP", "8", "12/31/99", "Lost in a missing folder", "  5")},
       true,
       {"Error creating 0 Byte File in AREAS\\MISSING\\ Error = 3 : LOST.ZIP"},
       {Expected("LOST.ZIP", 8, 36523, "Lost in a missing folder", 4, "E:LOST",
                 {"LOST", "IN", "MISSING", "FOLDER"})},
       {},
       {"AREAS/MISSING"}},
      {"ADirectoryGivenNoSuchAreaIsAnInvalidAreaNumber",
       {ListingLineText("WHO.ZIP", "9", "12/31/99", "No such area", "  6")},
       true,
       {"Invalid Area Number : WHO.ZIP"},
       {},
       {},
       {"WHO.ZIP"}},
      {"ANumberOfNoDirectoryIsAnInvalidDirectoryNumber",
       {ListingLineText("X.ZIP", "10", "12/31/99", "No such directory", "  9")},
       true,
       {"Invalid Directory Number : X.ZIP"},
       {},
       {},
       {"X.ZIP"}},
      {"NamesThatWouldLeaveTheAreaFolderAreInvalid",
       {ListingLineText("..\\EVIL.ZIP", "11", "12/31/99", "Outside the folder", "  1"),
        ListingLineText("A/B", "11", "12/31/99", "Outside the folder", "  1"),
        ListingLineText("..", "11", "12/31/99", "Outside the folder", "  1")},
       true,
       {"Invalid File Name : ..\\EVIL.ZIP", "Invalid File Name : A/B", "Invalid File Name : .."},
       {},
       {},
       {"EVIL.ZIP", "AREAS/EVIL.ZIP"}},
      {"AFileAlreadyInTheAreaFolderStaysAsItIs",
       {ListingLineText("keep.txt", "5", "12/31/99", "Keep this one", "  1")},
       true,
       {},
       {Expected("KEEP.TXT", 5, 36523, "Keep this one", 1, "E:UTILS", {"KEEP", "ONE"})},
       {},
       {}},
      {"ALineWithoutItsNameIsLoggedWithItsNumberBlankLinesCounted",
       {"", ListingLineText("", "5", "12/31/99", "A line without its name", "  1")},
       true,
       {"Missing File Name : line 2"},
       {},
       {},
       {}},
      {"ADateThatBreaksTheDateRuleIsStoredAsZero",
       {ListingLineText("BADDATE.ZIP", "6", "13/45/93", "Bad date here", "  1")},
       true,
       {},
       {Expected("BADDATE.ZIP", 6, 0, "Bad date here", 1, "E:UTILS", {"BAD", "DATE", "HERE"})},
       {"AREAS/ONE/BADDATE.ZIP"},
       {}},
      {"ALastLineThatEndsBeforeTheDateIsWholeIsStored",
       {std::string("SHORT.ZIP         55 05/1")},
       false,
       {},
       {Expected("SHORT.ZIP", 55, 45350, "", 1, "E:UTILS", {})},
       {"AREAS/ONE/SHORT.ZIP"},
       {}},
  };
  return cases;
}

class ImportRunLineTest : public ImportRunTest, public ::testing::WithParamInterface<LineCase> {};

// Runs one case on a fresh board and compares the whole outcome: counts, log, record bytes, index
// entries and files. KEEP.TXT is written for every case, so each one also proves that an existing
// file keeps its contents.
TEST_P(ImportRunLineTest, StoresWhatItMustAndLogsTheRest) {
  const LineCase& c = GetParam();
  WriteBytes(Path("AREAS/ONE/KEEP.TXT"), "precious");
  WriteListing(c.Lines, c.LastLineEnd);
  const ImportSummary summary = RunImport(config_, areas_, directories_);
  EXPECT_FALSE(summary.Stopped);
  EXPECT_EQ(summary.Added, static_cast<int64_t>(c.Stored.size()));
  // The summary lines are filtered out here, so a case lists just the complaints about its own
  // lines.
  EXPECT_EQ(test_support::LogLinesWithoutSummaries(LogPath()), c.Log);

  engine::KeyedFile& database = *board::FileDatabase();
  // This has to be an ASSERT: the loop below reads records 1 to Stored.size(), and those reads
  // make sense only if that many records exist.
  ASSERT_EQ(database.Descriptor(0).Allocated, static_cast<int32_t>(c.Stored.size()));
  std::vector<IndexEntry> entries;
  for (int32_t n = 1; n <= static_cast<int32_t>(c.Stored.size()); ++n) {
    // Record numbers start at 1 and follow the listing, so record n must match Stored[n - 1]. A
    // case therefore has to list its records in the order of its lines.
    const board::FileRecord& expected = c.Stored[static_cast<size_t>(n - 1)];
    SCOPED_TRACE(expected.FileName());
    size_t length = 0;
    const board::FileRecord stored = test_support::StoredRecord(database, n, &length);
    EXPECT_EQ(length, 291u);
    // Compared as hex over the 291 bytes of a stored record, so a failure shows which byte
    // differs, unused fields included.
    EXPECT_EQ(
        test_support::ToHex(std::string(stored.Bytes.begin(), stored.Bytes.begin() + 291)),
        test_support::ToHex(std::string(expected.Bytes.begin(), expected.Bytes.begin() + 291)));
    // Collects the index entries that this record should have under its number, for the comparison
    // with the real index further down.
    const std::vector<IndexEntry> own = EntriesOf(expected, n);
    entries.insert(entries.end(), own.begin(), own.end());
  }
  std::vector<IndexEntry> walked;
  // Walks all six keys from the index itself. An entry that is missing, left over or pointing at
  // the wrong record makes the two lists differ.
  for (int16_t k = 1; k <= 6; ++k) {
    const std::vector<IndexEntry> key = WalkKey(database, k);
    walked.insert(walked.end(), key.begin(), key.end());
  }
  // The walk yields entries key by key and the expected list record by record, so both are sorted
  // before they are compared.
  std::sort(entries.begin(), entries.end());
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, entries);

  for (const char* placeholder : c.Placeholders) {
    SCOPED_TRACE(placeholder);
    // A placeholder must exist and be empty; its real size is kept in the record alone.
    EXPECT_EQ(SizeOf(Path(placeholder)), 0);
  }
  for (const char* absent : c.Absent) EXPECT_FALSE(PathExists(Path(absent))) << absent;
  EXPECT_EQ(ReadBytes(Path("AREAS/ONE/KEEP.TXT")), "precious") << "an existing file stays";
}

// The case name becomes the end of the test name, so names must be unique and made of letters and
// digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Lines, ImportRunLineTest, ::testing::ValuesIn(LineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& param) {
                           return std::string(param.param.Name);
                         });

// Every line of the cases in one listing (the short line last): the summary counts each kind, and
// a second run finds every stored file in the database and changes nothing.
TEST_F(ImportRunTest, ASecondRunOverTheWholeListingFindsEveryStoredFileAndChangesNothing) {
  WriteBytes(Path("AREAS/ONE/KEEP.TXT"), "precious");
  std::vector<std::string> lines;
  for (const LineCase& c : LineCases()) {
    if (std::string_view(c.Name) == "ANameStoredBeforeIsADuplicateWithoutPlaceholder") {
      lines.push_back(c.Lines.back());  // the first of its lines is the first case's
    } else {
      lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
    }
  }
  // No line end after the last line, so that the short line, the last of the table, again stops in
  // the middle of its date.
  WriteListing(lines, false);
  const ImportSummary summary = RunImport(config_, areas_, directories_);
  EXPECT_FALSE(summary.Stopped);
  // The seven are FFIND29, README, ROOT, LOST, KEEP, BADDATE and SHORT. LOST.ZIP counts as added
  // although its placeholder could not be made, and KEEP.TXT is not reported as a failed
  // placeholder, since a file of that name was already there.
  EXPECT_EQ(summary.Added, 7);
  const std::vector<std::string> log = test_support::LogLinesUntimed(LogPath());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "Import done: 7 files added, 1 duplicate, 1 invalid directory number, 1 invalid area "
            "number, 3 invalid file names, 1 missing file name, 1 line of a directory without "
            "area, 1 placeholder not made, in AREAS\\MISSING\\");

  // The database is closed before its files are read, so that the bytes saved here are what is on
  // disk after a finished run. They are the reference for the second run.
  CloseDatabase();
  const std::string data = ReadBytes(Path("DB/ALLFILES.DAT"));
  const std::string index = ReadBytes(Path("DB/ALLFILES.IX"));
  // The old log goes, so that the lines read below come from the second run alone.
  std::remove(LogPath().c_str());
  OpenDatabase();
  Run();
  std::vector<std::string> duplicates;
  for (const std::string& line : LogLines(LogPath())) {
    // The prefix "Duplicate File : " is 17 characters long, so the rest of the line is the file
    // name.
    if (line.rfind("Duplicate File : ", 0) == 0) duplicates.push_back(line.substr(17));
  }
  // Eight names for seven stored files: FFIND29.ZIP stands twice in the listing, once in lower
  // case, and both lines are now duplicates. Lines refused for another reason the first time are
  // refused again and do not appear here.
  EXPECT_EQ(duplicates,
            (std::vector<std::string>{"FFIND29.ZIP", "README.TXT", "FFIND29.ZIP", "ROOT.ZIP",
                                      "LOST.ZIP", "KEEP.TXT", "BADDATE.ZIP", "SHORT.ZIP"}));
  CloseDatabase();
  EXPECT_EQ(ReadBytes(Path("DB/ALLFILES.DAT")), data);
  EXPECT_EQ(ReadBytes(Path("DB/ALLFILES.IX")), index);
  const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
  EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
}

TEST_F(ImportRunTest, ShowsEachLineInTheProgressWindow) {
  WriteListing(NumberedLines(10));
  ASSERT_EQ(SizeOf(Path("CDROM.DIR")), 940);
  // A cursor position is set beforehand so that the comparison with the screen saved next also
  // proves that the cursor comes back.
  ui::ToolkitScreen().SetCursor(12, 51);  // the current field of the main screen, under the window
  const Screen before = ui::ToolkitScreen();
  Run();
  const std::vector<Screen>& screens = terminal_.Screens();
  // One screen for the opened window and one for each of the ten lines, so screens[n] is the state
  // shown for line n.
  ASSERT_GE(screens.size(), 11u);
  // The window with its bar stands before the first line is read.
  EXPECT_EQ(screens[0].At(10, 19).Char, 0xD5);
  EXPECT_EQ(TextAt(screens[0], 13, 22, 11), "Progress : ");
  // The last screen is left out because the window is gone by then and the cursor of the main
  // screen is back.
  for (size_t i = 0; i + 1 < screens.size(); ++i) {
    EXPECT_FALSE(screens[i].Cursor().Visible) << "screen " << i << ": no cursor in the window";
  }
  // The screen presented for line 5, before its file is added.
  const Screen& fifth = screens[5];
  EXPECT_EQ(fifth.At(10, 19).Char, 0xD5) << "standard frame";
  EXPECT_EQ(fifth.At(15, 62).Char, 0xBE);
  EXPECT_EQ(TextAt(fifth, 12, 21, 26), " PROCESSING : NAME05.ZIP  ");
  EXPECT_EQ(fifth.At(12, 21).Attr, 0x1E);
  EXPECT_EQ(TextAt(fifth, 13, 20, 17), "       AREA : 1  ");
  EXPECT_EQ(fifth.At(13, 20).Attr, 0x1E);
  // The bar from screen column 37 on (the AREA text covers what lies before): a cell in 1Eh for
  // each line so far, at window column 13 + offset = screen column 32 + offset.
  for (int column = 37; column <= 61; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(fifth.At(13, column).Char, 0xDB);
    const bool cell = column == 38 || column == 41 || column == 44 || column == 47;
    EXPECT_EQ(fifth.At(13, column).Attr, cell ? 0x1E : 0x17);
  }
  EXPECT_EQ(fifth.At(13, 62).Char, 0xB3) << "the 30th block falls on the frame and is clipped";
  // The last line's state is forced out before the window goes.
  EXPECT_GE(terminal_.ForcedPresents(), 1);
  // The final screen shows the window removed, so the last state with the window is the one before
  // it.
  const Screen& last = screens[screens.size() - 2];
  EXPECT_EQ(TextAt(last, 12, 21, 26), " PROCESSING : NAME10.ZIP  ");
  EXPECT_EQ(last.At(13, 61).Attr, 0x1E) << "line 10 of 10 at offset 29";
  EXPECT_EQ(ui::ToolkitScreen(), before) << "the window is removed";
  EXPECT_EQ(screens.back(), before);
}

// The count row above the name, the key line that says how to stop, and the frame line that says
// how the lock is shared: nothing of what the window showed before moves.
TEST_F(ImportRunTest, TheWindowCountsTheLinesAndTheKeyLineSaysHowToStop) {
  WriteListing(NumberedLines(10));
  // Gives row 25 some text of its own before the screen is saved, so that the last check can tell
  // a restored key line from a blank one.
  ui::ToolkitScreen().Write(25, 1, "ALT-P-PICK", 0x70);
  const Screen before = ui::ToolkitScreen();
  Run();
  const std::vector<Screen>& screens = terminal_.Screens();
  ASSERT_GE(screens.size(), 11u);
  EXPECT_EQ(TextAt(screens[0], 25, 1, 9), "ESC-STOP ");
  // The key name in columns 1 to 3 has attribute 74h, and the rest of the hint from the hyphen in
  // column 4 on has 70h.
  EXPECT_EQ(screens[0].At(25, 1).Attr, 0x74);
  EXPECT_EQ(screens[0].At(25, 4).Attr, 0x70);
  EXPECT_EQ(TextAt(screens[1], 11, 20, 10), " 1 of 10  ");
  EXPECT_EQ(screens[1].At(11, 21).Attr, 0x1E);
  EXPECT_EQ(TextAt(screens[1], 12, 21, 26), " PROCESSING : NAME01.ZIP  ");
  const Screen& last = screens[screens.size() - 2];
  EXPECT_EQ(TextAt(last, 11, 20, 9), " 10 of 10");
  EXPECT_EQ(TextAt(last, 25, 1, 9), "ESC-STOP ");
  // Single-user: nobody to share with, and the frame line stays as it is.
  EXPECT_EQ(TextAt(last, 15, 20, 42), std::string(42, '\xCD'));
  // A single-user run writes no line about sharing the lock, unlike the network runs of the next
  // test.
  EXPECT_EQ(LogLines(LogPath()).size(), 1u) << "the summary only";
  EXPECT_EQ(ui::ToolkitScreen(), before) << "the key line is given back";
}

TEST_F(ImportRunTest, OnANetworkTheWindowAndTheLogNameTheShare) {
  struct Case {
    board::LockShare share;
    int programs;
    std::string frame;
  };
  // The default share of 4 % is divided among the programs, so two of them get 2 % each and the
  // frame names both numbers. The fast setting shows its own text in place of a percentage.
  const Case cases[] = {
      {board::LockShare(board::kDefaultLockShare), 1, " sharing the database: 4 % "},
      {board::LockShare(board::kDefaultLockShare), 2, " sharing the database: 2 %, 2 programs "},
      {board::LockShare(board::kFastLockShare), 1, " full speed: TRZINT_LOCK_SHARE=fast "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    std::remove(LogPath().c_str());
    // The terminal keeps the screens of earlier cases, so this case's window is at index first and
    // its first line at first + 1. The database is kept as well: from the second case on the three
    // names are duplicates, which changes neither the frame nor the first log line.
    const size_t first = terminal_.Screens().size();
    WriteListing(NumberedLines(3));
    board::ImportLockShare() = c.share;
    board::ImportLockShare().SetPrograms(c.programs);
    Run();
    // Set back to single-user before the checks, because a failing ASSERT leaves the test at once
    // and would otherwise hand this share on to later tests.
    board::ImportLockShare() =
        board::LockShare(board::kDefaultLockShare, board::SharingRule::kSingleUser);
    const std::vector<Screen>& screens = terminal_.Screens();
    ASSERT_GE(screens.size(), first + 3);
    // The text is centred in the 42 columns between the frame's corners, starting at column 20,
    // and an odd remainder goes to the right. The 27 characters of the 4 % text leave 15 over, so
    // it starts at column 20 + 7 = 27.
    const int start = 20 + (42 - static_cast<int>(c.frame.size())) / 2;
    EXPECT_EQ(TextAt(screens[first + 1], 15, start, static_cast<int>(c.frame.size())), c.frame);
    const std::vector<std::string> log = LogLines(LogPath());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), board::LockShareStartLine(c.share)) << "the run's first line";
  }
}

TEST_F(ImportRunTest, EscStopsTheRunAfterTheCurrentLine) {
  WriteListing(NumberedLines(20));
  for (int i = 0; i < 6; ++i) terminal_.AddKey(ui::KeyForChar('x'));
  terminal_.AddKey(ui::kKeyEsc);
  terminal_.AddKey(ui::KeyForChar('y'));
  const Screen before = ui::ToolkitScreen();
  const int descriptors = OpenDescriptors();
  Run();
  EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, 7) << "line 7 was finished";
  EXPECT_EQ(terminal_.KeysLeft(), 1) << "one key per line, none after Esc";
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the listing is closed";
  EXPECT_EQ(ui::ToolkitScreen(), before);
  EXPECT_TRUE(PathExists(Path("AREAS/ONE/NAME07.ZIP")));
  EXPECT_FALSE(PathExists(Path("AREAS/ONE/NAME08.ZIP")));
}

TEST_F(ImportRunTest, ALineIsShownBeforeItsFileWaitsForTheLockAndTheWaitIsTold) {
  WriteListing(NumberedLines(3));
  // Another station holds the database while line 2 is added: the gate is refused four times.
  test_support::TestLockDriver driver;
  int refused = 0;
  bool secondLine = false;
  driver.Refuse = [&](const test_support::LockCall& call) {
    const bool gate =
        call.Op == test_support::LockCall::kLock && call.Offset == 0 && call.Length == 1;
    return gate && secondLine && refused++ < 4;
  };
  std::vector<Screen> duringWait;
  // Called when the import sleeps between attempts, which is the one moment the test can see the
  // screen during the wait. Four refusals give four sleeps and so four saved screens.
  platform::SetSleepHookForTest([&](int) { duringWait.push_back(terminal_.Last()); });
  terminal_.AddAction([&] { secondLine = true; });  // read after line 1
  Run();
  // The hook refers to local variables, so it is removed before the ASSERT below can leave the
  // test.
  platform::SetSleepHookForTest(nullptr);
  ASSERT_EQ(duringWait.size(), 4u);
  for (const Screen& screen : duringWait) {
    // What the operator sees while the import waits: the file that waits, the bar, the wait.
    EXPECT_EQ(TextAt(screen, 12, 21, 26), " PROCESSING : NAME02.ZIP  ");
    EXPECT_EQ(screen.At(13, 32 + ProgressOffset(2, 3)).Attr, 0x1E);
    EXPECT_EQ(TextAt(screen, 14, 21, 32), "Database busy, waiting up to 9 s");
  }
  const Screen& last = terminal_.Screens()[terminal_.Screens().size() - 2];
  EXPECT_EQ(TextAt(last, 12, 21, 26), " PROCESSING : NAME03.ZIP  ");
  EXPECT_EQ(TextAt(last, 14, 21, 32), std::string(32, ' ')) << "the notice goes with the wait";
  EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, 3);
}

// Without a network, in open mode 2, the files are committed in groups: one write lock (and one
// journal) for the files of a group, here all of them, since the clock stands still. Open modes 0
// and 1 (no journal), TRZINT_GROUP_MS=0 and a network lock for every file, as before;
// every case stores the same files, placeholders included, into a sound database.
TEST_F(ImportRunTest, DurableSingleUserImportsCommitGroupsOfFilesUnderOneLock) {
  struct Case {
    const char* name;
    uint8_t networkType, openMode;
    const char* groupSetting;  // TRZINT_GROUP_MS, or nullptr for unset
    bool grouped;
  };
  const Case cases[] = {
      {"single-user, open mode 2", 0, 2, nullptr, true},
      {"single-user, open mode 1", 0, 1, "50", false},
      {"single-user, open mode 0", 0, 0, nullptr, false},
      {"single-user, open mode 2, TRZINT_GROUP_MS=0", 0, 2, "0", false},
      {"network type 2, open mode 2", 2, 2, nullptr, false},
  };
  const int files = 12;
  // Runs are compared with others of the same network type and open mode. The grouped first case
  // and the TRZINT_GROUP_MS=0 case are both (0, 2), so grouping is measured against one lock per
  // file.
  std::map<std::pair<uint8_t, uint8_t>, std::string> databaseBytes;  // by network type, open mode
  platform::SetClockHookForTest([] { return int64_t{1'000'000}; });
  // A pool of 64 buffers, whose half holds the change of the twelve files (the board's 10 would
  // end every group after its first file).
  CloseDatabase();
  engine::StopEngine();
  // The argument is the free heap less the size of 64 buffers, so room for exactly 64 is left
  // over, which the returned count confirms. The engine is stopped and started between closing and
  // reopening the database, because the new pool has to be in place before the files are opened.
  ASSERT_EQ(engine::StartEngine(static_cast<int32_t>(platform::HeapFree() -
                                                     int64_t{64} * engine::kPageBufferBytes)),
            64);
  OpenDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseDatabase();
    // Without its files the database starts empty in each case; otherwise the twelve names would
    // be duplicates from the second case on.
    for (const char* extension : {".DAT", ".IX", ".DIA"}) {
      std::filesystem::remove(DatabaseSpec() + extension);
    }
    // These two placeholders are the ones checked below, so they must be made anew. The other ten
    // stay from the first case, and the import leaves existing files alone.
    for (const char* name : {"AREAS/ONE/NAME01.ZIP", "AREAS/ONE/NAME12.ZIP"}) {
      std::filesystem::remove(Path(name));
    }
    // Network type, open mode and environment are changed while the database is closed, so that
    // the reopening below already works with them. The environment variable gets its former state
    // back at the end of each pass.
    config_.SetNetworkType(c.networkType);
    config_.SetDatabaseOpenMode(c.openMode);
    board::SelectStationNetwork(c.networkType, 1, false);
    test_support::ScopedEnvironment group(
        "TRZINT_GROUP_MS",
        c.groupSetting != nullptr ? std::optional<std::string>(c.groupSetting) : std::nullopt);
    OpenDatabase();
    WriteListing(NumberedLines(files));
    // Created after the database is open, so the calls it records belong to the run.
    test_support::TestLockDriver driver;
    Run();
    const auto locks =
        std::count_if(driver.Calls.begin(), driver.Calls.end(), test_support::IsGateLock);
    // Twelve files need one gate lock when they are committed as a group, and twelve when each is
    // committed by itself.
    EXPECT_EQ(locks, c.grouped ? 1 : files);
    EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, files);
    EXPECT_TRUE(PathExists(Path("AREAS/ONE/NAME01.ZIP")));
    EXPECT_TRUE(PathExists(Path("AREAS/ONE/NAME12.ZIP")));
    CloseDatabase();
    const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
    EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
    // After a close the mark that the data file is being changed must be cleared again.
    EXPECT_FALSE(report.Data.ModifiedByte);
    std::string& bytes = databaseBytes[{c.networkType, c.openMode}];
    std::string these;
    for (const char* extension : {".DAT", ".IX", ".DIA"}) {
      these += ReadBytes(DatabaseSpec() + extension);
    }
    // Grouped or not, the same files on disk byte for byte.
    if (bytes.empty()) {
      bytes = these;
    } else {
      EXPECT_TRUE(bytes == these) << "the database files differ from those of the first case";
    }
    // The next pass starts by closing the database, and the fixture expects it open at the end.
    OpenDatabase();
  }
  platform::SetClockHookForTest(nullptr);
}

TEST_F(ImportRunTest, AMonochromeScreenShowsTheBarAndItsCells) {
  // The screen kind is settled by the terminal given to StartToolkit, so the toolkit is stopped
  // and started again on a terminal without colour.
  ui::StopToolkit();
  ui::ScriptedTerminal mono(false);
  ui::StartToolkit(&mono);
  WriteListing(NumberedLines(10));
  Run();
  const Screen& fifth = mono.Screens()[5];
  for (int column = 37; column <= 61; ++column) {
    SCOPED_TRACE(column);
    // The same columns as in the colour test, since the bar's arithmetic does not depend on the
    // terminal; here the character changes as well as the attribute.
    const bool cell = column == 38 || column == 41 || column == 44 || column == 47;
    // Reverse video would draw full blocks in the window's own black: a shaded track in 07h,
    // full blocks in 0Fh for the lines done.
    EXPECT_EQ(fifth.At(13, column).Char, cell ? 0xDB : 0xB0);
    EXPECT_EQ(fifth.At(13, column).Attr, cell ? 0x0F : 0x07);
  }
  EXPECT_EQ(TextAt(fifth, 12, 21, 26), " PROCESSING : NAME05.ZIP  ");
  EXPECT_EQ(fifth.At(12, 21).Attr, 0x0F);
  // The toolkit must let go of mono before that local variable is destroyed, and TearDown expects
  // the toolkit to run on the fixture's terminal.
  ui::StopToolkit();
  ui::StartToolkit(&terminal_);
}

TEST_F(ImportRunTest, TheSummaryStaysUntilAKeyAndTellsWhatTheRunDid) {
  struct Case {
    const char* name;
    ImportSummary summary;
    std::string header;
    std::vector<std::string> rows;  // inner rows 1 .. 8 from window column 3
  };
  // Times are cut to whole seconds, not rounded: 72500 ms is shown as 1:12 and 900 ms as 0:00.
  // Counts of zero are shown too, so the window has the same eight rows for every run.
  const Case cases[] = {
      {"a run to the end",
       {.Added = 103, .Duplicates = 2, .InvalidNames = 1, .WithoutArea = 5, .Milliseconds = 72500},
       " Import done ",
       {"Files added               : 103", "Duplicates                : 2",
        "Invalid directory number  : 0", "Invalid area number       : 0",
        "Invalid file name         : 1", "Missing file name         : 0",
        "Directory without area    : 5", "Time taken                : 1:12"}},
      {"a run stopped with Esc",
       {.Stopped = true, .Added = 7, .Milliseconds = 900},
       " Import stopped ",
       {"Files added               : 7", "Duplicates                : 0",
        "Invalid directory number  : 0", "Invalid area number       : 0",
        "Invalid file name         : 0", "Missing file name         : 0",
        "Directory without area    : 0", "Time taken                : 0:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ScriptedTerminal keys;
    ui::StopToolkit();
    ui::StartToolkit(&keys);
    const Screen before = ui::ToolkitScreen();
    // Two keys are typed so that the one left over proves that the window takes a single key and
    // does not empty the queue.
    keys.Type("xy");
    ShowImportSummary(c.summary);
    EXPECT_EQ(keys.KeysLeft(), 1) << "one key closes it";
    ASSERT_GE(keys.Screens().size(), 2u);
    // The last screen is the one after the window is closed, so the summary is on the screen
    // before it.
    const Screen& shown = keys.Screens()[keys.Screens().size() - 2];
    EXPECT_NE(shown.RowText(7).find(c.header), std::string::npos) << shown.RowText(7);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // Row i stands on screen row 8 + i, from column 22, just below the header in row 7.
      EXPECT_EQ(TextAt(shown, 8 + static_cast<int>(i), 22, static_cast<int>(c.rows[i].size())),
                c.rows[i]);
    }
    EXPECT_NE(shown.RowText(17).find(" Press any key "), std::string::npos);
    EXPECT_FALSE(shown.Cursor().Visible);
    EXPECT_EQ(ui::ToolkitScreen(), before);
    EXPECT_EQ(keys.Screens().back(), before);
  }
  ui::StopToolkit();
  ui::StartToolkit(&terminal_);
}

TEST(ImportSummaryLine, SaysWhatTheRunDidInOneLine) {
  struct Case {
    const char* name;
    ImportSummary summary;
    const char* line;
  };
  // A count of 1 takes the singular and 0 the plural. The second summary is filled by position, so
  // it depends on the order of the fields in ImportSummary: the stop flag, seven counts, then the
  // milliseconds. The part about placeholders not made is left out when there are none.
  const Case cases[] = {
      {"nothing",
       {},
       "Import done: 0 files added, 0 duplicates, 0 invalid directory numbers, "
       "0 invalid area numbers, 0 invalid file names, 0 missing file names, 0 "
       "lines of directories without area, time 0:00"},
      {"one of each, stopped",
       {true, 1, 1, 1, 1, 1, 1, 1, 61000},
       "Import stopped: 1 file added, 1 duplicate, 1 invalid directory number, 1 invalid area "
       "number, 1 invalid file name, 1 missing file name, 1 line of a directory without area, "
       "time 1:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryLogLine(c.summary), c.line);
  }
  // Part seconds are dropped, so 599999 ms is 9:59 and not 10:00. Minutes run on past 59 with no
  // hours field, so an hour is 60:00.
  EXPECT_EQ(DurationText(599999), "9:59");
  EXPECT_EQ(DurationText(3600000), "60:00");
}

TEST_F(ImportRunTest, ASignalStopsTheRunLikeEsc) {
  WriteListing(NumberedLines(20));
  terminal_.AddKey(ui::KeyForChar('x'));
  terminal_.AddKey(ui::KeyForChar('x'));
  terminal_.AddAction([] { raise(SIGTERM); });
  const Screen before = ui::ToolkitScreen();
  Run();
  // The run leaves the signal pending for its caller. It is cleared here, so that it does not stop
  // the runs of later tests in the same process.
  EXPECT_EQ(platform::PendingSignal(), SIGTERM);
  platform::ClearPendingSignal();
  EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, 3);
  EXPECT_EQ(ui::ToolkitScreen(), before);
  CloseDatabase();
  const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
  EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
  EXPECT_FALSE(report.Data.ModifiedByte);
}

TEST_F(ImportRunTest, ListingsWithoutFilesStoreNothing) {
  // Ctrl-Z (1Ah) ends the text, so the complete line behind it is not read. Blank lines are passed
  // over without a complaint, even the one made of spaces.
  const std::pair<const char*, std::string> cases[] = {
      {"an empty listing", ""},
      {"blank lines", "\r\n   \r\n\r\n"},
      {"Ctrl-Z before the first line", "\x1a" + ListingLineText("A.ZIP", "1", "12/31/99", "", "1")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    WriteBytes(Path("CDROM.DIR"), text);
    std::remove(LogPath().c_str());
    Run();
    EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, 0);
    // An import that finds no files still writes its summary, with every count at zero.
    EXPECT_EQ(test_support::LogLinesUntimed(LogPath()),
              std::vector<std::string>{test_support::UntimedSummary({})})
        << "no line is refused";
  }
}

TEST_F(ImportRunTest, AMissingListingEndsTheProgramWithRunTimeError2) {
  // Run ends the whole process when the listing cannot be opened, so it is called in a child
  // process whose exit code and output can be examined. The text after it would turn up in Stdout
  // if Run came back.
  const ChildResult child = test_support::RunInChild([&] {
    Run();
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Stdout, "");
  EXPECT_EQ(child.Stderr, "trzint: run-time error 2: CDROM.DIR: cannot open: file not found\n");
  // The run ends before anything is logged, the summary included.
  EXPECT_TRUE(LogLines(LogPath()).empty());
}

}  // namespace
}  // namespace importer
