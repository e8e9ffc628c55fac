/*
 * Tests the two rules that derive a station number from a machine name, and the choice by network
 * type between them and the configured number.
 */
#include "engine/lock/network_drivers.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/host_info.h"

namespace engine::lock {
namespace {

struct StationCase {
  const char* name;
  // Empty when the rule finds no station in the name.
  std::optional<int32_t> station;
};

TEST(NetworkDrivers, SumRuleGivesStationsFromMachineNames) {
  // For "A": length 1 plus code 65 is 66, mod 50 is 16, plus 1 is 17.
  const StationCase cases[] = {{"NODE1", 49}, {"WS12", 24}, {"A", 17}, {"", std::nullopt}};
  for (const StationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StationFromNameSum(c.name), c.station);
  }
}

TEST(NetworkDrivers, TrailingNumberRuleGivesStationsFromMachineNames) {
  // WS50 gives 51, which the selection then refuses as outside 1..50.
  const StationCase cases[] = {{"NODE07", 8},
                               {"WS49", 50},
                               {"12", 13},
                               {"WS50", 51},
                               {"SERVER", std::nullopt},
                               {"N32767", 32768},
                               {"N32768", std::nullopt},
                               {"", std::nullopt}};
  for (const StationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StationFromTrailingNumber(c.name), c.station);
  }
}

TEST(NetworkDrivers, TypesThreeAndSixReadTheMachineNameOthersTheConfiguredNumber) {
  platform::SetMachineNameForTest("NODE07");
  // The configured 5 differs from both derived stations, 4 and 8.
  EXPECT_EQ(DetectStation(3, 5), StationFromNameSum("NODE07"));
  EXPECT_EQ(DetectStation(6, 5), 8);
  for (uint8_t type : {1, 2, 4, 5, 7}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(DetectStation(type, 5), 5);
  }
  platform::SetMachineNameForTest("");
}

}  // namespace
}  // namespace engine::lock
