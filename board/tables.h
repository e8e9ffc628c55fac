// The area table and the directory table, loaded once at start-up and kept until the end.
//
// "FILEAREA.DAT" is a plain sequence of 303-byte area records, no header; area n is record n
// (from 1). The programs read two fields of a record and carries the rest:
//   offset 0   31 bytes  AreaName, String[30]: length byte + up to 30 characters
//   offset 31  counted   AreaPath, length byte + characters (at most 271 fit the record)
// A length byte larger than its field's room is cut to the room.
//
// "DIR.TXT" is DOS text: line 1 holds the CD's drive letter in column 1; line k + 1 describes
// directory k: its name in columns 5-13 (blanks, codes 0-32, trimmed at both ends) and its
// description from column 15 on, cut to 30 characters. Every directory starts with area 0 (none).
//
// Missing or unreadable files end the program with a run-time I/O error naming the file; a
// "FILEAREA.DAT" without one whole record ends it with run-time error 100 (read past the end).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace board {

inline constexpr size_t kAreaRecordBytes = 303;
inline constexpr size_t kAreaNameOffset = 0;
inline constexpr size_t kAreaNameCapacity = 30;
inline constexpr size_t kAreaPathOffset = 31;
inline constexpr size_t kDirNameColumn = 5;
inline constexpr size_t kDirNameWidth = 9;
inline constexpr size_t kDirDescriptionColumn = 15;
inline constexpr size_t kDirDescriptionCapacity = 30;

struct AreaRecord {
  std::array<uint8_t, kAreaRecordBytes> Bytes{};  // the record as stored
  std::string AreaName;                           // decoded from Bytes
  std::string AreaPath;
};

struct AreaTable {
  std::vector<AreaRecord> Areas;  // area n at index n - 1
  uint16_t AreaCount = 0;
  // REQUIRES: 1 <= number <= AreaCount.
  const AreaRecord& Area(int number) const { return Areas[static_cast<size_t>(number - 1)]; }
};

struct DirEntry {
  std::string DirName;         // String[30]; at most 9 characters from DIR.TXT
  std::string DirDescription;  // String[30]
  uint16_t AreaNumber = 0;     // 0 = none: the directory's files are not imported
};

struct DirectoryTable {
  std::vector<DirEntry> Dirs;  // directory n at index n - 1
  uint16_t DirCount = 0;
  char CdDrive = ' ';  // blank when DIR.TXT is completely empty
  // REQUIRES: 1 <= number <= DirCount.
  DirEntry& Dir(int number) { return Dirs[static_cast<size_t>(number - 1)]; }
  const DirEntry& Dir(int number) const { return Dirs[static_cast<size_t>(number - 1)]; }
};

// The tables of this run: loaded at start-up, released at the end of the main sequence.
AreaTable& TheAreaTable();
DirectoryTable& TheDirectoryTable();

// Decodes the two fields the programs read from a record's bytes.
void DecodeAreaRecord(AreaRecord& record);
// The record the board's set-up writes for an area: its name and its path (as the board stores
// it, relative to the board's folder), the rest zero. A field longer than its room is cut.
std::string EncodeAreaRecord(std::string_view name, std::string_view path);
// A directory line of DIR.TXT as the board's set-up writes it, with its CR LF: the name in
// columns 5-13, the description from column 15.
std::string DirectoryLine(std::string_view name, std::string_view description);

// Loads "FILEAREA.DAT" from the current folder (read only).
void LoadAreaTable(AreaTable& table);
// Loads "DIR.TXT" from the current folder, or the directory table `fileName`.
inline constexpr std::string_view kDirectoryFileName = "DIR.TXT";
void LoadDirectoryTable(DirectoryTable& table, std::string_view fileName = kDirectoryFileName);
void ReleaseAreaTable(AreaTable& table);
void ReleaseDirectoryTable(DirectoryTable& table);

// A directory line of DIR.TXT turned into its entry (area 0).
DirEntry ParseDirectoryLine(const std::string& line);

}  // namespace board
