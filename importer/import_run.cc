/*
 * Reads the listing line by line, stores the files it names in the file database and reports
 * progress and results. RunImport and RunDryRun hand a ProgressWindow to ImportListing, whose loop
 * cuts a line, shows it, passes it to ImportLine and then asks whether to stop. ImportLine
 * refuses, adds or counts the file in the ImportSummary that the summary window, the log line and
 * the dry-run preview are later built from. Additions are committed in groups, and placeholder
 * files wait in RunContext until their group is committed. A dry run takes the same path but looks
 * names up instead of adding them.
 */
#include "importer/import_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "board/database.h"
#include "board/file_record.h"
#include "board/keys.h"
#include "board/listing_line.h"
#include "board/lock_share.h"
#include "engine/dos_file.h"
#include "engine/keyed_file_open.h"
#include "engine/search.h"
#include "engine/state.h"
#include "engine/status.h"
#include "importer/add_file.h"
#include "importer/import_database.h"
#include "importer/log.h"
#include "importer/main_screen.h"
#include "platform/clock.h"
#include "platform/dates.h"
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
constexpr int kCountRow = 1, kCountColumn = 2;
constexpr int64_t kCountEveryMicroseconds = 200'000;
// Until this much time has passed ProgressCountText leaves out the rate and the time left, which a
// few lines would make jump about.
constexpr int64_t kRateAfterMicroseconds = 1'000'000;
constexpr size_t kDirectoryWidth = 3;
constexpr size_t kNameWidth = 12;
constexpr uint8_t kEscChar = 27;
constexpr uint16_t kImportedFileFlags = 0x20;
constexpr std::string_view kDoneHeader = " Import done ";
constexpr std::string_view kStoppedHeader = " Import stopped ";
constexpr std::string_view kAnyKey = " Press any key ";
constexpr int kSummaryLabelColumn = 3;
constexpr std::string_view kPreviewHeader = " Dry run: nothing written ";
constexpr int kPreviewLeft = 12, kPreviewRight = 69, kPreviewTop = 3, kPreviewBottom = 22;
constexpr size_t kPreviewNameWidth = 20;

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

// Rows 8 to 16 give nine text rows: seven from SummaryRows, one for placeholders not made when
// there are any, and one for the time taken.
ui::WindowSpec SummaryWindowSpec(bool stopped) {
  ui::WindowSpec spec = ProgressWindowSpec();
  spec.Top = 8;
  spec.Bottom = 16;
  spec.Header = std::string(stopped ? kStoppedHeader : kDoneHeader);
  return spec;
}

// How the progress window draws: the board's own colours, or what a monochrome screen can show.
struct ProgressLook {
  // BarChar draws the cells not reached yet; the reached ones are drawn with kFullBlock in either
  // look. In colour both are the same character, so ProgressAttr alone tells them apart there.
  uint8_t LabelAttr, ProgressAttr, BarChar;
};
ProgressLook LookFor(bool monochrome) {
  if (monochrome) return {kMonoLabelAttr, kMonoProgressAttr, kLightShade};
  return {kLabelAttr, kProgressAttr, kFullBlock};
}

// The one place that holds the listing's name, built at first use with the default. UseListing
// replaces it, and has to do so before CheckListing or ImportListing opens the file.
std::string& Listing() {
  static std::string name(kListingFileName);
  return name;
}

[[noreturn]] void ListingError(int dosError, std::string_view what) {
  platform::RunTimeError(platform::RunTimeCodeForDosError(dosError), Listing(),
                         std::string(what) + ": " + std::string(platform::DosErrorText(dosError)));
}

// Does not return when the open fails, so callers use the listing without a test of their own.
void OpenListing(platform::DosTextFile& listing) {
  if (const int error = listing.Open(Listing()); error != 0) ListingError(error, "cannot open");
}

// What stays the same for every line of one run.
struct RunContext {
  // The tables are held by reference and belong to the caller, who must keep them until the run is
  // over.
  const board::AreaTable& Areas;
  const board::DirectoryTable& Directories;
  std::string Uploader;
  // One record serves the whole run; ImportLine clears it before filling it for the next file.
  board::FileRecord Record;
  std::map<uint16_t, platform::NewFileFolder> Folders;  // by area number, read at first use
  ImportSummary Summary;
  board::WaitNotice Waiting;
  // A dry run: the name keys that the run would add, to tell a name repeated within the listing.
  std::unordered_set<std::string> WouldAdd;
  // The placeholders of files added to a group that is not committed yet: (area, name).
  std::vector<std::pair<uint16_t, std::string>> Placeholders;
};

// Ends a dry run that cannot look up: nothing is logged, since a dry run writes nothing.
[[noreturn]] void DryRunFailure(std::string_view message) {
  // The exit handlers run before the message is written, so it comes after whatever they do to the
  // terminal.
  platform::RunExitHandlers();
  std::fputs(("trzint: " + std::string(message) + "\n").c_str(), stderr);
  std::fflush(stderr);
  platform::Exit(platform::kExitFailure);
}

// The dry run's AddFile: true when the import would store `record`. The name is looked up by key
// 1 as a reading station looks up (under its slot lock; a writer at work is waited for as the
// write lock is).
bool WouldStore(RunContext& run, const board::FileRecord& record, AreaSummary& area) {
  const engine::KeyString key = board::NameKey(record.FileName());
  const std::string bytes(key.View());
  // Names this run has already accepted are tested before the database, which a dry run never
  // changes and which therefore cannot know them. A name found in the database is not put in
  // WouldAdd, so its second appearance in the listing counts as in the database again, not as
  // repeated.
  if (run.WouldAdd.contains(bytes)) {
    ++run.Summary.Repeated;
    ++area.Repeated;
    return false;
  }
  engine::KeyedFile* database = board::FileDatabase();
  // Without an open database nothing can be a duplicate of a stored file, and a name is refused
  // only when the listing repeats it.
  if (database != nullptr) {
    int32_t number = 0;
    board::RetryPaced(
        [&] { engine::LookupKey(*database, board::kNameKeyNumber, number, bytes); },
        [](int16_t code) { return code == engine::kLookupDosError && !engine::RemovedWhileOpen(); },
        run.Waiting);
    if (engine::EngineOk) return false;
    // A missing key is the good answer here: the name is free. Any other error leaves the question
    // open, and going on would make the counts wrong, so the dry run ends.
    if (engine::EngineError != engine::kKeyNotFound) {
      DryRunFailure(board::EngineErrorLine("Unable to look up " + std::string(record.FileName()) +
                                           ". Error = "));
    }
  }
  run.WouldAdd.insert(bytes);
  return true;
}

// Creates the empty placeholder `name` in the folder of area `area`. A file of that name in the
// folder, in any letter case, is left as it is.
void CreatePlaceholder(RunContext& run, uint16_t area, std::string_view name) {
  const std::string dir = platform::AddBackslash(run.Areas.Area(area).AreaPath);
  // The index makes a closed folder entry at the area's first placeholder; later files of the area
  // find it open and skip the Open below.
  platform::NewFileFolder& folder = run.Folders[area];
  bool folderMissing = false;
  bool existed = false;
  int error = folder.IsOpen() ? 0 : folder.Open(dir, folderMissing);
  if (error == 0) error = folder.CreateEmpty(name, existed);
  if (error == 0) return;
  // A placeholder that cannot be made does not stop the import: its file is already committed and
  // stays in the database. The failure is logged and counted.
  WriteLog("Error creating 0 Byte File in " + dir +
           " Error = " + NumberText(platform::DosErrorFromErrno(error, folderMissing)) + " : " +
           std::string(name));
  ImportSummary& summary = run.Summary;
  ++summary.PlaceholdersNotMade;
  // A folder is listed once however many of its files fail, in the order of first failure, because
  // NotMadeText names each entry.
  if (std::find(summary.FailedFolders.begin(), summary.FailedFolders.end(), dir) ==
      summary.FailedFolders.end()) {
    summary.FailedFolders.push_back(dir);
  }
}

// A file's placeholder is made once the file is committed: a group that fails is rolled back
// whole, and leaves no placeholder of a file that is not in the database.
void CreateCommittedPlaceholders(RunContext& run) {
  // While the group is open the names stay queued; a later call, at the latest the one from
  // EndGroup, makes them.
  if (GroupOpen()) return;
  for (const auto& [area, name] : run.Placeholders) CreatePlaceholder(run, area, name);
  run.Placeholders.clear();
}

// Commits the open group, and makes its placeholders.
void EndGroup(RunContext& run) {
  // The commit has to come first: with the group still open CreateCommittedPlaceholders would
  // return without making anything.
  EndGroupedCommits();
  CreateCommittedPlaceholders(run);
}

// Stores one line's file when it is one to store; every refusal is logged and counted here.
void ImportLine(RunContext& run, const board::ListingLine& line, std::string_view text,
                int64_t number) {
  // The tests run in a fixed order and the first that fails decides the counter, so a line that is
  // not blank adds to exactly one of the seven counts of SummaryRows. A line with both a bad
  // directory and a bad name counts as a bad directory.
  ImportSummary& summary = run.Summary;
  // A dry run counts the refusals and logs none of them.
  const auto refuse = [&summary](const std::string& message) {
    if (!summary.DryRun) WriteLog(message);
  };
  if (line.Name.empty()) {
    // The whole line decides, not just the name: a line with other text but no name is counted as
    // a missing name.
    if (platform::Trim(text).empty()) return;  // a blank line is no file
    refuse("Missing File Name : line " + NumberText(number));
    ++summary.MissingNames;
    return;
  }
  const std::string name = board::UpperCase(line.Name);
  // Has to stand before Dir(), which is indexed from 1 to DirCount with this number.
  if (line.Directory < 1 || line.Directory > run.Directories.DirCount) {
    refuse("Invalid Directory Number : " + name);
    ++summary.InvalidDirectories;
    return;
  }
  const board::DirEntry& directory = run.Directories.Dir(line.Directory);
  // Area 0 marks a directory that is not imported. Its lines are counted but not logged, unlike
  // the refusals around it.
  if (directory.AreaNumber == 0) {
    ++summary.WithoutArea;
    return;
  }
  // CreatePlaceholder later looks the area up by this number without a test of its own, so a
  // number beyond the table must not get past here.
  if (directory.AreaNumber > run.Areas.AreaCount) {
    refuse("Invalid Area Number : " + name);
    ++summary.InvalidAreas;
    return;
  }
  // The name also becomes the name of a placeholder file in the area's folder, so it must be a
  // plain file name and not a path.
  if (!board::IsPlainFileName(name)) {
    refuse("Invalid File Name : " + name);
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
  // Drive letter, colon and directory name are joined as they are: drive E and directory UTILS
  // give E:UTILS.
  record.SetFilePath(std::string(1, run.Directories.CdDrive) + ":" + directory.DirName);
  board::ChooseKeywords(record);
  // The index creates the area's entry, so PerArea holds just the areas that had at least one line
  // pass all the tests above.
  AreaSummary& area = summary.PerArea[directory.AreaNumber];
  const bool stored = summary.DryRun ? WouldStore(run, record, area) : AddFile(record, run.Waiting);
  if (stored) {
    ++summary.Added;
    ++area.Added;
    // The pair keeps its own copy of the name, because the shared record is cleared for the next
    // file long before a group may be committed.
    if (!summary.DryRun) run.Placeholders.emplace_back(directory.AreaNumber, record.FileName());
  } else {
    ++summary.Duplicates;
    ++area.Duplicates;
  }
  // Called after a duplicate as well as after an addition: once no group is open, whatever is
  // queued can be made.
  CreateCommittedPlaceholders(run);
}

// The key line while the run lasts, and the line it covers put back when the run ends.
class StopKeyLine {
 public:
  // The cells are saved before the key line is written over them. Screen columns count from 1 and
  // the array from 0, hence the column - 1 here and in the destructor.
  explicit StopKeyLine(ui::Screen& screen) : screen_(screen) {
    for (int column = 1; column <= ui::Screen::kColumns; ++column) {
      saved_[static_cast<size_t>(column - 1)] = screen.At(kStatusRow, column);
    }
    screen.Fill(kStatusRow, 1, ui::Screen::kColumns, ' ', kStatusKeyAttr);
    screen.Write(kStatusRow, 1, "ESC", kStatusKeyAttr);
    screen.Write(kStatusRow, 4, "-STOP", kStatusWordAttr);
  }
  // A copy would put the saved line back a second time, perhaps over something drawn since.
  StopKeyLine(const StopKeyLine&) = delete;
  StopKeyLine& operator=(const StopKeyLine&) = delete;
  // Changes only the cells of the screen; whoever ends the key line has to show the screen
  // afterwards, as ProgressWindow::End does.
  ~StopKeyLine() {
    for (int column = 1; column <= ui::Screen::kColumns; ++column) {
      screen_.Put(kStatusRow, column, saved_[static_cast<size_t>(column - 1)]);
    }
  }

 private:
  ui::Screen& screen_;
  std::array<ui::Cell, ui::Screen::kColumns> saved_{};
};

// "1 duplicate", "2 duplicates".
std::string Counted(int64_t count, std::string_view one, std::string_view many) {
  return NumberText(count) + " " + std::string(count == 1 ? one : many);
}

// ", 43 placeholders not made, in AREAS\UTILS\ and AREAS\GAMES\", or nothing when all were made.
std::string NotMadeText(const ImportSummary& summary) {
  if (summary.PlaceholdersNotMade == 0) return "";
  std::string text =
      ", " + Counted(summary.PlaceholdersNotMade, "placeholder not made", "placeholders not made") +
      ", in ";
  for (size_t i = 0; i < summary.FailedFolders.size(); ++i) {
    // Three folders A, B and C read "A, B and C"; two read "A and B".
    if (i > 0) text += i + 1 == summary.FailedFolders.size() ? " and " : ", ";
    text += summary.FailedFolders[i];
  }
  return text;
}

}  // namespace

void ShowImportSummary(const ImportSummary& summary) {
  ui::Screen& screen = ui::ToolkitScreen();
  ui::Window window(screen, SummaryWindowSpec(summary.Stopped));
  // When the window cannot be shown there is nothing to read, so no key is waited for.
  if (!window.Display()) return;
  const uint8_t attr = window.Attr(ui::kTextRole);
  int row = 1;
  for (const auto& [label, count] : SummaryRows(summary)) {
    window.WriteText(
        row++, kSummaryLabelColumn,
        platform::PadRight(std::string(label), kSummaryLabelWidth) + ": " + NumberText(count),
        attr);
  }
  if (summary.PlaceholdersNotMade > 0) {
    // Only when some were not made (the window's last free row): the folders are in the log's summary line.
    window.WriteText(row++, kSummaryLabelColumn,
                     platform::PadRight("Placeholders not made", kSummaryLabelWidth) + ": " +
                         NumberText(summary.PlaceholdersNotMade),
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

// The order matters to ShowDryRunPreview, which takes row 0 as the files added and prints the rows
// from index 2 on, since it splits the duplicates of row 1 itself. A new row also needs room in
// the summary window.
std::vector<SummaryRow> SummaryRows(const ImportSummary& summary) {
  return {
      {"Files added", summary.Added},
      {"Duplicates", summary.Duplicates},
      {"Invalid directory number", summary.InvalidDirectories},
      {"Invalid area number", summary.InvalidAreas},
      {"Invalid file name", summary.InvalidNames},
      {"Missing file name", summary.MissingNames},
      {"Directory without area", summary.WithoutArea},
  };
}

void UseListing(std::string_view name) { Listing() = std::string(name); }
const std::string& ListingName() { return Listing(); }

std::string RunStartLogLine(const board::DirectoryTable& directories) {
  std::map<std::string, int> uses;
  for (const board::DirEntry& directory : directories.Dirs) ++uses[directory.DirName];
  std::string areas;
  for (int d = 1; d <= directories.DirCount; ++d) {
    const board::DirEntry& directory = directories.Dir(d);
    if (directory.AreaNumber == 0) continue;
    // A directory is named only when the name is not empty and no other directory shares it;
    // otherwise its number stands in, so that an entry points to one directory. Directory 1 UTILS
    // in area 3 and a nameless directory 3 in area 5 give "areas UTILS=3 3=5".
    const bool byName = !directory.DirName.empty() && uses[directory.DirName] == 1;
    areas +=
        " " + (byName ? directory.DirName : NumberText(d)) + "=" + NumberText(directory.AreaNumber);
  }
  const std::string station =
      engine::StationNumber > 0 ? "station " + NumberText(engine::StationNumber) : "no network";
  return "Import run " + platform::LocalTimeText() + ", " + station + ", listing " + Listing() +
         ", areas" + (areas.empty() ? " none" : areas);
}

// Part seconds are dropped and hours are not split off: 65999 ms gives 1:05 and 3600000 ms gives
// 60:00. A negative time gives 0:00.
std::string DurationText(int64_t milliseconds) {
  const int64_t seconds = std::max<int64_t>(milliseconds, 0) / 1000;
  const std::string rest = NumberText(seconds % 60);
  return NumberText(seconds / 60) + ":" + (rest.size() < 2 ? "0" : "") + rest;
}

// Counts of zero are written too; just the placeholder part is left out when all were made.
// Repeated is not among them, because only a dry run counts it and a dry run does not log this
// line.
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
         NotMadeText(summary) + ", time " + DurationText(summary.Milliseconds);
}

// Opens and closes the listing without reading it, so that a missing or locked one ends the
// program here and not in the middle of a run.
void CheckListing() {
  platform::DosTextFile listing;
  OpenListing(listing);
  if (const int error = listing.Close(); error != 0) ListingError(error, "cannot close");
}

// An estimate from the file size, rounded to the nearest line: 140 bytes give 1 and 141 give 2.
// The result is at least 1, even for an empty listing, because ProgressOffset divides by it.
int64_t ExpectedLines(uint64_t listingBytes) {
  const int64_t expected = static_cast<int64_t>((listingBytes + kBytesPerLine / 2) / kBytesPerLine);
  return std::max<int64_t>(expected, 1);
}

// After 4800 of 8500 lines in 2 seconds the rate is 2400/s and the 3700 lines left need 1541 ms,
// shown as "4800 of 8500, 2400/s, 0:01 left". The total is an estimate, so count may pass it; the
// time left then stays at 0:00.
std::string ProgressCountText(int64_t count, int64_t expected, int64_t elapsedMicroseconds) {
  std::string text = NumberText(count) + " of " + NumberText(expected);
  if (elapsedMicroseconds < kRateAfterMicroseconds || count <= 0) return text;
  const int64_t perSecond = count * 1'000'000 / elapsedMicroseconds;
  const int64_t left = std::max<int64_t>(expected - count, 0);
  const int64_t leftMilliseconds = left * elapsedMicroseconds / count / 1000;
  return text + ", " + NumberText(perSecond) + "/s, " + DurationText(leftMilliseconds) + " left";
}

int ProgressOffset(int64_t count, int64_t expected) {
  // count / expected * 29 rounded half away from zero, in whole numbers: (2 * 29 * count +
  // expected) / (2 * expected).
  const int64_t offset = (2 * kLastCellOffset * count + expected) / (2 * expected);
  return static_cast<int>(std::clamp<int64_t>(offset, 0, kLastCellOffset));
}

ImportSummary ImportListing(const board::BbsConfig& config, const board::AreaTable& areas,
                            const board::DirectoryTable& directories, ImportView& view,
                            bool dryRun) {
  const int64_t started = platform::MonotonicMicroseconds() / 1000;
  platform::DosTextFile listing;
  // Opened before the view begins and before the start is logged: the size is needed for the
  // estimate, and a listing that cannot be opened leaves no start line of a run that never was.
  OpenListing(listing);
  view.Begin(ExpectedLines(listing.Size()));
  if (!dryRun) {
    WriteLog(RunStartLogLine(directories));
    if (const std::string line = board::LockShareStartLine(board::ImportLockShare());
        !line.empty()) {
      WriteLog(line);
    }
  }

  // The values follow the order of the fields in RunContext, so a field added or moved there has
  // to be added or moved here too.
  RunContext run{areas, directories, config.UploaderFirstName() + " " + config.UploaderLastName(),
                 {},    {},          {},
                 {},    {},          {}};
  run.Summary.DryRun = dryRun;
  run.Waiting = [&view](int secondsLeft) { view.Waiting(secondsLeft); };
  int64_t count = 0;
  std::string text;
  bool stop = false;
  if (!dryRun) StartGroupedCommits();
  do {
    if (const int error = listing.ReadLine(text); error != 0) {
      // ListingError does not return, so the files stored so far are committed and get their
      // placeholders first.
      EndGroup(run);
      ListingError(error, "cannot read");
    }
    ++count;
    const board::ListingLine line = board::CutListingLine(text);
    // Shown before the line is stored, so that during a wait for the database the window names the
    // file being waited for.
    view.Line(count, line);
    ImportLine(run, line, text, count);
    // Asked after the line is finished, so a stop never leaves one half done.
    stop = view.StopAsked();
  } while (!listing.AtEnd() && !stop && platform::PendingSignal() == 0);
  // Stopped means that lines were left unread, whether through the key or a signal. ESC pressed
  // during the last line still counts as an import that is done.
  run.Summary.Stopped = !listing.AtEnd();
  EndGroup(run);
  // The run's changes reach the disk whole at its end, not only at the close: a power cut while
  // the main screen waits finds the database sound.
  if (engine::KeyedFile* database = board::FileDatabase(); !dryRun && database != nullptr) {
    // Comes after EndGroup, so that the last group is committed before the file is settled.
    engine::SettleKeyedFile(*database);
    if (!engine::EngineOk) LogEngineError("Unable to write the file database to disk. Error = ");
  }

  if (const int error = listing.Close(); error != 0) ListingError(error, "cannot close");
  view.End();
  // The time covers the last commit and the settling of the database, not just the reading of
  // lines.
  run.Summary.Milliseconds = platform::MonotonicMicroseconds() / 1000 - started;
  if (!dryRun) WriteLog(SummaryLogLine(run.Summary));
  return run.Summary;
}

namespace {

// The progress window of the form's import.
class ProgressWindow : public ImportView {
 public:
  ProgressWindow()
      : terminal_(ui::ToolkitTerminal()),
        screen_(ui::ToolkitScreen()),
        keyLine_(std::in_place, screen_),
        window_(screen_, ProgressWindowSpec()),
        look_(LookFor(ui::Monochrome())),
        started_(platform::MonotonicMicroseconds()) {
    window_.Display();
  }

  void Begin(int64_t expected) override {
    expected_ = expected;
    // Started anew here so that the rate leaves out the time spent opening the listing.
    started_ = platform::MonotonicMicroseconds();
    window_.WriteText(kBarRow, kLabelColumn,
                      "Progress : " + std::string(kBarCells, static_cast<char>(look_.BarChar)),
                      look_.LabelAttr);
    ui::ShowScreen(true);  // the window stands before the first line is read
  }

  void Line(int64_t count, const board::ListingLine& line) override {
    window_.WriteText(kBarRow, kFirstCellColumn + ProgressOffset(count, expected_),
                      std::string(1, static_cast<char>(kFullBlock)), look_.ProgressAttr);
    window_.WriteText(kAreaRow, kAreaColumn,
                      "       AREA : " +
                          platform::PadRight(platform::NumberText(line.Directory), kDirectoryWidth),
                      look_.ProgressAttr);
    window_.WriteText(kNameRow, kNameColumn,
                      " PROCESSING : " + platform::PadRight(line.Name, kNameWidth),
                      look_.ProgressAttr);
    // The count and the share are written again at most every kCountEveryMicroseconds (and for
    // the first and the last line).
    count_ = count;
    if (const int64_t now = platform::MonotonicMicroseconds();
        now - countShownAt_ >= kCountEveryMicroseconds) {
      ShowCount(now);
      ShowShare(now);
    }
    terminal_.Present(screen_);
  }

  bool StopAsked() override {
    // A key is read only when one is waiting, so the import does not pause here, and at most one
    // is taken per line. When nothing is read the last key stays.
    if (terminal_.KeyWaiting()) lastKey_ = terminal_.ReadKey(0).value_or(lastKey_);
    return ui::KeyChar(lastKey_) == kEscChar;
  }

  void End() override {
    ShowCount(platform::MonotonicMicroseconds());
    ui::ShowScreen(true);  // the last line's state, whatever the throttle held back
    // The window goes first and then the key line gives its row back; the last ShowScreen draws
    // the screen without either.
    window_.Erase();
    keyLine_.reset();
    ui::ShowScreen();
  }

  // While another station holds the database the window says so, with the longest wait left.
  void Waiting(int secondsLeft) override {
    // Repeated calls with the same number draw nothing. Zero ends the notice: the row is cleared
    // and left empty, and without a notice before it zero changes nothing.
    if (secondsLeft == secondsShown_) return;
    secondsShown_ = secondsLeft;
    window_.ClearRow(kBusyRow);
    if (secondsLeft > 0) {
      window_.WriteText(kBusyRow, kBusyColumn,
                        "Database busy, waiting up to " + NumberText(secondsLeft) + " s",
                        look_.ProgressAttr);
    }
    terminal_.Present(screen_, true);
  }

 private:
  // "1200 of 8500, 2400/s, 0:03 left" on the count row.
  void ShowCount(int64_t now) {
    // Set here, so that one time stamp holds back both the count and the share, which Line writes
    // together.
    countShownAt_ = now;
    window_.ClearRow(kCountRow);
    window_.WriteText(kCountRow, kCountColumn, ProgressCountText(count_, expected_, now - started_),
                      look_.ProgressAttr);
  }
  // The share in force on the lower frame line, written when it changes.
  void ShowShare(int64_t now) {
    std::string text = board::LockShareText(board::ImportLockShare(), now);
    if (text == shareShown_) return;
    shareShown_ = std::move(text);
    window_.DrawBottomLine(shareShown_.empty() ? "" : " " + shareShown_ + " ",
                           window_.Attr(ui::kHeaderRole));
  }

  ui::Terminal& terminal_;
  ui::Screen& screen_;
  // Optional so that End can put the covered line back before its last ShowScreen; the destructor
  // then finds nothing left to restore.
  std::optional<StopKeyLine> keyLine_;
  ui::Window window_;
  const ProgressLook look_;
  int64_t started_;
  int64_t expected_ = 1;
  int64_t count_ = 0;
  // One whole interval in the past, so that the very first line is shown without waiting for the
  // throttle.
  int64_t countShownAt_ = -kCountEveryMicroseconds;
  std::string shareShown_;
  uint16_t lastKey_ = 0;
  int secondsShown_ = 0;
};

}  // namespace

ImportSummary RunImport(const board::BbsConfig& config, const board::AreaTable& areas,
                        const board::DirectoryTable& directories) {
  // The window outlives ImportListing, which uses it by reference and has it erased through End
  // before the summary is returned.
  ProgressWindow window;
  return ImportListing(config, areas, directories, window);
}

ImportSummary RunDryRun(const board::BbsConfig& config, const board::AreaTable& areas,
                        const board::DirectoryTable& directories) {
  ProgressWindow window;
  return ImportListing(config, areas, directories, window, true);
}

void ShowDryRunPreview(const ImportSummary& summary, const board::AreaTable& areas) {
  ui::Screen& screen = ui::ToolkitScreen();
  ui::WindowSpec spec = ProgressWindowSpec();
  spec.Left = kPreviewLeft;
  spec.Right = kPreviewRight;
  spec.Top = kPreviewTop;
  spec.Bottom = kPreviewBottom;
  spec.Header = std::string(kPreviewHeader);
  ui::Window window(screen, spec);
  if (!window.Display()) return;
  const uint8_t attr = window.Attr(ui::kTextRole);
  int row = 1;
  // Text beyond the window's 20 rows is dropped and row stops advancing.
  const auto write = [&](const std::string& text) {
    if (row <= kPreviewBottom - kPreviewTop + 1)
      window.WriteText(row++, kSummaryLabelColumn, text, attr);
  };
  const auto counted = [&](std::string_view label, int64_t count) {
    write(platform::PadRight(label, kSummaryLabelWidth) + ": " + NumberText(count));
  };
  const std::vector<SummaryRow> rows = SummaryRows(summary);
  counted("Files that would be added", rows[0].Count);
  // ImportLine counts a repeated name as a duplicate too, so the repeats are taken off. A new name
  // listed three times gives 1 added, 2 duplicates and 2 repeated: none in the database.
  counted("Duplicates in the database", summary.Duplicates - summary.Repeated);
  counted("Repeated in the listing", summary.Repeated);
  for (size_t i = 2; i < rows.size(); ++i) counted(rows[i].Label, rows[i].Count);
  ++row;
  // The widths 24, 6, 13 and 10 are used again for the area lines below and must change together
  // with them.
  write(platform::PadRight("Area", kPreviewNameWidth + 4) + platform::PadLeft("Add", 6) +
        platform::PadLeft("In database", 13) + platform::PadLeft("Repeated", 10));
  const int lastRow = kPreviewBottom - kPreviewTop + 1;
  size_t shown = 0;
  for (const auto& [area, counts] : summary.PerArea) {
    // The area lines start at row 11, so ten fit. With 12 areas nine are shown and row 20 says
    // "... and 3 areas more"; with exactly ten the last one takes that row itself.
    if (row == lastRow && summary.PerArea.size() - shown > 1) {
      write("... and " + NumberText(static_cast<int64_t>(summary.PerArea.size() - shown)) +
            " areas more (trzint --dry-run lists them all)");
      break;
    }
    // Cut to 20 characters, which with a number of up to three digits and a space just fills the
    // 24 of the first column.
    const std::string name =
        area <= areas.AreaCount ? areas.Area(area).AreaName.substr(0, kPreviewNameWidth) : "";
    write(platform::PadRight(NumberText(area) + " " + name, kPreviewNameWidth + 4) +
          platform::PadLeft(NumberText(counts.Added), 6) +
          platform::PadLeft(NumberText(counts.Duplicates - counts.Repeated), 13) +
          platform::PadLeft(NumberText(counts.Repeated), 10));
    ++shown;
  }
  window.DrawBottomLine(kAnyKey, window.Attr(ui::kHeaderRole));
  (void)ui::NextKey(ui::ToolkitTerminal(), screen);
  window.Erase();
  ui::ShowScreen();
}

}  // namespace importer
