/*
 * Drives network selection and leaving through the globals that carry both the request and the
 * outcome: a test sets NetType and StationNumber, calls SelectNetwork or LeaveNetwork, then reads
 * the same globals together with StationLimit and the status. Which driver is installed is judged
 * by its effect, by locking a byte of a real file and watching the platform's lock counter. The
 * fixture starts from the no-network driver with no mode selected, and tests that loop over cases
 * call SetUp again to return to that state.
 */
#include "engine/lock/lock_driver.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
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
    // Neither single-user nor network, so a later SingleUser() result shows what the selection did
    // and not what was there before.
    NetMode = NetworkMode::kNotSelected;
  }
  // Whether locking a byte of a real file reaches the kernel.
  bool LocksThroughKernel() {
    DosFile file;
    AssignDosName(file, folder_.At("PROBE.DIA"));
    EXPECT_TRUE(DosCreate(file));
    // The counter runs on across calls, so only its change over the lock and unlock counts. Both
    // calls must succeed under either kind of driver; the no-network driver just leaves the
    // counter where it was.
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
  // Type and station start non-zero so that the zeros expected below can only come from the call.
  NetType = 3;
  StationNumber = 12;
  SelectNetwork(false);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(NetType, 0);
  EXPECT_EQ(StationNumber, 0);
  EXPECT_EQ(StationLimit, 0);
  EXPECT_EQ(NetworkActive(), 0);
  EXPECT_TRUE(SingleUser());
  EXPECT_FALSE(LocksThroughKernel());
}

TEST_F(LockDriverTest, NetworkTypeZeroRequestedIsNotSingleUser) {
  NetType = 0;
  // NetworkActive() is 0 here just as after SelectNetwork(false); only SingleUser() tells the two
  // apart.
  SelectNetwork(true);
  EXPECT_TRUE(EngineOk);
  EXPECT_FALSE(SingleUser());
  EXPECT_EQ(NetworkActive(), 0);
  EXPECT_EQ(StationLimit, 0);
}

TEST_F(LockDriverTest, RefusedSelectionsKeepThePreviousDriver) {
  const struct {
    const char* name;
    uint8_t type;
    int16_t station;
    // A type above 7 leaves 0 here, while a valid type with a refused station is still reported as
    // active, although its driver was not installed.
    uint8_t networkActiveAfter;
  } cases[] = {
      {"type above 7", 8, 5, 0},
      {"type 2, station 0", 2, 0, 2},
      {"type 2, station 51", 2, 51, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // googletest runs SetUp once per test, not once per loop pass, so the error of the previous
    // case has to be cleared by hand.
    SetUp();
    NetType = c.type;
    StationNumber = c.station;
    SelectNetwork(true);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kSelectNetworkFailed);
    EXPECT_EQ(StationNumber, c.station);
    EXPECT_EQ(StationLimit, 0);
    EXPECT_EQ(NetworkActive(), c.networkActiveAfter);
    EXPECT_FALSE(SingleUser());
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
  EXPECT_EQ(NetworkActive(), 2);
  EXPECT_FALSE(SingleUser());
  EXPECT_TRUE(LocksThroughKernel());
  LeaveNetwork();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(NetType, 0);
  EXPECT_EQ(StationNumber, 0);
  EXPECT_EQ(StationLimit, 0);
  EXPECT_EQ(NetworkActive(), 0);
  EXPECT_TRUE(SingleUser());
  EXPECT_FALSE(LocksThroughKernel());
}

TEST_F(LockDriverTest, RefusedDetachKeepsTheNetwork) {
  NetType = 2;
  StationNumber = 4;
  SelectNetwork(true);
  ASSERT_TRUE(EngineOk);
  {
    // Declared only after the selection has succeeded, so that it meets the detach call and not
    // the attach. The inner block limits it to the refused leave.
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

TEST_F(LockDriverTest, EveryNetworkTypeLocksThroughTheKernelWithFiftyStations) {
  for (uint8_t type = 1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    SetUp();
    platform::SetMachineNameForTest("NODE07");  // types 3 and 6 derive their number from it
    NetType = type;
    StationNumber = 9;
    SelectNetwork(true);
    ASSERT_TRUE(EngineOk) << EngineError;
    // NODE07: (6 + 397) mod 50 + 1 = 4 by the sum rule, 7 + 1 = 8 by the trailing number.
    EXPECT_EQ(StationNumber, type == 3 ? 4 : type == 6 ? 8 : 9);
    EXPECT_EQ(StationLimit, 50);
    EXPECT_EQ(NetworkActive(), type);
    EXPECT_FALSE(SingleUser());
    EXPECT_TRUE(LocksThroughKernel());
    LeaveNetwork();
    EXPECT_TRUE(EngineOk);
  }
  platform::SetMachineNameForTest("");
}

// The examples of the two rules; a refused name leaves the driver and the numbers of before.
TEST_F(LockDriverTest, MachineNamesGiveTheStationsOfTypesThreeAndSix) {
  struct Case {
    const char* machine;
    uint8_t type;
    int16_t station;  // 0 = refused
  };
  // The sum rule adds the name's length to its character codes: WS12 gives (4 + 269) mod 50 + 1 =
  // 24. The trailing-number rule adds 1, so WS49 reaches the limit of 50, WS50 would give 51 and
  // is refused, and SERVER has no number to use.
  const Case cases[] = {
      {"NODE1", 3, 49}, {"WS12", 3, 24}, {"A", 3, 17},   {"NODE07", 6, 8},
      {"WS49", 6, 50},  {"12", 6, 13},   {"WS50", 6, 0}, {"SERVER", 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    // Refused cases follow successful ones here and expect a limit of 0 and no kernel locks, so
    // they depend on this fresh start.
    SetUp();
    platform::SetMachineNameForTest(c.machine);
    NetType = c.type;
    StationNumber = 33;  // configured, and not what the rules give
    SelectNetwork(true);
    if (c.station != 0) {
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(StationNumber, c.station);
      EXPECT_EQ(StationLimit, 50);
      EXPECT_TRUE(LocksThroughKernel());
    } else {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, kSelectNetworkFailed);
      EXPECT_EQ(StationNumber, 33);
      EXPECT_EQ(StationLimit, 0);
      EXPECT_EQ(NetworkActive(), c.type);
      EXPECT_FALSE(SingleUser());
      EXPECT_FALSE(LocksThroughKernel());
    }
  }
  platform::SetMachineNameForTest("");
}

// A refused selection after an earlier one keeps that one's driver, station and limit.
TEST_F(LockDriverTest, RefusedSelectionKeepsTheNetworkSelectedBefore) {
  NetType = 2;
  StationNumber = 12;
  SelectNetwork(true);
  ASSERT_TRUE(EngineOk);
  platform::SetMachineNameForTest("SERVER");
  NetType = 6;
  SelectNetwork(true);
  platform::SetMachineNameForTest("");
  EXPECT_EQ(EngineError, kSelectNetworkFailed);
  EXPECT_EQ(StationNumber, 12);
  EXPECT_EQ(StationLimit, 50);
  // The requested type shows even though the selection was refused; station, limit and driver
  // remain those of type 2.
  EXPECT_EQ(NetworkActive(), 6);
  EXPECT_TRUE(LocksThroughKernel());
}

TEST_F(LockDriverTest, StationOverrideReplacesConfiguredAndDerivedNumbers) {
  struct Case {
    const char* name;
    uint8_t type;
    int16_t override;
    bool selected;
  };
  const Case cases[] = {
      {"type 2: the configured number", 2, 7, true},
      {"type 3: the sum rule", 3, 7, true},
      {"type 6: a machine name that the rule refuses", 6, 7, true},
      {"an override outside 1..50", 2, 51, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // By the sum rule SERVER gives (6 + 471) mod 50 + 1 = 28, and type 6 refuses it, so a station
    // of 7 can only come from the override.
    platform::SetMachineNameForTest("SERVER");
    lock::StationOverride = c.override;
    NetType = c.type;
    StationNumber = 3;
    SelectNetwork(true);
    EXPECT_EQ(EngineOk, c.selected);
    EXPECT_EQ(StationNumber, c.selected ? c.override : 3);
    // SetUp does not reset the override, which would otherwise reach later selections.
    lock::StationOverride = 0;
  }
  platform::SetMachineNameForTest("");
}

}  // namespace
}  // namespace engine
