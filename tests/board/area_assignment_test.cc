// The areas of CD directories as an operator writes them: "D=A" on a command line, the assignment
// file of NAME=AREA lines, and both resolved against the directory table.
#include "board/area_assignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace board {
namespace {

// Directory numbers count from 1 in list order: UTILS is 1, GAMES 2 and "1999" 3, a name made of
// digits to set names against numbers. DirCount is set by hand because push_back does not touch
// it.
DirectoryTable ThreeDirectories() {
  DirectoryTable table;
  for (const char* name : {"UTILS", "GAMES", "1999"}) {
    DirEntry dir;
    dir.DirName = name;
    table.Dirs.push_back(dir);
  }
  table.DirCount = 3;
  return table;
}

TEST(AreaAssignment, ReadsDirectoryEqualsArea) {
  struct Case {
    const char* text;
    bool ok;
    std::string directory;
    uint16_t area;
  };
  // Spaces around both sides go, the letter case stays, and a number given as the directory is
  // kept as text, since no table is at hand yet. 65535 is the last area that fits 16 bits, 65536
  // the first refused.
  const Case cases[] = {
      {"UTILS=7", true, "UTILS", 7}, {"  games = 12 ", true, "games", 12},
      {"3=0", true, "3", 0},         {"UTILS=65535", true, "UTILS", 65535},
      {"UTILS=65536", false, "", 0}, {"UTILS=-1", false, "", 0},
      {"UTILS=", false, "", 0},      {"=7", false, "", 0},
      {"UTILS", false, "", 0},       {"UTILS=7x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AreaAssignment assignment;
    std::string error;
    EXPECT_EQ(ParseAreaAssignment(c.text, "--area", assignment, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("--area: an assignment is DIRECTORY=AREA"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(assignment.Directory, c.directory);
    EXPECT_EQ(assignment.Area, c.area);
  }
}

TEST(AreaAssignment, ReadsTheFileWithCommentsAndBlankLines) {
  test_support::TempFolder folder;
  test_support::WriteBytes(folder.At("AREAS.TXT"),
                           "# the areas of CD 7\r\n\r\nUTILS=7\r\n   \r\n  # GAMES=9\nGAMES=8\r\n"
                           "\x1a"
                           "BBS=1\r\n");
  std::vector<AreaAssignment> assignments;
  std::string error;
  ASSERT_TRUE(ReadAreaAssignmentFile(folder.At("AREAS.TXT"), assignments, error)) << error;
  ASSERT_EQ(assignments.size(), 2u) << "Ctrl-Z ends the text";
  EXPECT_EQ(assignments[0].Directory, "UTILS");
  EXPECT_EQ(assignments[1].Area, 8);
  EXPECT_EQ(assignments[1].Place, folder.At("AREAS.TXT") + " line 6");

  test_support::WriteBytes(folder.At("BAD.TXT"), "UTILS=7\r\nGAMES 8\r\n");
  EXPECT_FALSE(ReadAreaAssignmentFile(folder.At("BAD.TXT"), assignments, error));
  EXPECT_NE(error.find("BAD.TXT line 2: an assignment is"), std::string::npos) << error;
  EXPECT_FALSE(ReadAreaAssignmentFile(folder.At("MISSING.TXT"), assignments, error));
  EXPECT_NE(error.find("MISSING.TXT"), std::string::npos) << error;
}

TEST(AreaAssignment, NamesWinOverNumbersAndLetterCaseDoesNotCount) {
  const DirectoryTable table = ThreeDirectories();
  EXPECT_EQ(FindDirectory(table, "games"), 2);
  EXPECT_EQ(FindDirectory(table, "2"), 2);
  EXPECT_EQ(FindDirectory(table, "1999"), 3) << "a directory of that name, not number 1999";
  // With three directories, 4 is past the end and 0 before the first; 0 is also the result for no
  // match.
  EXPECT_EQ(FindDirectory(table, "4"), 0);
  EXPECT_EQ(FindDirectory(table, "0"), 0);
  EXPECT_EQ(FindDirectory(table, "TEXT"), 0);
}

TEST(AreaAssignment, AppliesAndRefusesWhatNamesNoDirectoryOrTwoAreas) {
  DirectoryTable table = ThreeDirectories();
  std::string error;
  // "2" and GAMES both mean directory 2, and naming it twice passes because the area is 9 both
  // times.
  ASSERT_TRUE(
      ApplyAreaAssignments({{"utils", 7, "a"}, {"2", 9, "b"}, {"GAMES", 9, "c"}}, table, error))
      << error;
  EXPECT_EQ(table.Dir(1).AreaNumber, 7);
  EXPECT_EQ(table.Dir(2).AreaNumber, 9);
  EXPECT_EQ(table.Dir(3).AreaNumber, 0);
  // Directory 3 still has area 0 and gets no line.
  EXPECT_EQ(FormatAreaAssignments(table), "UTILS=7\r\nGAMES=9\r\n");

  EXPECT_FALSE(ApplyAreaAssignments({{"TEXT", 3, "--area TEXT=3"}}, table, error));
  EXPECT_NE(error.find("--area TEXT=3: DIR.TXT has no directory TEXT"), std::string::npos) << error;
  // UTILS and 1 are the same directory, here with areas 7 and 8. The message opens with the place
  // of the later assignment and ends with that of the earlier.
  EXPECT_FALSE(ApplyAreaAssignments({{"UTILS", 7, "x"}, {"1", 8, "y"}}, table, error));
  EXPECT_NE(error.find("y: directory 1 has area 7 already (x)"), std::string::npos) << error;
}

TEST(AreaAssignment, TheWrittenFileReadsBackAsTheSameAssignment) {
  test_support::TempFolder folder;
  DirectoryTable table = ThreeDirectories();
  table.Dir(1).AreaNumber = 4;
  table.Dir(3).AreaNumber = 65535;
  test_support::WriteBytes(folder.At("A.TXT"), FormatAreaAssignments(table));
  std::vector<AreaAssignment> assignments;
  std::string error;
  ASSERT_TRUE(ReadAreaAssignmentFile(folder.At("A.TXT"), assignments, error)) << error;
  // A fresh table, so that its areas come from the file alone. Directory 2 must still have area 0,
  // and "1999" must be found by its name, as there is no directory of that number.
  DirectoryTable again = ThreeDirectories();
  ASSERT_TRUE(ApplyAreaAssignments(assignments, again, error)) << error;
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(again.Dir(d).AreaNumber, table.Dir(d).AreaNumber) << d;
}

}  // namespace
}  // namespace board
