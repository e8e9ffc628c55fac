// The memory a folder of placeholders takes does not grow with the files made in it or with the
// folder's own names in capitals, and each new name in capitals costs one create and one close.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_file.h"
#include "platform/new_file_folder.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using test_support::MakeFolder;
using test_support::PathExists;
using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::WriteBytes;

TEST(NewFileFolderMemory, KeepsOnlyNamesWithSmallLetters) {
  TempFolder board;
  ScopedCurrentFolder current(board.Path());
  MakeFolder(board.At("AREA"));
  for (int i = 0; i < 200; ++i) WriteBytes(board.At("AREA/OLD" + std::to_string(i) + ".ZIP"), "");
  WriteBytes(board.At("AREA/mixed.Zip"), "kept");
  WriteBytes(board.At("AREA/ALSO.TXT"), "kept");

  NewFileFolder folder;
  bool folderMissing = false;
  ASSERT_EQ(folder.Open("AREA", folderMissing), 0);
  EXPECT_EQ(folder.KeptNames(), 1u) << "only mixed.Zip";

  const uint64_t opensBefore = CallCounts().Opens;
  for (int i = 0; i < 500; ++i) {
    bool existed = true;
    ASSERT_EQ(folder.CreateEmpty("NEW" + std::to_string(i) + ".ZIP", existed), 0);
    EXPECT_FALSE(existed);
  }
  EXPECT_EQ(CallCounts().Opens - opensBefore, 500u) << "one create per new name";
  EXPECT_EQ(folder.KeptNames(), 1u) << "names in capitals are not kept";

  const struct {
    const char* name;
    bool existed;
  } cases[] = {
      {"NEW7.ZIP", true},                         // made by this run, found by the exclusive create
      {"new7.zip", true},                         // the same in small letters, found in capitals
      {"OLD3.ZIP", true},                         // in the folder from the start
      {"Old3.zip", true},                         // the same, asked in mixed letters
      {"MIXED.ZIP", true},                        // kept from the start in small letters
      {"also.txt", true},                         // in capitals on disk, asked in small letters
      {"fresh.zip", false}, {"FRESH.ZIP", true},  // just made in small letters: remembered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool existed = !c.existed;
    EXPECT_EQ(folder.CreateEmpty(c.name, existed), 0);
    EXPECT_EQ(existed, c.existed);
  }
  EXPECT_TRUE(PathExists(board.At("AREA/fresh.zip")));
  EXPECT_FALSE(PathExists(board.At("AREA/FRESH.ZIP")));
  EXPECT_FALSE(PathExists(board.At("AREA/new7.zip")));
  EXPECT_EQ(folder.KeptNames(), 2u);
}

}  // namespace
}  // namespace platform
