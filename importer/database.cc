/*
 * Sets up the keyed file engine from the board's configuration and keeps the one file database
 * that FileDatabase hands out. PrepareDatabase sets network type and station, selects the network,
 * makes the record buffer and then calls OpenFileDatabase, which creates a missing file and opens
 * it with paced retries. Engine calls report through the globals EngineOk and EngineError, so a
 * result has to be looked at before another engine call replaces it. CloseFileDatabase closes the
 * file; ReleaseDatabaseSupport separately gives back the buffer and the network.
 */
#include "importer/database.h"

#include <algorithm>
#include <optional>

#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/records.h"
#include "engine/status.h"
#include "importer/keys.h"
#include "importer/log.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/text.h"

namespace importer {
namespace {

constexpr int kFirstPauseMs = 5;
constexpr int kLongestPauseMs = 200;
constexpr int32_t kLowestStation = 1;
constexpr int32_t kHighestStation = 50;

// The network types whose lock drivers are not wired into the set-up yet.
constexpr uint8_t kLowestNetworkType = 1;
constexpr uint8_t kHighestNetworkType = 7;

enum OpenMode : uint8_t { kPlainOpen = 0, kCommitOnFirstChange = 1, kJournaledOpen = 2 };

engine::KeyedFile* database = nullptr;

}  // namespace

// The pause before attempt 2 is 5 ms and doubles from there: 10 before attempt 3, 160 before
// attempt 7. Attempt 8 would reach 320 and is held at 200, as are the later ones.
int RetryPauseMs(int attempt) {
  int pause = kFirstPauseMs;
  for (int i = 2; i < attempt && pause < kLongestPauseMs; ++i) pause *= 2;
  return std::min(pause, kLongestPauseMs);
}

// The first attempt runs at once. When the attempts run out the function just returns with the
// engine's last error still set, so the caller must test EngineOk itself.
void RetryPaced(const std::function<void()>& step, const std::function<bool(int16_t)>& retry) {
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    if (attempt > 1) platform::SleepMilliseconds(RetryPauseMs(attempt));
    step();
    if (engine::EngineOk || !retry(engine::EngineError)) return;
  }
}

engine::KeyedFile*& FileDatabase() { return database; }

void LogEngineError(std::string_view message) {
  WriteLog(std::string(message) + NumberText(engine::EngineError), true);
}

// The length limit applies to path and base name together, before OpenFileDatabase appends .DAT.
std::string DatabaseName(const BbsConfig& config) {
  std::string name = config.DatabasePath() + std::string(kDatabaseBaseName);
  if (name.size() > kMaxDatabaseName) name.resize(kMaxDatabaseName);
  return name;
}

// The platform setting, when present, goes before the configured number.
int16_t StationNumberFor(const BbsConfig& config) {
  const std::optional<std::string> setting = platform::Setting(kStationSetting);
  if (!setting) return config.StationSetting();
  const std::optional<int32_t> station = platform::ParseNumber(*setting);
  if (!station || *station < kLowestStation || *station > kHighestStation) {
    WriteLog(std::string(kStationSetting) + " must be a station number from 1 to 50: " + *setting,
             true);
  }
  return static_cast<int16_t>(*station);
}

void PrepareDatabase(const BbsConfig& config) {
  const uint8_t networkType = config.NetworkType();
  if (networkType >= kLowestNetworkType && networkType <= kHighestNetworkType) {
    WriteLog("Network type " + NumberText(networkType) + " is not supported yet", true);
  }
  engine::NetType = networkType;
  engine::StationNumber = StationNumberFor(config);
  engine::SelectNetwork(networkType != 0);
  if (!engine::EngineOk) LogEngineError("Unable to select network. Error = ");
  // Not examined: without the buffer every addition is refused (and logged) instead.
  (void)engine::MakeVarBuffer(kRecordBufferBytes);
  engine::ReestablishPosition = true;

  OpenFileDatabase(config);
}

void OpenFileDatabase(const BbsConfig& config) {
  const uint8_t mode = config.DatabaseOpenMode();
  if (mode == kJournaledOpen) WriteLog("Database open mode 2 is not supported yet", true);
  if (mode != kPlainOpen && mode != kCommitOnFirstChange) {
    WriteLog("Unknown database open mode: " + NumberText(mode), true);
  }
  const std::string name = DatabaseName(config);
  if (!PlainFileExists(name + ".DAT")) {
    // The new file is closed again so that a fresh database and an existing one go through the
    // same open below.
    engine::CreateKeyedFile(database, name, kDatabaseRecordLength, kFileKeyCount, kFileKeys);
    if (!engine::EngineOk) LogEngineError("Unable to create file database. Error = ");
    engine::CloseKeyedFile(database);
  }
  // A station that holds the write lock holds the gate of the dialog file, so an open beside it
  // is refused at once with 10355: it is tried again as a lock would be.
  RetryPaced([&] { engine::OpenKeyedFile(database, name); },
             [](int16_t code) { return code == engine::kDialogLockFailed; });
  if (mode == kCommitOnFirstChange) engine::SetCommitOnFirstChange(true);
  if (!engine::EngineOk) LogEngineError("Unable to open file database. Error = ");
}

void CloseFileDatabase() { engine::CloseKeyedFile(database); }

void ReleaseDatabaseSupport() {
  engine::FreeVarBuffer();
  engine::LeaveNetwork();
}

}  // namespace importer
