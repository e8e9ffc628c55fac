// The board folder writer of the board layer, for tests and benchmarks: a board that cannot be
// written ends the process, as no test or benchmark can go on without it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/board_folder.h"

namespace test_support {

using board::BoardFolder;
using board::ConfigOf;
using board::HostFolderOf;

inline void EndUnlessWritten(const std::string& error) {
  if (error.empty()) return;
  std::fprintf(stderr, "%s\n", error.c_str());
  std::abort();
}

inline void WriteBoardConfig(const std::filesystem::path& folder, const BoardFolder& board) {
  EndUnlessWritten(board::WriteBoardConfig(folder, board));
}

inline void LayOutBoardFolder(const std::filesystem::path& folder, const BoardFolder& board) {
  EndUnlessWritten(board::LayOutBoardFolder(folder, board));
}

}  // namespace test_support
