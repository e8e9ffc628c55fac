// The importer's log "TRZINT30.LOG" in the current folder: its only error channel. Each message is
// one line, the text unchanged followed by CR LF, with no time stamp, prefix or numbering. The
// file is opened, appended to and closed for every message, so a line is on disk as soon as
// WriteLog returns, even if the program stops right afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace importer {

inline constexpr std::string_view kLogFileName = "TRZINT30.LOG";

// Appends `message` as one line (created with the first message). A log that cannot be opened,
// created, written or closed ends the program with a run-time error.
void WriteLog(std::string_view message);
// Appends `message` as WriteLog does, then ends the program: the exit handlers (the engine's
// clean-up, the terminal's restore among them) run, the same line goes to stderr as
// "trzint: " + message + " (logged in <folder>/TRZINT30.LOG)", and the exit code is 1.
[[noreturn]] void WriteFatalLog(std::string_view message);

// Numbers in messages are the toolkit's: decimal, no padding, a minus sign when negative.
using platform::NumberText;

}  // namespace importer
