/*
 * Checks how the area table and the directory table are loaded from FILEAREA.DAT and DIR.TXT, and
 * how they are released again. The loaders take only the table to fill, so a test writes the files
 * into a temporary folder that is also the current one, loads, compares and then releases.
 * Expected results sit mostly in case arrays that one loop runs through, with SCOPED_TRACE naming
 * the case that fails. Load failures end the process, so those cases run in a child whose exit
 * code and stderr are examined.
 */
#include "board/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace board {
namespace {

using test_support::ChildResult;
using test_support::RunInChild;
using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::WriteBytes;

// One 303-byte area record: counted name at 0, counted path at 31, the rest `filler`.
std::string AreaRecordBytes(std::string_view name, std::string_view path, char filler = '\0') {
  // Both counts are single bytes in front of their text, so the text starts at 1 and at 32. A name
  // must stay within 30 characters here, or the path's count at 31 would overwrite part of it.
  std::string record(kAreaRecordBytes, filler);
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[31] = static_cast<char>(path.size());
  record.replace(32, path.size(), path);
  return record;
}

// The order of the members matters: the folder must exist before it becomes the current one, and
// destruction in reverse order leaves it before it is removed.
class TablesTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedCurrentFolder current{folder.Path()};
};

struct AreaSizeCase {
  const char* name;
  size_t bytes;
  uint16_t count;
};
const AreaSizeCase kAreaSizeCases[] = {
    {"one record", 303, 1},
    {"two records", 606, 2},
    {"two records and 94 bytes that are never read", 700, 2},
    {"one byte short of three records", 908, 2},
};

TEST_F(TablesTest, AreaCountIsTheNumberOfWholeRecords) {
  for (const AreaSizeCase& c : kAreaSizeCases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    // Whole records are added until the size is reached or passed, then the surplus is cut off.
    // For 700 bytes that means three records (909 bytes) cut back, so the 94 bytes left over begin
    // like a real third record and would show up if they were counted.
    for (int n = 1; bytes.size() < c.bytes; ++n) {
      bytes += AreaRecordBytes("AREA " + std::to_string(n), "C:\\FILES\\A" + std::to_string(n));
    }
    bytes.resize(c.bytes, 'z');
    WriteBytes(folder.At("FILEAREA.DAT"), bytes);
    AreaTable table;
    LoadAreaTable(table);
    ASSERT_EQ(table.AreaCount, c.count);
    ASSERT_EQ(table.Areas.size(), c.count);
    for (int n = 1; n <= c.count; ++n) {
      EXPECT_EQ(table.Area(n).AreaName, "AREA " + std::to_string(n));
      EXPECT_EQ(table.Area(n).AreaPath, "C:\\FILES\\A" + std::to_string(n));
    }
    ReleaseAreaTable(table);
    EXPECT_EQ(table.AreaCount, 0);
  }
}

TEST_F(TablesTest, AreaRecordKeepsEveryByteAndReadsTwoFields) {
  const std::string record = AreaRecordBytes("Utilities", "D:\\UTIL", '\x5A');
  WriteBytes(folder.At("FILEAREA.DAT"), record);
  AreaTable table;
  LoadAreaTable(table);
  ASSERT_EQ(table.AreaCount, 1);
  EXPECT_EQ(std::string(table.Area(1).Bytes.begin(), table.Area(1).Bytes.end()), record);
  // The name's unused bytes (filler) are not part of it.
  EXPECT_EQ(table.Area(1).AreaName, "Utilities");
  EXPECT_EQ(table.Area(1).AreaPath, "D:\\UTIL");
  ReleaseAreaTable(table);
}

TEST_F(TablesTest, LengthBytesBeyondTheirFieldAreCut) {
  // No file is needed, as the decoder works on the record's bytes alone. The name stops at 30
  // because the path's count follows it at 31; a path of 255 ends at 32 + 255 = 287, inside the
  // 303 bytes.
  AreaRecord record;
  record.Bytes.fill('N');
  record.Bytes[0] = 200;   // a name of at most 30
  record.Bytes[31] = 255;  // the longest path still lies inside the record
  DecodeAreaRecord(record);
  EXPECT_EQ(record.AreaName, std::string(30, 'N'));
  EXPECT_EQ(record.AreaPath, std::string(255, 'N'));
}

TEST_F(TablesTest, TablesAreCountedAgainstTheHeap) {
  WriteBytes(folder.At("FILEAREA.DAT"), AreaRecordBytes("A", "") + AreaRecordBytes("B", ""));
  WriteBytes(folder.At("DIR.TXT"), "E:\r\n    GAMES\r\n    UTIL\r\n");
  const int64_t before = platform::HeapInUse();
  AreaTable areas;
  DirectoryTable directories;
  LoadAreaTable(areas);
  LoadDirectoryTable(directories);
  // Only a lower bound, since the containers may take more than their elements need.
  EXPECT_GE(platform::HeapInUse() - before,
            static_cast<int64_t>(2 * sizeof(AreaRecord) + 2 * sizeof(DirEntry)));
  ReleaseAreaTable(areas);
  ReleaseDirectoryTable(directories);
  // Both tables are still in scope, so the release calls themselves must give the memory back, not
  // the destructors.
  EXPECT_EQ(platform::HeapInUse(), before);
}

struct FailureCase {
  const char* name;
  // Only the first character is used, repeated areaSize times; with a size of 0 the file exists
  // but is empty.
  const char* areaBytes;  // nullptr = no FILEAREA.DAT
  size_t areaSize;
  const char* dirText;  // nullptr = no DIR.TXT
  int exitCode;
  const char* fileNamed;
};
const FailureCase kFailureCases[] = {
    {"FILEAREA.DAT missing", nullptr, 0, "E:\r\n", 2, "FILEAREA.DAT"},
    {"FILEAREA.DAT empty", "", 0, "E:\r\n", 100, "FILEAREA.DAT"},
    {"FILEAREA.DAT shorter than one record", "x", 302, "E:\r\n", 100, "FILEAREA.DAT"},
    {"DIR.TXT missing", "x", 303, nullptr, 2, "DIR.TXT"},
};

TEST_F(TablesTest, MissingOrEmptyFilesAreRunTimeErrors) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a file written by an earlier case from hiding that one is
    // missing.
    TempFolder caseFolder;
    if (c.areaBytes != nullptr) {
      WriteBytes(caseFolder.At("FILEAREA.DAT"), std::string(c.areaSize, c.areaBytes[0]));
    }
    if (c.dirText != nullptr) WriteBytes(caseFolder.At("DIR.TXT"), c.dirText);
    const ChildResult result = RunInChild([&] {
      ScopedCurrentFolder inCase(caseFolder.Path());
      AreaTable areas;
      DirectoryTable directories;
      LoadAreaTable(areas);
      LoadDirectoryTable(directories);
    });
    EXPECT_EQ(result.ExitCode, c.exitCode);
    EXPECT_NE(result.Stderr.find(c.fileNamed), std::string::npos) << result.Stderr;
    // One line on stderr.
    EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
  }
}

TEST_F(TablesTest, FileNamesAreFoundInAnyCase) {
  WriteBytes(folder.At("filearea.dat"), AreaRecordBytes("Lower", ""));
  WriteBytes(folder.At("dir.txt"), "F:\r\n    GAMES\r\n");
  AreaTable areas;
  DirectoryTable directories;
  LoadAreaTable(areas);
  LoadDirectoryTable(directories);
  EXPECT_EQ(areas.AreaCount, 1);
  EXPECT_EQ(directories.CdDrive, 'F');
  ReleaseAreaTable(areas);
  ReleaseDirectoryTable(directories);
}

struct DirCase {
  const char* name;
  std::string text;
  char drive;
  std::vector<std::pair<std::string, std::string>> dirs;  // name, description
};
const DirCase kDirCases[] = {
    {"name in columns 5-9, description from column 15",
     "E:\\\r\n    GAMES     Games for DOS\r\n",
     'E',
     {{"GAMES", "Games for DOS"}}},
    {"a line of 10 characters", "E:\r\n    ABCDEF\r\n", 'E', {{"ABCDEF", ""}}},
    {"a description longer than 30 characters is cut",
     "E:\r\n    UTIL      0123456789012345678901234567890123456789\r\n",
     'E',
     {{"UTIL", "012345678901234567890123456789"}}},
    {"only the drive line gives one empty directory", "E:\r\n", 'E', {{"", ""}}},
    {"only the drive line without a line end", "E", 'E', {{"", ""}}},
    {"a completely empty file takes a blank drive", "", ' ', {{"", ""}}},
    {"an empty line before the end counts",
     "E:\r\n\r\n    SECOND\r\n",
     'E',
     {{"", ""}, {"SECOND", ""}}},
    {"a line end right before the end adds nothing",
     "E:\r\n    A\r\n    B\r\n",
     'E',
     {{"A", ""}, {"B", ""}}},
    {"the last line without a line end", "E:\r\n    A\r\n    B", 'E', {{"A", ""}, {"B", ""}}},
    {"Ctrl-Z ends the text", "E:\r\n    A\r\n\x1a    B\r\n", 'E', {{"A", ""}}},
    {"bare line feeds end lines", "G:\n    A\n    B\n", 'G', {{"A", ""}, {"B", ""}}},
    {"control characters around the name are trimmed, the description is not",
     "E:\r\n1234\x01GAMES\x02\t   X  desc  \r\n",
     'E',
     {{"GAMES", " X  desc  "}}},
    {"columns 1-4 and 14 are not read",
     "E:\r\nXXXXNAMEXXXXXYZdesc\r\n",
     'E',
     {{"NAMEXXXXX", "Zdesc"}}},
    {"a name of more than 9 characters is cut",
     "E:\r\n    ABCDEFGHIJKL\r\n",
     'E',
     {{"ABCDEFGHI", "KL"}}},
};

TEST_F(TablesTest, ReadsTheDirectoryTable) {
  for (const DirCase& c : kDirCases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder.At("DIR.TXT"), c.text);
    DirectoryTable table;
    LoadDirectoryTable(table);
    EXPECT_EQ(table.CdDrive, c.drive);
    // These two must stop the test on a mismatch, because the loop below indexes Dirs by the
    // expected size.
    ASSERT_EQ(table.DirCount, c.dirs.size());
    ASSERT_EQ(table.Dirs.size(), c.dirs.size());
    for (size_t k = 0; k < c.dirs.size(); ++k) {
      SCOPED_TRACE(k + 1);
      EXPECT_EQ(table.Dirs[k].DirName, c.dirs[k].first);
      EXPECT_EQ(table.Dirs[k].DirDescription, c.dirs[k].second);
      // Loading the directory table alone assigns no area.
      EXPECT_EQ(table.Dirs[k].AreaNumber, 0);
    }
    ReleaseDirectoryTable(table);
  }
}

TEST_F(TablesTest, LongLinesAreCutAt255) {
  // The 300-character line is read as 255 characters; the next line is still line 3.
  const std::string longLine = "    LONG      " + std::string(286, 'd');
  WriteBytes(folder.At("DIR.TXT"), "E:\r\n" + longLine + "\r\n    NEXT\r\n");
  DirectoryTable table;
  LoadDirectoryTable(table);
  // The 45 characters beyond 255 must be dropped up to the line end; if they were read as a line
  // of their own, there would be three directories.
  ASSERT_EQ(table.DirCount, 2);
  EXPECT_EQ(table.Dir(1).DirDescription, std::string(30, 'd'));
  EXPECT_EQ(table.Dir(2).DirName, "NEXT");
  ReleaseDirectoryTable(table);
}

}  // namespace
}  // namespace board
