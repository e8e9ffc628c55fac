#include "importer/main_screen.h"

#include "platform/entry_screen.h"
#include "platform/pick_list.h"
#include "platform/text.h"
#include "platform/toolkit.h"

namespace importer {
namespace {

constexpr int kPromptNameWidth = 15;
constexpr int kPromptColumn = 2;
constexpr int kFieldColumn = 50;
constexpr std::string_view kAreaPicture = "99999";
constexpr int kAreaHelpIndex = 1;
constexpr int kPickItemWidth = 35;
constexpr size_t kItemNumberWidth = 4;

}  // namespace

platform::WindowSpec MainWindowSpec() {
  return platform::WindowSpec{.Left = 2,
                              .Top = 2,
                              .Right = 79,
                              .Bottom = 23,
                              .Colours = &kColourSet,
                              .Frame = kMainFrame,
                              .Header = std::string(kMainHeader)};
}

platform::WindowSpec PickWindowSpec() {
  return platform::WindowSpec{.Left = 20,
                              .Top = 5,
                              .Right = 60,
                              .Bottom = 15,
                              .Colours = &kColourSet,
                              .Frame = platform::kStandardFrame,
                              .Header = std::string(kPickHeader),
                              .Shadow = true,
                              .ScrollBar = platform::ScrollBarSide::kLeft,
                              .TrackChar = 0xB0,
                              .SliderChar = 0xB2};
}

std::string AreaItemText(const AreaTable& areas, int item) {
  return platform::PadRight(platform::NumberText(item), kItemNumberWidth) +
         areas.Area(item).AreaName;
}

PickResult PickArea(const AreaTable& areas, int current) {
  platform::PickList list(platform::ToolkitScreen(), platform::ToolkitTerminal(), PickWindowSpec(),
                          kPickItemWidth, areas.AreaCount,
                          [&areas](int item) { return AreaItemText(areas, item); });
  list.SetChoice(current >= 1 && current <= areas.AreaCount ? current : 1);
  if (!list.Display()) return PickResult{platform::kLeaveCommand, 0};
  list.Process();
  list.Erase();
  platform::ShowScreen();
  return PickResult{list.LastCommand(), list.Choice()};
}

void WriteStatusLine() {
  platform::Screen& screen = platform::ToolkitScreen();
  screen.Fill(kStatusRow, 1, platform::Screen::kColumns, ' ', kStatusKeyAttr);
  screen.Write(kStatusRow, 1, "ALT-P", kStatusKeyAttr);
  screen.Write(kStatusRow, 6, "-PICK", kStatusWordAttr);
  screen.Write(kStatusRow, 13, "ALT-S", kStatusKeyAttr);
  screen.Write(kStatusRow, 18, "-START", kStatusWordAttr);
  platform::ShowScreen();
}

void RunMainScreen(DirectoryTable& directories, const AreaTable& areas,
                   const std::function<void()>& runImport) {
  platform::EntryScreen entry(platform::ToolkitScreen(), platform::ToolkitTerminal(),
                              MainWindowSpec());
  for (int i = 1; i <= directories.DirCount; ++i) {
    DirEntry& directory = directories.Dir(i);
    const std::string prompt =
        platform::PadRight(directory.DirName, kPromptNameWidth) + directory.DirDescription;
    // Only area numbers that name an area (or 0, none) are taken.
    entry.AddWordField(prompt, i + 1, kPromptColumn, kAreaPicture, i + 1, kFieldColumn,
                       kAreaHelpIndex, 0, areas.AreaCount, directory.AreaNumber);
  }
  entry.Commands().AddCommand(kPickAreaCommand, platform::kKeyAltP);
  entry.Commands().AddCommand(kStartImportCommand, platform::kKeyAltS);
  entry.Display();
  WriteStatusLine();
  do {
    entry.Process();
    if (entry.LastCommand() == kPickAreaCommand && entry.FieldCount() > 0) {
      DirEntry& directory = directories.Dir(entry.CurrentField() + 1);
      const PickResult pick = PickArea(areas, directory.AreaNumber);
      if (pick.LastCommand == platform::kSelectCommand) {
        directory.AreaNumber = static_cast<uint16_t>(pick.Item);
      }
    } else if (entry.LastCommand() == kStartImportCommand) {
      if (runImport) runImport();
    }
  } while (entry.LastCommand() != platform::kLeaveCommand);
  entry.Erase();
  platform::ShowScreen(true);
}

}  // namespace importer
