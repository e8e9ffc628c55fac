// The file database ALLFILES for the whole run: the engine's network support, the work buffer of
// variable-length records, and the program-wide handle of the open database.
//
// Set-up (PrepareDatabase, after the page pool is started): NetType and StationNumber from the
// configuration (TRZINT_STATION, 1 to 50, overrides the configured station and the one network
// types 3 and 6 derive from the machine name), the network selected (a refusal ends the run: the
// database is shared), a 2339-byte record buffer, ReestablishPosition on, then ALLFILES opened by
// DatabaseOpenMode (0 plain, 1 committing the data file at its first change, 2 journaled),
// created first (record length 297, the six keys of kFileKeys) when its data file is missing.
// Close-down runs the other way: CloseFileDatabase before the page pool stops,
// ReleaseDatabaseSupport after it.
//
// Several stations may start at once on a missing database. The one that creates the data file
// where none exists builds the database; the others wait, paced, until it is built, and open it.
// No station deletes or truncates a file that another one made.
//
// The name is DatabasePath + "ALLFILES", joined as it stands ("C:\BBS" gives "C:\BBSALLFILES")
// and kept to the 128 characters of a name specification, as the board's own programs keep it.
// The set-up says nothing itself: what it meets (a refusal that ends the run, a wait at start-up)
// goes to the program's SetupReports, and each program tells it in its own way (the importer in
// its log and on its screen, the database tool on standard error).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/bbs_config.h"
#include "engine/keyed_file.h"

namespace board {

inline constexpr std::string_view kDatabaseBaseName = "ALLFILES";
inline constexpr size_t kMaxDatabaseName = 128;
inline constexpr int32_t kDatabaseRecordLength = 297;  // 291-byte fixed part + 6 section bytes
inline constexpr uint16_t kRecordBufferBytes = 2339;
inline constexpr const char* kStationSetting = "TRZINT_STATION";
// The configuration's DatabaseOpenMode: plain, committing the data file at its first change,
// journaled.
enum OpenMode : uint8_t { kPlainOpen = 0, kCommitOnFirstChange = 1, kJournaledOpen = 2 };

// Attempts at a lock another station may hold for a moment (the write lock of each added file,
// the dialog file's gate while the database is opened), with a pause before each retry: 5 ms,
// doubling, at most 200 ms, so that all attempts together wait about nine seconds.
inline constexpr int kLockAttempts = 49;
int RetryPauseMs(int attempt);  // the pause before attempt 2 .. kLockAttempts
// Divides every pause by `divisor` (1 = the real schedule; a pause stays at least 1 ms), so that
// tests of a lock held past all attempts run in a fraction of the time. For tests only.
void SetRetryPauseDivisor(int divisor);
// The longest the attempts from `attempt` on can still wait, in whole seconds rounded up (9 from
// attempt 2).
int SecondsLeftToWait(int attempt);
// Told while paced attempts are refused, so that the operator sees the wait: before each pause
// with SecondsLeftToWait of the attempt that follows, and once with 0 when the attempts have
// ended after a wait (taken or given up).
using WaitNotice = std::function<void(int secondsLeft)>;
// Calls `step` until EngineOk, at most kLockAttempts times; stops early when the failure's code is
// not one `retry` accepts. The status pair is the last call's.
void RetryPaced(const std::function<void()>& step, const std::function<bool(int16_t)>& retry,
                const WaitNotice& notice = {});

// What the set-up meets, told to the program that runs it.
struct SetupReports {
  // A refusal that ends the run, as one line ("Unable to open file database. Error = 10010").
  // Expected not to return; when it does, the set-up stops there.
  std::function<void(std::string_view line)> Refused;
  // A wait at start-up, told once as it begins ("database busy (another station is writing),
  // waiting up to 9 s").
  std::function<void(std::string_view line)> Waiting;
  // Called as each open of the database begins, once its open mode is known to be one of the
  // three (the importer sets its lock share anew there).
  std::function<void()> Opening;
};

// The program's database handle; null until PrepareDatabase opened it and after the close.
engine::KeyedFile*& FileDatabase();

// What the log line of the damaged-structure code (a page, header or free chain that breaks its
// layout, met before anything was built on it) tells the operator to do.
inline constexpr std::string_view kDamagedText =
    "the database is damaged; run trzint-db check, then trzint-db rebuild";

// The line that tells an engine failure: `message` + EngineError in decimal (and, for an open
// refused by a share lock, what InUseText says; for a database file removed while open, what
// RemovedText says; for damage, kDamagedText).
std::string EngineErrorLine(std::string_view message);

// The line that tells why an open of the database `name` was refused by another program's share
// lock (engine::SharingRefused, engine::RefusingShareHolder): that this station number is in use
// on it by another station, that another program has the database open for single-user work, or
// (for a single-user open) that programs of a network have it open.
// Empty when the status reports no such refusal.
std::string InUseText(std::string_view name);

// The line that tells that the database file `fileName` is no longer the file at its name
// (engine::FileRemovedWhileOpen).
std::string RemovedText(std::string_view fileName);

// Why an open or create of the database `name` was refused, in the words both programs use for
// each reason: in use (another program's share lock: InUseText), drive not mapped, not found,
// access denied (which file, and the system's reason), busy (another station keeps the dialog
// file's gate locked); else the engine's own text for its code. `Busy` marks the reasons that
// another station's work gives (in use, busy). Read from the status pair and the file layer's
// last refused open.
struct OpenRefusal {
  std::string Text;
  bool Busy = false;
  bool Named = true;  // false: none of the reasons above, Text is the engine's for its code
};
OpenRefusal DescribeOpenRefusal(std::string_view name);
// The refusal line of the set-up: `message` + EngineError, then ": " + the reason when it is one
// of those named above.
std::string OpenRefusalLine(std::string_view message, std::string_view name);
// True when a refused open of the database is worth another attempt: another station holds the
// dialog file's gate (10355) and no file was refused by the system (a refusal of access, a
// missing folder, stays what it is however long one waits).
bool OpenWorthRetrying(int16_t code);

// DatabasePath + "ALLFILES", cut to 128 characters.
std::string DatabaseName(const BbsConfig& config);

// The station number handed to the engine: TRZINT_STATION when it is set, else the configured
// StationSetting. A TRZINT_STATION that is no number from 1 to 50 is refused (`reports`).
int16_t StationNumberFor(const BbsConfig& config, const SetupReports& reports);
// TRZINT_STATION as a station number; nothing when it is not set. A value that is no number from
// 1 to 50 gives nothing and the line to tell in `invalid` (else empty).
std::optional<int16_t> StationFromSetting(std::string& invalid);
// Hands the network type and this station's number to the engine and selects the network (type
// 0: none). A number from TRZINT_STATION (`fromSetting`) also replaces the one the network type
// would derive from the machine name. The engine's status pair tells the outcome.
void SelectStationNetwork(uint8_t networkType, int16_t station, bool fromSetting);

// The whole set-up; ends with OpenFileDatabase.
void PrepareDatabase(const BbsConfig& config, const SetupReports& reports);
// Opens ALLFILES by DatabaseOpenMode, creating it first when its data file is missing and no other
// station claimed the creation. An open refused because another station holds the dialog file's
// gate (10355) is tried again. Both waits are told (reports.Waiting) as they begin.
void OpenFileDatabase(const BbsConfig& config, const SetupReports& reports);
void CloseFileDatabase();
void ReleaseDatabaseSupport();

}  // namespace board
