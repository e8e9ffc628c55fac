#include "dbtool/reset_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/keys.h"
#include "dbtool/check.h"
#include "dbtool/rebuild.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace dbtool {
namespace {

using test_support::FromHex;
using test_support::ProblemLines;

constexpr int kFiles = 40;
// Bytes 1 and 2 read as the tag 65535, which is no journal record: every replay stops there.
const std::string kUnknownTag = FromHex("00 FF FF 00 00");

class ResetDialogTest : public test_support::DbToolFixture {
 protected:
  void SetUp() override {
    DbToolFixture::SetUp();
    AddSampleFiles(kFiles);
  }
  // Runs `step` as station `station` of this process (every station holds a number of its own).
  void AsStation(int16_t station, const std::function<void()>& step) {
    const int16_t own = engine::StationNumber;
    engine::StationNumber = station;
    step();
    engine::StationNumber = own;
  }
  test_support::ScopedLockGlobals globals_;
};

TEST_F(ResetDialogTest, TheCheckTellsADamagedJournalFromOneTheNextOpenRollsBack) {
  test_support::WriteBytes(DialogPath(), kUnknownTag);
  const DbCheckReport damaged = CheckNow();
  ASSERT_EQ(damaged.Problems.size(), 1u) << ProblemLines(damaged);
  const std::string& text = damaged.Problems[0].Text;
  EXPECT_NE(text.find("the dialog file is damaged: at offset 1 the tag 65535 is no journal "
                      "record"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("trzint-db reset-dialog"), std::string::npos) << text;
  EXPECT_EQ(text.find("rolls"), std::string::npos) << text;
  // And the open says so too: no station gets past it.
  engine::KeyedFile* file = nullptr;
  engine::OpenKeyedFile(file, DatabaseSpec());
  EXPECT_EQ(engine::EngineError, engine::kJournalReplayFailed);

  // A journal of one header record that a replay takes to its end: the next open rolls it back.
  std::string journal = test_support::ReadBytes(DataPath()).substr(0, 21);
  journal = FromHex("00 E8 03 00 00") + journal + std::string(5, '\0') + FromHex("FE FF FF FF");
  test_support::WriteBytes(DialogPath(), journal);
  const DbCheckReport replayable = CheckNow();
  ASSERT_EQ(replayable.Problems.size(), 1u) << ProblemLines(replayable);
  EXPECT_NE(replayable.Problems[0].Text.find("the next open rolls the data and index files back"),
            std::string::npos)
      << replayable.Problems[0].Text;
}

TEST_F(ResetDialogTest, OnANetworkWritesTheNormalFormWithTheFullSetAndEveryStationReloads) {
  engine::NetType = 2;
  engine::StationNumber = 3;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  test_support::WriteBytes(DialogPath(), FromHex("00 D0 07") + std::string(51, '\0'));
  // Station 5 has the database open and has read from it.
  engine::KeyedFile* reader = nullptr;
  const std::string name(board::NameKey("FILE0001.ZIP").View());
  int32_t record = 0;
  AsStation(5, [&] {
    engine::OpenKeyedFile(reader, DatabaseSpec());
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::LookupKey(*reader, 1, record, name);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  });
  ASSERT_NE(reader, nullptr);
  test_support::PatchBytes(DialogPath(), 1, FromHex("FF FF"));
  AsStation(5, [&] {
    engine::LookupKey(*reader, 1, record, name);
    EXPECT_EQ(engine::EngineError, engine::kJournalReplayFailed) << "a dead end before";
  });

  const DialogResetReport reset = ResetDialog(DatabaseSpec());
  ASSERT_TRUE(reset.Done) << reset.Error;
  const std::string dialog = test_support::ReadBytes(DialogPath());
  ASSERT_EQ(dialog.size(), 54u) << "gate byte, marker, 51 slots of one byte";
  EXPECT_EQ(test_support::ToHex(dialog.substr(0, 3)), "00 D0 07");
  for (int slot = 0; slot <= 50; ++slot) {
    SCOPED_TRACE(slot);
    // Slot 0 belongs to the station without network, slot 3 to the station that wrote it.
    EXPECT_EQ(static_cast<uint8_t>(dialog[3 + static_cast<size_t>(slot)]),
              slot == 0 || slot == 3 ? 0x00 : 0xFF);
  }

  AsStation(5, [&] {
    engine::LookupKey(*reader, 1, record, name);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_EQ(test_support::ReadBytes(DialogPath())[3 + 5], 0) << "station 5 took its full set";
    engine::LockKeyedFile(*reader);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::UnlockKeyedFile(*reader);
    engine::CloseKeyedFile(reader);
  });
  const DbCheckReport check = CheckDatabase(DatabaseSpec(), {true, 2});
  EXPECT_TRUE(check.Sound()) << ProblemLines(check);
}

TEST_F(ResetDialogTest, RollsBackAJournalThatCanStillBeRolledBackFirst) {
  // A journal of one header record that puts the data header back as it is now.
  const std::string header = test_support::ReadBytes(DataPath()).substr(0, 21);
  test_support::WriteBytes(DialogPath(), FromHex("00 E8 03 00 00") + header + std::string(5, '\0') +
                                             FromHex("FE FF FF FF"));
  const DialogResetReport reset = ResetDialog(DatabaseSpec());
  ASSERT_TRUE(reset.Done) << reset.Error;
  // Single-user: the close deletes the dialog file in normal form, as every close does.
  EXPECT_FALSE(test_support::PathExists(DialogPath()));
  const DbCheckReport check = CheckNow();
  EXPECT_TRUE(check.Sound()) << ProblemLines(check);
}

}  // namespace
}  // namespace dbtool
