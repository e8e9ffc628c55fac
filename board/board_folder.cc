/*
 * Creates a board's folder tree and writes its configuration, area and directory files from a
 * BoardFolder description. Every step reports through a string, empty for success and a message
 * otherwise, and LayOutBoardFolder stops at the first message, leaving on disk what was already
 * made.
 */
#include "board/board_folder.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "board/tables.h"

namespace board {
namespace {

// Missing parent folders are made as well, and a folder that already exists is no error, so a
// layout can be repeated over an old one.
std::string MakeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) return "";
  return "cannot make the folder " + folder.string() + ": " + error.message();
}

}  // namespace

// Works on its own copy: "FILES\UTILS\" becomes "FILES/UTILS". A path of nothing but slashes
// becomes empty, which joined to the board folder names that folder itself.
std::filesystem::path HostFolderOf(std::string boardPath) {
  for (char& c : boardPath) {
    if (c == '\\') c = '/';
  }
  while (!boardPath.empty() && boardPath.back() == '/') boardPath.pop_back();
  return boardPath;
}

// Bytes without a setter stay zero, and texts too long for their field are cut without a message.
BbsConfig ConfigOf(const BoardFolder& board) {
  BbsConfig config;
  config.SetUploaderFirstName(board.UploaderFirstName);
  config.SetUploaderLastName(board.UploaderLastName);
  config.SetDatabasePath(board.DatabasePath);
  config.SetNetworkType(board.NetworkType);
  config.SetDatabaseOpenMode(board.OpenMode);
  config.SetStationSetting(board.StationSetting);
  return config;
}

std::string WriteBoardFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested only after the close, which flushes the buffer, so one test covers a failed open, write
  // or flush.
  if (out) return "";
  const std::error_code reason(errno, std::generic_category());
  return "cannot write " + path.string() + ": " + reason.message();
}

std::string WriteBoardConfig(const std::filesystem::path& folder, const BoardFolder& board) {
  const BbsConfig config = ConfigOf(board);
  return WriteBoardFile(
      folder / kBbsConfigFileName,
      std::string_view(reinterpret_cast<const char*>(config.Bytes.data()), config.Bytes.size()));
}

std::string LayOutBoardFolder(const std::filesystem::path& folder, const BoardFolder& board) {
  std::vector<std::filesystem::path> folders{folder};
  if (board.MakeDatabaseFolder) folders.push_back(folder / HostFolderOf(board.DatabasePath));
  for (const BoardFolder::Area& area : board.Areas) {
    folders.push_back(folder / HostFolderOf(area.Path));
  }
  // Folders come before the files, since opening an output stream does not create its folder.
  for (const std::filesystem::path& path : folders) {
    if (std::string error = MakeFolder(path); !error.empty()) return error;
  }
  if (std::string error = WriteBoardConfig(folder, board); !error.empty()) return error;
  std::string areas;
  for (const BoardFolder::Area& area : board.Areas) {
    // Records are joined with no separator, in the order of board.Areas.
    areas += EncodeAreaRecord(area.Name, area.Path);
  }
  if (std::string error = WriteBoardFile(folder / "FILEAREA.DAT", areas); !error.empty()) {
    return error;
  }
  std::string directories = board.DriveLine + "\r\n";
  for (const BoardFolder::Directory& directory : board.Directories) {
    directories += DirectoryLine(directory.Name, directory.Description);
  }
  return WriteBoardFile(folder / "DIR.TXT", directories);
}

}  // namespace board
