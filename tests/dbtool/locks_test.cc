// trzint-db locks: the byte ranges of the database's files that other programs hold, asked of the
// kernel without a lock, named by what they are; with real holders in processes of their own (one
// that holds a writer's and a station's ranges, the test board node at its look-ups).
#include "dbtool/locks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dos_file.h"
#include "engine/keyed_file_open.h"
#include "platform/host_file.h"
#include "tests/support/child_process.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"

namespace dbtool {
namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::Json;
using test_support::RunningChild;

// 2^32 is 4294967296, the first offset that 32 bits cannot hold. The 1 is widened before the shift
// because shifting a 32-bit int by 32 places is undefined.
constexpr int64_t kFourGiB = int64_t{1} << 32;

// A table of pure calls, with no file and no lock behind them. The meaning depends on all three
// arguments together: offset 3 is the table lock at length 51 but a slot lock at length 1, and
// byte 0 is the gate lock only when the file is the dialog file.
TEST(LockMeaning, NamesTheRangesOfTheProtocolAndOfTheShareLocks) {
  struct Case {
    bool dialog;
    int64_t offset, length;
    const char* meaning;
  };
  // Station n has its slot at byte 3 + n, for stations 0 to 50, so the table covers bytes 3 to 53
  // and byte 54 belongs to nobody. The share bytes lie above 4 GiB themselves, so their own names
  // must win over the general meaning of such high offsets.
  const Case cases[] = {
      {true, 0, 1, "the gate lock: a station is changing the database"},
      {true, 3, 51, "the table lock: a station is changing the database"},
      {true, 3 + 7, 1, "the slot lock of station 7: a look-up"},
      {true, 3 + 50, 1, "the slot lock of station 50: a look-up"},
      {true, 3, 1,
       "the slot lock of the station without network, or the table lock of a "
       "single-user database: a look-up or a change"},
      {true, engine::kStationShareBase + 12, 1,
       "station 12 has the database open (a share lock of trzint or trzint-db)"},
      {false, engine::kCompatibilityShareByte, 1,
       "the file is open for single-user work (a share lock of trzint or trzint-db)"},
      {true, engine::kCompatibilityShareByte, 1,
       "the file is open for single-user work (a share lock of trzint or trzint-db)"},
      {false, kFourGiB, 1,
       "beyond every offset a DOS program can lock: a DOS emulator's share mode, or another "
       "program's lock"},
      {false, 0, 1, "another program's lock"},      // not the dialog file: no protocol region
      {true, 3 + 51, 1, "another program's lock"},  // past the last slot
      {true, 1, 2, "another program's lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    EXPECT_EQ(LockMeaning(c.dialog, c.offset, c.length), c.meaning);
  }
}

// Makes a database with no records in the test's folder and closes it again before the test body
// runs, so that the locks reported are those of the processes a test starts.
class LocksCommand : public test_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine::KeyedFile* file = nullptr;
    engine::CreateKeyedFile(file, Spec(), test_support::kFileRecordLength, 6,
                            test_support::kSixKeys);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // database.
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::CloseKeyedFile(file);
  }
  // Runs the real trzint-db as a process of its own, so it looks at the holder's locks from
  // outside. The words follow the database, and may begin with an option such as --json.
  ChildResult Locks(std::vector<std::string> words) {
    std::vector<std::string> arguments = {"--db", Spec()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return test_support::RunProgram(BuiltProgram("trzint-db"), arguments, folder_.Path());
  }
};

TEST_F(LocksCommand, TellsEveryRangeAnotherProcessHoldsAndThatNoneIsHeldOnceItIsGone) {
  const std::string data = Path("ALLFILES.DAT"), index = Path("ALLFILES.IX"),
                    dialog = Path("ALLFILES.DIA");
  test_support::WriteBytes(dialog, std::string(54, '\0'));  // its length on a network
  // A writer at work (gate and table lock) that is station 4 (its share lock), a single-user
  // open of the data file, and a classic shared record lock at 4 GiB of the index file.
  RunningChild holder([&] {
    // The descriptors are left open on purpose: the locks must last as long as this process. Each
    // exit code names the step that failed: 2 for opening, 3 for the range locks, 4 for the record
    // lock.
    int dialogFd = -1, dataFd = -1, indexFd = -1;
    bool folderMissing = false;
    if (platform::OpenFile(dialog, platform::OpenMode::kReadWrite, dialogFd, folderMissing) != 0 ||
        platform::OpenFile(data, platform::OpenMode::kReadWrite, dataFd, folderMissing) != 0 ||
        platform::OpenFile(index, platform::OpenMode::kReadOnly, indexFd, folderMissing) != 0) {
      std::exit(2);
    }
    // A range may lie far past the end of its file: the dialog file has 54 bytes, yet station 4's
    // share lock is at byte 8589938692.
    if (platform::LockRange(dialogFd, 0, 1) != 0 || platform::LockRange(dialogFd, 3, 51) != 0 ||
        platform::LockRange(dialogFd, engine::kStationShareBase + 4, 1) != 0 ||
        platform::LockRange(dataFd, engine::kCompatibilityShareByte, 1) != 0) {
      std::exit(3);
    }
    // A classic record lock belongs to a process, which is why this is the one line of the report
    // that gives a process number. A shared lock needs no more than read access, so the read-only
    // descriptor is enough.
    if (!test_support::TakeClassicReadLock(indexFd, kFourGiB, 1)) std::exit(4);
    std::printf("locked\n");
    // Output to a pipe is not flushed at the end of a line. Without this the word would stay in
    // the buffer while pause() sleeps, and the parent would not see it.
    std::fflush(stdout);
    pause();
  });
  // The first look must wait until all five locks are held, or it could report just some of them.
  ASSERT_TRUE(holder.WaitForOutput("locked"));

  const ChildResult text = Locks({"locks"});
  EXPECT_EQ(text.ExitCode, 0) << text.Stderr;
  // The whole text is compared, so the order counts too: data, index, then dialog file, and by
  // offset within a file, although the holder locks the dialog file first. A range of several
  // bytes shows its first and last byte: offset 3 with length 51 gives 3-53.
  const std::string expected =
      "Locks that other programs hold on " + Spec() +
      " (one look):\n"
      "  ALLFILES.DAT byte 8589934592, exclusive: the file is open for single-user work (a "
      "share lock of trzint or trzint-db)\n"
      "  ALLFILES.IX byte 4294967296, shared, a record lock of process " +
      std::to_string(holder.Pid()) +
      ": beyond every offset a DOS program can lock: a DOS emulator's share mode, or another "
      "program's lock\n"
      "  ALLFILES.DIA byte 0, exclusive: the gate lock: a station is changing the database\n"
      "  ALLFILES.DIA bytes 3-53, exclusive: the table lock: a station is changing the database\n"
      "  ALLFILES.DIA byte 8589938692, exclusive: station 4 has the database open (a share lock "
      "of trzint or trzint-db)\n";
  EXPECT_EQ(text.Stdout, expected);

  const ChildResult json = Locks({"--json", "locks"});
  EXPECT_EQ(json.ExitCode, 0) << json.Stderr;
  Json value;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(json.Stdout, value, error)) << error << json.Stdout;
  EXPECT_EQ(value["command"].String, "locks");
  EXPECT_EQ(value["looks"].Int(), 1);
  // Fatal, because the lines below index into the list. Entry 1 is the index file's lock and entry
  // 3 the table lock, after the gate lock. JSON says "write" and "read" where the text says
  // exclusive and shared.
  ASSERT_EQ(value["locks"].Items.size(), 5u);
  EXPECT_EQ(value["locks"][3]["file"].String, "ALLFILES.DIA");
  EXPECT_EQ(value["locks"][3]["offset"].Int(), 3);
  EXPECT_EQ(value["locks"][3]["length"].Int(), 51);
  EXPECT_EQ(value["locks"][3]["kind"].String, "write");
  EXPECT_EQ(value["locks"][1]["kind"].String, "read");
  EXPECT_EQ(value["locks"][1]["pid"].Int(), holder.Pid());

  // The kernel drops a process's locks when it ends. Waiting for that end before the next look
  // keeps a lock of the dying holder out of it. The exit code then changes from 0, locks found, to
  // 1, none found.
  holder.SendSignal(SIGKILL);
  holder.Wait();
  const ChildResult none = Locks({"locks"});
  EXPECT_EQ(none.ExitCode, 1) << none.Stderr;
  EXPECT_EQ(none.Stdout, "No other program holds a lock on " + Spec() +
                             " (ALLFILES.DAT, ALLFILES.IX, ALLFILES.DIA; one look).\n");
}

// A slot lock is held just for the moment of a look-up, so a single look could easily miss it.
// Looking for 2 seconds at a node that keeps making look-ups gives many chances to see one.
TEST_F(LocksCommand, LookingForSomeSecondsCatchesABoardNodeAtItsLookUps) {
  engine::StopEngine();
  // The test board node: station 2 on network type 2, a look-up every millisecond on average.
  test_support::TempFolder signals;
  test_support::RunningChild node([&] {
    // execl takes a variable argument list, so the end marker must be a real null pointer, hence
    // the cast. The exit below is reached only if the program could not be started.
    execl(BuiltProgram("board-node").c_str(), "board-node", Spec().c_str(),
          signals.At("READY").c_str(), signals.At("COUNT").c_str(), signals.At("STOP").c_str(), "2",
          "0", "1000", "1000000000", static_cast<char*>(nullptr));
    std::exit(127);
  });
  // Waits at most 3000 times 10 ms, about 30 seconds, for the node to say it is ready.
  for (int waited = 0; !test_support::PathExists(signals.At("READY")) && waited < 3000; ++waited) {
    usleep(10000);
  }
  ASSERT_TRUE(test_support::PathExists(signals.At("READY")))
      << "the node did not start: " << node.Wait(1).Stderr;
  const ChildResult watched = Locks({"locks", "2"});
  // The output is already in hand, so the node can be told to stop before the checks. Its exit
  // code must show that being watched did not disturb it.
  test_support::WriteBytes(signals.At("STOP"), "");
  EXPECT_EQ(node.Wait(60).ExitCode, 0);
  EXPECT_EQ(watched.ExitCode, 0) << watched.Stderr;
  // Byte 5 is 3 + 2, the slot of station 2. The text after "in " varies from run to run, so the
  // line is checked in two pieces around it.
  EXPECT_NE(watched.Stdout.find("ALLFILES.DIA byte 5, exclusive, in "), std::string::npos)
      << watched.Stdout;
  EXPECT_NE(watched.Stdout.find(": the slot lock of station 2: a look-up\n"), std::string::npos)
      << watched.Stdout;
  EXPECT_NE(watched.Stdout.find("station 2 has the database open"), std::string::npos)
      << watched.Stdout;
  // Too many seconds, or not a number: a wrong command line.
  for (const char* seconds : {"0", "3601", "soon"}) {
    // 64 is the usual exit code for a wrong command line (EX_USAGE).
    const ChildResult wrong = Locks({"locks", seconds});
    EXPECT_EQ(wrong.ExitCode, 64) << seconds;
    EXPECT_NE(wrong.Stderr.find("locks takes nothing, or the seconds to keep looking"),
              std::string::npos)
        << wrong.Stderr;
  }
}

}  // namespace
}  // namespace dbtool
