// Database files removed while an importer has the database open, the importer a process of its
// own: its next write lock is refused with one fatal line that names the file, and nothing more
// is written: no further record, no further placeholder, no database made anew at the names.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"
#include "ui/terminal.h"

namespace {

using test_support::ChildResult;
using test_support::LogLines;
using test_support::StationBoard;

// A terminal on which nobody types; at the first look for a key, after the first file was added
// and outside the write lock, the files named go, as an operator's "rm" would take them (and a
// name may get a new file of the same bytes, as a copy over the database would give it).
class RemovingTerminal : public ui::Terminal {
 public:
  RemovingTerminal(std::vector<std::string> paths, bool replace)
      : paths_(std::move(paths)), replace_(replace) {}
  void Present(const ui::Screen&, bool) override {}
  std::optional<uint16_t> ReadKey(int) override { return std::nullopt; }
  bool KeyWaiting() override {
    if (done_) return false;
    done_ = true;
    for (const std::string& path : paths_) {
      const std::string bytes = test_support::ReadBytes(path);
      std::remove(path.c_str());
      if (replace_) test_support::WriteBytes(path, bytes);
    }
    return false;
  }
  bool HasColour() const override { return true; }
  bool Active() const override { return true; }

 private:
  std::vector<std::string> paths_;
  bool replace_;
  bool done_ = false;
};

int FilesIn(const std::string& folder) {
  int count = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

struct RemovalCase {
  const char* name;
  uint8_t networkType;
  std::vector<std::string> removed;  // of ALLFILES.DAT, .IX, .DIA
  bool replaced;
  std::string named;  // the file the fatal line names
};

TEST(RemovedDatabase, TheNextWriteLockIsRefusedAndNothingMoreIsWritten) {
  const RemovalCase cases[] = {
      {"every file removed, single-user",
       0,
       {"ALLFILES.DAT", "ALLFILES.IX", "ALLFILES.DIA"},
       false,
       "ALLFILES.DAT"},
      {"every file removed, on a network",
       2,
       {"ALLFILES.DAT", "ALLFILES.IX", "ALLFILES.DIA"},
       false,
       "ALLFILES.DAT"},
      {"the dialog file removed, on a network", 2, {"ALLFILES.DIA"}, false, "ALLFILES.DIA"},
      {"the database copied over itself, single-user",
       0,
       {"ALLFILES.DAT", "ALLFILES.IX"},
       true,
       "ALLFILES.DAT"},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder root;
    StationBoard board;
    board.Folder = root.At("STATION");
    board.DatabasePath = root.At("DB") + "/";
    board.NetworkType = c.networkType;
    board.StationSetting = 2;
    board.Names = test_support::NumberedNames("F", 1, 20);
    test_support::MakeFolder(root.At("DB"));
    test_support::LayOutStation(board);
    std::vector<std::string> paths;
    for (const std::string& name : c.removed) paths.push_back(root.At("DB") + "/" + name);

    const ChildResult run = test_support::RunInChild([&] {
      static RemovingTerminal terminal(paths, c.replaced);
      test_support::RunStationImport(board.Folder, &terminal);
    });
    ASSERT_GE(run.ExitCode, 0) << "the importer ends by itself";
    std::vector<std::string> lines = LogLines(board.Folder + "/TRZINT30.LOG");
    if (c.networkType != 0) {
      // On a network the run names the lock share first.
      ASSERT_FALSE(lines.empty()) << run.Stderr;
      EXPECT_TRUE(test_support::IsLockShareLine(lines[0])) << lines[0];
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 1u) << run.Stderr;
    EXPECT_EQ(lines[0].rfind("Attempted to Lock Database. Error = 10140: the database file " +
                                 root.At("DB") + "/" + c.named + " was removed or replaced",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(FilesIn(board.Folder + "/AREA"), 1) << "the placeholder of the first file only";
    for (const std::string& path : paths) {
      EXPECT_EQ(test_support::PathExists(path), c.replaced) << path << " made anew";
    }
    if (c.replaced || c.removed.size() == 1) {
      // What lies at the names is the database with the first file, untouched since.
      const test_support::DatabaseContents contents =
          test_support::ReadDatabase(root.At("DB") + "/ALLFILES");
      ASSERT_EQ(contents.OpenError, 0);
      EXPECT_TRUE(contents.Report.Ok());
      EXPECT_EQ(contents.Records.size(), 1u);
    }
  }
}

}  // namespace
