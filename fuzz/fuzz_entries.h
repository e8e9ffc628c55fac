// The entry points of the fuzz targets, shared by the libFuzzer programs (fuzz/*_fuzz.cc) and by
// the regression test that feeds every saved input through them in the normal test build.
//
// Each entry takes the bytes of one input, runs the code that reads such bytes in the program,
// and returns an empty text, or a description of a broken promise (a field longer than its room,
// a key longer than its key, memory not given back, a file written outside the board's folders).
// Crashes, hangs and out-of-bounds accesses are found by the sanitizers and by libFuzzer itself.
//
// Inputs are written into a scratch folder of the process ($TMPDIR or /tmp), never anywhere else.
// Inputs that the program refuses by ending with a run-time error (a configuration shorter than
// its record, an area file without one whole record) are not run, because that ending is the
// documented answer and would end the fuzzing process.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/bbs_config.h"
#include "board/database.h"
#include "board/file_record.h"
#include "board/keys.h"
#include "board/listing_line.h"
#include "board/tables.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/record_reader.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "importer/import_run.h"
#include "platform/heap.h"
#include "platform/text.h"
#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"

namespace fuzz {

namespace fs = std::filesystem;

// The process's scratch folder, made at the first use and removed at exit.
inline const fs::path& Scratch() {
  static std::unique_ptr<bench::ScratchFolder> folder;
  if (!folder) {
    folder = std::make_unique<bench::ScratchFolder>("trz-fuzz");
    std::atexit([] { folder.reset(); });
  }
  return folder->Path();
}

inline void WriteInput(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Runs `body` with `folder` as the current folder.
template <typename Body>
void InFolder(const fs::path& folder, Body body) {
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  body();
  fs::current_path(previous);
}

// The keys of a record must each fit the key they are stored under.
inline std::string CheckRecordKeys(const board::FileRecord& record) {
  for (int k = 1; k <= 5; ++k) {
    const engine::KeyString key = board::BuildKey(record, k);
    if (key.Length > board::kFileKeys[static_cast<size_t>(k - 1)].Length) {
      return "key " + std::to_string(k) + " longer than its key length";
    }
  }
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    if (record.Keyword(j).size() > static_cast<size_t>(board::kKeywordCapacity)) {
      return "keyword longer than its field";
    }
    const engine::KeyString key = board::KeywordKey(record.Keyword(j));
    if (key.Length > board::kFileKeys[5].Length) return "keyword key too long";
  }
  return {};
}

// One listing line: cut into its fields, made into a record with its keywords and keys, as the
// import run does it for every line.
inline std::string ListingLineEntry(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  const board::ListingLine line = board::CutListingLine(text);
  if (line.Name.size() > 12) return "name longer than 12";
  if (line.Description.size() > 60) return "description longer than 60";
  (void)board::IsPlainFileName(board::UpperCase(line.Name));
  static board::FileRecord record;
  record.Clear();
  record.SetFileSize(line.Size);
  record.SetFileName(board::UpperCase(line.Name));
  record.SetFileDate(line.FileDate);
  record.SetUploader(std::string(text.substr(0, std::min<size_t>(text.size(), 40))));
  record.SetDescription(line.Description);
  record.SetFileFlags(static_cast<uint16_t>(line.Size));
  record.SetFileArea(line.Directory);
  record.SetFilePath(std::string(text.substr(0, std::min<size_t>(text.size(), 100))));
  board::ChooseKeywords(record);
  if (std::string problem = CheckRecordKeys(record); !problem.empty()) return problem;
  board::CompactKeywords(record);
  if (std::string problem = CheckRecordKeys(record); !problem.empty()) return problem;
  for (int j = 2; j <= board::kKeywordCount; ++j) {
    if (record.Keyword(j - 1).empty() && !record.Keyword(j).empty()) {
      return "a gap among the compacted keywords";
    }
  }
  const int64_t expected = importer::ExpectedLines(size);
  const int offset = importer::ProgressOffset(static_cast<int64_t>(size % 70000), expected);
  if (offset < 0 || offset > 29) return "progress cell off the bar";
  return {};
}

// Lists what lies in `folder` and below, as paths relative to it.
inline std::vector<std::string> Inventory(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  return names;
}

// A whole listing imported by the import run into the database of a generated board (twelve
// areas, fifteen directories), with the placeholders. Afterwards nothing may lie outside the
// database, the log, the board's files and the area folders, and no area folder may hold
// anything but plain files. Every 64th input the database is closed and checked; every 512th it
// starts again empty.
inline std::string ListingEntry(const uint8_t* data, size_t size) {
  static int runs = 0;
  const fs::path board = Scratch() / "board";
  if (runs % 512 == 0) {
    std::error_code ignored;
    fs::remove_all(board, ignored);
    bench::LayOutBoard(board, {}, 0, 0);
  }
  ++runs;
  WriteInput(board / "CDROM.DIR", data, size);
  fs::remove(board / "TRZINT30.LOG");
  {
    bench::ImporterSession session(board);
    session.Import();
  }
  for (const std::string& name : Inventory(Scratch())) {
    if (name == "board") continue;
    if (name.rfind("board/", 0) != 0) return "written outside the board: " + name;
    const std::string inside = name.substr(6);
    if (inside == "MAKETARR.DAT" || inside == "FILEAREA.DAT" || inside == "DIR.TXT" ||
        inside == "CDROM.DIR" || inside == "TRZINT30.LOG" || inside == "DB" ||
        inside == "DB/ALLFILES.DAT" || inside == "DB/ALLFILES.IX" || inside == "AREAS") {
      continue;
    }
    const size_t slash = inside.find('/', 6);
    const bool areaFolder = inside.rfind("AREAS/A", 0) == 0 && slash == std::string::npos;
    const bool placeholder = inside.rfind("AREAS/A", 0) == 0 && slash != std::string::npos &&
                             inside.find('/', slash + 1) == std::string::npos &&
                             fs::is_regular_file(board / inside) &&
                             fs::file_size(board / inside) == 0;
    if (!areaFolder && !placeholder) return "unexpected file: " + name;
  }
  if (runs % 64 == 0) {
    const engine::CheckReport report = engine::CheckKeyedFile((board / "DB" / "ALLFILES").string());
    if (!report.Ok()) return "database damaged: " + engine::FormatCheckReport(report);
  }
  return {};
}

// Writes the input as the board file `fileName` into a folder of its own and runs `read` there,
// as the program reads its files from the current folder; `read` returns the problem it found.
template <typename Read>
std::string ReadBoardFile(const std::string& fileName, const uint8_t* data, size_t size,
                          Read read) {
  const fs::path folder = Scratch() / (fileName + ".d");
  fs::create_directories(folder);
  WriteInput(folder / fileName, data, size);
  std::string problem;
  InFolder(folder, [&] { problem = read(); });
  return problem;
}

// "DIR.TXT": loaded into the directory table as at start-up.
inline std::string DirectoryFileEntry(const uint8_t* data, size_t size) {
  return ReadBoardFile("DIR.TXT", data, size, [&] {
    std::string problem;
    board::DirectoryTable table;
    board::LoadDirectoryTable(table);
    if (table.DirCount < 1 || table.Dirs.size() != table.DirCount) {
      problem = "directory count does not match the table";
    }
    for (const board::DirEntry& entry : table.Dirs) {
      if (entry.DirName.size() > board::kDirNameWidth) problem = "directory name too long";
      if (entry.DirDescription.size() > board::kDirDescriptionCapacity) {
        problem = "directory description too long";
      }
    }
    board::ReleaseDirectoryTable(table);
    return problem;
  });
}

// "FILEAREA.DAT": loaded into the area table as at start-up; every area's name and path decoded.
inline std::string AreaFileEntry(const uint8_t* data, size_t size) {
  if (size < board::kAreaRecordBytes) return {};  // run-time error 100, by design
  return ReadBoardFile("FILEAREA.DAT", data, size, [&] {
    std::string problem;
    board::AreaTable table;
    board::LoadAreaTable(table);
    if (table.AreaCount != std::min<size_t>(size / board::kAreaRecordBytes, 65535)) {
      problem = "area count does not match the file";
    }
    for (const board::AreaRecord& area : table.Areas) {
      if (area.AreaName.size() > board::kAreaNameCapacity) problem = "area name too long";
      if (area.AreaPath.size() > board::kAreaRecordBytes - board::kAreaPathOffset - 1) {
        problem = "area path reaches past its record";
      }
      (void)platform::AddBackslash(area.AreaPath);
    }
    board::ReleaseAreaTable(table);
    return problem;
  });
}

// "MAKETARR.DAT": read as at start-up; the fields the importer uses decoded.
inline std::string ConfigFileEntry(const uint8_t* data, size_t size) {
  if (size < board::kBbsConfigBytes) return {};  // run-time error 100, by design
  return ReadBoardFile("MAKETARR.DAT", data, size, [&] {
    std::string problem;
    board::ReadBbsConfig();
    const board::BbsConfig& config = board::BoardConfig();
    if (config.UploaderFirstName().size() > board::kUploaderFirstNameCapacity) {
      problem = "first name too long";
    }
    const std::string uploader = config.UploaderFirstName() + " " + config.UploaderLastName();
    if (uploader.size() > 15 + 1 + 255) problem = "uploader name too long";
    if (board::DatabaseName(config).size() > board::kMaxDatabaseName) {
      problem = "database name too long";
    }
    (void)config.NetworkType();
    (void)config.DatabaseOpenMode();
    (void)config.StationSetting();
    return problem;
  });
}

// The engine started once per process for the database entry: single-user, the importer's pool.
inline void StartDatabaseEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  engine::InitializeEngine();
  engine::SelectNetwork(false);
  engine::StartEngine(static_cast<int32_t>(platform::HeapFree() - 25000));
  (void)engine::MakeVarBuffer(board::kRecordBufferBytes);
  engine::ReestablishPosition = true;
}

// Splits an input into the data, index and dialog file of a keyed file: bytes 0-3 and 4-7 give
// the lengths of the first two parts (each taken modulo what is left), the rest is the dialog
// file; an input of odd length has no dialog file at all.
struct DatabaseParts {
  std::string_view Data, Index, Dialog;
  bool HasDialog = false;
};
inline DatabaseParts SplitDatabaseInput(const uint8_t* data, size_t size) {
  DatabaseParts parts;
  if (size < 8) return parts;
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
  };
  const std::string_view rest = AsText(data + 8, size - 8);
  const size_t dataLength = word(0) % (rest.size() + 1);
  const size_t indexLength = word(4) % (rest.size() - dataLength + 1);
  parts.Data = rest.substr(0, dataLength);
  parts.Index = rest.substr(dataLength, indexLength);
  parts.Dialog = rest.substr(dataLength + indexLength);
  parts.HasDialog = size % 2 == 0;
  return parts;
}

// The inverse of SplitDatabaseInput, for making seeds from real files.
inline std::string JoinDatabaseInput(std::string_view data, std::string_view index,
                                     std::string_view dialog, bool hasDialog) {
  std::string input(8, '\0');
  auto put = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      input[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  put(0, static_cast<uint32_t>(data.size()));
  put(4, static_cast<uint32_t>(index.size()));
  input += std::string(data) + std::string(index) + std::string(dialog);
  if ((input.size() % 2 == 0) != hasDialog) {
    // One byte more in the dialog part gives the wanted parity; without a dialog file the extra
    // byte is never written anywhere.
    input += '\0';
  }
  return input;
}

// The three files of a keyed file written into the scratch folder "database" (emptied first).
inline std::string WriteDatabaseFiles(std::string_view dataFile, std::string_view indexFile,
                                      std::string_view dialogFile, bool hasDialog) {
  const fs::path folder = Scratch() / "database";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  auto write = [&](const char* name, std::string_view bytes) {
    WriteInput(folder / name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  write("ALLFILES.DAT", dataFile);
  write("ALLFILES.IX", indexFile);
  if (hasDialog) write("ALLFILES.DIA", dialogFile);
  return (folder / "ALLFILES").string();
}

// A database as it lies on disk: checked, then opened (journaled when asked), every key walked
// and looked up, the records read back, one file added under the write lock, and closed. Memory
// taken from the heap must all come back.
inline std::string ExerciseDatabase(const std::string& spec, bool journaled) {
  StartDatabaseEngine();
  const int64_t heapBefore = platform::HeapInUse();

  (void)engine::CheckKeyedFile(spec);

  engine::KeyedFile* file = nullptr;
  if (journaled) {
    engine::OpenKeyedFileJournaled(file, spec);
  } else {
    engine::OpenKeyedFile(file, spec);
  }
  if (file == nullptr) {
    if (platform::HeapInUse() != heapBefore) return "a failed open kept memory";
    return {};
  }
  const int16_t keyCount = std::min<int16_t>(file->KeyCount, 8);
  std::vector<uint8_t> record;
  for (int16_t k = 1; k <= keyCount; ++k) {
    int32_t number = 0;
    engine::LookupKey(*file, k, number, board::NameKey("GAME.ZIP").View());
    engine::KeyString first;
    if (!engine::FindKey(*file, k, number, first) && engine::EngineError != 0 &&
        engine::EngineError != engine::kKeyNotFound) {
      continue;
    }
    engine::KeyString key;
    for (int step = 0; step < 200; ++step) {
      if (!engine::NextKey(*file, k, number, key)) break;
      if (key.Length > 30) return "a key longer than 30 bytes";
      engine::ReadVarRecord(*file, number, record);
      if (record.size() > static_cast<size_t>(engine::kMaxVarRecordBytes)) {
        return "a record longer than a record can be";
      }
    }
  }
  for (int32_t n = 1; n <= 20; ++n) engine::ReadVarRecord(*file, n, record);

  engine::LockKeyedFile(*file);
  if (engine::EngineOk) {
    board::FileRecord added;
    added.SetFileName("FUZZ.ZIP");
    added.SetDescription("ADDED BY THE FUZZER");
    added.SetUploader("FUZZ");
    board::ChooseKeywords(added);
    int32_t number = 0;
    engine::AppendVarRecord(*file, number, added.Stored());
    if (engine::EngineOk) {
      for (int16_t k = 1; k <= keyCount; ++k) {
        const engine::KeyString key = board::BuildKey(added, std::min<int>(k, 5));
        engine::InsertKey(*file, k, number, key.View());
      }
    }
    engine::UnlockKeyedFile(*file);
  }
  engine::CloseKeyedFile(file);
  if (file != nullptr) {
    // Still open (locked after a failed unlock, or a drive that is not ready): let go of it.
    engine::ReleaseAllLocks();
    engine::CloseKeyedFileInternal(file);
  }
  if (file != nullptr) return "the file could not be closed";
  if (platform::HeapInUse() != heapBefore) return "memory not given back after the close";
  return {};
}

// A damaged database made of the input's bytes (SplitDatabaseInput), opened journaled when the
// second length word is odd.
inline std::string DatabaseEntry(const uint8_t* data, size_t size) {
  const DatabaseParts parts = SplitDatabaseInput(data, size);
  const std::string spec =
      WriteDatabaseFiles(parts.Data, parts.Index, parts.Dialog, parts.HasDialog);
  return ExerciseDatabase(spec, size >= 8 && (data[4] & 1) != 0);
}

// A sound database of 200 files made once per process by the import run (open mode 0, no
// network): its data and index file.
struct TemplateDatabase {
  std::string Data, Index;
};
inline const TemplateDatabase& SoundDatabase() {
  static TemplateDatabase made;
  if (!made.Data.empty()) return made;
  const fs::path board = Scratch() / "template";
  bench::LayOutBoard(board, {}, 0, 200);
  {
    bench::ImporterSession session(board);
    session.Import();
  }
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  made.Data = slurp(board / "DB" / "ALLFILES.DAT");
  made.Index = slurp(board / "DB" / "ALLFILES.IX");
  return made;
}

// The sound database with the input's patches laid over it, so that the damage lands deep inside
// otherwise valid headers, pages and records. The input is a list of patches, each
//   1 byte   the file: bit 0 clear = the data file, set = the index file; bit 1 = journaled open
//   3 bytes  offset (little-endian), taken modulo the file's length
//   1 byte   count n, then n bytes laid over the file from the offset (cut at its end)
// An input whose first byte has bit 2 set also gets a dialog file: the rest of the input after
// the last whole patch.
inline std::string PatchedDatabaseEntry(const uint8_t* data, size_t size) {
  const TemplateDatabase& sound = SoundDatabase();
  std::string files[2] = {sound.Data, sound.Index};
  bool journaled = false;
  size_t at = 0;
  while (at + 5 <= size) {
    std::string& file = files[data[at] & 1];
    journaled = journaled || (data[at] & 2) != 0;
    const size_t offset = (static_cast<size_t>(data[at + 1] | data[at + 2] << 8) |
                           static_cast<size_t>(data[at + 3]) << 16) %
                          file.size();
    const size_t count = std::min<size_t>(data[at + 4], size - at - 5);
    for (size_t i = 0; i < count && offset + i < file.size(); ++i) {
      file[offset + i] = static_cast<char>(data[at + 5 + i]);
    }
    at += 5 + count;
  }
  const bool hasDialog = size > 0 && (data[0] & 4) != 0;
  const std::string dialog(reinterpret_cast<const char*>(data) + std::min(at, size),
                           size - std::min(at, size));
  return ExerciseDatabase(WriteDatabaseFiles(files[0], files[1], dialog, hasDialog), journaled);
}

// What a fuzz target does with a broken promise: says it and aborts, so that libFuzzer keeps
// the input.
inline void Report(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
  std::abort();
}

}  // namespace fuzz
