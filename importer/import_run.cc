#include "importer/import_run.h"

#include <algorithm>
#include <map>
#include <string>

#include "importer/add_file.h"
#include "importer/file_record.h"
#include "importer/keys.h"
#include "importer/listing_line.h"
#include "importer/log.h"
#include "importer/main_screen.h"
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
constexpr uint8_t kLabelAttr = 0x17;     // light grey on blue
constexpr uint8_t kProgressAttr = 0x1E;  // yellow on blue
constexpr int kBarRow = 3, kLabelColumn = 3, kFirstCellColumn = 13;
constexpr int kAreaRow = 3, kAreaColumn = 1;
constexpr int kNameRow = 2, kNameColumn = 2;
constexpr size_t kDirectoryWidth = 3;
constexpr size_t kNameWidth = 12;
constexpr uint8_t kEscChar = 27;
constexpr uint16_t kImportedFileFlags = 0x20;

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

[[noreturn]] void ListingError(int dosError, std::string_view what) {
  platform::RunTimeError(platform::RunTimeCodeForDosError(dosError), kListingFileName,
                         std::string(what) + ": " + std::string(platform::DosErrorText(dosError)));
}

// What stays the same for every line of one run.
struct RunContext {
  const AreaTable& Areas;
  const DirectoryTable& Directories;
  std::string Uploader;
  FileRecord Record;
  std::map<uint16_t, platform::NewFileFolder> Folders;  // by area number, read at first use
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
               " Error = " + NumberText(platform::DosErrorFromErrno(error, folderMissing)),
           false);
}

// Stores one line's file when it is one to store; every refusal is logged here.
void ImportLine(RunContext& run, const ListingLine& line) {
  if (line.Name.empty()) return;
  const std::string name = UpperCase(line.Name);
  if (line.Directory < 1 || line.Directory > run.Directories.DirCount) {
    WriteLog("Invalid Directory Number : " + name, false);
    return;
  }
  const DirEntry& directory = run.Directories.Dir(line.Directory);
  if (directory.AreaNumber == 0) return;
  if (directory.AreaNumber > run.Areas.AreaCount) {
    WriteLog("Invalid Area Number : " + name, false);
    return;
  }
  if (!IsPlainFileName(name)) {
    WriteLog("Invalid File Name : " + name, false);
    return;
  }
  FileRecord& record = run.Record;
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
  ChooseKeywords(record);
  if (!AddFile(record)) return;
  CreatePlaceholder(run, directory.AreaNumber, record.FileName());
}

}  // namespace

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

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '\\' || c == '/' || c == ':' || static_cast<uint8_t>(c) < ' ';
  });
}

void RunImport(const BbsConfig& config, const AreaTable& areas, const DirectoryTable& directories) {
  ui::Terminal& terminal = ui::ToolkitTerminal();
  ui::Window window(ui::ToolkitScreen(), ProgressWindowSpec());
  window.Display();

  platform::DosTextFile listing;
  if (const int error = listing.Open(kListingFileName); error != 0)
    ListingError(error, "cannot open");
  const int64_t expected = ExpectedLines(listing.Size());
  window.WriteText(kBarRow, kLabelColumn,
                   "Progress : " + std::string(kBarCells, static_cast<char>(kFullBlock)),
                   kLabelAttr);

  RunContext run{
      areas, directories, config.UploaderFirstName() + " " + config.UploaderLastName(), {}, {}};
  const std::string cell(1, static_cast<char>(kFullBlock));
  int64_t count = 0;
  uint16_t lastKey = 0;
  std::string text;
  do {
    if (const int error = listing.ReadLine(text); error != 0) ListingError(error, "cannot read");
    ++count;
    window.WriteText(kBarRow, kFirstCellColumn + ProgressOffset(count, expected), cell,
                     kProgressAttr);
    const ListingLine line = CutListingLine(text);
    window.WriteText(kAreaRow, kAreaColumn,
                     "       AREA : " +
                         platform::PadRight(platform::NumberText(line.Directory), kDirectoryWidth),
                     kProgressAttr);
    window.WriteText(kNameRow, kNameColumn,
                     " PROCESSING : " + platform::PadRight(line.Name, kNameWidth), kProgressAttr);
    ImportLine(run, line);
    terminal.Present(ui::ToolkitScreen());
    if (terminal.KeyWaiting()) lastKey = terminal.ReadKey(0).value_or(lastKey);
  } while (!listing.AtEnd() && ui::KeyChar(lastKey) != kEscChar && platform::PendingSignal() == 0);

  if (const int error = listing.Close(); error != 0) ListingError(error, "cannot close");
  ui::ShowScreen(true);  // the last line's state, whatever the throttle held back
  window.Erase();
  ui::ShowScreen();
}

}  // namespace importer
