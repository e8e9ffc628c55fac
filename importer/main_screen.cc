/*
 * Lets the operator give each CD directory an area number, typed or picked from a list, and starts
 * the import or the dry run on request. The directory table is the shared state: the fields are
 * built from it, a pick writes into it, and the program's callbacks read it. One loop runs the
 * entry screen, acts on the command that ended it and enters it again until the leave command
 * comes.
 */
#include "importer/main_screen.h"

#include "platform/text.h"
#include "ui/entry_screen.h"
#include "ui/pick_list.h"
#include "ui/toolkit.h"

namespace importer {
namespace {

constexpr int kPromptNameWidth = 15;
constexpr int kPromptColumn = 2;
// The 15-character name from column 2 puts the description at column 17, which leaves it 33
// columns before the field.
constexpr int kFieldColumn = 50;
constexpr std::string_view kAreaPicture = "99999";
constexpr int kAreaHelpIndex = 1;
constexpr int kPickItemWidth = 35;
constexpr size_t kItemNumberWidth = 4;

}  // namespace

ui::WindowSpec MainWindowSpec() {
  return ui::WindowSpec{.Left = 2,
                        .Top = 2,
                        .Right = 79,
                        .Bottom = 23,
                        .Colours = &kColourSet,
                        .Frame = kMainFrame,
                        .Header = std::string(kMainHeader)};
}

ui::WindowSpec PickWindowSpec() {
  return ui::WindowSpec{.Left = 20,
                        .Top = 5,
                        .Right = 60,
                        .Bottom = 15,
                        .Colours = &kColourSet,
                        .Frame = ui::kStandardFrame,
                        .Header = std::string(kPickHeader),
                        .Shadow = true,
                        .ScrollBar = ui::ScrollBarSide::kLeft,
                        .TrackChar = 0xB0,
                        .SliderChar = 0xB2};
}

std::string AreaItemText(const board::AreaTable& areas, int item) {
  return platform::PadRight(platform::NumberText(item), kItemNumberWidth) +
         areas.Area(item).AreaName;
}

PickResult PickArea(const board::AreaTable& areas, int current) {
  ui::PickList list(ui::ToolkitScreen(), ui::ToolkitTerminal(), PickWindowSpec(), kPickItemWidth,
                    areas.AreaCount, [&areas](int item) { return AreaItemText(areas, item); });
  // A directory without an area has number 0, so the list opens on item 1; with 12 areas, 13 does
  // the same while 7 is kept.
  list.SetChoice(current >= 1 && current <= areas.AreaCount ? current : 1);
  if (!list.Display()) return PickResult{ui::kLeaveCommand, 0};
  list.Process();
  list.Erase();
  ui::ShowScreen();
  // The choice is handed back after Esc too, so a caller must test LastCommand before using Item.
  return PickResult{list.LastCommand(), list.Choice()};
}

void WriteStatusLine() {
  ui::Screen& screen = ui::ToolkitScreen();
  screen.Fill(kStatusRow, 1, ui::Screen::kColumns, ' ', kStatusKeyAttr);
  // ALT-P fills columns 1 to 5, so its word starts at 6; a longer label means moving the columns
  // after it.
  screen.Write(kStatusRow, 1, "ALT-P", kStatusKeyAttr);
  screen.Write(kStatusRow, 6, "-PICK", kStatusWordAttr);
  screen.Write(kStatusRow, 13, "ALT-S", kStatusKeyAttr);
  screen.Write(kStatusRow, 18, "-START", kStatusWordAttr);
  screen.Write(kStatusRow, 26, "ALT-D", kStatusKeyAttr);
  screen.Write(kStatusRow, 31, "-DRY RUN", kStatusWordAttr);
  ui::ShowScreen();
}

void RunMainScreen(board::DirectoryTable& directories, const board::AreaTable& areas,
                   const std::function<void()>& runImport, const std::function<void()>& runDryRun) {
  ui::EntryScreen entry(ui::ToolkitScreen(), ui::ToolkitTerminal(), MainWindowSpec());
  for (int i = 1; i <= directories.DirCount; ++i) {
    board::DirEntry& directory = directories.Dir(i);
    const std::string prompt =
        platform::PadRight(directory.DirName, kPromptNameWidth) + directory.DirDescription;
    // Only area numbers that name an area (or 0, none) are taken.
    entry.AddWordField(prompt, i + 1, kPromptColumn, kAreaPicture, i + 1, kFieldColumn,
                       kAreaHelpIndex, 0, areas.AreaCount, directory.AreaNumber);
  }
  entry.Commands().AddCommand(kPickAreaCommand, ui::kKeyAltP);
  entry.Commands().AddCommand(kStartImportCommand, ui::kKeyAltS);
  // Bound only when there is a dry run to call, so the call in the loop needs no test of its own.
  if (runDryRun) entry.Commands().AddCommand(kDryRunCommand, kKeyAltD);
  entry.Display();
  WriteStatusLine();
  do {
    entry.Process();
    if (entry.LastCommand() == kPickAreaCommand && entry.FieldCount() > 0) {
      // Fields count from 0 and directories from 1, and they were added in directory order, so
      // field 0 belongs to directory 1. The FieldCount test keeps an empty table from being
      // indexed.
      board::DirEntry& directory = directories.Dir(entry.CurrentField() + 1);
      const PickResult pick = PickArea(areas, directory.AreaNumber);
      if (pick.LastCommand == ui::kSelectCommand) {
        directory.AreaNumber = static_cast<uint16_t>(pick.Item);
      }
    } else if (entry.LastCommand() == kStartImportCommand) {
      if (runImport) runImport();
    } else if (entry.LastCommand() == kDryRunCommand) {
      runDryRun();
    }
  } while (entry.LastCommand() != ui::kLeaveCommand);
  entry.Erase();
  ui::ShowScreen(true);
}

}  // namespace importer
