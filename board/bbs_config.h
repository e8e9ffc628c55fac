// The board's main configuration record, the single record of "MAKETARR.DAT": 5379 bytes, read
// whole at start-up and kept for the whole run. The programs read six fields; every other byte is
// carried but never read. Counted strings are a length byte followed by the characters.
//   offset   6  16 bytes    UploaderFirstName: String[15], first part of the uploader name
//   offset  22  counted     UploaderLastName: second part of the uploader name
//   offset  95  counted     DatabasePath: directory prefix of the file database, used exactly as
//                           stored (it carries its own trailing backslash when one is wanted)
//   offset 380  uint8       NetworkType: 0 = no network, 1..7 = a network kind
//   offset 381  uint8       DatabaseOpenMode: 0, 1 or 2
//   offset 794  uint8       StationSetting: this station's number (1..50 meaningful)
// A length byte is never trusted beyond its field: String[15] gives at most 15 characters, and no
// counted string reads past the end of the record.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace board {

inline constexpr size_t kBbsConfigBytes = 5379;
inline constexpr std::string_view kBbsConfigFileName = "MAKETARR.DAT";
// Said where the configuration is not found: both programs run in the board's folder.
inline constexpr std::string_view kBoardFolderHint =
    "run it in the board's folder, the one that holds MAKETARR.DAT";

inline constexpr size_t kUploaderFirstNameOffset = 6;
inline constexpr size_t kUploaderFirstNameCapacity = 15;
inline constexpr size_t kUploaderLastNameOffset = 22;
inline constexpr size_t kDatabasePathOffset = 95;
inline constexpr size_t kNetworkTypeOffset = 380;
inline constexpr size_t kDatabaseOpenModeOffset = 381;
inline constexpr size_t kStationSettingOffset = 794;

struct BbsConfig {
  std::array<uint8_t, kBbsConfigBytes> Bytes{};

  std::string UploaderFirstName() const;
  std::string UploaderLastName() const;
  std::string DatabasePath() const;
  uint8_t NetworkType() const { return Bytes[kNetworkTypeOffset]; }
  uint8_t DatabaseOpenMode() const { return Bytes[kDatabaseOpenModeOffset]; }
  uint8_t StationSetting() const { return Bytes[kStationSettingOffset]; }

  // Writers, for tools and tests that lay out a board. Texts longer than their field are cut;
  // the bytes behind a text are zeroed up to the field's capacity.
  void SetUploaderFirstName(std::string_view text);
  void SetUploaderLastName(std::string_view text);
  void SetDatabasePath(std::string_view text);
  void SetNetworkType(uint8_t value) { Bytes[kNetworkTypeOffset] = value; }
  void SetDatabaseOpenMode(uint8_t value) { Bytes[kDatabaseOpenModeOffset] = value; }
  void SetStationSetting(uint8_t value) { Bytes[kStationSettingOffset] = value; }
};

// The program's configuration record, filled by ReadBbsConfig.
BbsConfig& BoardConfig();

// Reads "MAKETARR.DAT" from the current folder (read-only) into BoardConfig(). A missing,
// unreadable or short file ends the program at once with a run-time error (2 file not found,
// 3 path not found, 5 access denied, 100 read past end of file); nothing is logged.
void ReadBbsConfig();

}  // namespace board
