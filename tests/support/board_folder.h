// A board's folder as the tests, benchmarks and fuzz targets lay it out: "MAKETARR.DAT" (the
// configuration record), "FILEAREA.DAT" (one record per area), "DIR.TXT" (the CD's drive, then
// one line per CD directory), the database folder and a folder for every area. The listing
// "CDROM.DIR" is each caller's own. Header only, so that the benchmarks and fuzz targets, which
// do not link the test support library, lay out their boards with it too.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "importer/bbs_config.h"
#include "importer/tables.h"

namespace test_support {

struct BoardFolder {
  struct Area {
    std::string Name;
    std::string Path;  // as the board stores it, relative to the board's folder
  };
  struct Directory {
    std::string Name;
    std::string Description;
  };
  std::string UploaderFirstName = "Demo";
  std::string UploaderLastName = "Sysop";
  std::string DatabasePath = "DB\\";
  bool MakeDatabaseFolder = true;  // DatabasePath, relative to the board's folder
  uint8_t NetworkType = 0;
  uint8_t OpenMode = 0;
  uint8_t StationSetting = 1;
  std::vector<Area> Areas;
  std::string DriveLine = "E:\\";  // line 1 of DIR.TXT
  std::vector<Directory> Directories;
};

// The host folder below the board's folder of a path as the board stores it.
inline std::filesystem::path HostFolderOf(std::string boardPath) {
  for (char& c : boardPath) {
    if (c == '\\') c = '/';
  }
  while (!boardPath.empty() && boardPath.back() == '/') boardPath.pop_back();
  return boardPath;
}

// The configuration record of `board`.
inline importer::BbsConfig ConfigOf(const BoardFolder& board) {
  importer::BbsConfig config;
  config.SetUploaderFirstName(board.UploaderFirstName);
  config.SetUploaderLastName(board.UploaderLastName);
  config.SetDatabasePath(board.DatabasePath);
  config.SetNetworkType(board.NetworkType);
  config.SetDatabaseOpenMode(board.OpenMode);
  config.SetStationSetting(board.StationSetting);
  return config;
}

// Writes `bytes` as the file `path`; a board that cannot be written ends the process, as no test
// or benchmark can go on without it.
inline void WriteBoardFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// Writes the configuration record of `board` as "MAKETARR.DAT" in `folder`, over any there.
inline void WriteBoardConfig(const std::filesystem::path& folder, const BoardFolder& board) {
  const importer::BbsConfig config = ConfigOf(board);
  WriteBoardFile(
      folder / importer::kBbsConfigFileName,
      std::string_view(reinterpret_cast<const char*>(config.Bytes.data()), config.Bytes.size()));
}

// Makes `folder` when missing and lays out `board` in it.
inline void LayOutBoardFolder(const std::filesystem::path& folder, const BoardFolder& board) {
  std::filesystem::create_directories(folder);
  if (board.MakeDatabaseFolder) {
    std::filesystem::create_directories(folder / HostFolderOf(board.DatabasePath));
  }
  WriteBoardConfig(folder, board);
  std::string areas;
  for (const BoardFolder::Area& area : board.Areas) {
    std::filesystem::create_directories(folder / HostFolderOf(area.Path));
    areas += importer::EncodeAreaRecord(area.Name, area.Path);
  }
  WriteBoardFile(folder / "FILEAREA.DAT", areas);
  std::string directories = board.DriveLine + "\r\n";
  for (const BoardFolder::Directory& directory : board.Directories) {
    directories += importer::DirectoryLine(directory.Name, directory.Description);
  }
  WriteBoardFile(folder / "DIR.TXT", directories);
}

}  // namespace test_support
