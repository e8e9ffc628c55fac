// The network lock drivers of types 1 to 7 on Linux.
//
// Every network type locks exact byte ranges of the dialog file with open-file-description locks
// (never waiting, never a whole file), which also conflict with the classic record locks that a
// DOS program under an emulator takes. The types differ only in where the station number comes
// from: types 3 and 6 derive it from the machine name; the others, whose detection services do not
// exist on Linux, take the number the caller configured.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/lock/lock_driver.h"

namespace engine::lock {

// Station number by the sum rule: ((length + sum of the character codes) mod 50) + 1, one of the
// stations 1 .. kHighestStation. Nothing for an empty name.
std::optional<int32_t> StationFromNameSum(std::string_view machineName);
// Station number by the trailing-number rule: the digits at the end of the name as a 16-bit
// signed number, plus 1. Nothing when the name does not end in a digit or the digits do not fit.
std::optional<int32_t> StationFromTrailingNumber(std::string_view machineName);

// The station number that network type `type` (1..7) finds; `configured` is the number the caller
// set. Nothing when detection fails; the caller still checks the range 1..50.
std::optional<int32_t> DetectStation(uint8_t type, int16_t configured);

// The driver of the network types 1 to 7: byte-range locks through the kernel.
LockDriver RecordLockDriver();

}  // namespace engine::lock
