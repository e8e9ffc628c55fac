/*
 * Turns failures and raised device flags into the one status pair, and finds a code's text or name
 * by binary search in a table whose order is checked at compile time.
 */
#include "engine/status.h"

#include <algorithm>
#include <iterator>

namespace engine {

// LastDosError and LastDosFunction keep their values across the clearing.
void ClearStatus() {
  EngineOk = true;
  EngineError = 0;
  DriveNotReady = false;
  NetCriticalError = false;
}

bool Fail(int16_t code) {
  EngineOk = false;
  EngineError = code;
  return false;
}

bool CheckCriticalError() {
  // When both flags are up, the drive's code wins and the other flag is dropped with it, so the
  // next call does not report it.
  if (DriveNotReady) {
    DriveNotReady = false;
    NetCriticalError = false;
    Fail(kDriveNotReady);
    return true;
  }
  if (NetCriticalError) {
    NetCriticalError = false;
    Fail(kDosError);
    return true;
  }
  return false;
}

namespace {

constexpr bool AscendingAndUnique() {
  for (size_t i = 1; i < std::size(kEngineCodes); ++i) {
    if (kEngineCodes[i - 1].Code >= kEngineCodes[i].Code) return false;
  }
  return true;
}
static_assert(AscendingAndUnique(), "the table of codes is ascending, each code once");

}  // namespace

const EngineCodeEntry* FindEngineCode(int16_t code) {
  const auto* found = std::lower_bound(
      std::begin(kEngineCodes), std::end(kEngineCodes), code,
      [](const EngineCodeEntry& entry, int16_t wanted) { return entry.Code < wanted; });
  // An unknown code lands on the next greater entry or on the end, which must be tested before it
  // is read.
  return found != std::end(kEngineCodes) && found->Code == code ? found : nullptr;
}

const char* EngineErrorText(int16_t code) {
  if (code == 0) return "no error";
  const EngineCodeEntry* entry = FindEngineCode(code);
  return entry != nullptr ? entry->Text : "unknown error";
}

const char* EngineCodeName(int16_t code) {
  const EngineCodeEntry* entry = FindEngineCode(code);
  return entry != nullptr ? entry->Name : nullptr;
}

}  // namespace engine
