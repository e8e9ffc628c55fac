#include "board/database.h"

#include <algorithm>
#include <optional>

#include "board/keys.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/dos_names.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/text.h"

namespace board {
namespace {

constexpr int kFirstPauseMs = 5;
constexpr int kLongestPauseMs = 200;
int retryPauseDivisor = 1;  // SetRetryPauseDivisor

engine::KeyedFile* database = nullptr;
std::string openName;  // the database being opened, for the refusal of a share lock

// Claims the creation of a missing database: its data file is created where no file of the name
// exists, so that of several stations starting at once on a missing database exactly one builds
// it, and nothing another station made is ever deleted or cut back. True for the station that
// made the file (the create then truncates only that one); false when another station's data
// file is there. Any other failure is refused as a failed create is (status pair set).
//
// On a network the claim's handle stays open in `claim` until the build is done: the build opens
// the file again a moment later, and a station that looked in between would find the claimed file
// empty and held by nobody, take it for a creation that was cut off, and delete it under the
// builder. A single-user open holds its files alone, so there the claim lets go at once (nobody
// else can be looking).
bool ClaimCreation(const std::string& name, const SetupReports& reports, engine::DosFile& claim) {
  engine::ClearStatus();
  engine::ForgetRefusedOpen();
  engine::AssignDosName(claim, engine::NameKeyedFile(name).Data);
  if (engine::DosCreateNew(claim)) {
    if (engine::NetworkActive() == 0) engine::DosClose(claim);
    return true;
  }
  if (engine::EngineError == engine::kDosError &&
      engine::LastDosError == engine::kDosFileExistsError) {
    engine::ClearStatus();
    return false;
  }
  reports.Refused(OpenRefusalLine("Unable to create file database. Error = ", name));
  return false;
}

// Builds the database this station claimed, then lets go of the claim; false (told to
// `reports`) when that failed.
bool CreateDatabase(const std::string& name, const SetupReports& reports, engine::DosFile& claim) {
  engine::CreateKeyedFile(database, name, kDatabaseRecordLength, kFileKeyCount, kFileKeys);
  // The files are built before the open that ends the create; a refusal at the new dialog
  // file's gate there only means that another station has reached it first.
  const bool built = engine::EngineOk || engine::EngineError == engine::kDialogLockFailed;
  if (!built) reports.Refused(OpenRefusalLine("Unable to create file database. Error = ", name));
  if (claim.Handle >= 0) {
    engine::Tolerate([&] { engine::DosClose(claim); });
  }
  if (!built) return false;
  engine::CloseKeyedFile(database);
  return true;
}

// Claims and builds a missing database; false when that was refused (told to `reports`), true
// when this station built it or another station's data file was there.
bool CreateIfUnclaimed(const std::string& name, const SetupReports& reports) {
  engine::DosFile claim;
  if (ClaimCreation(name, reports, claim)) return CreateDatabase(name, reports, claim);
  return engine::EngineOk;
}

// Waits, paced as the lock attempts are, while another station still builds the database; a
// database that stays half-built is then refused by the open with its own code. True, without
// waiting on, for a creation that was cut off: unfinished and held by nobody at two looks one
// pause apart (a station that claims the creation on a network holds the data file from the claim
// on).
bool WaitWhileBeingCreated(const std::string& name, const SetupReports& reports) {
  bool unheldBefore = false;
  bool told = false;
  for (int attempt = 2; attempt <= kLockAttempts && engine::KeyedFileBeingCreated(name);
       ++attempt) {
    const bool unheld = engine::KeyedFileLeftHalfMade(name);
    if (unheld && unheldBefore) return true;
    unheldBefore = unheld;
    if (!unheld && !told) {
      told = true;
      reports.Waiting("another station is building the database " + name + ", waiting up to " +
                      platform::NumberText(SecondsLeftToWait(attempt)) + " s");
    }
    platform::SleepMilliseconds(RetryPauseMs(attempt));
  }
  return false;
}

}  // namespace

int RetryPauseMs(int attempt) {
  int pause = kFirstPauseMs;
  for (int i = 2; i < attempt && pause < kLongestPauseMs; ++i) pause *= 2;
  return std::max(std::min(pause, kLongestPauseMs) / retryPauseDivisor, 1);
}

void SetRetryPauseDivisor(int divisor) { retryPauseDivisor = std::max(divisor, 1); }

int SecondsLeftToWait(int attempt) {
  int milliseconds = 0;
  for (int a = std::max(attempt, 2); a <= kLockAttempts; ++a) milliseconds += RetryPauseMs(a);
  return (milliseconds + 999) / 1000;
}

void RetryPaced(const std::function<void()>& step, const std::function<bool(int16_t)>& retry,
                const WaitNotice& notice) {
  bool waited = false;
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    if (attempt > 1) {
      if (notice) notice(SecondsLeftToWait(attempt));
      waited = true;
      platform::SleepMilliseconds(RetryPauseMs(attempt));
    }
    step();
    if (engine::EngineOk || !retry(engine::EngineError)) break;
  }
  // The status pair is the step's: the notice must not change it.
  if (waited && notice) engine::Tolerate([&] { notice(0); });
}

engine::KeyedFile*& FileDatabase() { return database; }

std::string EngineErrorLine(std::string_view message) {
  std::string line = std::string(message) + platform::NumberText(engine::EngineError);
  const std::string removed =
      database != nullptr ? engine::FileRemovedWhileOpen(*database) : std::string();
  if (engine::SharingRefused()) {
    line += ": " + InUseText(openName);
  } else if (!removed.empty()) {
    line += ": " + RemovedText(removed);
  } else if (engine::EngineError == engine::kDamagedStructure) {
    line += ": " + std::string(kDamagedText);
  }
  return line;
}

std::string RemovedText(std::string_view fileName) {
  return "the database file " + std::string(fileName) +
         " was removed or replaced while the database was open; nothing more is written to it";
}

std::string InUseText(std::string_view name) {
  if (!engine::SharingRefused()) return "";
  switch (engine::RefusingShareHolder) {
    case engine::ShareHolder::kStation:
      return "station number " + platform::NumberText(engine::StationNumber) +
             " is in use by another station on the database " + std::string(name) +
             " (a network open); every program needs a number of its own (" +
             std::string(kStationSetting) + ")";
    case engine::ShareHolder::kNetwork:
      return "the database " + std::string(name) +
             " is open on a network by another program (network type 1 to 7); a single-user "
             "program (network type 0) may use it only while no other program has it open";
    case engine::ShareHolder::kSingleUser:
      break;
  }
  return "the database " + std::string(name) +
         " is in use by another program that opened it for single-user work (network type 0, "
         "an exclusive open); only one program may use it at a time";
}

OpenRefusal DescribeOpenRefusal(std::string_view name) {
  const int16_t code = engine::EngineError;
  const engine::RefusedOpen& refused = engine::LastRefusedOpen();
  const engine::KeyedFileNames names = engine::NameKeyedFile(name);
  if (engine::SharingRefused()) return {InUseText(name), true};
  if (const std::string drive = platform::DriveNotMappedText(name); !drive.empty()) {
    // The refusal names the drive: the notice a program gives at its end would say it again.
    (void)platform::TakeUnmappedDriveNotice();
    return {drive};
  }
  if (engine::AccessRefused()) {
    return {"access denied: the database file " + refused.Name +
            (refused.Create ? " cannot be created (its folder is not writable): "
                            : " cannot be opened for reading and writing: ") +
            refused.Reason};
  }
  if (refused.DosError == platform::kDosPathNotFound || code == engine::kCreatePathNotFound) {
    return {"not found: the folder of the database " + std::string(name) + " does not exist"};
  }
  // A page, header or free chain that breaks its layout: what to run for it.
  if (code == engine::kDamagedStructure) return {std::string(kDamagedText)};
  // A missing or unreadable index file, or the modified byte: the engine's own code says it.
  if (code == engine::kIndexOpenFailedOrModified)
    return {engine::EngineErrorText(code), false, false};
  if (refused.DosError == platform::kDosFileNotFound || code == engine::kFileNotFound) {
    return {"not found: there is no database " + std::string(name) + " (" + names.Data +
            " is missing)"};
  }
  if (code == engine::kDialogLockFailed) {
    return {
        "busy: another station is writing and keeps the dialog file " + names.Dialog + " locked",
        true};
  }
  if (refused.DosError != 0) {
    return {"the database file " + refused.Name + " cannot be " +
            (refused.Create ? "created: " : "opened: ") + refused.Reason};
  }
  return {engine::EngineErrorText(code), false, false};
}

std::string OpenRefusalLine(std::string_view message, std::string_view name) {
  const OpenRefusal refusal = DescribeOpenRefusal(name);
  std::string line = std::string(message) + platform::NumberText(engine::EngineError);
  if (refusal.Named) line += ": " + refusal.Text;
  return line;
}

bool OpenWorthRetrying(int16_t code) {
  // A file that exists already where an open first tries to make it (the dialog file of a
  // database another station opened) is no refusal; access denied is, and is not waited for.
  return code == engine::kDialogLockFailed && !engine::AccessRefused();
}

std::string DatabaseName(const BbsConfig& config) {
  std::string name = config.DatabasePath() + std::string(kDatabaseBaseName);
  if (name.size() > kMaxDatabaseName) name.resize(kMaxDatabaseName);
  return name;
}

std::optional<int16_t> StationFromSetting(std::string& invalid) {
  invalid.clear();
  const std::optional<std::string> setting = platform::Setting(kStationSetting);
  if (!setting) return std::nullopt;
  const std::optional<int32_t> station = platform::ParseNumber(*setting);
  if (!station || *station < 1 || *station > engine::kHighestStation) {
    invalid = std::string(kStationSetting) + " must be a station number from 1 to " +
              platform::NumberText(engine::kHighestStation) + ": " + *setting;
    return std::nullopt;
  }
  return static_cast<int16_t>(*station);
}

int16_t StationNumberFor(const BbsConfig& config, const SetupReports& reports) {
  std::string invalid;
  const std::optional<int16_t> station = StationFromSetting(invalid);
  if (!invalid.empty()) reports.Refused(invalid);
  return station.value_or(config.StationSetting());
}

void SelectStationNetwork(uint8_t networkType, int16_t station, bool fromSetting) {
  engine::NetType = networkType;
  engine::StationNumber = station;
  // The board's node on this machine derives the same number from the machine name as this
  // program would (network types 3 and 6): the setting replaces the derived number as well.
  engine::lock::StationOverride = fromSetting ? station : 0;
  engine::SelectNetwork(networkType != 0);
}

void PrepareDatabase(const BbsConfig& config, const SetupReports& reports) {
  SelectStationNetwork(config.NetworkType(), StationNumberFor(config, reports),
                       platform::Setting(kStationSetting).has_value());
  // Without the configured network this station would change the shared database without locks.
  if (!engine::EngineOk) {
    reports.Refused(EngineErrorLine("Unable to select network. Error = "));
    return;
  }
  // Not examined: without the buffer every addition is refused (and logged) instead.
  (void)engine::MakeVarBuffer(kRecordBufferBytes);
  engine::ReestablishPosition = true;

  OpenFileDatabase(config, reports);
}

void OpenFileDatabase(const BbsConfig& config, const SetupReports& reports) {
  const uint8_t mode = config.DatabaseOpenMode();
  if (mode != kPlainOpen && mode != kCommitOnFirstChange && mode != kJournaledOpen) {
    reports.Refused("Unknown database open mode: " + platform::NumberText(mode));
    return;
  }
  if (reports.Opening) reports.Opening();
  const std::string name = DatabaseName(config);
  openName = name;
  if (!platform::PlainFileExists(name + ".DAT")) {
    if (!CreateIfUnclaimed(name, reports)) return;
  }
  // A creation that a kill or a power cut stopped left files that nothing was ever added to and
  // that nobody holds: they go, and the database is built anew as if it had been missing.
  if (WaitWhileBeingCreated(name, reports)) {
    engine::DeleteKeyedFiles(name);
    if (!CreateIfUnclaimed(name, reports)) return;
    (void)WaitWhileBeingCreated(name, reports);
  }
  // A station that holds the write lock holds the gate of the dialog file, so an open beside it
  // is refused at once with 10355: it is tried again as a lock would be.
  RetryPaced(
      [&] {
        engine::ForgetRefusedOpen();
        if (mode == kJournaledOpen) {
          engine::OpenKeyedFileJournaled(database, name);
        } else {
          engine::OpenKeyedFile(database, name);
        }
      },
      OpenWorthRetrying,
      // The first refusal is told once; the wait that follows is seconds at most.
      [&reports, told = false](int secondsLeft) mutable {
        if (secondsLeft == 0 || told) return;
        told = true;
        reports.Waiting("database busy (another station is writing), waiting up to " +
                        platform::NumberText(secondsLeft) + " s");
      });
  // Set from the mode either way: a process that prepares the database again (a benchmark runs
  // one import after another) must not keep the setting of an earlier open mode.
  engine::SetCommitOnFirstChange(mode == kCommitOnFirstChange);
  if (!engine::EngineOk)
    reports.Refused(OpenRefusalLine("Unable to open file database. Error = ", name));
}

void CloseFileDatabase() { engine::CloseKeyedFile(database); }

void ReleaseDatabaseSupport() {
  engine::FreeVarBuffer();
  engine::LeaveNetwork();
}

}  // namespace board
