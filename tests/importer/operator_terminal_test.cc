// The operator's week through the real program: the form offers the areas remembered for the CD
// (also after an Alt-S that failed), Alt-D previews the import without writing, and the import
// without a terminal gives the very bytes the form's import gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "importer/import_run.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/import_board.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace importer {
namespace {

namespace fs = std::filesystem;
using test_support::BuiltProgram;
using test_support::ListingEntry;
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::TempFolder;
using test_support::TmuxSession;

// Its appearance on the pane tells the tests that the form is up and can take keys.
constexpr std::string_view kKeyLine = "ALT-P-PICK  ALT-S-START  ALT-D-DRY RUN";
constexpr std::string_view kDone = " Import done ";
constexpr std::string_view kPreview = " Dry run: nothing written ";

// Passed to WaitUntil to see that a window has closed before the next key is sent.
bool Lacks(const std::string& pane, std::string_view text) {
  return pane.find(text) == std::string::npos;
}

// Every file below `folder` with its bytes (folders as themselves).
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // Paths relative to the folder let the trees of two different folders be compared; the marker
    // makes empty folders count too.
    files[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? ReadBytes(entry.path().string()) : "(folder)";
  }
  return files;
}

// Gives each test a board in a temporary folder of its own and drives the built program through
// tmux. Where tmux is missing, the skip in SetUp keeps the test body from running.
class OperatorTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    test_support::WriteImportBoard(folder_.Path());
  }

  // The folder is a parameter because one test also starts the program on a second board.
  bool Start(TmuxSession& session, const TempFolder& folder) {
    return session.Start(BuiltProgram("trzint"), folder.Path());
  }

  // The field values of the five directories as the form shows them (screen rows 3-7, from
  // column 51).
  static std::vector<std::string> Fields(TmuxSession& session) {
    const std::vector<std::string> lines = session.CaptureLines();
    std::vector<std::string> values;
    // A capture with too few lines gives fewer values, so the comparison in the caller fails
    // instead of reading past the end.
    for (size_t row = 2; row < 7 && row < lines.size(); ++row) {
      // The frame's first character takes 3 bytes in UTF-8: column 51 is byte 52.
      const std::string& line = lines[row];
      // With the frame at byte 0 the sum is 0 + 3 + 49 = 52: three bytes for column 1, then one
      // byte for each of columns 2 to 50.
      const size_t start = line.find("║") + std::string("║").size() + 49;
      std::string value = start < line.size() ? line.substr(start, 5) : "";
      // Cuts the padding, so "7    " becomes "7". For a blank field find_last_not_of gives npos,
      // which plus 1 wraps to 0 and empties the string.
      value.erase(value.find_last_not_of(' ') + 1);
      values.push_back(value);
    }
    return values;
  }

  // Types UTILS 1, GAMES 2, SKIP 0, TEXT 3, MISC 4 and waits until the form shows them.
  static void TypeAreas(TmuxSession& session) {
    // A failed ASSERT returns from this helper only, which is why the tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(session.WaitForText(kKeyLine)) << session.Capture();
    // The two Tabs in a row pass over SKIP and leave it at 0.
    session.SendKeys({"1", "Tab", "2", "Tab", "Tab", "3", "Tab", "4", "Tab"});
    // The program runs in a process of its own, so the form is polled until it has caught up with
    // the keys.
    ASSERT_TRUE(session.WaitUntil([&](const std::string&) {
      return Fields(session) == std::vector<std::string>{"1", "2", "0", "3", "4"};
    })) << session.Capture();
  }

  TempFolder folder_;
};

TEST_F(OperatorTerminal, OffersTheRememberedAreasAlsoAfterAnAltSThatFailed) {
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(3));
  {
    TmuxSession session;
    ASSERT_TRUE(Start(session, folder_));
    ASSERT_NO_FATAL_FAILURE(TypeAreas(session));
    // The listing goes away before Alt-S: the run ends with its run-time error.
    std::remove(folder_.At("CDROM.DIR").c_str());
    // M-s is how tmux writes Alt-S.
    session.SendKeys({"M-s"});
    const std::optional<int> code = session.WaitForExit();
    ASSERT_TRUE(code.has_value()) << session.Capture();
    EXPECT_EQ(*code, 2);
  }
  // The program does not start without a listing, so it is put back before the second run.
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(3));
  TmuxSession session;
  ASSERT_TRUE(Start(session, folder_));
  ASSERT_TRUE(session.WaitForText(kKeyLine)) << session.Capture();
  // The first run ended in an error, so finding the values here shows that saving them does not
  // depend on a finished import.
  EXPECT_EQ(Fields(session), (std::vector<std::string>{"1", "2", "0", "3", "4"}))
      << session.Capture();
  session.SendKeys({"Escape"});
  EXPECT_EQ(session.WaitForExit(), 0);

  // Another CD (another DIR.TXT) does not get them.
  TempFolder other;
  test_support::WriteImportBoard(other.Path());
  std::string directories = ReadBytes(other.At("DIR.TXT"));
  // One more line makes this DIR.TXT differ from the first board's, which is what marks it as
  // another CD.
  directories += "    EXTRA    One more directory\r\n";
  test_support::WriteBytes(other.At("DIR.TXT"), directories);
  test_support::WriteListing(other.Path(), test_support::PlainListing(3));
  TmuxSession fresh;
  ASSERT_TRUE(Start(fresh, other));
  ASSERT_TRUE(fresh.WaitForText(kKeyLine)) << fresh.Capture();
  // The form now has six directories, but Fields reads only the first five rows.
  EXPECT_EQ(Fields(fresh), (std::vector<std::string>{"0", "0", "0", "0", "0"})) << fresh.Capture();
}

TEST_F(OperatorTerminal, AltDPreviewsTheImportWritingNothingAndAltSThenDoesIt) {
  const std::vector<ListingEntry> entries = test_support::MixedListing(600);
  test_support::WriteListing(folder_.Path(), entries);
  size_t stored = 0, repeated = 0;
  for (const ListingEntry& entry : entries) {
    // The comparison adds 1 when it holds. These counts are worked out from the listing alone and
    // then expected in the program's windows.
    stored += entry.Result == ListingEntry::kStored;
    repeated += entry.Result == ListingEntry::kDuplicate;
  }
  TmuxSession session;
  ASSERT_TRUE(Start(session, folder_));
  ASSERT_NO_FATAL_FAILURE(TypeAreas(session));
  // The database the form opened, as it stands before the preview.
  const std::map<std::string, std::string> before = Tree(folder_.Path());
  session.SendKeys({"M-d"});
  ASSERT_TRUE(session.WaitForText(kPreview)) << session.Capture();
  const std::string pane = session.Capture();
  EXPECT_NE(pane.find("Files that would be added : " + std::to_string(stored)), std::string::npos)
      << pane;
  EXPECT_NE(pane.find("Repeated in the listing   : " + std::to_string(repeated)), std::string::npos)
      << pane;
  // Nothing has been imported yet, so repeats can only come from the listing itself.
  EXPECT_NE(pane.find("Duplicates in the database: 0"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Press any key"), std::string::npos) << pane;
  // Compared while the preview is still open, before any further key could cause a write.
  EXPECT_EQ(Tree(folder_.Path()), before) << "the preview wrote something";
  session.SendKeys({"Enter"});
  // Alt-S must not be sent until the preview has gone, or it could be taken as the key that closes
  // it.
  ASSERT_TRUE(session.WaitUntil([](const std::string& p) { return Lacks(p, kPreview); }));
  session.SendKeys({"M-s"});
  ASSERT_TRUE(session.WaitForText(kDone, 120)) << session.Capture();
  EXPECT_TRUE(session.WaitForText("Files added               : " + std::to_string(stored)))
      << session.Capture();
  EXPECT_TRUE(session.WaitForText("Duplicates                : " + std::to_string(repeated)))
      << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitUntil([](const std::string& p) { return Lacks(p, kDone); }));
  session.SendKeys({"M-d"});
  ASSERT_TRUE(session.WaitForText(kPreview)) << session.Capture();
  // After the import the same listing has nothing new. Entries counted as stored and as repeated
  // before are now both found in the database, hence the sum below.
  EXPECT_TRUE(session.WaitForText("Files that would be added : 0")) << session.Capture();
  EXPECT_TRUE(
      session.WaitForText("Duplicates in the database: " + std::to_string(stored + repeated)))
      << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitUntil([](const std::string& p) { return Lacks(p, kPreview); }));
  session.SendKeys({"Escape"});
  EXPECT_EQ(session.WaitForExit(), 0);
  // One run in the log, begun with its line; the previews wrote none.
  const std::vector<std::string> log = test_support::AllLogLines(folder_.At("TRZINT30.LOG"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().rfind("Import run ", 0), 0u) << log.front();
  EXPECT_TRUE(
      log.front().ends_with(", no network, listing CDROM.DIR, areas UTILS=1 GAMES=2 TEXT=3 "
                            "MISC=4"))
      << log.front();
  // Two previews and one import ran in this session, and only the import may have left a start
  // line.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return test_support::IsRunStart(line); }),
            1);
}

// On a terminal the unattended import's progress is one line that changes in place.
TEST_F(OperatorTerminal, TheUnattendedProgressIsOneLineUpdatedInPlace) {
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(60000));
  // The total in the progress line is worked out from the size of the listing by ExpectedLines, so
  // the test asks the same function instead of writing 60000.
  const std::string expected =
      " of " + std::to_string(ExpectedLines(fs::file_size(folder_.At("CDROM.DIR")))) + " files, ";
  // Standard error on the terminal, the summary in a file.
  const std::string script = folder_.At("run.sh");
  test_support::WriteBytes(
      script, "#!/bin/sh\nexec '" + BuiltProgram("trzint") + "' --area UTILS=1 >summary.txt\n");
  // The session starts the script directly, so it needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  TmuxSession session;
  ASSERT_TRUE(session.Start(script, folder_.Path()));
  ASSERT_TRUE(session.WaitForText(expected)) << session.Capture();
  // Only one line of the pane is written, however many updates it had.
  const auto progress = [](const std::string& pane) {
    size_t written = 0;
    for (size_t start = 0; start < pane.size();) {
      // For a last line without a newline find gives npos, and min turns that into the end of the
      // text.
      const size_t end = std::min(pane.find('\n', start), pane.size());
      // Counts lines that are not empty. An update that scrolled instead of overwriting would
      // bring the count to 2 and fail the check.
      written += end > start;
      start = end + 1;
    }
    return written == 1 && pane.find("trzint: CDROM.DIR: ") != std::string::npos &&
           pane.find(" files/s, ") != std::string::npos && pane.find(" left") != std::string::npos;
  };
  EXPECT_TRUE(session.WaitUntil(progress)) << session.Capture();
  const std::optional<int> code = session.WaitForExit(300);
  ASSERT_TRUE(code.has_value()) << session.Capture();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(ReadBytes(folder_.At("summary.txt")).find("Files added               : 60000"),
            std::string::npos);
}

TEST_F(OperatorTerminal, TheUnattendedImportGivesTheFormsBytes) {
  const std::vector<ListingEntry> entries = test_support::MixedListing(100000);
  test_support::WriteListing(folder_.Path(), entries);
  TempFolder unattended;
  test_support::WriteImportBoard(unattended.Path());
  // Both imports read a copy of the same listing, so a difference in the results can only come
  // from the way they were run.
  fs::copy_file(folder_.At("CDROM.DIR"), unattended.At("CDROM.DIR"));

  TmuxSession session;
  ASSERT_TRUE(Start(session, folder_));
  ASSERT_NO_FATAL_FAILURE(TypeAreas(session));
  session.SendKeys({"M-s"});
  ASSERT_TRUE(session.WaitForText(kDone, 600)) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitUntil([](const std::string& p) { return Lacks(p, kDone); }));
  session.SendKeys({"Escape"});
  // The files are compared only after the program has ended, when it can no longer write to them.
  ASSERT_EQ(session.WaitForExit(), 0);

  const test_support::ChildResult result = test_support::RunProgram(
      BuiltProgram("trzint"),
      {"--area", "UTILS=1", "--area", "GAMES=2", "--area", "TEXT=3", "--area", "MISC=4"},
      unattended.Path(), {}, 600);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // A single-user board: a data file and an index file, no dialog file.
  for (const char* name : {"DB/ALLFILES.DAT", "DB/ALLFILES.IX"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(PathExists(folder_.At(name)));
    // Two databases that stayed nearly empty would also be equal, so the size is checked first.
    EXPECT_GT(ReadBytes(folder_.At(name)).size(), 100000u);
    // EXPECT_TRUE on the comparison keeps megabytes of file contents out of the failure message,
    // which EXPECT_EQ would print.
    EXPECT_TRUE(ReadBytes(folder_.At(name)) == ReadBytes(unattended.At(name)))
        << "the two imports left different bytes";
  }
  EXPECT_EQ(PathExists(folder_.At("DB/ALLFILES.DIA")),
            PathExists(unattended.At("DB/ALLFILES.DIA")));
  // The two runs happen at different times, so the log lines are compared without their times.
  EXPECT_EQ(test_support::LogLinesUntimed(folder_.At("TRZINT30.LOG")),
            test_support::LogLinesUntimed(unattended.At("TRZINT30.LOG")));
  // The same placeholders, and the same areas remembered.
  std::map<std::string, std::string> form = Tree(folder_.Path());
  std::map<std::string, std::string> script = Tree(unattended.Path());
  for (auto* tree : {&form, &script}) {
    // The database and the log were compared above. The prefix removes the DB folder entry as well
    // as the files in it, and what remains must match in name and content.
    std::erase_if(*tree, [](const auto& file) {
      return file.first.starts_with("DB") || file.first == "TRZINT30.LOG";
    });
  }
  EXPECT_TRUE(form == script) << form.size() << " files against " << script.size();
}

}  // namespace
}  // namespace importer
