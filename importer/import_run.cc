#include "importer/import_run.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "board/file_record.h"
#include "board/keys.h"
#include "board/listing_line.h"
#include "importer/add_file.h"
#include "importer/log.h"
#include "importer/main_screen.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/dos_text.h"
#include "platform/new_file_folder.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "ui/toolkit.h"
#include "ui/window.h"

namespace importer {
namespace {

constexpr int64_t kBytesPerLine = 94;
constexpr int kBarCells = 30;
constexpr int kLastCellOffset = kBarCells - 1;
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kLightShade = 0xB0;
constexpr uint8_t kLabelAttr = 0x17;     // light grey on blue
constexpr uint8_t kProgressAttr = 0x1E;  // yellow on blue
constexpr uint8_t kMonoLabelAttr = 0x07;
constexpr uint8_t kMonoProgressAttr = 0x0F;
constexpr int kBarRow = 3, kLabelColumn = 3, kFirstCellColumn = 13;
constexpr int kAreaRow = 3, kAreaColumn = 1;
constexpr int kNameRow = 2, kNameColumn = 2;
constexpr int kBusyRow = 4, kBusyColumn = 2;
constexpr size_t kDirectoryWidth = 3;
constexpr size_t kNameWidth = 12;
constexpr uint8_t kEscChar = 27;
constexpr uint16_t kImportedFileFlags = 0x20;
constexpr std::string_view kDoneHeader = " Import done ";
constexpr std::string_view kStoppedHeader = " Import stopped ";
constexpr std::string_view kAnyKey = " Press any key ";
constexpr int kSummaryLabelColumn = 3;
constexpr size_t kSummaryLabelWidth = 26;

ui::WindowSpec ProgressWindowSpec() {
  ui::WindowSpec spec;
  spec.Left = 20;
  spec.Top = 11;
  spec.Right = 61;
  spec.Bottom = 14;
  spec.Colours = &kColourSet;
  spec.Frame = ui::kStandardFrame;
  spec.Shadow = true;
  return spec;
}

ui::WindowSpec SummaryWindowSpec(bool stopped) {
  ui::WindowSpec spec = ProgressWindowSpec();
  spec.Top = 8;
  spec.Bottom = 16;
  spec.Header = std::string(stopped ? kStoppedHeader : kDoneHeader);
  return spec;
}

// How the progress window draws: the board's own colours, or what a monochrome screen can show.
struct ProgressLook {
  uint8_t LabelAttr, ProgressAttr, BarChar;
};
ProgressLook LookFor(bool monochrome) {
  if (monochrome) return {kMonoLabelAttr, kMonoProgressAttr, kLightShade};
  return {kLabelAttr, kProgressAttr, kFullBlock};
}

[[noreturn]] void ListingError(int dosError, std::string_view what) {
  platform::RunTimeError(platform::RunTimeCodeForDosError(dosError), kListingFileName,
                         std::string(what) + ": " + std::string(platform::DosErrorText(dosError)));
}

void OpenListing(platform::DosTextFile& listing) {
  if (const int error = listing.Open(kListingFileName); error != 0)
    ListingError(error, "cannot open");
}

// What stays the same for every line of one run.
struct RunContext {
  const board::AreaTable& Areas;
  const board::DirectoryTable& Directories;
  std::string Uploader;
  board::FileRecord Record;
  std::map<uint16_t, platform::NewFileFolder> Folders;  // by area number, read at first use
  ImportSummary Summary;
  board::WaitNotice Waiting;
  // The placeholders of files added to a group that is not committed yet: (area, name).
  std::vector<std::pair<uint16_t, std::string>> Placeholders;
};

// Creates the empty placeholder `name` in the folder of area `area`. A file of that name in the
// folder, in any letter case, is left as it is.
void CreatePlaceholder(RunContext& run, uint16_t area, std::string_view name) {
  const std::string dir = platform::AddBackslash(run.Areas.Area(area).AreaPath);
  platform::NewFileFolder& folder = run.Folders[area];
  bool folderMissing = false;
  bool existed = false;
  int error = folder.IsOpen() ? 0 : folder.Open(dir, folderMissing);
  if (error == 0) error = folder.CreateEmpty(name, existed);
  if (error == 0) return;
  WriteLog("Error creating 0 Byte File in " + dir +
           " Error = " + NumberText(platform::DosErrorFromErrno(error, folderMissing)));
}

// A file's placeholder is made once the file is committed: a group that fails is rolled back
// whole, and leaves no placeholder of a file that is not in the database.
void CreateCommittedPlaceholders(RunContext& run) {
  if (GroupOpen()) return;
  for (const auto& [area, name] : run.Placeholders) CreatePlaceholder(run, area, name);
  run.Placeholders.clear();
}

// Commits the open group, and makes its placeholders.
void EndGroup(RunContext& run) {
  EndGroupedCommits();
  CreateCommittedPlaceholders(run);
}

// Stores one line's file when it is one to store; every refusal is logged and counted here.
void ImportLine(RunContext& run, const board::ListingLine& line, std::string_view text,
                int64_t number) {
  ImportSummary& summary = run.Summary;
  if (line.Name.empty()) {
    if (platform::Trim(text).empty()) return;  // a blank line is no file
    WriteLog("Missing File Name : line " + NumberText(number));
    ++summary.MissingNames;
    return;
  }
  const std::string name = board::UpperCase(line.Name);
  if (line.Directory < 1 || line.Directory > run.Directories.DirCount) {
    WriteLog("Invalid Directory Number : " + name);
    ++summary.InvalidDirectories;
    return;
  }
  const board::DirEntry& directory = run.Directories.Dir(line.Directory);
  if (directory.AreaNumber == 0) {
    ++summary.WithoutArea;
    return;
  }
  if (directory.AreaNumber > run.Areas.AreaCount) {
    WriteLog("Invalid Area Number : " + name);
    ++summary.InvalidAreas;
    return;
  }
  if (!board::IsPlainFileName(name)) {
    WriteLog("Invalid File Name : " + name);
    ++summary.InvalidNames;
    return;
  }
  board::FileRecord& record = run.Record;
  record.Clear();
  record.SetFileSize(line.Size);
  record.SetFileName(name);
  record.SetFileDate(line.FileDate);
  record.SetKey3Extra(0);
  record.SetUploader(run.Uploader);
  record.SetDescription(line.Description);
  record.SetLongDescLength(0);
  record.SetFileFlags(kImportedFileFlags);
  record.SetFileArea(directory.AreaNumber);
  record.SetFilePath(std::string(1, run.Directories.CdDrive) + ":" + directory.DirName);
  board::ChooseKeywords(record);
  if (AddFile(record, run.Waiting)) {
    ++summary.Added;
    run.Placeholders.emplace_back(directory.AreaNumber, record.FileName());
  } else {
    ++summary.Duplicates;
  }
  CreateCommittedPlaceholders(run);
}

// "1 duplicate", "2 duplicates".
std::string Counted(int64_t count, std::string_view one, std::string_view many) {
  return NumberText(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

void ShowImportSummary(const ImportSummary& summary) {
  ui::Screen& screen = ui::ToolkitScreen();
  ui::Window window(screen, SummaryWindowSpec(summary.Stopped));
  if (!window.Display()) return;
  const std::pair<std::string_view, int64_t> rows[] = {
      {"Files added", summary.Added},
      {"Duplicates", summary.Duplicates},
      {"Invalid directory number", summary.InvalidDirectories},
      {"Invalid area number", summary.InvalidAreas},
      {"Invalid file name", summary.InvalidNames},
      {"Missing file name", summary.MissingNames},
      {"Directory without area", summary.WithoutArea},
  };
  const uint8_t attr = window.Attr(ui::kTextRole);
  int row = 1;
  for (const auto& [label, count] : rows) {
    window.WriteText(
        row++, kSummaryLabelColumn,
        platform::PadRight(std::string(label), kSummaryLabelWidth) + ": " + NumberText(count),
        attr);
  }
  window.WriteText(row, kSummaryLabelColumn,
                   platform::PadRight("Time taken", kSummaryLabelWidth) + ": " +
                       DurationText(summary.Milliseconds),
                   attr);
  window.DrawBottomLine(kAnyKey, window.Attr(ui::kHeaderRole));
  (void)ui::NextKey(ui::ToolkitTerminal(), screen);
  window.Erase();
  ui::ShowScreen();
}

std::string DurationText(int64_t milliseconds) {
  const int64_t seconds = std::max<int64_t>(milliseconds, 0) / 1000;
  const std::string rest = NumberText(seconds % 60);
  return NumberText(seconds / 60) + ":" + (rest.size() < 2 ? "0" : "") + rest;
}

std::string SummaryLogLine(const ImportSummary& summary) {
  return std::string(summary.Stopped ? "Import stopped: " : "Import done: ") +
         Counted(summary.Added, "file added", "files added") + ", " +
         Counted(summary.Duplicates, "duplicate", "duplicates") + ", " +
         Counted(summary.InvalidDirectories, "invalid directory number",
                 "invalid directory numbers") +
         ", " + Counted(summary.InvalidAreas, "invalid area number", "invalid area numbers") +
         ", " + Counted(summary.InvalidNames, "invalid file name", "invalid file names") + ", " +
         Counted(summary.MissingNames, "missing file name", "missing file names") + ", " +
         Counted(summary.WithoutArea, "line of a directory without area",
                 "lines of directories without area") +
         ", time " + DurationText(summary.Milliseconds);
}

void CheckListing() {
  platform::DosTextFile listing;
  OpenListing(listing);
  if (const int error = listing.Close(); error != 0) ListingError(error, "cannot close");
}

int64_t ExpectedLines(uint64_t listingBytes) {
  const int64_t expected = static_cast<int64_t>((listingBytes + kBytesPerLine / 2) / kBytesPerLine);
  return std::max<int64_t>(expected, 1);
}

int ProgressOffset(int64_t count, int64_t expected) {
  // count / expected * 29 rounded half away from zero, in whole numbers: (2 * 29 * count +
  // expected) / (2 * expected).
  const int64_t offset = (2 * kLastCellOffset * count + expected) / (2 * expected);
  return static_cast<int>(std::clamp<int64_t>(offset, 0, kLastCellOffset));
}

ImportSummary RunImport(const board::BbsConfig& config, const board::AreaTable& areas,
                        const board::DirectoryTable& directories) {
  const int64_t started = platform::MonotonicMicroseconds() / 1000;
  ui::Terminal& terminal = ui::ToolkitTerminal();
  ui::Screen& screen = ui::ToolkitScreen();
  ui::Window window(screen, ProgressWindowSpec());
  window.Display();
  const ProgressLook look = LookFor(ui::Monochrome());

  platform::DosTextFile listing;
  OpenListing(listing);
  const int64_t expected = ExpectedLines(listing.Size());
  window.WriteText(kBarRow, kLabelColumn,
                   "Progress : " + std::string(kBarCells, static_cast<char>(look.BarChar)),
                   look.LabelAttr);
  ui::ShowScreen(true);  // the window stands before the first line is read

  RunContext run{areas, directories, config.UploaderFirstName() + " " + config.UploaderLastName(),
                 {},    {},          {},
                 {},    {}};
  // While another station holds the database the window says so, with the longest wait left.
  int secondsShown = 0;
  run.Waiting = [&](int secondsLeft) {
    if (secondsLeft == secondsShown) return;
    secondsShown = secondsLeft;
    window.ClearRow(kBusyRow);
    if (secondsLeft > 0) {
      window.WriteText(kBusyRow, kBusyColumn,
                       "Database busy, waiting up to " + NumberText(secondsLeft) + " s",
                       look.ProgressAttr);
    }
    terminal.Present(screen, true);
  };
  const std::string cell(1, static_cast<char>(kFullBlock));
  int64_t count = 0;
  uint16_t lastKey = 0;
  std::string text;
  StartGroupedCommits();
  do {
    if (const int error = listing.ReadLine(text); error != 0) {
      EndGroup(run);
      ListingError(error, "cannot read");
    }
    ++count;
    window.WriteText(kBarRow, kFirstCellColumn + ProgressOffset(count, expected), cell,
                     look.ProgressAttr);
    const board::ListingLine line = board::CutListingLine(text);
    window.WriteText(kAreaRow, kAreaColumn,
                     "       AREA : " +
                         platform::PadRight(platform::NumberText(line.Directory), kDirectoryWidth),
                     look.ProgressAttr);
    window.WriteText(kNameRow, kNameColumn,
                     " PROCESSING : " + platform::PadRight(line.Name, kNameWidth),
                     look.ProgressAttr);
    terminal.Present(screen);
    ImportLine(run, line, text, count);
    if (terminal.KeyWaiting()) lastKey = terminal.ReadKey(0).value_or(lastKey);
  } while (!listing.AtEnd() && ui::KeyChar(lastKey) != kEscChar && platform::PendingSignal() == 0);
  run.Summary.Stopped = !listing.AtEnd();
  EndGroup(run);

  if (const int error = listing.Close(); error != 0) ListingError(error, "cannot close");
  ui::ShowScreen(true);  // the last line's state, whatever the throttle held back
  window.Erase();
  ui::ShowScreen();
  run.Summary.Milliseconds = platform::MonotonicMicroseconds() / 1000 - started;
  WriteLog(SummaryLogLine(run.Summary));
  return run.Summary;
}

}  // namespace importer
