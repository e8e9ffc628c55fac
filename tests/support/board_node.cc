#include "tests/support/board_node.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include "board/database.h"
#include "board/file_record.h"
#include "board/keys.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "importer/add_file.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "tests/support/temp_folder.h"

namespace test_support {
namespace {

// The board's own counts: calls of LockKeyedFile for one write, LookupKey calls for one look-up.
constexpr int kNodeLockCalls = 49;
constexpr int32_t kProgramReserveBytes = 25000;
constexpr int kWaitForDatabaseSeconds = 300;

int64_t NowMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The target is an absolute time, so a sleep broken off by a signal is repeated without growing
// longer, and a time already past returns at once. For 1500000 the fields become 1 s and 500000000
// ns.
void SleepUntil(int64_t microseconds) {
  timespec until{};
  until.tv_sec = microseconds / 1000000;
  until.tv_nsec = (microseconds % 1000000) * 1000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

// Name of the node's upload `number`: "Uss" + 5 digits + ".ZIP", 12 characters.
std::string UploadName(int16_t station, int64_t number) {
  // The remainders keep the name at 12 characters: upload 7 of station 2 is U0200007.ZIP, and
  // upload 100007 gets that same name again.
  char name[16];
  std::snprintf(name, sizeof name, "U%02d%05lld.ZIP", station % 100,
                static_cast<long long>(number % 100000));
  return name;
}

void FillUpload(board::FileRecord& record, const std::string& name) {
  record.Clear();
  record.SetFileName(name);
  record.SetFileSize(4096);
  record.SetFileDate(34000);
  record.SetUploader("Board Node");
  record.SetDescription("Upload received by a node of the board while an import ran");
  record.SetFileFlags(0x20);
  record.SetFileArea(1);
  record.SetFilePath("C:\\UPLOADS");
  board::ChooseKeywords(record);
}

bool OpenDatabase(const BoardNodeSettings& settings, engine::KeyedFile*& file) {
  const int64_t deadline = NowMicroseconds() + int64_t{kWaitForDatabaseSeconds} * 1000000;
  while (file == nullptr) {
    if (NowMicroseconds() > deadline) return false;
    // The data file can exist while it is still being built, so both conditions must hold before
    // an open is tried.
    if (PathExists(settings.Spec + ".DAT") && !engine::KeyedFileBeingCreated(settings.Spec)) {
      if (settings.Journaled) {
        engine::OpenKeyedFileJournaled(file, settings.Spec);
      } else {
        engine::OpenKeyedFile(file, settings.Spec);
      }
      // A failed dialog lock is worth another try, and the loop goes on while `file` is null; any
      // other error ends the wait.
      if (!engine::EngineOk && engine::EngineError != engine::kDialogLockFailed) {
        std::fprintf(stderr, "board node: open refused with %d\n", engine::EngineError);
        return false;
      }
    }
    if (file == nullptr) SleepUntil(NowMicroseconds() + 2000);
  }
  return true;
}

// One write as a node makes it: the lock, at most 49 immediate calls; then one upload stored.
void Write(engine::KeyedFile& file, int16_t station, int64_t& uploads, BoardNodeCounts& counts,
           bool counting) {
  for (int call = 1; call <= kNodeLockCalls; ++call) {
    engine::LockKeyedFile(file);
    if (engine::EngineOk) break;
  }
  if (!engine::EngineOk) {
    const bool refused = engine::EngineError == engine::kLockFailed;
    if (counting) ++(refused ? counts.WritesRefused : counts.Failures);
    if (counting) ++counts.Writes;
    return;
  }
  board::FileRecord record;
  FillUpload(record, UploadName(station, uploads++));
  (void)importer::StoreFile(file, record);
  engine::UnlockKeyedFile(file);
  if (counting) {
    ++counts.Writes;
    if (!engine::EngineOk) ++counts.Failures;
  }
}

// One look-up: a single LookupKey on key 1, one of the node's uploads or a name not stored.
void LookUp(engine::KeyedFile& file, int16_t station, int64_t uploads, BoardNodeCounts& counts,
            bool counting) {
  static int64_t turn = 0;
  const std::string name = UploadName(station, turn++ % (uploads + 1));
  int32_t record = 0;
  engine::LookupKey(file, 1, record, board::NameKey(name).View());
  if (!counting) return;
  ++counts.Lookups;
  if (engine::EngineOk || engine::EngineError == engine::kKeyNotFound) return;
  ++(engine::EngineError == engine::kLookupDosError ? counts.LookupsRefused : counts.Failures);
}

}  // namespace

bool RunBoardNode(const BoardNodeSettings& settings, BoardNodeCounts& counts) {
  engine::InitializeEngine();
  engine::NetType = settings.NetworkType;
  engine::StationNumber = settings.Station;
  engine::SelectNetwork(true);
  if (!engine::EngineOk) {
    std::fprintf(stderr, "board node: no network (%d)\n", engine::EngineError);
    return false;
  }
  if (engine::StartEngine(static_cast<int32_t>(platform::HeapFree()) - kProgramReserveBytes) <
      engine::kMinPageBuffers) {
    std::fprintf(stderr, "board node: no page pool (%d)\n", engine::EngineError);
    return false;
  }
  (void)engine::MakeVarBuffer(board::kRecordBufferBytes);
  engine::ReestablishPosition = true;
  engine::KeyedFile* file = nullptr;
  if (!OpenDatabase(settings, file)) return false;
  // The board's own nodes take no share lock for their station number on the dialog file (our
  // engine's open does): without it the node is, like them, none of our programs for an import
  // that splits its share with those.
  platform::UnlockRange(file->DialogFile.Handle, engine::kStationShareBase + settings.Station, 1);
  WriteBytes(settings.ReadyFile, "");

  // Callers do not keep time: each interval is drawn from half to one and a half times the mean,
  // so that the node's beat cannot fall into step with the pauses of another station.
  std::mt19937_64 random(static_cast<uint64_t>(settings.Station));
  const auto interval = [&](int64_t mean) {
    return std::uniform_int_distribution<int64_t>(mean / 2, mean + mean / 2)(random);
  };
  int64_t uploads = 0;
  const int64_t start = NowMicroseconds();
  int64_t nextLookup = start + interval(settings.LookupEveryMicroseconds);
  int64_t nextWrite = start + interval(settings.WriteEveryMicroseconds);
  while (!PathExists(settings.StopFile)) {
    const bool counting = PathExists(settings.CountFile);
    SleepUntil(std::min(nextLookup, nextWrite));
    if (nextWrite <= nextLookup) {
      Write(*file, settings.Station, uploads, counts, counting);
      nextWrite += interval(settings.WriteEveryMicroseconds);
    } else {
      LookUp(*file, settings.Station, uploads, counts, counting);
      nextLookup += interval(settings.LookupEveryMicroseconds);
    }
    if (counting && !settings.TallyFile.empty()) {
      WriteBytes(settings.TallyFile + ".new", FormatNodeCounts(counts));
      std::rename((settings.TallyFile + ".new").c_str(), settings.TallyFile.c_str());
    }
  }
  engine::CloseKeyedFile(file);
  engine::StopEngine();
  engine::FreeVarBuffer();
  engine::LeaveNetwork();
  return true;
}

std::string FormatNodeCounts(const BoardNodeCounts& counts) {
  return "writes " + std::to_string(counts.Writes) + " refused " +
         std::to_string(counts.WritesRefused) + " lookups " + std::to_string(counts.Lookups) +
         " refused " + std::to_string(counts.LookupsRefused) + " failures " +
         std::to_string(counts.Failures);
}

// Reads words and numbers in turn, so the order must match FormatNodeCounts. On false, `counts`
// may already be partly overwritten.
bool ParseNodeCounts(const std::string& text, BoardNodeCounts& counts) {
  std::istringstream in(text);
  std::string writes, refused1, lookups, refused2, failures;
  in >> writes >> counts.Writes >> refused1 >> counts.WritesRefused >> lookups >> counts.Lookups >>
      refused2 >> counts.LookupsRefused >> failures >> counts.Failures;
  return in && writes == "writes" && lookups == "lookups" && failures == "failures";
}

}  // namespace test_support
