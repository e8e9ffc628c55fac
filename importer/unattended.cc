#include "importer/unattended.h"

#include <cstdio>
#include <vector>

#include "board/bbs_config.h"
#include "board/database.h"
#include "board/lock_share.h"
#include "board/tables.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/records.h"
#include "engine/state.h"
#include "engine/status.h"
#include "importer/area_assignment.h"
#include "importer/import_database.h"
#include "importer/import_run.h"
#include "importer/log.h"
#include "importer/program.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/host_info.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace importer {
namespace {

constexpr int64_t kTerminalRefreshMilliseconds = 200;
constexpr int64_t kPlainLineMilliseconds = 5000;

int64_t NowMilliseconds() { return platform::MonotonicMicroseconds() / 1000; }

void ToStderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Ends the run before anything was imported.
[[noreturn]] void Refuse(const std::string& message, int code) {
  platform::RunExitHandlers();
  ToStderr("trzint: " + message + "\n");
  platform::Exit(code);
}

// The progress on standard error.
class ProgressLine : public ImportView {
 public:
  explicit ProgressLine(std::string listing)
      : listing_(std::move(listing)), terminal_(platform::StandardErrorIsTerminal()) {}

  void Begin(int64_t expected) override {
    expected_ = expected;
    started_ = NowMilliseconds();
    shown_ = started_;
  }

  void Line(int64_t count, const board::ListingLine&) override {
    done_ = count;
    const int64_t now = NowMilliseconds();
    if (now - shown_ < (terminal_ ? kTerminalRefreshMilliseconds : kPlainLineMilliseconds)) return;
    shown_ = now;
    Show();
  }

  bool StopAsked() override { return false; }

  void End() override {
    if (terminal_) {
      Show();
      ToStderr("\n");
      drawn_ = 0;
    }
  }

  void Waiting(int secondsLeft) override {
    if (secondsLeft == 0) {
      told_ = false;
      return;
    }
    if (told_) return;
    told_ = true;
    ToStderr(std::string(drawn_ > 0 ? "\n" : "") +
             "trzint: database busy (another station is writing), waiting up to " +
             NumberText(secondsLeft) + " s\n");
    drawn_ = 0;
  }

 private:
  void Show() {
    // The share of the lock in force joins the line ("sharing the database: 4 %").
    ProgressFigures figures{
        done_, expected_, NowMilliseconds() - started_,
        board::LockShareText(board::ImportLockShare(), platform::MonotonicMicroseconds())};
    const std::string text = "trzint: " + listing_ + ": " + ProgressText(figures);
    if (!terminal_) {
      ToStderr(text + "\n");
      return;
    }
    // In place: back to the line's start, the new text, blanks over what is left of the old one.
    std::string line = "\r" + text;
    if (text.size() < drawn_) line += std::string(drawn_ - text.size(), ' ');
    drawn_ = text.size();
    ToStderr(line);
  }

  const std::string listing_;
  const bool terminal_;
  int64_t expected_ = 1;
  int64_t done_ = 0;
  int64_t started_ = 0;
  int64_t shown_ = 0;
  size_t drawn_ = 0;
  bool told_ = false;
};

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Host names and listing names need not be UTF-8: every other byte as its code point.
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonField(std::string_view name, int64_t value) {
  return JsonString(name) + ": " + NumberText(value);
}

// One CD's run: what it reads and the areas its directories have.
struct CdRun {
  const CdToImport* Cd = nullptr;
  board::DirectoryTable Directories;
  ImportSummary Summary;
};

void AddTo(ImportSummary& total, const ImportSummary& summary) {
  total.Stopped = total.Stopped || summary.Stopped;
  total.DryRun = summary.DryRun;
  total.Added += summary.Added;
  total.Duplicates += summary.Duplicates;
  total.Repeated += summary.Repeated;
  total.InvalidDirectories += summary.InvalidDirectories;
  total.InvalidAreas += summary.InvalidAreas;
  total.InvalidNames += summary.InvalidNames;
  total.MissingNames += summary.MissingNames;
  total.WithoutArea += summary.WithoutArea;
  total.Milliseconds += summary.Milliseconds;
  for (const auto& [area, counts] : summary.PerArea) {
    AreaSummary& sum = total.PerArea[area];
    sum.Added += counts.Added;
    sum.Duplicates += counts.Duplicates;
    sum.Repeated += counts.Repeated;
  }
}

std::string AreaName(const board::AreaTable& areas, uint16_t area) {
  return area >= 1 && area <= areas.AreaCount ? areas.Area(area).AreaName : std::string();
}

std::string SummaryText(const std::string& heading, const ImportSummary& summary,
                        const board::AreaTable& areas) {
  std::string text = heading + "\n";
  const auto row = [&](std::string_view label, std::string_view value) {
    text += "  " + platform::PadRight(label, kSummaryLabelWidth) + ": " + std::string(value) + "\n";
  };
  for (const auto& [label, count] : SummaryRows(summary)) row(label, NumberText(count));
  if (summary.DryRun) {
    row("Duplicates in the database", NumberText(summary.Duplicates - summary.Repeated));
    row("Repeated in the listing", NumberText(summary.Repeated));
  }
  row("Time taken", DurationText(summary.Milliseconds));
  for (const auto& [area, counts] : summary.PerArea) {
    std::string line = NumberText(counts.Added) + " added, " + NumberText(counts.Duplicates) +
                       (counts.Duplicates == 1 ? " duplicate" : " duplicates");
    if (summary.DryRun) {
      line += " (" + NumberText(counts.Duplicates - counts.Repeated) + " in the database, " +
              NumberText(counts.Repeated) + " repeated in the listing)";
    }
    text += "  Area " + NumberText(area) + " " + AreaName(areas, area) + ": " + line + "\n";
  }
  return text;
}

std::string SummaryJson(const ImportSummary& summary, const board::AreaTable& areas,
                        const CdToImport* cd) {
  std::string json = "{";
  if (cd != nullptr) {
    if (!cd->Folder.empty()) json += JsonString("folder") + ": " + JsonString(cd->Folder) + ", ";
    json += JsonString("listing") + ": " + JsonString(cd->Listing) + ", ";
    json += JsonString("directories") + ": " + JsonString(cd->Directories) + ", ";
  }
  json += JsonString("dryRun") + ": " + (summary.DryRun ? "true" : "false") + ", ";
  json += JsonString("stopped") + ": " + (summary.Stopped ? "true" : "false") + ", ";
  json += JsonField("added", summary.Added) + ", " + JsonField("duplicates", summary.Duplicates);
  if (summary.DryRun) {
    json += ", " + JsonField("inDatabase", summary.Duplicates - summary.Repeated) + ", " +
            JsonField("repeatedInListing", summary.Repeated);
  }
  json += ", " + JsonField("invalidDirectoryNumbers", summary.InvalidDirectories) + ", " +
          JsonField("invalidAreaNumbers", summary.InvalidAreas) + ", " +
          JsonField("invalidFileNames", summary.InvalidNames) + ", " +
          JsonField("missingFileNames", summary.MissingNames) + ", " +
          JsonField("withoutArea", summary.WithoutArea) + ", " +
          JsonField("milliseconds", summary.Milliseconds) + ", " + JsonString("areas") + ": [";
  bool first = true;
  for (const auto& [area, counts] : summary.PerArea) {
    json += std::string(first ? "" : ", ") + "{" + JsonField("area", area) + ", " +
            JsonString("name") + ": " + JsonString(AreaName(areas, area)) + ", " +
            JsonField("added", counts.Added) + ", " + JsonField("duplicates", counts.Duplicates);
    if (summary.DryRun) {
      json += ", " + JsonField("inDatabase", counts.Duplicates - counts.Repeated) + ", " +
              JsonField("repeatedInListing", counts.Repeated);
    }
    json += "}";
    first = false;
  }
  return json + "]}";
}

// The areas of one CD: the sources given, in order, or its remembered areas.
void GiveAreas(CdRun& run, uint16_t areaCount) {
  const CdToImport& cd = *run.Cd;
  std::vector<AreaAssignment> assignments;
  std::string error;
  if (cd.Areas.empty()) {
    const std::string remembered = RememberedAreasName(cd.Directories);
    if (remembered.empty() || !platform::PlainFileExists(remembered)) {
      Refuse("no areas given for the CD in " + cd.Folder +
                 " and none remembered for it: give --area or --assign-file after its --cd",
             platform::kExitUsage);
    }
    if (!ReadAssignmentFile(remembered, assignments, error)) Refuse(error, platform::kExitFailure);
  }
  for (const AreaSource& source : cd.Areas) {
    if (source.File) {
      if (!ReadAssignmentFile(source.Text, assignments, error)) {
        Refuse(error, platform::kExitFailure);
      }
      continue;
    }
    AreaAssignment assignment;
    assignment.Source = "--area " + source.Text;
    (void)ParseAssignment(source.Text, assignment, error);  // read once already
    assignments.push_back(assignment);
  }
  if (!ApplyAssignments(assignments, areaCount, run.Directories, error)) {
    Refuse(error + (cd.Folder.empty() ? "" : " (the CD in " + cd.Folder + ")"),
           platform::kExitUsage);
  }
}

// The database for a dry run: opened as a reading station opens it, never created.
void OpenForLooking(const board::BbsConfig& config) {
  board::SetupReports reports{
      .Refused = [](std::string_view line) { Refuse(std::string(line), platform::kExitFailure); },
      .Waiting = ShowStartupNotice,
      .Opening = {}};
  board::SelectStationNetwork(config.NetworkType(), board::StationNumberFor(config, reports),
                              platform::Setting(board::kStationSetting).has_value());
  if (!engine::EngineOk) {
    reports.Refused(board::EngineErrorLine("Unable to select network. Error = "));
  }
  (void)engine::MakeVarBuffer(board::kRecordBufferBytes);
  engine::ReestablishPosition = true;
  const std::string name = board::DatabaseName(config);
  if (!platform::PlainFileExists(name + ".DAT")) return;  // no database yet: every name is new
  board::RetryPaced(
      [&] { engine::OpenKeyedFile(board::FileDatabase(), name); },
      [](int16_t code) { return code == engine::kDialogLockFailed; },
      [told = false](int secondsLeft) mutable {
        if (secondsLeft == 0 || told) return;
        told = true;
        ShowStartupNotice("database busy (another station is writing), waiting up to " +
                          NumberText(secondsLeft) + " s");
      });
  if (!engine::EngineOk) {
    reports.Refused(board::EngineErrorLine("Unable to open file database. Error = "));
  }
}

}  // namespace

std::string ProgressText(const ProgressFigures& figures) {
  const int64_t milliseconds = std::max<int64_t>(figures.Milliseconds, 1);
  const int64_t perSecond = figures.Done * 1000 / milliseconds;
  const int64_t left = std::max<int64_t>(figures.Expected - figures.Done, 0);
  const int64_t leftMilliseconds = figures.Done > 0 ? left * milliseconds / figures.Done : 0;
  std::string text = NumberText(figures.Done) + " of " + NumberText(figures.Expected) + " files, " +
                     NumberText(perSecond) + " files/s, " + DurationText(leftMilliseconds) +
                     " left";
  if (!figures.Note.empty()) text += "; " + figures.Note;
  return text;
}

int RunUnattended(const ImportOptions& options) {
  platform::TakeDateDefaults();
  board::ReadBbsConfig();
  const board::BbsConfig& config = board::BoardConfig();
  // Every CD's listing is there before anything is touched.
  for (const CdToImport& cd : options.Cds) {
    UseListing(cd.Listing);
    CheckListing();
  }
  StartFileEngine(config);
  if (options.DryRun) {
    OpenForLooking(config);
  } else {
    PrepareImportDatabase(config);
  }
  board::AreaTable& areas = board::TheAreaTable();
  board::LoadAreaTable(areas);
  // Every CD's areas are known to fit before the first is imported.
  std::vector<CdRun> runs(options.Cds.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].Cd = &options.Cds[i];
    board::LoadDirectoryTable(board::TheDirectoryTable(), options.Cds[i].Directories);
    runs[i].Directories = board::TheDirectoryTable();
    board::ReleaseDirectoryTable(board::TheDirectoryTable());
    GiveAreas(runs[i], areas.AreaCount);
  }
  const bool severalCds = !options.Cds.front().Folder.empty();
  ImportSummary total;
  std::string cdsJson;
  for (CdRun& run : runs) {
    if (platform::PendingSignal() != 0) break;
    const CdToImport& cd = *run.Cd;
    if (!options.DryRun) {
      std::string error;
      if (!SaveRememberedAreas(cd.Directories, run.Directories, error)) WriteLog(error);
    }
    UseListing(cd.Listing);
    ProgressLine progress(cd.Listing);
    run.Summary = ImportListing(config, areas, run.Directories, progress, options.DryRun);
    AddTo(total, run.Summary);
    if (options.Json) {
      cdsJson += (cdsJson.empty() ? "" : ", ") + SummaryJson(run.Summary, areas, &cd);
    } else {
      const std::string what = options.DryRun        ? "Dry run, nothing written"
                               : run.Summary.Stopped ? "Import stopped"
                                                     : "Import done";
      std::fputs(SummaryText(what + ": " + cd.Listing, run.Summary, areas).c_str(), stdout);
    }
    std::fflush(stdout);
  }
  if (options.Json) {
    const std::string json = severalCds ? "{" + JsonString("cds") + ": [" + cdsJson + "], " +
                                              JsonString("total") + ": " +
                                              SummaryJson(total, areas, nullptr) + "}"
                                        : cdsJson;
    std::fputs((json + "\n").c_str(), stdout);
  } else if (severalCds) {
    std::fputs(SummaryText("Total of " + NumberText(static_cast<int64_t>(runs.size())) + " CDs",
                           total, areas)
                   .c_str(),
               stdout);
  }
  std::fflush(stdout);
  board::ReleaseAreaTable(areas);
  if (board::FileDatabase() != nullptr) board::CloseFileDatabase();
  engine::StopEngine();
  board::ReleaseDatabaseSupport();
  if (const int signal = platform::PendingSignal(); signal != 0) platform::ExitForSignal(signal);
  return 0;
}

}  // namespace importer
