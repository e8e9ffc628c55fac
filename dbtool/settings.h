// Where the database tool finds the file database, and the engine set-up it works with.
//
// The database is found as the importer finds it: DatabasePath + "ALLFILES" from "MAKETARR.DAT" in
// the current folder, through the drive map; or it is named on the command line. The network type
// comes from the configuration (none when the database is named and no configuration is there);
// the station number from TRZINT_STATION (1 to 50) or the configuration, as for the importer, and
// like it the setting also replaces the number that network types 3 and 6 derive. The board's
// files are only read, and nothing here ends the program: every refusal is a message.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/bbs_config.h"
#include "board/tables.h"

namespace dbtool {

// The tool's page pool: enough buffers that a rebuild keeps the upper levels of all six keys.
inline constexpr int kToolPageBuffers = 64;

struct ToolSettings {
  std::string DatabaseSpec;  // as the engine takes it: the name without extension
  bool HaveConfig = false;   // "MAKETARR.DAT" was read
  board::BbsConfig Config;
  uint8_t NetworkType = 0;
  int16_t Station = 0;              // the number handed to the engine
  bool StationFromSetting = false;  // TRZINT_STATION gave it
};

// Reads the configuration (when present) and names the database. `databaseOption` is the name
// given with --db. False with a message in `error`.
bool FindToolSettings(const std::optional<std::string>& databaseOption, ToolSettings& settings,
                      std::string& error);

// Selects the network, starts the page pool with kToolPageBuffers buffers and sets
// ReestablishPosition. False with a message in `error` (nothing is left started then).
bool StartToolEngine(const ToolSettings& settings, std::string& error);
void StopToolEngine();

// The names of the board's file areas from "FILEAREA.DAT" in the current folder (area n at index
// n - 1); empty when the file is missing or unreadable.
std::vector<std::string> ReadAreaNames();
// The board's file areas from "FILEAREA.DAT" in the current folder. False with a message when the
// file is missing or unreadable.
bool ReadAreaTable(board::AreaTable& table, std::string& error);

}  // namespace dbtool
