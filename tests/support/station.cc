/*
 * Builds small board folders for import trials, runs an import or holds a write lock in the
 * calling process, and reads the resulting database back for judgement. A trial first lays out a
 * station and seeds its database through an import in a child, after which the listing names the
 * trial's own files. Afterwards ReadDatabase gathers index entries, stored records and the check's
 * report, and ExpectSoundAndWhole compares them. HoldWriteLock and RunStationImport change the
 * working directory and engine globals and do not return to their caller, so they belong in a
 * forked child.
 */
#include "tests/support/station.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "board/bbs_config.h"
#include "board/database.h"
#include "board/tables.h"
#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/status.h"
#include "importer/import_database.h"
#include "importer/import_run.h"
#include "importer/program.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "tests/support/board_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"
#include "ui/terminal.h"
#include "ui/toolkit.h"

namespace test_support {
namespace {

constexpr const char* kAreaFolder = "AREA";

// A terminal nobody looks at: it keeps no screens (an import presents one per line) and has no
// keys, so an import runs to the end of its listing.
class QuietTerminal : public ui::Terminal {
 public:
  void Present(const ui::Screen&, bool) override {}
  std::optional<uint16_t> ReadKey(int) override { return std::nullopt; }
  bool KeyWaiting() override { return false; }
  bool HasColour() const override { return true; }
  bool Active() const override { return true; }
};

}  // namespace

bool ReducedScale() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  // Without the sanitizer, an empty CI counts as unset and keeps the full scale.
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
#endif
}

// F0001.ZIP gives "Tool F0001 for testing shared databases". A name without a dot goes in whole,
// since find then returns npos and substr stops at the end.
std::string DescriptionFor(const std::string& name) {
  return "Tool " + name.substr(0, name.find('.')) + " for testing shared databases";
}

std::vector<std::string> NumberedNames(const std::string& prefix, int first, int count) {
  std::vector<std::string> names;
  for (int n = first; n < first + count; ++n) {
    std::string digits = std::to_string(n);
    // Pads to four digits, so 7 becomes 0007 and sorts before 0010. A longer number such as 12345
    // stays as it is; the test also keeps 4 minus the size from wrapping round.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    names.push_back(prefix + digits + ".ZIP");
  }
  return names;
}

void LayOutStation(const StationBoard& board) {
  BoardFolder layout;
  layout.UploaderFirstName = "Test";
  layout.UploaderLastName = "Station";
  layout.DatabasePath = board.DatabasePath;
  layout.MakeDatabaseFolder = false;  // the stations' shared folder, made by the test
  layout.NetworkType = board.NetworkType;
  layout.OpenMode = board.OpenMode;
  layout.StationSetting = board.StationSetting;
  layout.Areas = {{"Station files", std::string(kAreaFolder) + "\\"}};
  layout.Directories = {{"FILES", "Station test files"}};
  test_support::LayOutBoardFolder(board.Folder, layout);
  std::string listing;
  for (const std::string& name : board.Names) {
    listing += ListingLineText(name, "1000", "05/17/93", DescriptionFor(name), "  1") + "\r\n";
  }
  WriteBytes(board.Folder + "/CDROM.DIR", listing);
}

// Reports "locked" and later "free" on stdout, so that a parent can time its own steps by these
// lines. A negative holdMilliseconds keeps the lock for as long as the process lives. Exit code
// 125 means the folder could not be entered, 3 that opening or locking the file failed.
void HoldWriteLock(const std::string& folder, const std::string& spec, int16_t station,
                   int holdMilliseconds) {
  if (::chdir(folder.c_str()) != 0) _exit(125);
  engine::InitializeEngine();
  engine::NetType = 2;
  engine::StationNumber = station;
  engine::SelectNetwork(true);
  engine::StartEngine(1 << 20);
  engine::KeyedFile* file = nullptr;
  engine::OpenKeyedFile(file, spec);
  if (engine::EngineOk) engine::LockKeyedFile(*file);
  if (!engine::EngineOk) _exit(3);
  std::fputs("locked\n", stdout);
  // Stdout is fully buffered when it is a pipe, so without the flush the line would stay here
  // while the process sleeps.
  std::fflush(stdout);
  if (holdMilliseconds >= 0) {
    ::usleep(static_cast<useconds_t>(holdMilliseconds) * 1000);
    engine::UnlockKeyedFile(*file);
    std::fputs("free\n", stdout);
    std::fflush(stdout);
  }
  // The process stays alive with the file open even after the unlock, until a signal ends it.
  for (;;) ::pause();
}

void RunStationImport(const std::string& folder, ui::Terminal* terminal) {
  if (::chdir(folder.c_str()) != 0) _exit(125);
  engine::InitializeEngine();
  static QuietTerminal quiet;
  ui::StartToolkit(terminal != nullptr ? terminal : &quiet);
  board::ReadBbsConfig();
  importer::StartFileEngine(board::BoardConfig());
  importer::PrepareImportDatabase(board::BoardConfig());
  board::LoadAreaTable(board::TheAreaTable());
  board::LoadDirectoryTable(board::TheDirectoryTable());
  // LayOutStation lays out a single area, so every directory is pointed at area 1.
  for (board::DirEntry& directory : board::TheDirectoryTable().Dirs) directory.AreaNumber = 1;
  importer::RunImport(board::BoardConfig(), board::TheAreaTable(), board::TheDirectoryTable());
  board::ReleaseAreaTable(board::TheAreaTable());
  board::ReleaseDirectoryTable(board::TheDirectoryTable());
  board::CloseFileDatabase();
  engine::StopEngine();
  board::ReleaseDatabaseSupport();
  // Code 0 is what LayOutSeededStation takes as a seed import that ran through.
  platform::Exit(0);
}

// Imports SEED.ZIP in a child first, so that the trial starts on a database an import has already
// worked on. If that child fails, the result is false, seedOutput holds what it printed, and
// board.Names still holds only the seed.
bool LayOutSeededStation(StationBoard& board, const std::string& folder,
                         const std::string& databaseFolder, int files, std::string& seedOutput) {
  board.Folder = folder;
  board.DatabasePath = databaseFolder + "/";
  MakeFolder(databaseFolder);
  board.Names = {"SEED.ZIP"};
  LayOutStation(board);
  const ChildResult seeded = RunInChild([&] { RunStationImport(board.Folder); });
  if (seeded.ExitCode != 0) {
    seedOutput = seeded.Stdout + seeded.Stderr;
    return false;
  }
  // Only the seed's file in the area folder goes; nothing here touches its database record. The
  // second LayOutStation then writes a listing of the numbered names alone.
  std::remove((board.Folder + "/AREA/SEED.ZIP").c_str());
  board.Names = NumberedNames("F", 1, files);
  LayOutStation(board);
  return true;
}

bool LayOutTrialStation(StationBoard& board, uint8_t networkType, uint8_t openMode,
                        const std::string& folder, const std::string& databaseFolder, int files,
                        std::string& seedOutput) {
  // Starts from a fresh board, so no setting or name of an earlier trial carries over.
  board = StationBoard{};
  board.NetworkType = networkType;
  board.OpenMode = openMode;
  board.StationSetting = 3;
  return LayOutSeededStation(board, folder, databaseFolder, files, seedOutput);
}

// The gate must be made before the fork, so that parent and children share the one pipe.
StartingGate::StartingGate() {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe for the starting gate";
    return;
  }
  read_ = fds[0];
  write_ = fds[1];
}

StartingGate::~StartingGate() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

// Blocks until a token arrives. A read broken off by a signal returns -1 and is tried again.
void StartingGate::Pass() {
  char token = 0;
  while (::read(read_, &token, 1) < 0) {
  }
}

// Writes one byte for each child: Open(3) writes "ggg" and each Pass takes one of them, so too low
// a count leaves a child waiting.
void StartingGate::Open(int children) {
  const std::string tokens(static_cast<size_t>(children), 'g');
  if (::write(write_, tokens.data(), tokens.size()) != static_cast<ssize_t>(tokens.size())) {
    ADD_FAILURE() << "the starting gate did not open";
  }
}

// Reads through the engine first and runs the check last, once the files are closed and the engine
// is stopped. Without a page pool the contents come back empty and the test fails; when the open
// fails, only OpenError and Report are filled in.
DatabaseContents ReadDatabase(const std::string& spec, bool withFreeRecords) {
  DatabaseContents contents;
  ScopedLockGlobals globals;
  engine::ClearStatus();
  engine::SelectNetwork(false);
  if (engine::StartEngine(static_cast<int32_t>(platform::HeapFree()) - 25000) <
      engine::kMinPageBuffers) {
    ADD_FAILURE() << "no page pool: " << engine::EngineError;
    return contents;
  }
  engine::ReestablishPosition = true;
  engine::KeyedFile* file = nullptr;
  engine::OpenKeyedFile(file, spec);
  contents.OpenError = engine::EngineError;
  if (engine::EngineOk) {
    for (int16_t key = 1; key <= file->KeyCount; ++key) {
      const std::vector<IndexEntry> entries = WalkKey(*file, key);
      contents.Entries.insert(contents.Entries.end(), entries.begin(), entries.end());
    }
    const engine::HeaderDescriptor& data = file->Descriptor(0);
    contents.Allocated = data.Allocated;
    // An import never frees a record: on a database without free records every allocated record
    // is a stored one.
    if (!withFreeRecords) {
      EXPECT_EQ(data.FreeHead, -1) << "an import left records on the free chain";
    }
    // The free chain, as far as it stays within the records and free of cycles (the check tells
    // the rest).
    std::set<int32_t> free;
    // insert(at).second is false for a number already seen, which ends a cyclic chain. With head
    // 5, record 5 linking to 2 and 2 to -1, free becomes {5, 2}; a link beyond Allocated ends the
    // walk too.
    for (int32_t at = data.FreeHead; at >= 1 && at <= data.Allocated && free.insert(at).second;) {
      uint8_t link[4] = {};
      if (!engine::ReadAt(file->DataFile, static_cast<int64_t>(at) * data.RecordSize, link)) break;
      at = engine::LoadInt32(link);
    }
    // Drops whatever a failed read of the chain left in the status before the records are read.
    engine::ClearStatus();
    for (int32_t number = 1; number <= data.Allocated; ++number) {
      if (free.count(number) == 0) contents.Records[number] = StoredRecord(*file, number);
    }
    engine::CloseKeyedFile(file);
    EXPECT_TRUE(engine::EngineOk) << "close: " << engine::EngineError;
  }
  engine::CloseAllKeyedFiles();
  engine::StopEngine();
  engine::ClearStatus();
  contents.Report = engine::CheckKeyedFile(spec);
  return contents;
}

// Checks both directions: each stored record's entries must be in the index, and the index may
// hold no others. The second follows from the totals: 3 records of 2 entries each make accounted
// 6, so a seventh index entry fails the test. A database that did not open gives no names.
std::vector<std::string> ExpectSoundAndWhole(const DatabaseContents& contents) {
  std::vector<std::string> names;
  EXPECT_EQ(contents.OpenError, 0);
  if (contents.OpenError != 0) return names;
  EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
  // The set merges equal entries while Entries.size() still counts them, so a duplicate shows up
  // in the final comparison.
  const std::set<IndexEntry> present(contents.Entries.begin(), contents.Entries.end());
  size_t accounted = 0;
  for (const auto& [number, record] : contents.Records) {
    names.emplace_back(record.FileName());
    for (const IndexEntry& entry : EntriesOf(record, number)) {
      EXPECT_EQ(present.count(entry), 1u) << "record " << number << " stored whole";
      ++accounted;
    }
  }
  EXPECT_EQ(accounted, contents.Entries.size()) << "an entry of no stored record";
  return names;
}

// Follows the link the kernel keeps for an open descriptor, so a renamed file gives its new name
// and a deleted one its old path with " (deleted)" behind it. A descriptor that is not open gives
// an empty string.
std::string HostPathOf(int fd) {
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : path.string();
}

}  // namespace test_support
