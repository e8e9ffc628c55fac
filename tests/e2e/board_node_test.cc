// The test station that stands for a board node: beside nobody it is refused nothing and stores
// an upload with every write; beside a station that holds the write lock every one of its
// attempts is refused, and counted so. Both in processes of their own, with the kernel's locks.
#include "tests/support/board_node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace test_support {
namespace {

constexpr int32_t kProgramReserveBytes = 25000;

class BoardNodeTest : public ::testing::Test {
 protected:
  // The database, made in single-user operation and closed again: the node is forked from a
  // process that holds nothing open.
  void SetUp() override {
    engine::ClearStatus();
    engine::SelectNetwork(false);
    StartPool();
    engine::KeyedFile* file = nullptr;
    engine::CreateKeyedFile(file, Spec(), kFileRecordLength, 6, kSixKeys);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::CloseKeyedFile(file);
    engine::StopEngine();
    node_.Spec = Spec();
    node_.Station = 2;
    node_.LookupEveryMicroseconds = 1000;
    node_.WriteEveryMicroseconds = 4000;
    node_.ReadyFile = folder_.At("READY");
    node_.CountFile = folder_.At("COUNT");
    node_.StopFile = folder_.At("STOP");
  }
  void StartPool() {
    ASSERT_GE(
        engine::StartEngine(static_cast<int32_t>(platform::HeapFree()) - kProgramReserveBytes),
        engine::kMinPageBuffers);
  }
  std::string Spec() const { return folder_.At("ALLFILES"); }
  void WaitForReady() {
    for (int waited = 0; !PathExists(node_.ReadyFile) && waited < 30000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(PathExists(node_.ReadyFile)) << "the node did not open the database";
  }
  // Lets the node work for a while (what it does, not how fast, is what the tests look at), then
  // stops it and reads its counts.
  BoardNodeCounts StopNode(RunningChild& child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    WriteBytes(node_.StopFile, "");
    const ChildResult ended = child.Wait(60);
    BoardNodeCounts counts;
    EXPECT_EQ(ended.ExitCode, 0) << ended.Stderr;
    EXPECT_TRUE(ParseNodeCounts(ended.Stdout, counts)) << ended.Stdout;
    return counts;
  }
  RunningChild StartNode() {
    return RunningChild([this] {
      BoardNodeCounts counts;
      if (!RunBoardNode(node_, counts)) _exit(1);
      std::printf("%s\n", FormatNodeCounts(counts).c_str());
      std::fflush(stdout);
      _exit(0);
    });
  }

  ScopedLockGlobals globals_;
  TempFolder folder_;
  BoardNodeSettings node_;
};

TEST_F(BoardNodeTest, AloneNothingIsRefusedAndEveryWriteStoresAnUpload) {
  BoardNodeCounts counts;
  WriteBytes(node_.CountFile, "");
  {
    RunningChild child = StartNode();
    WaitForReady();
    counts = StopNode(child);
  }
  EXPECT_GE(counts.Writes, 1);
  EXPECT_GT(counts.Lookups, counts.Writes);
  EXPECT_EQ(counts.WritesRefused, 0);
  EXPECT_EQ(counts.LookupsRefused, 0);
  EXPECT_EQ(counts.Failures, 0);
  const DatabaseContents contents = ReadDatabase(Spec());
  ASSERT_EQ(contents.OpenError, 0);
  EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
  ASSERT_EQ(static_cast<int64_t>(contents.Records.size()), counts.Writes);
  for (const auto& [number, record] : contents.Records) {
    EXPECT_EQ(record.Uploader(), "Board Node") << number;
  }
}

TEST_F(BoardNodeTest, BesideAHeldWriteLockEveryAttemptIsRefused) {
  RunningChild child = StartNode();
  // The node builds the database; opening it before the node is ready would race the build.
  WaitForReady();
  engine::NetType = 2;
  engine::StationNumber = 1;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  StartPool();
  engine::KeyedFile* file = nullptr;
  engine::OpenKeyedFile(file, Spec());
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::LockKeyedFile(*file);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  WriteBytes(node_.CountFile, "");  // counting starts only once the lock is held
  const BoardNodeCounts counts = StopNode(child);
  engine::UnlockKeyedFile(*file);
  engine::CloseKeyedFile(file);
  engine::StopEngine();
  EXPECT_GE(counts.Writes, 1);
  EXPECT_GE(counts.Lookups, 1);
  EXPECT_EQ(counts.WritesRefused, counts.Writes);
  EXPECT_EQ(counts.LookupsRefused, counts.Lookups);
  EXPECT_EQ(counts.Failures, 0);
}

}  // namespace
}  // namespace test_support
