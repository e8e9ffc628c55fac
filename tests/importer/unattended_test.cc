// The unattended import through the built program as a plain process: areas from the command
// line, an assignment file or the CD's remembered areas; what it stores, logs and prints; the dry
// run, whose counts are the import's and which writes nothing; several CDs; the exit codes.
#include "importer/unattended.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/check.h"
#include "importer/area_assignment.h"
#include "tests/support/child_process.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/file_database.h"
#include "tests/support/import_board.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace importer {
namespace {

namespace fs = std::filesystem;
using test_support::AllLogLines;
using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::ImportBoardAreas;
using test_support::Json;
using test_support::ListingEntry;
using test_support::LogLinesUntimed;
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::TempFolder;

// The areas the form's tests type: UTILS 1, GAMES 2, SKIP none, TEXT 3, MISC 4.
const std::vector<std::string> kAreas = {"--area", "UTILS=1", "--area", "2=2",
                                         "--area", "text=3",  "--area", "MISC=4"};

// The first list is taken by value, so the shared kAreas stays as it is. The second list goes
// behind the first: With({"--dry-run"}, kAreas) puts the option before the areas.
std::vector<std::string> With(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Counts the entries by the outcome the listing's maker gave them, so the figures the program
// prints are held against numbers that do not come from the program.
size_t CountOf(const std::vector<ListingEntry>& entries, ListingEntry::Outcome outcome) {
  return static_cast<size_t>(std::count_if(
      entries.begin(), entries.end(), [&](const ListingEntry& e) { return e.Result == outcome; }));
}

// A folder that is not there gives the empty set, so an area that got no files compares equal
// whether or not its folder was made, and a test can poll a folder before the import creates it.
// Only names count, not sizes, and folders below are not entered.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  if (!PathExists(folder)) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Each test gets a board of its own in a temporary folder, and the program is started with that
// folder, where its log, database and area folders are then looked for. Relative names on the
// command line, such as mine.txt, are files of this folder.
class UnattendedImport : public ::testing::Test {
 protected:
  // GTEST_FAIL is fatal and returns from SetUp, and gtest then does not run the test's body. The
  // board has to be there before a test writes its listing into the folder.
  void SetUp() override {
    if (!PathExists(BuiltProgram("trzint"))) GTEST_FAIL() << "build trzint first";
    test_support::WriteImportBoard(folder_.Path());
  }

  ChildResult Run(const std::vector<std::string>& arguments, int timeoutSeconds = 120) {
    return test_support::RunProgram(BuiltProgram("trzint"), arguments, folder_.Path(), {},
                                    timeoutSeconds);
  }

  // The exit code is checked without ending the test, so a failed run is reported with both of its
  // streams before the output is read as JSON.
  Json RunJson(const std::vector<std::string>& arguments) {
    const ChildResult result = Run(With({"--json"}, arguments));
    EXPECT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
    return test_support::StdoutJson(result.Stdout);
  }

  // The database's three files, and every file below the board's folder with its size.
  std::map<std::string, std::string> DatabaseFiles() const {
    std::map<std::string, std::string> files;
    for (const char* name : {"DB/ALLFILES.DAT", "DB/ALLFILES.IX", "DB/ALLFILES.DIA"}) {
      // A file that is not there gets no entry, so one that appears or vanishes between two calls
      // makes the maps differ just as changed bytes do.
      if (PathExists(folder_.At(name))) files[name] = ReadBytes(folder_.At(name));
    }
    return files;
  }
  std::set<std::string> AllFiles() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_.Path())) {
      // An entry is the relative path and the size, as in "CDROM.DIR 1234", or the word folder, so
      // that a new empty folder is noticed too. A file rewritten at the same size looks unchanged
      // here, which is why the database files are also compared by their bytes.
      names.insert(fs::relative(entry.path(), folder_.Path()).string() + " " +
                   (entry.is_regular_file() ? std::to_string(entry.file_size()) : "folder"));
    }
    return names;
  }

  std::string LogPath() const { return folder_.At("TRZINT30.LOG"); }

  TempFolder folder_;
};

// Runs the same import twice over one listing. The first run is checked through its log, its
// summary, the placeholders and the database, the second through its JSON counts.
TEST_F(UnattendedImport, StoresLogsAndSaysWhatTheFormsImportDoes) {
  const std::vector<ListingEntry> entries = test_support::MixedListing(3000);
  test_support::WriteListing(folder_.Path(), entries);
  const ChildResult result = Run(kAreas);
  ASSERT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
  EXPECT_EQ(LogLinesUntimed(LogPath()), test_support::ExpectedLog(entries, false));
  const size_t stored = CountOf(entries, ListingEntry::kStored);
  // The summary on stdout, with the summary window's rows.
  EXPECT_EQ(result.Stdout.rfind("Import done: CDROM.DIR\n", 0), 0u) << result.Stdout;
  EXPECT_NE(result.Stdout.find("  Files added               : " + std::to_string(stored) + "\n"),
            std::string::npos)
      << result.Stdout;
  EXPECT_NE(result.Stdout.find("  Duplicates                : " +
                               std::to_string(CountOf(entries, ListingEntry::kDuplicate)) + "\n"),
            std::string::npos)
      << result.Stdout;
  // Every area folder holds the placeholders of its stored files.
  std::map<uint16_t, std::set<std::string>> expected;
  // Sorts the expected names by area number. Duplicates are left out, since the name already has
  // its placeholder from the entry that was stored.
  for (const ListingEntry& entry : entries) {
    if (entry.Result == ListingEntry::kStored) expected[entry.Area].insert(entry.Name);
  }
  // Areas are numbered from 1 and the table from 0, hence a + 1. For an area without stored files
  // the map's index operator makes an empty set, so a stray placeholder there fails the test as
  // well.
  for (size_t a = 0; a < ImportBoardAreas().size(); ++a) {
    EXPECT_EQ(FilesIn(folder_.At(ImportBoardAreas()[a].Folder)),
              expected[static_cast<uint16_t>(a + 1)])
        << a + 1;
  }
  // The path has no extension. Besides being consistent, the data file must have as many allocated
  // records as files were stored, so a record without a file or a file without a record shows up.
  const engine::CheckReport report = engine::CheckKeyedFile(folder_.At("DB/ALLFILES"));
  EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
  EXPECT_EQ(report.Data.Allocated, static_cast<int32_t>(stored));

  // Each run's first log line names when, where, what and with which areas.
  const std::vector<std::string> lines = AllLogLines(LogPath());
  ASSERT_FALSE(lines.empty());
  // regex_match needs the whole line to fit. The arguments named directories by number (2=2) and
  // in small letters (text=3), but the log gives their names, and SKIP, which got no area, is not
  // listed.
  EXPECT_TRUE(std::regex_match(lines.front(),
                               std::regex("Import run \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, "
                                          "no network, listing CDROM\\.DIR, areas UTILS=1 GAMES=2 "
                                          "TEXT=3 MISC=4")))
      << lines.front();
  // A second run: every file is a duplicate, and the log tells the runs apart.
  const Json again = RunJson(kAreas);
  EXPECT_EQ(again["added"].Int(), 0);
  // What the first run stored is now in the database, and what it found repeated is still
  // repeated, so the two counts add up to the second run's duplicates.
  EXPECT_EQ(again["duplicates"].Int(),
            static_cast<int64_t>(stored + CountOf(entries, ListingEntry::kDuplicate)));
  EXPECT_FALSE(again["stopped"].Bool);
  size_t starts = 0;
  // The comparison adds 1 for a line that starts a run and 0 for others. Two starts in one log
  // also show that the second run appended to it.
  for (const std::string& line : AllLogLines(LogPath())) starts += line.starts_with("Import run ");
  EXPECT_EQ(starts, 2u);
}

// Goes through dry run, import, dry run and import again, in that order: each dry run has to see
// the same state as the import it is compared with.
TEST_F(UnattendedImport, ADryRunCountsWhatTheImportThenDoesAndWritesNothing) {
  const std::vector<ListingEntry> entries = test_support::MixedListing(2000);
  test_support::WriteListing(folder_.Path(), entries);
  // Taken after the listing is written, so that a difference can only come from the run.
  const std::set<std::string> before = AllFiles();
  // No database yet: it is not created, and every name is new.
  const Json dry = RunJson(With({"--dry-run"}, kAreas));
  EXPECT_EQ(AllFiles(), before) << "nothing written: no database, log, placeholder or areas";
  EXPECT_TRUE(dry["dryRun"].Bool);
  // A dry run tells the duplicates apart by cause. Without a database none can come from there, so
  // they are all repeats within the listing.
  EXPECT_EQ(dry["inDatabase"].Int(), 0);
  EXPECT_EQ(dry["repeatedInListing"].Int(),
            static_cast<int64_t>(CountOf(entries, ListingEntry::kDuplicate)));

  const Json done = RunJson(kAreas);
  for (const char* count : {"added", "duplicates", "invalidDirectoryNumbers", "invalidAreaNumbers",
                            "invalidFileNames", "missingFileNames", "withoutArea"}) {
    EXPECT_EQ(dry[count].Int(), done[count].Int()) << count;
  }
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(dry["areas"].Items.size(), done["areas"].Items.size());
  for (size_t i = 0; i < done["areas"].Items.size(); ++i) {
    EXPECT_EQ(dry["areas"][i]["area"].Int(), done["areas"][i]["area"].Int());
    EXPECT_EQ(dry["areas"][i]["added"].Int(), done["areas"][i]["added"].Int());
    EXPECT_EQ(dry["areas"][i]["duplicates"].Int(), done["areas"][i]["duplicates"].Int());
  }
  // The two runs could agree on a wrong number, so the count is also held against the listing.
  EXPECT_EQ(done["added"].Int(), static_cast<int64_t>(CountOf(entries, ListingEntry::kStored)));

  // Over the database the import made: not one byte of it changes, nor anything else, and the
  // counts are again the next import's.
  const std::map<std::string, std::string> database = DatabaseFiles();
  const std::set<std::string> after = AllFiles();
  const ChildResult again = Run(With({"--dry-run"}, kAreas));
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(again.Stdout.rfind("Dry run, nothing written: CDROM.DIR\n", 0), 0u) << again.Stdout;
  // The names are all in the database by now, so there is nothing left to add.
  EXPECT_NE(again.Stdout.find("  Files added               : 0\n"), std::string::npos)
      << again.Stdout;
  EXPECT_EQ(DatabaseFiles(), database);
  EXPECT_EQ(AllFiles(), after);
  const Json next = RunJson(kAreas);
  EXPECT_EQ(next["added"].Int(), 0);
  // The files the import added have become duplicates and join those it had already counted.
  EXPECT_EQ(next["duplicates"].Int(), done["added"].Int() + done["duplicates"].Int());
}

// Follows one CD's areas from the command line into the remembered file, from there to another
// folder with the same directory table, and last to an assignment file written by hand.
TEST_F(UnattendedImport, RemembersTheAreasOfTheCdAndTakesThemForItsFolder) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(20);
  test_support::WriteListing(folder_.Path(), entries);
  // Names two of the directories only. The ones left out are remembered too, with area 0.
  ASSERT_EQ(Run({"--area", "UTILS=3", "--area", "GAMES=2"}).ExitCode, 0);
  const std::string name = RememberedAreasName(folder_.At("DIR.TXT"));
  ASSERT_FALSE(name.empty());
  const std::string text = ReadBytes(folder_.At(name));
  // The line ends on both sides make each search match a whole line, so UTILS=3 cannot be found
  // inside a longer entry such as UTILS=30.
  for (const char* line :
       {"\r\nUTILS=3\r\n", "\r\nGAMES=2\r\n", "\r\nSKIP=0\r\n", "\r\nMISC=0\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // A second CD folder with the same DIR.TXT takes these areas; its files go to area 3.
  TempFolder cd;
  fs::copy_file(folder_.At("DIR.TXT"), cd.At("DIR.TXT"));
  test_support::WriteListing(cd.Path(), test_support::PlainListing(30));
  // No areas are given here. They are found through DIR.TXT, which is a copy of the first CD's,
  // although the folder and the listing are different.
  const Json both = RunJson({"--cd", cd.Path()});
  ASSERT_EQ(both["cds"].Items.size(), 1u);
  EXPECT_EQ(both["cds"][0]["folder"].String, cd.Path());
  EXPECT_EQ(both["cds"][0]["added"].Int(), 10) << "the 20 of the first run are duplicates";
  EXPECT_EQ(both["total"]["added"].Int(), 10);
  // GAMES=2 is remembered as well, but no file went there, and an area without files is not in the
  // list.
  ASSERT_EQ(both["cds"][0]["areas"].Items.size(), 1u);
  EXPECT_EQ(both["cds"][0]["areas"][0]["area"].Int(), 3);
  // The 20 placeholders of the first run and the 10 new ones share the folder of area 3.
  EXPECT_EQ(FilesIn(folder_.At(ImportBoardAreas()[2].Folder)).size(), 30u);

  // An edited file is an assignment file for --assign-file.
  test_support::WriteBytes(folder_.At("mine.txt"), "# mine\r\n\r\n  games = 4 \r\n1=0\r\n");
  test_support::WriteListing(folder_.Path(), {test_support::MixedListing(50)});
  // The file gives GAMES area 4 and takes the area from directory 1, and the option adds TEXT in
  // area 1. The file's comment, blank line, spaces and small letters must not disturb this. If the
  // remembered UTILS=3 were mixed in, area 3 would show up below.
  const Json edited = RunJson({"--assign-file", "mine.txt", "--area", "TEXT=1"});
  for (const Json& area : edited["areas"].Items) {
    EXPECT_TRUE(area["area"].Int() == 4 || area["area"].Int() == 1) << area["area"].Int();
  }
}

// The first attempt fails on the second CD's missing assignment file and must leave no log. The
// same command then succeeds once the file exists.
TEST_F(UnattendedImport, SeveralCdsGiveASummaryEachAndATotal) {
  TempFolder first, second;
  for (TempFolder* cd : {&first, &second}) fs::copy_file(folder_.At("DIR.TXT"), cd->At("DIR.TXT"));
  test_support::WriteListing(first.Path(), test_support::PlainListing(12));
  std::vector<ListingEntry> other = test_support::PlainListing(30);
  // Ten names remain, and none of them is among the first CD's twelve, so nothing is a duplicate
  // and the total is 12 + 10 = 22.
  other.erase(other.begin(), other.begin() + 20);  // P0000021.ZIP .. P0000030.ZIP
  test_support::WriteListing(second.Path(), other);
  // An --area or --assign-file belongs to the --cd before it: the first CD sends UTILS to area 1,
  // the second takes its areas from the file.
  const ChildResult result = Run({"--cd", first.Path(), "--area", "UTILS=1", "--cd", second.Path(),
                                  "--assign-file", "areas.txt"});
  EXPECT_EQ(result.ExitCode, 1) << "an assignment file that is not there";
  EXPECT_NE(result.Stderr.find("areas.txt: file not found"), std::string::npos) << result.Stderr;
  EXPECT_FALSE(PathExists(LogPath())) << "nothing imported before every CD's areas are known";
  test_support::WriteBytes(folder_.At("areas.txt"), "UTILS=2\r\n");
  const ChildResult text = Run({"--cd", first.Path(), "--area", "UTILS=1", "--cd", second.Path(),
                                "--assign-file", "areas.txt"});
  ASSERT_EQ(text.ExitCode, 0) << text.Stderr;
  EXPECT_NE(text.Stdout.find("Import done: " + first.Path() + "/CDROM.DIR\n"), std::string::npos);
  EXPECT_NE(text.Stdout.find("Import done: " + second.Path() + "/CDROM.DIR\n"), std::string::npos);
  const size_t total = text.Stdout.find("Total of 2 CDs\n");
  ASSERT_NE(total, std::string::npos) << text.Stdout;
  // The search starts at the total's heading, so the line cannot be taken from the summary of a
  // single CD.
  EXPECT_NE(text.Stdout.find("  Files added               : 22\n", total), std::string::npos)
      << text.Stdout;
  // Twelve files in area 1 and ten in area 2 show that neither CD used the other's areas.
  EXPECT_EQ(FilesIn(folder_.At(ImportBoardAreas()[0].Folder)).size(), 12u);
  EXPECT_EQ(FilesIn(folder_.At(ImportBoardAreas()[1].Folder)).size(), 10u);
}

TEST_F(UnattendedImport, RefusesAreasTheCdOrTheBoardDoesNotHaveBeforeAnythingHappens) {
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(5));
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string says;
  };
  // Exit code 64 stands for areas that do not fit the CD or the board or are not known at all, 2
  // for a listing or directory table that cannot be opened. The message has to name the argument
  // or file at fault.
  const Case cases[] = {
      {{"--area", "NOSUCH=1"}, 64, "--area NOSUCH=1: the CD has no directory NOSUCH"},
      {{"--area", "9=1"}, 64, "--area 9=1: the CD has no directory 9"},
      {{"--area", "UTILS=5"}, 64, "--area UTILS=5: the board has no area 5 (its areas are 1 to 4)"},
      {{"--cd", folder_.Path()}, 64, "none remembered for it"},
      {{"--area", "UTILS=1", "--listing", "NONE.DIR"}, 2, "NONE.DIR: cannot open: file not found"},
      {{"--area", "UTILS=1", "--dirs", "NONE.TXT"}, 2, "NONE.TXT: cannot open: file not found"},
  };
  // Compared once after all the cases, so whatever any of them leaves behind is found.
  const std::set<std::string> before = AllFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const ChildResult result = Run(c.arguments);
    EXPECT_EQ(result.ExitCode, c.exitCode);
    EXPECT_NE(result.Stderr.find(c.says), std::string::npos) << result.Stderr;
    EXPECT_EQ(result.Stdout, "");
    EXPECT_FALSE(PathExists(LogPath()));
  }
  // A run-time error of the directory table may come after the database was made; nothing else.
  std::set<std::string> after = AllFiles();
  // Drops only what lies inside DB. The entry of the folder itself, "DB folder", does not start
  // with "DB/" and stays in the comparison.
  std::erase_if(after, [](const std::string& name) { return name.starts_with("DB/"); });
  std::set<std::string> was = before;
  std::erase_if(was, [](const std::string& name) { return name.starts_with("DB/"); });
  EXPECT_EQ(after, was);
}

// The station number is set in the child's environment only. The message must start with the
// program and the setting and say where the log is, and no summary may be printed.
TEST_F(UnattendedImport, AProblemThatEndsTheRunIsLoggedToldAndGivesExitCode1) {
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(5));
  const ChildResult result = test_support::RunProgram(BuiltProgram("trzint"), {"--area", "UTILS=1"},
                                                      folder_.Path(), {{"TRZINT_STATION", "99"}});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Stderr.rfind("trzint: TRZINT_STATION", 0), 0u) << result.Stderr;
  EXPECT_NE(result.Stderr.find("(logged in " + LogPath() + ")"), std::string::npos)
      << result.Stderr;
  EXPECT_EQ(result.Stdout, "");
}

TEST_F(UnattendedImport, ASignalStopsAfterTheCurrentFileWithTheSummary) {
  // The listing is long so that the import is still busy when the signal arrives. A short one
  // could be finished first and end with exit code 0.
  const std::vector<ListingEntry> entries = test_support::PlainListing(100000);
  test_support::WriteListing(folder_.Path(), entries);
  const std::string trzint = BuiltProgram("trzint");
  const std::string area = folder_.At(ImportBoardAreas()[0].Folder);
  // execl returns only when it fails, so 98 means that the program did not start and 99 that the
  // folder could not be entered. _exit leaves without running the exit handlers inherited from the
  // test process.
  test_support::RunningChild child([&] {
    if (chdir(folder_.Path().c_str()) != 0) _exit(99);
    execl(trzint.c_str(), trzint.c_str(), "--area", "UTILS=1", static_cast<char*>(nullptr));
    _exit(98);
  });
  // Waits in steps of 50 ms, at most 600 of them or 30 seconds, until 200 placeholders show that
  // the import is well under way.
  for (int i = 0; i < 600 && FilesIn(area).size() < 200; ++i) usleep(50000);
  child.SendSignal(SIGTERM);
  const ChildResult result = child.Wait(60);
  // The shell's convention for a signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(result.ExitCode, 128 + SIGTERM) << result.Stderr;
  EXPECT_EQ(result.Stdout.rfind("Import stopped: CDROM.DIR\n", 0), 0u) << result.Stdout;
  const std::vector<std::string> log = LogLinesUntimed(LogPath());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Import stopped: ", 0), 0u) << log.back();
  // Counted after the child has ended, so the number no longer changes. The summary and the
  // database are both held against it.
  const size_t placeholders = FilesIn(area).size();
  EXPECT_LT(placeholders, entries.size());
  EXPECT_NE(result.Stdout.find("Files added               : " + std::to_string(placeholders)),
            std::string::npos)
      << "every file added has its placeholder, the last one too: " << result.Stdout;
  const engine::CheckReport report = engine::CheckKeyedFile(folder_.At("DB/ALLFILES"));
  EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
  // As many records as placeholders: the stop fell between two files and not between a file's
  // record and its placeholder.
  EXPECT_EQ(report.Data.Allocated, static_cast<int32_t>(placeholders));
}

// Another station holds the write lock as the unattended import starts: the wait is told on
// standard error, as the form tells it before its screen opens, and the import then goes on.
TEST(UnattendedImportBesideAStation, TellsAWaitForABusyDatabaseOnStandardError) {
  TempFolder root;
  test_support::MakeFolder(root.At("db"));
  const test_support::StationBoard board{
      root.At("station"), root.Path() + "/db/", 2, 0, 3, test_support::NumberedNames("B", 1, 5)};
  test_support::LayOutStation(board);
  const std::string trzint = BuiltProgram("trzint");
  // This run creates the database and stores the five files, so the run that has to wait later
  // finds just duplicates.
  ASSERT_EQ(test_support::RunProgram(trzint, {"--area", "FILES=1"}, board.Folder).ExitCode, 0);
  test_support::RunningChild holder(
      [&] { test_support::HoldWriteLock(board.Folder, board.DatabasePath + "ALLFILES", 8, 1500); });
  // Without this wait the import could get to the database before the holder has its lock, and
  // there would be no message to find.
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  const ChildResult result = test_support::RunProgram(trzint, {"--area", "FILES=1"}, board.Folder,
                                                      {{"TRZINT_STATION", "4"}});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_NE(
      result.Stderr.find("trzint: database busy (another station is writing), waiting up to 9 s\n"),
      std::string::npos)
      << result.Stderr;
  // The import did its work after the wait: it read the listing and knew all five files again.
  EXPECT_NE(result.Stdout.find("  Duplicates                : 5\n"), std::string::npos)
      << result.Stdout;
  EXPECT_TRUE(holder.WaitForOutput("free"));
  holder.SendSignal(SIGKILL);
}

TEST(ProgressText, SaysFilesDoneOfTheExpectedTheRateAndTheTimeLeft) {
  struct Case {
    ProgressFigures figures;
    const char* text;
  };
  // The rate is files by elapsed milliseconds: 1234 in 2000 ms is 617 a second, and the remaining
  // 3766 take about 6 seconds. No elapsed time gives rate 0 instead of a division by zero, more
  // files than expected give 0:00 and no negative time, and a note follows after a semicolon.
  const Case cases[] = {
      {{1234, 5000, 2000, {}}, "1234 of 5000 files, 617 files/s, 0:06 left"},
      {{0, 10, 0, {}}, "0 of 10 files, 0 files/s, 0:00 left"},
      {{12, 10, 1000, {}}, "12 of 10 files, 12 files/s, 0:00 left"},
      {{100, 200, 1000, "sharing the database: 4 %"},
       "100 of 200 files, 100 files/s, 0:01 left; sharing the database: 4 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.figures), c.text);
}

}  // namespace
}  // namespace importer
