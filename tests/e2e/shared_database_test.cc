// Several stations on one database, each a process of its own: four importers that start at the
// same moment on a database folder that holds no database yet, and a fifth process that looks
// names up all the while without the write lock; and eight importers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/keys.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::ChildResult;
using test_support::DatabaseContents;
using test_support::EntriesOf;
using test_support::IndexEntry;
using test_support::LogLinesWithoutSummaries;
using test_support::PathExists;
using test_support::RunningChild;
using test_support::Scaled;
using test_support::StartingGate;
using test_support::StationBoard;

constexpr int kImporters = 4;
constexpr int16_t kReaderStation = 5;
constexpr int kDeadlineSeconds = 300;
const std::string kDuplicatePrefix = "Duplicate File : ";

// What the looking-up station saw of one name over all its rounds.
struct Sighting {
  int32_t Record = 0;  // the record number of the first round that found it
  int32_t Final = 0;   // the record number the last round found (0 = not found)
};

// The fifth station: opens the database as soon as it is built and looks every name up, round
// after round, without the write lock, until `stopFile` exists; one more whole round follows.
// Writes one line per name ("final NAME RECORD"), every round's codes and every contradiction:
// a name found once is never missing later, and always under the same record number.
[[noreturn]] void LookUpNames(const std::string& spec, const std::vector<std::string>& names,
                              const std::string& stopFile) {
  engine::InitializeEngine();
  engine::NetType = 2;
  engine::StationNumber = kReaderStation;
  engine::SelectNetwork(true);
  if (!engine::EngineOk) _exit(10);
  if (engine::StartEngine(static_cast<int32_t>(platform::HeapFree()) - 25000) <
      engine::kMinPageBuffers) {
    _exit(11);
  }
  engine::ReestablishPosition = true;
  engine::KeyedFile* file = nullptr;
  const std::string data = spec + ".DAT";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  while (file == nullptr) {
    if (std::chrono::steady_clock::now() > deadline) _exit(12);
    if (PathExists(data) && !engine::KeyedFileBeingCreated(spec)) {
      engine::OpenKeyedFile(file, spec);
      if (!engine::EngineOk && engine::EngineError != engine::kDialogLockFailed) {
        std::printf("open %d\n", engine::EngineError);
        std::fflush(stdout);
        _exit(13);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::map<std::string, Sighting> sightings;
  std::map<int16_t, int> codes;
  int rounds = 0;
  for (bool last = false; !last;) {
    last = PathExists(stopFile);  // looked at first: the last round runs after every importer
    for (const std::string& name : names) {
      int32_t record = 0;
      engine::LookupKey(*file, 1, record, board::NameKey(name).View());
      const int16_t code = engine::EngineOk ? 0 : engine::EngineError;
      ++codes[code];
      Sighting& sighting = sightings[name];
      if (code == 0) {
        if (sighting.Record == 0) sighting.Record = record;
        if (record != sighting.Record) {
          std::printf("changed %s %d %d\n", name.c_str(), sighting.Record, record);
        }
      } else if (code == engine::kKeyNotFound && sighting.Record != 0) {
        std::printf("lost %s %d\n", name.c_str(), sighting.Record);
      }
      if (last) sighting.Final = code == 0 ? record : 0;
      // A look-up holds this station's slot lock, which keeps writers out: leave them room.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ++rounds;
  }
  for (const auto& [name, sighting] : sightings) {
    std::printf("final %s %d\n", name.c_str(), sighting.Final);
  }
  for (const auto& [code, count] : codes) std::printf("code %d %d\n", code, count);
  std::printf("rounds %d\n", rounds);
  std::fflush(stdout);
  engine::CloseKeyedFile(file);
  engine::StopEngine();
  engine::LeaveNetwork();
  platform::Exit(0);
}

// Listing s: its own names and every shared one (a quarter of the listing), in an order of its
// own, so that the shared names meet the other stations at different moments.
std::vector<std::string> ListingOf(int station, int own, const std::vector<std::string>& shared) {
  std::vector<std::string> names =
      test_support::NumberedNames("S" + std::to_string(station) + "F", 1, own);
  names.insert(names.end(), shared.begin(), shared.end());
  std::mt19937 random(static_cast<unsigned>(station));
  std::shuffle(names.begin(), names.end(), random);
  return names;
}

// Station boards 1 .. `stations` on the database folder DB of `root`: network type 2, each with
// its own names and the shared ones (ListingOf); `configured` gives the station number in each
// one's configuration.
struct StationSet {
  std::string Spec;
  std::vector<std::string> Shared;
  std::vector<StationBoard> Boards;
  std::vector<std::string> Names;  // every distinct name, in order
};

StationSet LayOutStations(const test_support::TempFolder& root, int stations, uint8_t openMode,
                          int own, const std::function<uint8_t(int)>& configured) {
  StationSet set;
  const std::string database = root.At("DB");
  test_support::MakeFolder(database);
  set.Spec = database + "/ALLFILES";
  set.Shared = test_support::NumberedNames("SHR", 1, own / 3);
  std::set<std::string> distinct;
  for (int s = 1; s <= stations; ++s) {
    StationBoard board;
    board.Folder = root.At("STATION" + std::to_string(s));
    board.DatabasePath = database + "/";
    board.NetworkType = 2;
    board.OpenMode = openMode;
    board.StationSetting = configured(s);
    board.Names = ListingOf(s, own, set.Shared);
    distinct.insert(board.Names.begin(), board.Names.end());
    test_support::LayOutStation(board);
    set.Boards.push_back(board);
  }
  set.Names.assign(distinct.begin(), distinct.end());
  return set;
}

// The database after every station ended: sound, every distinct name stored exactly once with
// all its entries; each shared name stored by one station and logged as a duplicate by all the
// others, no other log line; the placeholder in the folder of the station that stored it. Gives
// the record number of every stored name.
std::map<std::string, int32_t> ExpectEveryNameStoredOnce(const std::string& spec,
                                                         const std::vector<std::string>& names,
                                                         const std::vector<std::string>& shared,
                                                         const std::vector<StationBoard>& boards) {
  std::map<std::string, int32_t> recordOf;
  const DatabaseContents contents = test_support::ReadDatabase(spec);
  EXPECT_EQ(contents.OpenError, 0);
  if (contents.OpenError != 0) return recordOf;
  EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
  EXPECT_FALSE(contents.Report.Data.ModifiedByte);
  std::vector<IndexEntry> expected;
  for (const auto& [number, record] : contents.Records) {
    const std::string name(record.FileName());
    EXPECT_TRUE(recordOf.emplace(name, number).second) << name << " stored twice";
    EXPECT_EQ(record.Uploader(), "Test Station");
    const std::vector<IndexEntry> entries = EntriesOf(record, number);
    expected.insert(expected.end(), entries.begin(), entries.end());
  }
  std::vector<std::string> stored;
  for (const auto& [name, number] : recordOf) stored.push_back(name);
  EXPECT_EQ(stored, names);
  std::vector<IndexEntry> found = contents.Entries;
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected) << "every entry belongs to a stored record, every record has all";

  std::map<std::string, int> duplicates;
  std::map<std::string, int> placeholders;
  for (const StationBoard& board : boards) {
    for (const std::string& line : LogLinesWithoutSummaries(board.Folder + "/TRZINT30.LOG")) {
      EXPECT_EQ(line.rfind(kDuplicatePrefix, 0), 0u) << line;
      if (line.rfind(kDuplicatePrefix, 0) == 0) ++duplicates[line.substr(kDuplicatePrefix.size())];
    }
    for (const std::string& name : board.Names) {
      if (PathExists(board.Folder + "/AREA/" + name)) ++placeholders[name];
    }
  }
  const int stations = static_cast<int>(boards.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const bool isShared = std::find(shared.begin(), shared.end(), name) != shared.end();
    EXPECT_EQ(duplicates[name], isShared ? stations - 1 : 0);
    EXPECT_EQ(placeholders[name], 1);
  }
  return recordOf;
}

class SharedDatabaseTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(SharedDatabaseTest, FourImportersAndAReaderOnADatabaseThatDoesNotExistYet) {
  test_support::TempFolder root;
  // Station 4 shares its configured number with station 1 and takes its own from the setting.
  const StationSet set = LayOutStations(root, kImporters, GetParam(), Scaled(90, 30),
                                        [](int s) { return static_cast<uint8_t>(s == 4 ? 1 : s); });
  const std::string& spec = set.Spec;
  const std::vector<std::string>& shared = set.Shared;
  const std::vector<StationBoard>& boards = set.Boards;
  const std::vector<std::string>& names = set.Names;
  const std::string stopFile = root.At("STOP");

  StartingGate gate;
  std::vector<std::unique_ptr<RunningChild>> importers;
  for (int s = 1; s <= kImporters; ++s) {
    importers.push_back(std::make_unique<RunningChild>([&, s] {
      if (s == 4) setenv("TRZINT_STATION", "4", 1);
      // The station that builds the database writes its record 0, 297 zero bytes at offset 0 of
      // the data file; no other write of the import looks like it.
      platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t position, size_t& count) {
        if (op == platform::FileOp::kWrite && position == 0 && count == 297 &&
            test_support::HostPathOf(fd).ends_with("/ALLFILES.DAT")) {
          std::fputs("built\n", stdout);
          std::fflush(stdout);
        }
        return 0;
      });
      gate.Pass();
      test_support::RunStationImport(boards[static_cast<size_t>(s - 1)].Folder);
    }));
  }
  RunningChild reader([&] {
    gate.Pass();
    LookUpNames(spec, names, stopFile);
  });
  gate.Open(kImporters + 1);
  int builders = 0;
  for (int s = 1; s <= kImporters; ++s) {
    SCOPED_TRACE("station " + std::to_string(s));
    const ChildResult result = importers[static_cast<size_t>(s - 1)]->Wait(kDeadlineSeconds);
    EXPECT_EQ(result.Signal, 0);
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    if (result.Stdout.find("built") != std::string::npos) ++builders;
  }
  EXPECT_EQ(builders, 1) << "exactly one station creates the database";
  test_support::WriteBytes(stopFile, "");
  const ChildResult looked = reader.Wait(kDeadlineSeconds);
  ASSERT_EQ(looked.ExitCode, 0) << looked.Stdout;

  std::map<std::string, int32_t> recordOf = ExpectEveryNameStoredOnce(spec, names, shared, boards);

  // The looking-up station never saw a stale page: nothing it found changed or went missing, and
  // its last round, after every import, found what the database holds.
  std::istringstream lines(looked.Stdout);
  std::string word;
  int finals = 0, rounds = 0;
  while (lines >> word) {
    if (word == "final") {
      std::string name;
      int32_t number = 0;
      lines >> name >> number;
      EXPECT_EQ(number, recordOf[name]) << name;
      ++finals;
    } else if (word == "code") {
      int code = 0, count = 0;
      lines >> code >> count;
      EXPECT_TRUE(code == 0 || code == engine::kKeyNotFound || code == engine::kLookupDosError)
          << code << " seen " << count << " times";
    } else if (word == "rounds") {
      lines >> rounds;
    } else {
      std::string rest;
      std::getline(lines, rest);
      ADD_FAILURE() << word << rest;
    }
  }
  EXPECT_EQ(finals, static_cast<int>(names.size()));
  EXPECT_GE(rounds, 1);
}

// Every station of a busy network importing at once, each sharing the lock with the seven others
// it sees at work: all of them end, nothing is lost, and no log line but the duplicates.
TEST_P(SharedDatabaseTest, EightImportersAtOnceLoseNothing) {
  constexpr int kStations = 8;
  test_support::TempFolder root;
  const StationSet set = LayOutStations(root, kStations, GetParam(), Scaled(60, 16),
                                        [](int s) { return static_cast<uint8_t>(s); });
  StartingGate gate;
  std::vector<std::unique_ptr<RunningChild>> importers;
  for (int s = 1; s <= kStations; ++s) {
    importers.push_back(std::make_unique<RunningChild>([&, s] {
      gate.Pass();
      test_support::RunStationImport(set.Boards[static_cast<size_t>(s - 1)].Folder);
    }));
  }
  gate.Open(kStations);
  for (int s = 1; s <= kStations; ++s) {
    SCOPED_TRACE("station " + std::to_string(s));
    const ChildResult result = importers[static_cast<size_t>(s - 1)]->Wait(kDeadlineSeconds);
    EXPECT_EQ(result.Signal, 0);
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  }
  ExpectEveryNameStoredOnce(set.Spec, set.Names, set.Shared, set.Boards);
}

INSTANTIATE_TEST_SUITE_P(OpenModes, SharedDatabaseTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<uint8_t>& param) {
                           return param.param == 2 ? std::string("Journaled")
                                                   : std::string("Plain");
                         });

}  // namespace
