/*
 * Checks DosTextFile against real files on disk: how it splits bytes into lines, where it sees the
 * end of the text, and which DOS codes it returns on failure. Tests write raw bytes with
 * WriteBytes into a temporary folder that is also the current folder, so a bare name given to Open
 * finds them. The text is then read with ReadLine until AtEnd, and the lines or their count are
 * compared. Read errors are injected with a ScopedFaultHook and host reads are counted through
 * CallCounts, state that lies outside the DosTextFile object.
 */
#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/host_file.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::WriteBytes;

class DosText : public ::testing::Test {
 protected:
  DosText() : current_(folder_.Path()) {}

  // Reads the way the board's tables and the listing are read: a line is read before the end is
  // tested, so there is always at least one line.
  std::vector<std::string> ReadAllLines(std::string_view text) {
    WriteBytes(folder_.At("TEXT.TXT"), text);
    DosTextFile file;
    EXPECT_EQ(file.Open("TEXT.TXT"), 0);
    std::vector<std::string> lines;
    std::string line;
    do {
      EXPECT_EQ(file.ReadLine(line), 0);
      // The count limit only keeps a reader that never reports its end from looping forever; the
      // largest text used here has 30000 lines.
      lines.push_back(line);
    } while (!file.AtEnd() && lines.size() < 100000);
    EXPECT_EQ(file.Close(), 0);
    return lines;
  }

  // Must be declared before current_: the constructor passes its path on, and members are built in
  // declaration order and destroyed in reverse, so current_ goes first.
  TempFolder folder_;
  ScopedCurrentFolder current_;
};

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

// kLineCases copies this string while it is initialised, and that follows declaration order within
// a source file, so it must stay above the table.
const std::string k300(300, 'x');

// Some texts are joined from two literals because a hex escape takes every hex digit that follows:
// "\x1aCD" would be read as one escape, not as Ctrl-Z and "CD". The NUL case gives its length,
// since a plain literal would stop at the first zero byte.
const LineCase kLineCases[] = {
    {"CR LF ends a line", "AB\r\nC\r\n", {"AB", "C"}},
    {"a bare LF ends a line", "AB\nC\n", {"AB", "C"}},
    {"a bare CR ends a line", "AB\rC", {"AB", "C"}},
    {"CR LF then LF is an empty line", "AB\r\n\nC", {"AB", "", "C"}},
    {"last line without a line end", "AB\r\nC", {"AB", "C"}},
    {"a line end right before the end adds no line", "AB\r\n", {"AB"}},
    {"an empty line before the end counts", "AB\r\n\r\n", {"AB", ""}},
    {"Ctrl-Z ends the text", std::string("AB\r\n\x1a") + "CD\r\n", {"AB"}},
    {"Ctrl-Z inside a line", std::string("AB\x1a") + "CD\r\n", {"AB"}},
    {"Ctrl-Z right after a line end", "AB\r\n\x1a", {"AB"}},
    {"an empty file still gives one line", "", {""}},
    {"only a Ctrl-Z", "\x1a", {""}},
    {"a long line is cut at 255", k300 + "\r\nNEXT\r\n", {std::string(255, 'x'), "NEXT"}},
    {"a long last line is cut too", k300, {std::string(255, 'x')}},
    {"exactly 255 stays whole", std::string(255, 'y') + "\r\n", {std::string(255, 'y')}},
    {"bytes above 127 pass unchanged", "\xB0\xDB\xC4\r\n", {"\xB0\xDB\xC4"}},
    {"NUL bytes are characters", std::string("A\0B\r\n", 5), {std::string("A\0B", 3)}},
};

TEST_F(DosText, SplitsLines) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAllLines(c.text), c.lines);
  }
}

// The file is read in 64 KiB blocks: lines and line ends that straddle a block edge.
TEST_F(DosText, LinesAcrossBlockEdges) {
  const size_t kBlock = 64 * 1024;
  struct EdgeCase {
    const char* name;
    size_t crAt;  // offset of the CR of the second line
  };
  const EdgeCase cases[] = {
      {"CR last byte of a block, LF first of the next", kBlock - 1},
      {"CR LF both in the next block", kBlock},
      {"CR LF the last two bytes of a block", kBlock - 2},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(99, 'a');
    text += "\r\n";  // line 1, 101 bytes
    // The first line takes 101 bytes, so for a CR at offset 65535 the second line needs 65535 -
    // 101 = 65434 characters.
    const size_t secondLength = c.crAt - text.size();
    const std::string second(secondLength, 'b');
    text += second;
    text += "\r\nEND\r\n";
    const std::vector<std::string> lines = ReadAllLines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(99, 'a'));
    // The second line is far longer than 255, so the reader must drop the rest of it up to its
    // line end, across the block edge, and still find END as the third line.
    EXPECT_EQ(lines[1], std::string(255, 'b'));
    EXPECT_EQ(lines[2], "END");
  }
  // Many short lines across several blocks: nothing is lost or doubled at an edge.
  std::string text;
  // The 30000 lines make 318890 bytes, which is four full blocks and part of a fifth, with the
  // edges falling at varying places within a line.
  std::vector<std::string> expected;
  for (int i = 0; i < 30000; ++i) {
    expected.push_back("LINE" + std::to_string(i));
    text += expected.back() + "\r\n";
  }
  EXPECT_EQ(ReadAllLines(text), expected);
}

TEST_F(DosText, ReadsInBlocksNotLines) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::string(93, 'z') + "\r\n";  // 475000 bytes
  WriteBytes(folder_.At("CDROM.DIR"), text);
  DosTextFile file;
  // The file was written as CDROM.DIR; opening it in small letters relies on names matching in any
  // letter case.
  ASSERT_EQ(file.Open("cdrom.dir"), 0);
  EXPECT_EQ(file.Size(), 475000u);
  const uint64_t before = CallCounts().Reads;
  std::string line;
  int count = 0;
  do {
    ASSERT_EQ(file.ReadLine(line), 0);
    ++count;
  } while (!file.AtEnd());
  EXPECT_EQ(count, 5000);
  // 475000 / 65536 gives 7 whole blocks, so the limit is 9 reads: 8 that bring data and one more
  // to find the end. One host read per line would need 5000.
  EXPECT_LE(CallCounts().Reads - before, 475000u / (64 * 1024) + 2);
}

TEST_F(DosText, ReportsOpenAndReadErrorsAsDosCodes) {
  DosTextFile file;
  EXPECT_EQ(file.Open("DIR.TXT"), kDosFileNotFound);
  EXPECT_EQ(file.Open("NODIR\\DIR.TXT"), kDosPathNotFound);
  // A failed Open leaves the object closed, so the calls below report an invalid handle, and the
  // same object can still be opened afterwards.
  EXPECT_FALSE(file.IsOpen());
  std::string line = "old";
  EXPECT_EQ(file.ReadLine(line), kDosInvalidHandle);
  EXPECT_EQ(file.Close(), kDosInvalidHandle);

  WriteBytes(folder_.At("DIR.TXT"), "E:\\\r\n    GAMES\r\n");
  ASSERT_EQ(file.Open("DIR.TXT"), 0);
  // The hook fails reads only. The host error EIO must come out of ReadLine as the DOS code for a
  // drive that is not ready.
  test_support::ScopedFaultHook hook(
      [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kRead ? EIO : 0; });
  EXPECT_EQ(file.ReadLine(line), kDosNotReady);
}

// A read error where a block ends right after a line end must not pass for the end of the text.
TEST_F(DosText, AReadErrorAtABlockEdgeIsNotTheEnd) {
  std::string text;
  // 655 lines of 100 bytes make 65500, and the 36 bytes of the next line fill the block to exactly
  // 65536.
  for (int i = 0; i < 655; ++i) text += std::string(98, 'a') + "\r\n";
  text += std::string(34, 'b') + "\r\n";  // the first block of 64 KiB ends after this line
  ASSERT_EQ(text.size(), 65536u);
  text += "LOST LINE\r\n";
  WriteBytes(folder_.At("CDROM.DIR"), text);
  DosTextFile file;
  ASSERT_EQ(file.Open("CDROM.DIR"), 0);
  test_support::ScopedFaultHook hook([](FileOp op, int, uint64_t position, size_t&) {
    // The first block is read normally; only reads that start at or after its end fail.
    return op == FileOp::kRead && position >= 65536 ? EIO : 0;
  });
  std::string line;
  int lines = 0, error = 0;
  do {
    error = file.ReadLine(line);
    if (error != 0) break;
    ++lines;
  } while (!file.AtEnd());
  EXPECT_EQ(lines, 656);
  EXPECT_EQ(error, kDosNotReady);
}

TEST_F(DosText, ReadsAfterTheEndGiveEmptyLines) {
  WriteBytes(folder_.At("DIR.TXT"), "E:\\\r\n");
  DosTextFile file;
  ASSERT_EQ(file.Open("DIR.TXT"), 0);
  std::string line;
  ASSERT_EQ(file.ReadLine(line), 0);
  EXPECT_EQ(line, "E:\\");
  EXPECT_TRUE(file.AtEnd());
  // The old text shows that ReadLine clears its output at the end and does not merely leave it
  // alone.
  line = "old";
  EXPECT_EQ(file.ReadLine(line), 0);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(file.AtEnd());
}

TEST_F(DosText, ReopeningStartsAgainFromTheTop) {
  WriteBytes(folder_.At("DIR.TXT"), "E:\\\r\n    GAMES    Games\r\n");
  DosTextFile file;
  std::string line;
  // One object serves both passes, so the second one fails if Open keeps the position, the
  // buffered bytes or the end state of the first.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(file.Open("DIR.TXT"), 0);
    ASSERT_EQ(file.ReadLine(line), 0);
    EXPECT_EQ(line, "E:\\");
    ASSERT_EQ(file.ReadLine(line), 0);
    EXPECT_EQ(line, "    GAMES    Games");
    ASSERT_EQ(file.Close(), 0);
  }
}

}  // namespace
}  // namespace platform
