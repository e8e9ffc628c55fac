/*
 * Checks the configuration record byte by byte: the readers and setters against fixed offsets in
 * config.Bytes, and ReadBbsConfig against files in a temporary folder. BoardRecord supplies the
 * sample record for both. The file tests go through ReadInChild, because a faulty file ends the
 * process; the child prints the fields on one line, and the parent compares its output and exit
 * code.
 */
#include "board/bbs_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "importer/log.h"
#include "platform/host_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace board {
namespace {

using test_support::ChildResult;
using test_support::FromHex;
using test_support::RunInChild;
using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::ToHex;
using test_support::WriteBytes;

std::string RecordBytes(const BbsConfig& config) {
  return std::string(config.Bytes.begin(), config.Bytes.end());
}

// A record as the board writes it: the six fields at their offsets, other bytes not zero.
std::string BoardRecord() {
  // The filler is not zero, so a reader that is off by a byte picks up 0xEE instead of a harmless
  // 0. A text field is a length byte and then its characters; behind "Doe" and the path filler
  // remains, which the length must keep out.
  std::string bytes(kBbsConfigBytes, '\xEE');
  bytes.replace(6, 16, FromHex("04 4A 6F 68 6E 00 00 00 00 00 00 00 00 00 00 00"));  // "John"
  bytes.replace(22, 4, FromHex("03 44 6F 65"));                                      // "Doe"
  bytes.replace(95, 10, FromHex("09 43 3A 5C 54 52 33 5C 44 42"));                   // "C:\TR3\DB"
  bytes[380] = 3;
  bytes[381] = 2;
  bytes[794] = 17;
  return bytes;
}

TEST(BbsConfig, ReadsTheSixFieldsAtTheirOffsets) {
  BbsConfig config;
  const std::string bytes = BoardRecord();
  std::copy(bytes.begin(), bytes.end(), config.Bytes.begin());
  EXPECT_EQ(config.UploaderFirstName(), "John");
  EXPECT_EQ(config.UploaderLastName(), "Doe");
  EXPECT_EQ(config.DatabasePath(), "C:\\TR3\\DB");
  EXPECT_EQ(config.NetworkType(), 3);
  EXPECT_EQ(config.DatabaseOpenMode(), 2);
  EXPECT_EQ(config.StationSetting(), 17);
}

TEST(BbsConfig, NeverTrustsALengthByteBeyondItsField) {
  BbsConfig config;
  config.Bytes.fill('x');
  config.Bytes[6] = 200;  // String[15] holds at most 15 characters
  config.Bytes[22] = 255;
  config.Bytes[95] = 255;
  EXPECT_EQ(config.UploaderFirstName(), std::string(15, 'x'));
  // Just the length is compared: 255 characters from byte 23 on run to byte 277 and so over byte
  // 95, which holds 255 and not 'x'. The path's own run, bytes 96 to 350, is all 'x'.
  EXPECT_EQ(config.UploaderLastName().size(), 255u);
  EXPECT_EQ(config.DatabasePath(), std::string(255, 'x'));
}

TEST(BbsConfig, WritesFieldsInTheBoardsLayout) {
  BbsConfig config;
  config.Bytes.fill(0xEE);
  config.SetUploaderFirstName("Demo");
  config.SetUploaderLastName("Sysop");
  config.SetDatabasePath("DB\\");
  config.SetNetworkType(0);
  config.SetDatabaseOpenMode(1);
  config.SetStationSetting(1);
  const std::string bytes = RecordBytes(config);
  EXPECT_EQ(ToHex(bytes.substr(6, 16)), "04 44 65 6D 6F 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(bytes.substr(22, 7)), "05 53 79 73 6F 70 00");
  // Byte 94 is the end of the last name's field, and its 0 shows that the setter cleared the field
  // up to there; the path's length byte follows at 95.
  EXPECT_EQ(ToHex(bytes.substr(94, 6)), "00 03 44 42 5C 00");
  EXPECT_EQ(ToHex(bytes.substr(379, 3)), "EE 00 01");
  EXPECT_EQ(ToHex(bytes.substr(793, 3)), "EE 01 EE");
  EXPECT_EQ(ToHex(bytes.substr(5378, 1)), "EE") << "bytes of other fields stay";
}

TEST(BbsConfig, WritersCutTextsToTheirField) {
  BbsConfig config;
  config.SetUploaderFirstName("Maximilianus Augustus");
  EXPECT_EQ(config.UploaderFirstName(), "Maximilianus Au");
  EXPECT_EQ(config.Bytes[6], 15);
  config.SetUploaderLastName(std::string(100, 'L'));
  // Bytes 22 to 94 are 73: one for the length and 72 for the text.
  EXPECT_EQ(config.UploaderLastName().size(), 72u) << "the field ends where the path begins";
  EXPECT_EQ(config.Bytes[95], 0) << "the path's length byte is untouched";
  config.SetDatabasePath(std::string(300, 'P'));
  EXPECT_EQ(config.DatabasePath().size(), 255u);
}

class ReadingTheConfig : public ::testing::Test {
 protected:
  // folder_ must be declared before current_: members are built in that order, and current_ takes
  // the path of folder_.
  ReadingTheConfig() : current_(folder_.Path()) {}
  TempFolder folder_;
  ScopedCurrentFolder current_;
};

// Reads the record in a child and prints its fields, so that a run-time error can end it.
ChildResult ReadInChild() {
  return RunInChild([] {
    // The count so far is subtracted at the end, so the last number printed is the reads made
    // since here.
    const uint64_t reads = platform::CallCounts().Reads;
    ReadBbsConfig();
    const BbsConfig& config = BoardConfig();
    std::printf("%s|%s|%s|%d|%d|%d|%d", config.UploaderFirstName().c_str(),
                config.UploaderLastName().c_str(), config.DatabasePath().c_str(),
                config.NetworkType(), config.DatabaseOpenMode(), config.StationSetting(),
                static_cast<int>(platform::CallCounts().Reads - reads));
  });
}

TEST_F(ReadingTheConfig, ReadsTheWholeRecordInOneRead) {
  WriteBytes(folder_.At("MAKETARR.DAT"), BoardRecord());
  const ChildResult child = ReadInChild();
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "John|Doe|C:\\TR3\\DB|3|2|17|1");
  EXPECT_EQ(child.Stderr, "");
}

TEST_F(ReadingTheConfig, ALongerFileGivesItsFirstRecord) {
  // The small letters in the file name check that the lookup ignores case, and the 700 extra bytes
  // must cost no second read.
  WriteBytes(folder_.At("maketarr.dat"), BoardRecord() + std::string(700, 'z'));
  const ChildResult child = ReadInChild();
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "John|Doe|C:\\TR3\\DB|3|2|17|1");
}

TEST_F(ReadingTheConfig, AFaultyFileEndsTheProgramWithItsRunTimeError) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    int exitCode;
    const char* reason;
  };
  // The exit code is also the number in the message, so one value checks both. A file cut to 5378
  // bytes lacks at least the record's byte at offset 5378.
  const Case cases[] = {
      {"missing", [](const TempFolder&) {}, 2, "file not found"},
      {"a folder of that name",
       [](const TempFolder& f) { test_support::MakeFolder(f.At("MAKETARR.DAT")); }, 5,
       "access denied"},
      {"shorter than a record",
       [](const TempFolder& f) { WriteBytes(f.At("MAKETARR.DAT"), BoardRecord().substr(0, 5378)); },
       100, "read past end of file"},
      {"empty", [](const TempFolder& f) { WriteBytes(f.At("MAKETARR.DAT"), ""); }, 100,
       "read past end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so a file from the case before cannot be found.
    TempFolder folder;
    ScopedCurrentFolder current(folder.Path());
    c.prepare(folder);
    const ChildResult child = ReadInChild();
    EXPECT_EQ(child.ExitCode, c.exitCode);
    EXPECT_EQ(child.Stdout, "");
    // rfind with position 0 can match at the start alone, which makes this a test for a prefix;
    // the rest of the line is left open.
    EXPECT_EQ(child.Stderr.rfind("trzint: run-time error " + std::to_string(c.exitCode) +
                                     ": MAKETARR.DAT: " + c.reason,
                                 0),
              0u)
        << child.Stderr;
    EXPECT_EQ(std::count(child.Stderr.begin(), child.Stderr.end(), '\n'), 1) << "one line";
    EXPECT_FALSE(test_support::PathExists(folder.At(std::string(importer::kLogFileName))));
  }
}

}  // namespace
}  // namespace board
