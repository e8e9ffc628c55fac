#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/bbs_config.h"
#include "board/tables.h"
#include "importer/area_assignment.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::WriteBytes;

class MakeDemoBoard : public ::testing::Test {
 protected:
  // Fatal assertions cannot stand in a constructor, so a program that is not built is recorded as
  // a non-fatal failure and the test body still runs.
  MakeDemoBoard() {
    if (!PathExists(BuiltProgram("make-demo-board"))) ADD_FAILURE() << "build make-demo-board";
  }
  // The program is started from folder_, so the relative argument "board" in the tests and Board()
  // name the same folder.
  ChildResult Make(const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("make-demo-board"), arguments, folder_.Path());
  }
  std::string Board() const { return folder_.At("board"); }
  std::string InBoard(const std::string& name) const { return Board() + "/" + name; }

  TempFolder folder_;
};

// Splits at CR LF and demands one after the last line too: "a\r\nb\r\n" gives two lines, while
// "a\r\nb" gives "a" and a test failure. Empty text gives no lines, and a lone LF stays inside its
// line.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF at the end";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Takes blanks off both ends, not tabs or line ends. Text of blanks alone needs the early return:
// npos as a start would make substr throw.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Empty text counts as not numeric, so a field that passes can be given to std::stoi. The cast is
// needed because std::isdigit is undefined for negative char values.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST_F(MakeDemoBoard, WritesABoardThatTheProgramsReadersAccept) {
  const ChildResult made = Make({"board"});
  ASSERT_EQ(made.ExitCode, 0) << made.Stderr;

  const std::string configBytes = ReadBytes(InBoard("MAKETARR.DAT"));
  ASSERT_EQ(configBytes.size(), board::kBbsConfigBytes);
  board::BbsConfig config;
  std::copy(configBytes.begin(), configBytes.end(), config.Bytes.begin());
  EXPECT_EQ(config.UploaderFirstName(), "Demo");
  EXPECT_EQ(config.UploaderLastName(), "Sysop");
  EXPECT_EQ(config.DatabasePath(), "DB\\");
  EXPECT_EQ(config.NetworkType(), 0);
  EXPECT_EQ(config.DatabaseOpenMode(), 0);
  EXPECT_EQ(config.StationSetting(), 1);
  EXPECT_TRUE(PathExists(InBoard("DB")));

  ScopedCurrentFolder current(Board());
  EXPECT_EQ(test_support::SizeOf(InBoard("FILEAREA.DAT")) % int64_t{board::kAreaRecordBytes}, 0);
  board::AreaTable areas;
  board::LoadAreaTable(areas);
  EXPECT_GE(areas.AreaCount, 10);
  std::set<std::string> paths;
  for (int n = 1; n <= areas.AreaCount; ++n) {
    SCOPED_TRACE(n);
    const board::AreaRecord& area = areas.Area(n);
    EXPECT_FALSE(area.AreaName.empty());
    EXPECT_LE(area.AreaName.size(), 30u);
    ASSERT_FALSE(area.AreaPath.empty());
    std::string hostPath = area.AreaPath;
    std::replace(hostPath.begin(), hostPath.end(), '\\', '/');
    EXPECT_TRUE(PathExists(InBoard(hostPath))) << "the area's folder is made";
    paths.insert(area.AreaPath);
  }
  EXPECT_EQ(paths.size(), areas.AreaCount) << "every area has its own folder";

  const std::vector<std::string> dirLines = CrLfLines(ReadBytes(InBoard("DIR.TXT")));
  ASSERT_FALSE(dirLines.empty());
  EXPECT_EQ(dirLines[0], "E:\\");
  board::DirectoryTable dirs;
  board::LoadDirectoryTable(dirs);
  EXPECT_EQ(dirs.CdDrive, 'E');
  EXPECT_GE(dirs.DirCount, 12);
  EXPECT_EQ(dirs.DirCount, dirLines.size() - 1);
  for (int n = 1; n <= dirs.DirCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(dirs.Dir(n).DirName.empty());
    EXPECT_FALSE(dirs.Dir(n).DirDescription.empty());
    EXPECT_EQ(dirLines[static_cast<size_t>(n)].substr(0, 4), "    ");
  }

  const std::vector<std::string> listing = CrLfLines(ReadBytes(InBoard("CDROM.DIR")));
  EXPECT_GE(listing.size(), 200u);
  EXPECT_LE(listing.size(), 500u);
  std::map<std::string, int> names;
  std::set<int> directoriesUsed;
  for (const std::string& line : listing) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 94u);
    const std::string name = Trimmed(line.substr(0, 13));
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 12u);
    EXPECT_NE(name.find('.'), std::string::npos);
    EXPECT_LE(name.find('.'), 8u) << "an 8.3 name";
    ++names[name];
    EXPECT_TRUE(AllDigits(Trimmed(line.substr(13, 7))));
    EXPECT_EQ(line[13 + 7 - 1 - Trimmed(line.substr(13, 7)).size()], ' ') << "right-aligned";
    EXPECT_EQ(line[20], ' ');
    const std::string date = line.substr(21, 8);
    EXPECT_TRUE(AllDigits(date.substr(0, 2)) && date[2] == '/' && AllDigits(date.substr(3, 2)) &&
                date[5] == '/' && AllDigits(date.substr(6, 2)))
        << date;
    const int month = std::stoi(date.substr(0, 2)), day = std::stoi(date.substr(3, 2));
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 28) << date;
    EXPECT_EQ(line[29], ' ');
    EXPECT_FALSE(Trimmed(line.substr(30, 60)).empty());
    EXPECT_EQ(line[90], ' ');
    const std::string directory = Trimmed(line.substr(91, 3));
    ASSERT_TRUE(AllDigits(directory));
    const int number = std::stoi(directory);
    EXPECT_GE(number, 1);
    EXPECT_LE(number, dirs.DirCount);
    directoriesUsed.insert(number);
  }
  EXPECT_EQ(directoriesUsed.size(), dirs.DirCount) << "every directory has files";
  int duplicates = 0;
  for (const auto& [name, count] : names) duplicates += count - 1;
  EXPECT_EQ(duplicates, 1) << "one file is offered twice, to show a duplicate";
}

TEST_F(MakeDemoBoard, KeepsAnEarlierDatabaseUnlessAskedForAFreshStart) {
  ASSERT_EQ(Make({"board"}).ExitCode, 0);
  const std::vector<std::string> listing = CrLfLines(ReadBytes(InBoard("CDROM.DIR")));
  const std::string placeholder = "AREAS/UTILS/" + Trimmed(listing.front().substr(0, 13));
  WriteBytes(InBoard("DB/ALLFILES.DAT"), "records");
  WriteBytes(InBoard("DB/ALLFILES.IX"), "index");
  WriteBytes(InBoard("DB/ALLFILES.DIA"), "dialog");
  WriteBytes(InBoard("DB/NOTES.TXT"), "the operator's own");
  WriteBytes(InBoard(placeholder), "");
  WriteBytes(InBoard("AREAS/UTILS/OWNFILE.ZIP"), "not from the listing");
  WriteBytes(InBoard("TRZINT30.LOG"), "Duplicate File : X\r\n");
  WriteBytes(InBoard("DIR.TXT"), "damaged");

  ASSERT_EQ(Make({"board"}).ExitCode, 0);
  // The areas an earlier run remembered for the demo's CD.
  const std::string remembered = importer::RememberedAreasName(InBoard("DIR.TXT"));
  ASSERT_FALSE(remembered.empty());
  WriteBytes(InBoard(remembered), "UTILS=1\r\n");
  EXPECT_EQ(ReadBytes(InBoard("DB/ALLFILES.DAT")), "records");
  EXPECT_TRUE(PathExists(InBoard(placeholder)));
  EXPECT_TRUE(PathExists(InBoard("TRZINT30.LOG")));
  EXPECT_EQ(ReadBytes(InBoard("DIR.TXT")).substr(0, 5), "E:\\\r\n") << "board files are rewritten";

  const ChildResult fresh = Make({"--fresh", "board"});
  ASSERT_EQ(fresh.ExitCode, 0) << fresh.Stderr;
  for (const std::string& gone :
       {std::string("DB/ALLFILES.DIA"), std::string("TRZINT30.LOG"), remembered}) {
    EXPECT_FALSE(PathExists(InBoard(gone))) << gone;
  }
  // The database is made anew, with the earlier uploads alone.
  EXPECT_NE(ReadBytes(InBoard("DB/ALLFILES.DAT")), "records");
  EXPECT_NE(ReadBytes(InBoard("DB/ALLFILES.IX")), "index");
  const ChildResult listed = RunProgram(BuiltProgram("trzint-db"), {"list"}, Board());
  EXPECT_EQ(listed.ExitCode, 0) << listed.Stderr;
  EXPECT_TRUE(listed.Stdout.ends_with("\n7 files\n")) << listed.Stdout;
  EXPECT_FALSE(PathExists(InBoard(placeholder)));
  EXPECT_EQ(ReadBytes(InBoard("DB/NOTES.TXT")), "the operator's own");
  EXPECT_EQ(ReadBytes(InBoard("AREAS/UTILS/OWNFILE.ZIP")), "not from the listing");
  EXPECT_TRUE(PathExists(InBoard("MAKETARR.DAT")));
}

TEST_F(MakeDemoBoard, StoresTheBoardsEarlierUploadsInASoundDatabase) {
  const ChildResult made = Make({"board"});
  ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
  EXPECT_NE(made.Stdout.find("a new database with the board's 7 earlier uploads"),
            std::string::npos)
      << made.Stdout;
  const auto tool = [&](const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("trzint-db"), arguments, Board());
  };
  const ChildResult check = tool({"check"});
  EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr;
  EXPECT_NE(check.Stdout.find("The database is sound: 7 files"), std::string::npos) << check.Stdout;
  // Stored as the importer stores a file: upper-case names, keywords from the description.
  const ChildResult arcade = tool({"keyword", "arcade"});
  EXPECT_EQ(arcade.ExitCode, 0);
  EXPECT_NE(arcade.Stdout.find("GALAXY.ZIP"), std::string::npos) << arcade.Stdout;
  EXPECT_NE(arcade.Stdout.find("PINBAL.ZIP"), std::string::npos) << arcade.Stdout;
  // Together with the two names above, the count shows that no further file answers to the
  // keyword.
  EXPECT_TRUE(arcade.Stdout.ends_with("\n2 files\n")) << arcade.Stdout;
  const ChildResult area = tool({"list", "--area", "12"});
  EXPECT_TRUE(area.Stdout.ends_with("\n3 files\n")) << area.Stdout;
  EXPECT_NE(area.Stdout.find("Education and Science"), std::string::npos) << area.Stdout;
  // A second run keeps it as it is.
  const std::string data = ReadBytes(InBoard("DB/ALLFILES.DAT"));
  ASSERT_EQ(Make({"board"}).ExitCode, 0);
  // The whole file is compared, so a rebuild that stored the same seven uploads in other bytes
  // would be noticed.
  EXPECT_EQ(ReadBytes(InBoard("DB/ALLFILES.DAT")), data);
  EXPECT_FALSE(PathExists(InBoard("TRZINT30.LOG"))) << "nothing went wrong";
}

TEST_F(MakeDemoBoard, RefusesTheFolderOfAnotherBoard) {
  board::BbsConfig other;
  other.SetUploaderFirstName("Real");
  other.SetUploaderLastName("Board");
  const std::string bytes(other.Bytes.begin(), other.Bytes.end());
  test_support::MakeFolder(Board());
  WriteBytes(InBoard("MAKETARR.DAT"), bytes);
  const ChildResult result = Make({"board"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Stderr.find("MAKETARR.DAT"), std::string::npos);
  EXPECT_EQ(ReadBytes(InBoard("MAKETARR.DAT")), bytes);
  EXPECT_FALSE(PathExists(InBoard("CDROM.DIR")));
}

// No folder, an unknown option and two folders are each answered with the usage text. The second
// case does name the board, so the last check shows that arguments are judged before a folder is
// made.
TEST_F(MakeDemoBoard, ExplainsItsUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--unknown", "board"}, {"a", "b"}}) {
    const ChildResult result = Make(arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Stderr.find("usage: make-demo-board"), std::string::npos);
  }
  EXPECT_FALSE(PathExists(Board()));
}

}  // namespace
