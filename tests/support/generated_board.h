// What the benchmarks share: a generated board (configuration, areas, CD directories and a CD
// listing of any length), a terminal that shows nothing, and the importer's run set up in this
// process exactly as the program sets it up, so that a benchmark times the real import path.
//
// Generated listing line i (fixed columns, 94 characters):
//   1-13 name    8 characters from a bijective mix of i (so every name is distinct and the names
//                come in no order) + ".ZIP"
//   14-20 size   22-29 date mm/dd/yy   31-90 description of 4 to 8 words from a 4096-word
//   vocabulary (stop words among them)   92-94 directory number 1 .. kBenchDirectories
// Directory d is given area (d - 1) % kBenchAreas + 1; area a has the folder AREAS\Aaa.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/bbs_config.h"
#include "board/tables.h"
#include "tests/support/board_folder.h"
#include "ui/terminal.h"

namespace bench {

namespace fs = std::filesystem;

inline constexpr int kBenchDirectories = 15;
inline constexpr int kBenchAreas = 12;
inline constexpr uint64_t kNameSpace = uint64_t{1} << 40;  // 8 characters of 5 bits

// A bijection of 0 .. 2^40 - 1: multiplications by odd numbers and xor-shifts, each invertible.
inline uint64_t MixName(uint64_t i) {
  uint64_t x = i & (kNameSpace - 1);
  for (int round = 0; round < 3; ++round) {
    x = (x * 0x9E3779B97Full) & (kNameSpace - 1);
    x ^= x >> 17;
  }
  return x;
}

inline std::string BenchFileName(uint64_t i) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  uint64_t x = MixName(i);
  std::string name(8, '0');
  for (int c = 7; c >= 0; --c, x >>= 5) name[static_cast<size_t>(c)] = kDigits[x & 31];
  return name + ".ZIP";
}

inline uint64_t Scramble(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// Word w of the vocabulary: two or three syllables; every 64th word is a stop word.
inline std::string VocabularyWord(uint64_t w) {
  static constexpr const char* kStops[] = {"THE", "OF", "FOR", "A", "TO", "YOUR"};
  static constexpr const char* kSyllables[] = {"BA",  "KO",  "RIN", "TEX", "ZU",  "MAR",
                                               "LO",  "PEN", "SI",  "DOR", "VEL", "QUA",
                                               "NIX", "GRO", "FI",  "WEB"};
  if (w % 64 == 0) return kStops[(w / 64) % 6];
  std::string word;
  uint64_t x = w;
  const int count = 2 + static_cast<int>(w % 2);
  for (int s = 0; s < count; ++s, x /= 16) word += kSyllables[x % 16];
  return word;
}

inline std::string BenchDescription(uint64_t i) {
  uint64_t x = Scramble(i + 0x51ED);
  const int words = 4 + static_cast<int>(x % 5);
  std::string text;
  for (int n = 0; n < words; ++n) {
    x = Scramble(x + static_cast<uint64_t>(n));
    const std::string word = VocabularyWord(x % 4096);
    if (text.size() + word.size() + 1 > 60) break;
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

inline std::string BenchListingLine(uint64_t i) {
  const uint64_t x = Scramble(i);
  const int month = 1 + static_cast<int>(x % 12);
  const int day = 1 + static_cast<int>((x >> 8) % 28);
  const int year = 80 + static_cast<int>((x >> 16) % 20);
  const int size = static_cast<int>((x >> 24) % 9999999);
  const int directory = 1 + static_cast<int>(i % kBenchDirectories);
  char line[128];
  std::snprintf(line, sizeof line, "%-13s%7d %02d/%02d/%02d %-60s %3d", BenchFileName(i).c_str(),
                size, month, day, year, BenchDescription(i).c_str(), directory);
  return line;
}

// Writes listing lines first .. first + count - 1 to `path` (CR LF line ends).
inline void WriteListing(const fs::path& path, uint64_t first, uint64_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  for (uint64_t i = first; i < first + count; ++i) {
    block += BenchListingLine(i);
    block += "\r\n";
    if (block.size() > (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

struct BoardSettings {
  uint8_t NetworkType = 0;
  uint8_t OpenMode = 0;
  uint8_t Station = 1;
};

inline std::string AreaFolder(int area) {
  char name[16];
  std::snprintf(name, sizeof name, "A%02d", area);
  return name;
}

// The benchmarks' board: its areas AREAS\Aaa, its directories and the settings.
inline test_support::BoardFolder BenchBoard(const BoardSettings& settings) {
  test_support::BoardFolder board;
  board.UploaderFirstName = "Bench";
  board.NetworkType = settings.NetworkType;
  board.OpenMode = settings.OpenMode;
  board.StationSetting = settings.Station;
  for (int a = 1; a <= kBenchAreas; ++a) {
    board.Areas.push_back({"Bench area " + std::to_string(a), "AREAS\\" + AreaFolder(a)});
  }
  board.DriveLine = "E";
  for (int d = 1; d <= kBenchDirectories; ++d) {
    board.Directories.push_back(
        {"DIR" + std::to_string(d), "Bench directory " + std::to_string(d)});
  }
  return board;
}

// Lays out a board in `folder`: MAKETARR.DAT, FILEAREA.DAT, DIR.TXT, the folders DB and
// AREAS\Aaa, and CDROM.DIR with lines first .. first + count - 1.
inline void LayOutBoard(const fs::path& folder, const BoardSettings& settings, uint64_t first,
                        uint64_t count) {
  test_support::LayOutBoardFolder(folder, BenchBoard(settings));
  WriteListing(folder / "CDROM.DIR", first, count);
}

// Writes MAKETARR.DAT of a board laid out by LayOutBoard again with other settings.
inline void ChangeBoardSettings(const fs::path& folder, const BoardSettings& settings) {
  test_support::WriteBoardConfig(folder, BenchBoard(settings));
}

// Gives every directory of the table its area, as the operator would on the main screen.
inline void AssignAreas(board::DirectoryTable& directories) {
  for (int d = 1; d <= directories.DirCount; ++d) {
    directories.Dir(d).AreaNumber = static_cast<uint16_t>((d - 1) % kBenchAreas + 1);
  }
}

// A fresh folder under $TMPDIR (or /tmp), removed when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                          std::string(prefix) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = buffer.data();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Waits until everything written so far to the file system that holds `folder` is on disk, so that
// the kernel's write-back of what was made before (a fixture, an earlier run) is not charged to
// the run timed next.
inline void SettleFileSystem(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) {
    std::perror("bench: syncfs");
    std::exit(1);
  }
  close(fd);
}

// A terminal that shows nothing and never has a key: the import runs at full speed.
class NullTerminal : public ui::Terminal {
 public:
  void Present(const ui::Screen&, bool) override { ++presents_; }
  std::optional<uint16_t> ReadKey(int) override { return std::nullopt; }
  bool KeyWaiting() override { return false; }
  bool HasColour() const override { return true; }
  bool Active() const override { return true; }
  int64_t Presents() const { return presents_; }

 private:
  int64_t presents_ = 0;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The value of `--name=N` among the arguments, or `fallback`.
inline int64_t NumberArgument(int argc, char** argv, std::string_view name, int64_t fallback) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.substr(0, prefix.size()) == prefix) {
      return std::strtoll(argv[i] + prefix.size(), nullptr, 10);
    }
  }
  return fallback;
}

}  // namespace bench
