/*
 * Reads the board's configuration, station setting and area table, and brings the engine up and
 * down around a command. FindToolSettings fills a ToolSettings, StartToolEngine takes the network,
 * the station and the page pool from there, and StopToolEngine undoes that. Both board files pass
 * through ReadBoardFile, whose `missing` flag lets FindToolSettings forgive an absent
 * configuration but not an unreadable one. Failures come back as false with a text for the caller
 * to print.
 */
#include "dbtool/settings.h"

#include <algorithm>

#include "board/database.h"
#include "board/tables.h"
#include "engine/engine.h"
#include "engine/lock/lock_driver.h"
#include "engine/page_pool.h"
#include "engine/status.h"
#include "platform/dos_error.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr std::string_view kAreaFileName = "FILEAREA.DAT";
constexpr size_t kMaxAreas = 65535;  // area numbers are 16-bit

std::string DosErrorMessage(int error, bool folderMissing = false) {
  return std::string(platform::DosErrorText(platform::DosErrorFromErrno(error, folderMissing)));
}

// Reads a whole small file of the board, read-only. `missing` tells a file that is not there.
bool ReadBoardFile(std::string_view name, std::vector<uint8_t>& bytes, bool& missing,
                   std::string& error) {
  // Set by a failed open alone: an error in the size, the read or the close leaves it false, so
  // FindToolSettings does not take such a file for an absent one.
  missing = false;
  int fd = -1;
  bool folderMissing = false;
  if (const int e = platform::OpenFile(name, platform::OpenMode::kReadOnly, fd, folderMissing);
      e != 0) {
    const int dos = platform::DosErrorFromErrno(e, folderMissing);
    missing = dos == platform::kDosFileNotFound || dos == platform::kDosPathNotFound;
    error = std::string(name) + ": " + DosErrorMessage(e, folderMissing);
    return false;
  }
  uint64_t size = 0;
  int e = platform::FileSize(fd, size);
  size_t got = 0;
  if (e == 0) {
    bytes.assign(static_cast<size_t>(size), 0);
    e = platform::ReadAt(fd, 0, bytes, got);
  }
  // Closed after a failed read too, so the descriptor is not leaked; the close's own error counts
  // when nothing failed before it.
  const int closeError = platform::CloseFile(fd);
  if (e == 0) e = closeError;
  if (e != 0) {
    error = std::string(name) + ": " + DosErrorMessage(e);
    return false;
  }
  // Cut to what was read, so a file that shrank after FileSize leaves no tail of zeros to be taken
  // for data.
  bytes.resize(got);
  return true;
}

bool ReadConfiguration(ToolSettings& settings, bool& missing, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadBoardFile(board::kBbsConfigFileName, bytes, missing, error)) return false;
  // A longer file is accepted and its first kBbsConfigBytes are used. A shorter one fails with
  // `missing` false, so even --db does not get past it.
  if (bytes.size() < board::kBbsConfigBytes) {
    error = std::string(board::kBbsConfigFileName) + ": shorter than the " +
            std::to_string(board::kBbsConfigBytes) + " bytes of the configuration record";
    return false;
  }
  std::copy_n(bytes.begin(), board::kBbsConfigBytes, settings.Config.Bytes.begin());
  settings.HaveConfig = true;
  return true;
}

bool ChooseStation(ToolSettings& settings, std::string& error) {
  settings.Station = settings.HaveConfig ? settings.Config.StationSetting() : 0;
  settings.StationFromSetting = false;
  std::string invalid;
  const std::optional<int16_t> station = board::StationFromSetting(invalid);
  // Tested before `station`: a bad setting is refused, not passed over in favour of the configured
  // number.
  if (!invalid.empty()) {
    error = invalid;
    return false;
  }
  if (!station) return true;
  settings.Station = *station;
  settings.StationFromSetting = true;
  return true;
}

}  // namespace

bool FindToolSettings(const std::optional<std::string>& databaseOption, ToolSettings& settings,
                      std::string& error) {
  settings = ToolSettings();
  bool missing = false;
  std::string configError;
  if (!ReadConfiguration(settings, missing, configError)) {
    // Without the configuration only a named database can be found, and it is used alone.
    if (!missing || !databaseOption) {
      error = missing ? configError + "; " + std::string(board::kBoardFolderHint) +
                            ", or name the database with --db"
                      : configError;
      return false;
    }
  }
  // DatabaseName sees a configuration that was read: without one and without --db the function has
  // already returned.
  settings.DatabaseSpec = databaseOption ? *databaseOption : board::DatabaseName(settings.Config);
  settings.NetworkType = settings.HaveConfig ? settings.Config.NetworkType() : 0;
  return ChooseStation(settings, error);
}

bool StartToolEngine(const ToolSettings& settings, std::string& error) {
  // The text is empty when the heap setting is usable, so it serves as both the test and the
  // message.
  error = platform::HeapSettingProblem();
  if (!error.empty()) return false;
  board::SelectStationNetwork(settings.NetworkType, settings.Station, settings.StationFromSetting);
  if (!engine::EngineOk) {
    error = "network type " + std::to_string(settings.NetworkType) + " with station " +
            std::to_string(settings.Station) + " cannot be selected (error " +
            std::to_string(engine::EngineError) + ")";
    return false;
  }
  // What is to stay free once the pool has its 64 buffers. With 1,000,000 bytes free and buffers
  // of 1,000 bytes it would be 936,000; with less free than the buffers need it is negative, and 0
  // is passed instead.
  const int64_t reserve =
      platform::HeapFree() - static_cast<int64_t>(kToolPageBuffers) * engine::kPageBufferBytes;
  engine::StartEngine(static_cast<int32_t>(std::max<int64_t>(reserve, 0)));
  if (!engine::EngineOk) {
    error = "Not Enough Memory for the page pool (error " + std::to_string(engine::EngineError) +
            "); TRZINT_HEAP_BYTES sets the memory budget";
    // The network was selected above, so it has to be left here: the caller does not call
    // StopToolEngine after a failed start.
    engine::LeaveNetwork();
    return false;
  }
  engine::ReestablishPosition = true;
  engine::ClearStatus();
  return true;
}

// Goes back in the reverse order of StartToolEngine: the engine first, then the network it worked
// on.
void StopToolEngine() {
  engine::StopEngine();
  engine::LeaveNetwork();
  engine::ClearStatus();
}

bool ReadAreaTable(board::AreaTable& table, std::string& error) {
  table = {};
  std::vector<uint8_t> bytes;
  bool missing = false;
  if (!ReadBoardFile(kAreaFileName, bytes, missing, error)) return false;
  // The division drops an incomplete last record, and the cap keeps the count within the 16 bits
  // of AreaCount.
  const size_t count = std::min(bytes.size() / board::kAreaRecordBytes, kMaxAreas);
  table.Areas.resize(count);
  for (size_t i = 0; i < count; ++i) {
    board::AreaRecord& record = table.Areas[i];
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * board::kAreaRecordBytes),
                board::kAreaRecordBytes, record.Bytes.begin());
    board::DecodeAreaRecord(record);
  }
  table.AreaCount = static_cast<uint16_t>(count);
  return true;
}

std::vector<std::string> ReadAreaNames() {
  std::vector<std::string> names;
  board::AreaTable table;
  std::string error;
  // The message is dropped, and the caller goes on with no names.
  if (!ReadAreaTable(table, error)) return names;
  names.reserve(table.Areas.size());
  for (const board::AreaRecord& record : table.Areas) names.push_back(record.AreaName);
  return names;
}

}  // namespace dbtool
