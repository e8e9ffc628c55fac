#include "engine/lock/lock_driver.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace engine {
namespace {

using lock::ActiveDriver;

class LockDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStatus();
    lock::InstallNoNetworkDriver();
    NetType = 0;
    NetworkActive = 0;
    SingleUser = false;
  }
  // Whether locking a byte of a real file reaches the kernel.
  bool LocksThroughKernel() {
    DosFile file;
    AssignDosName(file, folder_.At("PROBE.DIA"));
    EXPECT_TRUE(DosCreate(file));
    const uint64_t before = platform::CallCounts().Locks;
    EXPECT_TRUE(ActiveDriver.LockRegion(0, 1, file.Handle));
    EXPECT_TRUE(ActiveDriver.UnlockRegion(0, 1, file.Handle));
    DosClose(file);
    return platform::CallCounts().Locks != before;
  }
  test_support::ScopedLockGlobals globals_;
  test_support::TempFolder folder_;
};

TEST_F(LockDriverTest, NoNetworkSelectsSingleUserWhateverTheType) {
  NetType = 3;
  StationNumber = 12;
  SelectNetwork(false);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(NetType, 0);
  EXPECT_EQ(StationNumber, 0);
  EXPECT_EQ(StationLimit, 0);
  EXPECT_EQ(NetworkActive, 0);
  EXPECT_TRUE(SingleUser);
  EXPECT_FALSE(LocksThroughKernel());
}

TEST_F(LockDriverTest, NetworkTypeZeroRequestedIsNotSingleUser) {
  NetType = 0;
  SelectNetwork(true);
  EXPECT_TRUE(EngineOk);
  EXPECT_FALSE(SingleUser);
  EXPECT_EQ(NetworkActive, 0);
  EXPECT_EQ(StationLimit, 0);
}

TEST_F(LockDriverTest, RefusedSelectionsKeepThePreviousDriver) {
  const struct {
    const char* name;
    uint8_t type;
    int16_t station;
    uint8_t networkActiveAfter;
  } cases[] = {
      {"type above 7", 8, 5, 0},
      {"type 2, station 0", 2, 0, 2},
      {"type 2, station 51", 2, 51, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NetType = c.type;
    StationNumber = c.station;
    SelectNetwork(true);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kSelectNetworkFailed);
    EXPECT_EQ(StationNumber, c.station);
    EXPECT_EQ(StationLimit, 0);
    EXPECT_EQ(NetworkActive, c.networkActiveAfter);
    EXPECT_FALSE(SingleUser);
    EXPECT_FALSE(LocksThroughKernel());
  }
}

TEST_F(LockDriverTest, ConfiguredStationLocksThroughKernelUntilLeft) {
  NetType = 2;
  StationNumber = 7;
  SelectNetwork(true);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(StationNumber, 7);
  EXPECT_EQ(StationLimit, 50);
  EXPECT_EQ(NetworkActive, 2);
  EXPECT_FALSE(SingleUser);
  EXPECT_TRUE(LocksThroughKernel());
  LeaveNetwork();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(NetType, 0);
  EXPECT_EQ(StationNumber, 0);
  EXPECT_EQ(StationLimit, 0);
  EXPECT_EQ(NetworkActive, 0);
  EXPECT_TRUE(SingleUser);
  EXPECT_FALSE(LocksThroughKernel());
}

TEST_F(LockDriverTest, RefusedDetachKeepsTheNetwork) {
  NetType = 2;
  StationNumber = 4;
  SelectNetwork(true);
  ASSERT_TRUE(EngineOk);
  {
    test_support::TestLockDriver driver;
    driver.Refuse = [](const test_support::LockCall& c) {
      return c.Op == test_support::LockCall::kDetach;
    };
    LeaveNetwork();
    EXPECT_EQ(EngineError, kLeaveNetworkFailed);
    EXPECT_EQ(NetType, 2);
    EXPECT_EQ(StationNumber, 4);
    EXPECT_EQ(driver.Count(test_support::LockCall::kDetach), 1u);
  }
}

}  // namespace
}  // namespace engine
