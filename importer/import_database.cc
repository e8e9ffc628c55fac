/*
 * Connects the board layer's database set-up to the importer's log and screen: both the prepare
 * and the open pass the callbacks of ImportSetupReports, so a refusal or a wait met in either is
 * told alike.
 */
#include "importer/import_database.h"

#include <cstdio>
#include <string>

#include "board/lock_share.h"
#include "importer/log.h"
#include "ui/toolkit.h"

namespace importer {
namespace {

constexpr uint8_t kNoticeAttr = 0x07;

}  // namespace

board::SetupReports ImportSetupReports() {
  return {.Refused = [](std::string_view line) { WriteFatalLog(line); },
          .Waiting = ShowStartupNotice,
          .Opening =
              [] {
                // An empty string means the lock share was accepted; anything else is the text of
                // the refusal.
                if (const std::string refused = board::ConfigureLockShare(); !refused.empty()) {
                  WriteFatalLog(refused);
                }
              }};
}

void PrepareImportDatabase(const board::BbsConfig& config) {
  board::PrepareDatabase(config, ImportSetupReports());
}

void OpenImportDatabase(const board::BbsConfig& config) {
  board::OpenFileDatabase(config, ImportSetupReports());
}

void ShowStartupNotice(std::string_view text) {
  if (ui::ToolkitStarted() && ui::ToolkitTerminal().Active()) {
    ui::Screen& screen = ui::ToolkitScreen();
    // The row is blanked first so that a shorter notice leaves no tail of a longer one.
    screen.Fill(ui::Screen::kRows, 1, ui::Screen::kColumns, ' ', kNoticeAttr);
    screen.Write(ui::Screen::kRows, 1, text, kNoticeAttr);
    ui::ShowScreen(true);
    return;
  }
  std::fputs(("trzint: " + std::string(text) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void LogEngineError(std::string_view message) { WriteFatalLog(board::EngineErrorLine(message)); }

}  // namespace importer
