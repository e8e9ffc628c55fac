/*
 * Checks the log writer against real files: what bytes a message leaves in TRZINT30.LOG, how a
 * fatal message ends the process, and which exit code follows when the log can't be written. The
 * fixture makes a fresh temporary folder current, so the log's relative name resolves there. Calls
 * that may end the process run in a child, whose exit code and output the parent then compares.
 * Fault hooks step into single file operations to stage errors or another writer, and the last
 * test covers number formatting alone.
 */
#include "importer/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <span>

#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace importer {
namespace {

using platform::FileOp;
using test_support::ChildResult;
using test_support::ReadBytes;
using test_support::RunInChild;
using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::WriteBytes;

class Log : public ::testing::Test {
 protected:
  // Members are built in declaration order, so folder_ must stay declared above current_, which
  // needs its path.
  Log() : current_(folder_.Path()) {}
  std::string LogText() const { return ReadBytes(folder_.At("TRZINT30.LOG")); }
  TempFolder folder_;
  ScopedCurrentFolder current_;
};

TEST_F(Log, TheFirstMessageCreatesTheLogAndLaterOnesAppend) {
  EXPECT_FALSE(test_support::PathExists(folder_.At("TRZINT30.LOG")));
  WriteLog("Duplicate File : GAME.ZIP");
  EXPECT_EQ(LogText(), "Duplicate File : GAME.ZIP\r\n");
  // An empty message still gets its line ending, which is the bare CR LF in the middle of the
  // expected text.
  WriteLog("");
  WriteLog("Error = 10140");
  EXPECT_EQ(LogText(), "Duplicate File : GAME.ZIP\r\n\r\nError = 10140\r\n");
}

TEST_F(Log, AppendsAcrossRuns) {
  for (const char* message : {"first run", "second run", "third run"}) {
    SCOPED_TRACE(message);
    // Each message gets its own process, so only the file can carry the earlier lines forward.
    const ChildResult child = RunInChild([message] { WriteLog(message); });
    EXPECT_EQ(child.ExitCode, 0);
  }
  EXPECT_EQ(LogText(), "first run\r\nsecond run\r\nthird run\r\n");
}

TEST_F(Log, AppendsToALogInAnotherLetterCaseAndKeepsItsContents) {
  WriteBytes(folder_.At("trzint30.log"), "old line\r\n");
  WriteLog("new line");
  EXPECT_EQ(ReadBytes(folder_.At("trzint30.log")), "old line\r\nnew line\r\n");
  EXPECT_FALSE(test_support::PathExists(folder_.At("TRZINT30.LOG")));
}

TEST_F(Log, WritesEachMessageInOneCallAndKeepsItWhole) {
  const std::string message(400, 'm');  // longer than a board string: nothing is cut
  // The counter is read before and after, and only the difference is compared, so earlier writes
  // don't matter.
  const uint64_t writes = platform::CallCounts().Writes;
  WriteLog(message);
  EXPECT_EQ(platform::CallCounts().Writes - writes, 1u);
  EXPECT_EQ(LogText(), message + "\r\n");
}

TEST_F(Log, MessageBytesPassUnchanged) {
  // The explicit length 10 counts the bytes: "Caf", 82h, a space, 1Ah, a tab and "end".
  const std::string message("Caf\x82 \x1a\tend", 10);
  WriteLog(message);
  EXPECT_EQ(LogText(), message + "\r\n");
}

void MarkExit() {
  std::fputs("[exit handler]", stdout);
  std::fflush(stdout);
}

void MarkExitOnStderr() {
  std::fputs("[screen put back]", stderr);
  std::fflush(stderr);
}

TEST_F(Log, AFatalMessageEndsTheProgramWithCodeOneAndTellsTheLineOnStderr) {
  const ChildResult child = RunInChild([] {
    platform::RegisterExitHandler(MarkExit);
    platform::RegisterExitHandler(MarkExitOnStderr);
    WriteFatalLog("Error Opening Database Error = 9903");
    // Reached only if WriteFatalLog returned; the marker and exit code 3 would then both fail the
    // checks below.
    std::fputs("[after]", stdout);
    std::exit(3);
  });
  EXPECT_EQ(child.ExitCode, 1) << "a batch file must see the failure";
  EXPECT_EQ(child.Stdout, "[exit handler]") << "the handler runs once; nothing after runs";
  EXPECT_EQ(LogText(), "Error Opening Database Error = 9903\r\n");
  // After the exit handlers (the terminal is restored by one), with the place of the log.
  EXPECT_EQ(child.Stderr,
            "[screen put back]trzint: Error Opening Database Error = 9903 (logged in " +
                folder_.At("TRZINT30.LOG") + ")\n");
}

TEST_F(Log, TheStationThatCreatesTheLogAppendsToo) {
  // Another station appends its line in the instant between this station's create and its write:
  // both lines stay whole.
  bool appended = false;
  test_support::ScopedFaultHook other([&](FileOp op, int, uint64_t, size_t&) {
    if (op == FileOp::kWrite && !appended) {
      // Set before the nested write, so that a write coming back through this hook passes straight
      // on instead of nesting again.
      appended = true;
      int fd = -1;
      bool folderMissing = false;
      EXPECT_EQ(platform::OpenFile("TRZINT30.LOG", platform::OpenMode::kAppend, fd, folderMissing),
                0);
      const std::string theirs = "Duplicate File : THEIRS.ZIP\r\n";
      size_t written = 0;
      EXPECT_EQ(
          platform::WriteAt(
              fd, 0, std::span(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()),
              written),
          0);
      platform::CloseFile(fd);
    }
    return 0;
  });
  // Their line is 29 bytes and ours 27. Written at offset 0, where the new file ended at its
  // creation, ours would overwrite most of theirs; it has to land at the current end.
  WriteLog("Duplicate File : OURS.ZIP");
  EXPECT_TRUE(appended);
  EXPECT_EQ(LogText(), "Duplicate File : THEIRS.ZIP\r\nDuplicate File : OURS.ZIP\r\n");
}

TEST_F(Log, ALogThatCannotBeWrittenIsARunTimeError) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    platform::FaultHook hook;
    int exitCode;
  };
  const Case cases[] = {
      {"the log's name is a folder",
       [](const TempFolder& f) { test_support::MakeFolder(f.At("TRZINT30.LOG")); }, nullptr, 5},
      {"no descriptor left to create it", [](const TempFolder&) {},
       [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kCreate ? EMFILE : 0; }, 4},
      {"no descriptor left to open it",
       [](const TempFolder& f) { WriteBytes(f.At("TRZINT30.LOG"), ""); },
       [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kOpen ? EMFILE : 0; }, 4},
      {"disk full", [](const TempFolder&) {},
       [](FileOp op, int, uint64_t, size_t& count) {
         // Cuts the write to 3 bytes while reporting no error, so "message" and its line ending (9
         // bytes) can't go out whole in that call.
         if (op == FileOp::kWrite) count = 3;
         return 0;
       },
       101},
      {"write fails", [](const TempFolder&) {},
       [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kWrite ? EIO : 0; }, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's log, or the folder bearing its name, from
    // affecting the next.
    TempFolder folder;
    ScopedCurrentFolder current(folder.Path());
    c.prepare(folder);
    const ChildResult child = RunInChild([&c] {
      // Installed inside the child, after prepare has run in the parent, so the fault touches
      // neither the setup nor later cases.
      if (c.hook) platform::SetFaultHook(c.hook);
      WriteLog("message");
      std::fputs("[went on]", stdout);
    });
    EXPECT_EQ(child.ExitCode, c.exitCode);
    EXPECT_EQ(child.Stdout, "");
    // rfind from position 0 is a starts-with test; the reason after the prefix is left open.
    EXPECT_EQ(child.Stderr.rfind(
                  "trzint: run-time error " + std::to_string(c.exitCode) + ": TRZINT30.LOG: ", 0),
              0u)
        << child.Stderr;
  }
}

TEST(LogNumbers, DecimalWithoutPaddingAndWithAMinusSign) {
  struct Case {
    int64_t value;
    const char* text;
  };
  const Case cases[] = {{0, "0"},
                        {7, "7"},
                        {10140, "10140"},
                        {-1, "-1"},
                        {std::numeric_limits<int32_t>::min(), "-2147483648"},
                        {65535, "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumberText(c.value), c.text);
  }
}

}  // namespace
}  // namespace importer
