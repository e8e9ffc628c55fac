// The database tool beside the importer, each in a process of its own: a rebuild of the database
// that an importer killed in the middle of adding a file left behind, and the tool's reading
// commands while an importer writes on a network.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/file_record.h"
#include "board/keys.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"
#include "ui/terminal.h"

namespace {

using platform::FileOp;
using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::Json;
using test_support::LogLines;
using test_support::LogLinesWithoutSummaries;
using test_support::RunningChild;
using test_support::Scaled;
using test_support::StationBoard;

constexpr int kDeadlineSeconds = 120;
const std::string kRefusedOpen = "Unable to open file database. Error = 10010";

// Kills the process at the third write after the modified byte of the `addition`-th file was set
// (the record is written, then the first changed page as the unlock begins to flush): the write
// lock is held and the data file says that a change is under way.
void KillInsideAddition(int addition) {
  static int marks = 0;
  static int writesAfter = -1;
  platform::SetFaultHook([addition](FileOp op, int fd, uint64_t position, size_t& count) {
    if (op != FileOp::kWrite) return 0;
    if (writesAfter >= 0 && ++writesAfter == 3) raise(SIGKILL);
    const std::string path = test_support::HostPathOf(fd);
    const bool modifiedByte = position == 20 && count == 1 && path.size() >= 12 &&
                              path.substr(path.size() - 12) == "ALLFILES.DAT";
    if (modifiedByte && ++marks == addition) writesAfter = 0;
    return 0;
  });
}

// A terminal nobody types on, on a machine a little slower than this one: the import looks for a
// key after every file, outside the write lock, and that look takes a few milliseconds, so that
// the reads get in between the additions.
class PacedTerminal : public ui::Terminal {
 public:
  void Present(const ui::Screen&, bool) override {}
  std::optional<uint16_t> ReadKey(int) override { return std::nullopt; }
  bool KeyWaiting() override {
    ::usleep(4000);
    return false;
  }
  bool HasColour() const override { return true; }
  bool Active() const override { return true; }
};

class DbToolStations : public ::testing::Test {
 protected:
  void LayOut(uint8_t networkType, int files) {
    board_.Folder = root_.At("STATION");
    board_.DatabasePath = root_.At("DB") + "/";
    board_.NetworkType = networkType;
    board_.OpenMode = 0;
    board_.StationSetting = 1;
    board_.Names = test_support::NumberedNames("F", 1, files);
    test_support::MakeFolder(root_.At("DB"));
    test_support::LayOutStation(board_);
  }
  ChildResult RunImport(void (*prepare)(int) = nullptr, int argument = 0) {
    return test_support::RunInChild([&] {
      if (prepare != nullptr) prepare(argument);
      test_support::RunStationImport(board_.Folder);
    });
  }
  ChildResult RunTool(const std::vector<std::string>& arguments, const std::string& station = "") {
    std::vector<std::pair<std::string, std::string>> settings;
    if (!station.empty()) settings.emplace_back("TRZINT_STATION", station);
    return test_support::RunProgram(BuiltProgram("trzint-db"), arguments, board_.Folder, settings,
                                    kDeadlineSeconds);
  }
  Json RunToolJson(std::vector<std::string> arguments, const std::string& station, int& exitCode) {
    arguments.insert(arguments.begin(), "--json");
    const ChildResult result = RunTool(arguments, station);
    exitCode = result.ExitCode;
    EXPECT_TRUE(result.Stderr.empty()) << result.Stderr;
    return test_support::StdoutJson(result.Stdout);
  }
  std::string DataPath() const { return root_.At("DB") + "/ALLFILES.DAT"; }

  test_support::TempFolder root_;
  StationBoard board_;
};

TEST_F(DbToolStations, RebuildsWhatAnImporterKilledWhileAddingAFileLeftBehind) {
  const int files = 30;
  const int killedAt = 12;
  LayOut(0, files);
  const ChildResult killed = RunImport(KillInsideAddition, killedAt);
  ASSERT_EQ(killed.Signal, SIGKILL) << killed.ExitCode << killed.Stderr;
  ASSERT_EQ(test_support::ReadBytes(DataPath())[20], 1) << "the modified byte is set";

  // The next start is refused.
  const ChildResult refused = RunImport();
  EXPECT_EQ(refused.ExitCode, 1) << "a refused open is a failed run";
  ASSERT_EQ(LogLines(board_.Folder + "/TRZINT30.LOG"), std::vector<std::string>{kRefusedOpen});

  const ChildResult before = RunTool({"check"});
  EXPECT_EQ(before.ExitCode, 4) << before.Stdout << before.Stderr;
  EXPECT_NE(before.Stdout.find("data header: error 10010"), std::string::npos) << before.Stdout;

  const ChildResult rebuilt = RunTool({"rebuild"});
  ASSERT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stdout << rebuilt.Stderr;
  EXPECT_NE(rebuilt.Stdout.find(std::to_string(killedAt - 1) + " files indexed"), std::string::npos)
      << rebuilt.Stdout;
  const ChildResult after = RunTool({"check"});
  EXPECT_EQ(after.ExitCode, 0) << after.Stdout << after.Stderr;

  // The importer opens the database again: the files stored before are duplicates, the rest goes
  // in, the one that was being added among them.
  const ChildResult again = RunImport();
  EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
  std::vector<std::string> expected = {kRefusedOpen};
  for (int n = 0; n < killedAt - 1; ++n)
    expected.push_back("Duplicate File : " + board_.Names[static_cast<size_t>(n)]);
  EXPECT_EQ(LogLinesWithoutSummaries(board_.Folder + "/TRZINT30.LOG"), expected);
  EXPECT_EQ(RunTool({"check"}).ExitCode, 0);
  int code = 0;
  const Json list = RunToolJson({"list"}, "", code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(list["files"].Items.size(), static_cast<size_t>(files));
  for (int n = 0; n < files; ++n)
    EXPECT_EQ(list["files"][static_cast<size_t>(n)]["name"].String,
              board_.Names[static_cast<size_t>(n)]);
}

// The rebuild cannot let the board in between its steps (its index is whole only at the end), so
// on a network it says when it has taken the database that it holds it until it is done, and
// why; without a network nobody else is there to be told about.
TEST_F(DbToolStations, SaysOnANetworkThatTheRebuildHoldsTheDatabaseForItsWholeRun) {
  struct Case {
    uint8_t networkType;
    bool told;
  };
  for (const Case& c : {Case{2, true}, Case{0, false}}) {
    SCOPED_TRACE(static_cast<int>(c.networkType));
    LayOut(c.networkType, 20);
    ASSERT_EQ(RunImport().ExitCode, 0);
    const ChildResult rebuilt = RunTool({"rebuild"});
    ASSERT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stdout << rebuilt.Stderr;
    EXPECT_NE(rebuilt.Stdout.find("20 files indexed"), std::string::npos) << rebuilt.Stdout;
    if (c.told) {
      EXPECT_EQ(rebuilt.Stderr,
                "trzint-db: the rebuild holds the database " + board_.DatabasePath +
                    "ALLFILES locked until it is done: the new index is made from one reading of "
                    "the data file and written over the old one in place, so no other station can "
                    "read or change the database meanwhile\n");
    } else {
      EXPECT_EQ(rebuilt.Stderr, "");
    }
    EXPECT_EQ(RunTool({"check"}).ExitCode, 0);
    std::filesystem::remove_all(root_.At("STATION"));
    std::filesystem::remove_all(root_.At("DB"));
  }
}

// What the listing line of `name` gives: the keywords of its description, compacted.
std::vector<std::string> KeywordsOf(const std::string& name) {
  board::FileRecord record;
  record.SetDescription(test_support::DescriptionFor(name));
  board::ChooseKeywords(record);
  board::CompactKeywords(record);
  std::vector<std::string> words;
  for (int j = 1; j <= board::kKeywordCount && !record.Keyword(j).empty(); ++j) {
    words.emplace_back(record.Keyword(j));
  }
  return words;
}

TEST_F(DbToolStations, ReadsBesideAWritingImporterAndNeverShowsAFileHalfAdded) {
  const int files = Scaled(300, 120);
  LayOut(2, files);
  RunningChild writer([&] {
    // Every write of the importer takes a moment, as beside a busy disk, so that the reads also
    // meet the write lock held.
    platform::SetFaultHook([](FileOp op, int, uint64_t, size_t&) {
      if (op == FileOp::kWrite) ::usleep(100);
      return 0;
    });
    static PacedTerminal terminal;
    test_support::RunStationImport(board_.Folder, &terminal);
  });
  // The first station to start makes the database; the reads begin once it is there (its data
  // header carries the record length last).
  for (int wait = 0; wait < 2000; ++wait) {
    const std::string data = test_support::ReadBytes(DataPath());
    if (data.size() >= 16 && data[12] == static_cast<char>(297 & 0xFF)) break;
    ::usleep(5000);
  }
  int overlapping = 0;
  size_t listed = 0;
  for (int round = 0; round < 400 && listed < static_cast<size_t>(files); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int code = 0;
    const Json list = RunToolJson({"list"}, "2", code);
    ASSERT_TRUE(code == 0 || code == 1) << code;
    const std::vector<Json>& found = list["files"].Items;
    // The importer adds the files in listing order, which is also their order in key 2: what a
    // reader sees is always the first so many files of the listing, each of them whole.
    ASSERT_GE(found.size(), listed);
    listed = found.size();
    for (size_t n = 0; n < found.size(); ++n) {
      const Json& file = found[n];
      ASSERT_EQ(file["name"].String, board_.Names[n]);
      EXPECT_EQ(file["description"].String, test_support::DescriptionFor(board_.Names[n]));
      EXPECT_EQ(file["size"].Int(), 1000);
      EXPECT_EQ(file["date"].String, "1993-05-17");
      EXPECT_EQ(file["uploader"].String, "Test Station");
      std::vector<std::string> keywords;
      for (const Json& word : file["keywords"].Items) keywords.push_back(word.String);
      EXPECT_EQ(keywords, KeywordsOf(board_.Names[n]));
    }
    if (listed > 0 && listed < static_cast<size_t>(files)) ++overlapping;
    if (listed > 0) {
      // The last file seen is found by its name and by a keyword of its own.
      const std::string& last = board_.Names[listed - 1];
      const Json byName = RunToolJson({"find", last}, "3", code);
      EXPECT_EQ(code, 0);
      EXPECT_EQ(byName["count"].Int(), 1);
      const std::string stem = last.substr(0, last.find('.'));
      const Json byKeyword = RunToolJson({"keyword", stem}, "3", code);
      EXPECT_EQ(code, 0);
      ASSERT_EQ(byKeyword["count"].Int(), 1);
      EXPECT_EQ(byKeyword["files"][0]["name"].String, last);
    }
    // Every file has the station's uploader: at least the files listed are found by it, in the
    // order they were added, each whole.
    if (round % 3 == 1) {
      const Json byUploader = RunToolJson({"uploader", "test", "station"}, "5", code);
      EXPECT_TRUE(code == 0 || code == 1) << code;
      const std::vector<Json>& uploaded = byUploader["files"].Items;
      EXPECT_GE(uploaded.size(), listed);
      for (size_t n = 0; n < uploaded.size() && n < board_.Names.size(); ++n) {
        EXPECT_EQ(uploaded[n]["name"].String, board_.Names[n]);
        EXPECT_EQ(uploaded[n]["description"].String, test_support::DescriptionFor(board_.Names[n]));
      }
    }
    // The check reads the files under the slot lock: whatever the writer is doing, it sees a
    // database between two additions.
    if (round % 3 == 0) {
      const Json check = RunToolJson({"check"}, "4", code);
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(check["sound"].Bool) << check["problems"].Items.size();
    }
  }
  const ChildResult wrote = writer.Wait(kDeadlineSeconds);
  EXPECT_EQ(wrote.ExitCode, 0) << wrote.Stderr;
  // No lock attempt of the importer ran out while the tool read.
  EXPECT_TRUE(LogLinesWithoutSummaries(board_.Folder + "/TRZINT30.LOG").empty());
  EXPECT_GE(overlapping, 2) << "the reads must meet the import under way";
  int code = 0;
  EXPECT_EQ(RunToolJson({"list"}, "2", code)["count"].Int(), files);
  EXPECT_EQ(RunTool({"check"}, "2").ExitCode, 0);
}

// Another station that takes the write lock and keeps it: every command of the tool waits as long
// as a lock attempt waits, then says in one line that the database is busy, with its own exit
// code, and changes nothing.
TEST_F(DbToolStations, TellsABusyDatabaseByAnExitCodeOfItsOwn) {
  LayOut(2, 5);
  ASSERT_EQ(RunImport().ExitCode, 0);
  const std::string data = test_support::ReadBytes(DataPath());
  RunningChild holder(
      [&] { test_support::HoldWriteLock(board_.Folder, board_.DatabasePath + "ALLFILES", 8); });
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  // The commands run side by side: each waits about nine seconds before it gives up.
  struct Case {
    std::vector<std::string> arguments;
    const char* station;
  };
  const std::vector<Case> cases = {
      {{"list"}, "2"}, {{"find", "F*"}, "3"}, {{"check"}, "4"}, {{"rebuild"}, "5"}};
  std::vector<std::unique_ptr<RunningChild>> tools;
  for (const Case& c : cases) {
    tools.push_back(std::make_unique<RunningChild>([&] {
      const ChildResult result = RunTool(c.arguments, c.station);
      std::fputs(result.Stdout.c_str(), stdout);
      std::fputs(result.Stderr.c_str(), stderr);
      std::fflush(nullptr);
      _exit(result.ExitCode);
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].arguments.front());
    const ChildResult result = tools[i]->Wait(kDeadlineSeconds);
    EXPECT_EQ(result.ExitCode, 3) << result.Stdout << result.Stderr;
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> found;
      for (size_t start = 0, end; (end = result.Stderr.find('\n', start)) != std::string::npos;
           start = end + 1) {
        found.push_back(result.Stderr.substr(start, end - start));
      }
      return found;
    }();
    if (cases[i].arguments.front() != "rebuild") {
      ASSERT_EQ(lines.size(), 1u) << result.Stderr;
      EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];
    } else {
      EXPECT_NE(result.Stdout.find("Nothing of the database was changed."), std::string::npos)
          << result.Stdout;
      // It never had the database, so it tells of no hold.
      EXPECT_EQ(result.Stderr.find("holds the database"), std::string::npos) << result.Stderr;
    }
  }
  holder.SendSignal(SIGKILL);
  holder.Wait();
  EXPECT_TRUE(test_support::ReadBytes(DataPath()) == data) << "the data file is as it was";
  EXPECT_EQ(RunTool({"check"}, "2").ExitCode, 0);
}

}  // namespace
