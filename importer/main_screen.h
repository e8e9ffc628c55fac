// The main screen, where the operator gives each CD directory a board file area, and the area
// pick list.
//
// Screen layout (80 x 25; window coordinates name the inner area, the frame lies outside it):
//   rows 1-24     the entry window: inner columns 2-79, rows 2-23, main frame, header
//                 " Tarrock! Zint for TR3.0 " centred on row 1, no shadow;
//                 directory i on window row i + 1 (screen row i + 2): prompt at window column 2
//                 (the name padded to 15, then the description), field at window column 50;
//                 more directories than rows scroll, with a scroll bar on the right frame line
//   row 25        the status line "ALT-P-PICK  ALT-S-START  ALT-D-DRY RUN" (keys in 74h, words in
//                 70h)
//   pick list     inner columns 20-60, rows 5-15, standard frame, shadow, header " File Areas ",
//                 scroll bar on the left frame line; item n reads "n" padded to 4 + AreaName
// Keys: Alt-P (command 201) picks the area of the current directory, Alt-S (202) starts the
// import, Alt-D (203) shows what the import would do (a dry run, which writes nothing), Esc (4)
// leaves. An area number is 0 (none) or names an area (1 .. AreaCount).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "board/tables.h"
#include "ui/window.h"

namespace importer {

// The colour set of all windows of the program, in the toolkit's order of roles.
inline constexpr ui::ColourSet kColourSet = {{
    {0x1E, 0x0F}, {0x1E, 0x0F}, {0x13, 0x07}, {0x3F, 0x70}, {0x08, 0x0F}, {0x4F, 0x70},
    {0x17, 0x07}, {0x17, 0x07}, {0x17, 0x07}, {0x1E, 0x07}, {0x31, 0x0F}, {0x17, 0x07},
    {0x13, 0x07}, {0x13, 0x0F}, {0x30, 0x70}, {0x3E, 0x0F}, {0x3F, 0x70}, {0x1E, 0x0F},
    {0x31, 0x0F}, {0x1E, 0x0F}, {0x3E, 0x70}, {0x17, 0x07}, {0x1F, 0x0F}, {0x1F, 0x0F},
    {0x3F, 0x70}, {0x1F, 0x0F}, {0x1F, 0x0F}, {0x1B, 0x70}, {0x1E, 0x09}, {0x3F, 0x70},
    {0x4F, 0x70},
}};

// Single horizontal and double vertical lines.
inline constexpr ui::FrameChars kMainFrame = {0xD6, 0xD3, 0xB7, 0xBD, 0xC4, 0xC4, 0xBA, 0xBA};

inline constexpr int kPickAreaCommand = 201;
inline constexpr int kStartImportCommand = 202;
inline constexpr int kDryRunCommand = 203;
inline constexpr uint16_t kKeyAltD = 0x2000;
inline constexpr std::string_view kMainHeader = " Tarrock! Zint for TR3.0 ";
inline constexpr std::string_view kPickHeader = " File Areas ";
inline constexpr int kStatusRow = 25;
inline constexpr uint8_t kStatusKeyAttr = 0x74;   // red on light grey
inline constexpr uint8_t kStatusWordAttr = 0x70;  // black on light grey

// The entry window's frame and the pick list's window.
ui::WindowSpec MainWindowSpec();
ui::WindowSpec PickWindowSpec();

// "n" padded to 4, then the area's name: "7   Utilities". REQUIRES: 1 <= item <= AreaCount.
std::string AreaItemText(const board::AreaTable& areas, int item);

struct PickResult {
  int LastCommand = 0;  // 3 = an area was chosen, 4 = left
  int Item = 0;         // the chosen area number, when LastCommand is 3
};
// Shows the pick list of the areas with `current` highlighted (item 1 when it names no area)
// until Enter or Esc; the list is erased again.
PickResult PickArea(const board::AreaTable& areas, int current);

// Writes the status line on row 25.
void WriteStatusLine();

// Runs the main screen until the operator leaves it with Esc, or a signal arrives (then
// platform::PendingSignal() is set). `runImport` runs for Alt-S, `runDryRun` for Alt-D.
void RunMainScreen(board::DirectoryTable& directories, const board::AreaTable& areas,
                   const std::function<void()>& runImport,
                   const std::function<void()>& runDryRun = {});

}  // namespace importer
