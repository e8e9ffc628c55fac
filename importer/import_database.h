// The file database as the importer sets it up: the board layer's set-up and open, with what they
// meet told the importer's way. A refusal is a fatal log line (WriteFatalLog: the run ends, the
// line also on stderr); a wait at start-up is one line on the screen's last row when the
// terminal shows the screen, else on stderr (the screen does not exist yet); and every open sets
// the import's lock share anew from TRZINT_LOCK_SHARE.
#pragma once
#include <string_view>

#include "board/bbs_config.h"
#include "board/database.h"

namespace importer {

// What the set-up meets, told as above.
board::SetupReports ImportSetupReports();

// board::PrepareDatabase and board::OpenFileDatabase with ImportSetupReports.
void PrepareImportDatabase(const board::BbsConfig& config);
void OpenImportDatabase(const board::BbsConfig& config);

// Shows a line about a wait at start-up, as ImportSetupReports does.
void ShowStartupNotice(std::string_view text);

// Ends the program with the fatal log line board::EngineErrorLine(message).
[[noreturn]] void LogEngineError(std::string_view message);

}  // namespace importer
