// A board's folder as the demo tool, the tests and the benchmarks lay it out: "MAKETARR.DAT" (the
// configuration record), "FILEAREA.DAT" (one record per area), "DIR.TXT" (the CD's drive, then
// one line per CD directory), the database folder and a folder for every area. The listing
// "CDROM.DIR" is each caller's own.
//
// The writers say what failed instead of ending anything: an empty text is success, otherwise the
// text names the file or folder and the system's reason ("cannot write /srv/demo/DIR.TXT: No
// space left on device").
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board/bbs_config.h"

namespace board {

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

// The host folder below the board's folder of a path as the board stores it ("AREAS\UTILS\"
// gives "AREAS/UTILS").
std::filesystem::path HostFolderOf(std::string boardPath);

// The configuration record of `board`.
BbsConfig ConfigOf(const BoardFolder& board);

// Writes `bytes` as the file `path`, over any there.
[[nodiscard]] std::string WriteBoardFile(const std::filesystem::path& path, std::string_view bytes);

// Writes the configuration record of `board` as "MAKETARR.DAT" in `folder`, over any there.
[[nodiscard]] std::string WriteBoardConfig(const std::filesystem::path& folder,
                                           const BoardFolder& board);

// Makes `folder` when missing, with the database folder and every area's folder, and writes the
// board's three files into it.
[[nodiscard]] std::string LayOutBoardFolder(const std::filesystem::path& folder,
                                            const BoardFolder& board);

}  // namespace board
