// make-demo-board: lays out a ready demo board folder for trzint.
//
//   make-demo-board [--fresh] <folder>
//
// Writes the board's files into <folder> (made when missing):
//   MAKETARR.DAT  the configuration record: uploader "Demo Sysop", database in "DB\", no network,
//                 plain open mode, station 1
//   FILEAREA.DAT  twelve file areas, each with its folder below AREAS
//   DIR.TXT       the CD's drive letter E and fifteen CD directories
//   CDROM.DIR     the CD listing, a few hundred files in the listing's fixed columns
// and makes the database folder DB with the database ALLFILES, which holds the board's earlier
// uploads (a few files of callers, the ones the database tool's examples look up), stored as the
// importer stores a file. A database, placeholder files and a log already there are kept, so the
// demo can go on from an earlier run; --fresh removes exactly those (the ALLFILES files, the
// placeholders named in the listing, TRZINT30.LOG, the areas remembered for the demo's CD) for a
// clean start with the earlier uploads.
//
// A folder whose MAKETARR.DAT is not the demo's own is refused: the tool never overwrites the
// configuration of a real board.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/bbs_config.h"
#include "board/board_folder.h"
#include "board/database.h"
#include "board/file_record.h"
#include "board/keys.h"
#include "board/tables.h"
#include "engine/engine.h"
#include "importer/add_file.h"
#include "importer/area_assignment.h"
#include "importer/import_database.h"
#include "importer/program.h"
#include "platform/dates.h"

namespace {

namespace fs = std::filesystem;

struct Area {
  const char* Name;
  const char* Path;  // as the board stores it, relative to the board's folder
};

const Area kAreas[] = {
    {"General Utilities", "AREAS\\UTILS"},
    {"Games and Entertainment", "AREAS\\GAMES"},
    {"Archivers and Compression", "AREAS\\ARCHIVE"},
    {"Communications and Terminals", "AREAS\\COMM"},
    {"Graphics and Pictures", "AREAS\\GRAPHICS"},
    {"Music and Sound", "AREAS\\SOUND"},
    {"Programming and Languages", "AREAS\\PROGRAM"},
    {"Text Files and Documents", "AREAS\\TEXT"},
    {"BBS Doors and Sysop Tools", "AREAS\\SYSOP"},
    {"Virus Protection", "AREAS\\VIRUS"},
    {"Business and Finance", "AREAS\\BUSINESS"},
    {"Education and Science", "AREAS\\EDUCATE"},
};

// Files callers uploaded to the board before the CD came: what the database holds from the start.
struct Upload {
  const char* Name;
  uint16_t Area;
  int32_t Size;
  platform::Date Date;
  const char* Description;
  const char* Uploader;
};

const Upload kEarlierUploads[] = {
    {"GALAXY.ZIP",
     2,
     412803,
     {1994, 3, 17},
     "Galaxy Raiders: arcade space shooter, ten levels",
     "Jane Caller"},
    {"PINBAL.ZIP",
     2,
     233120,
     {1994, 2, 2},
     "Pinball tables for VGA: arcade sound and tilt",
     "Tom Remote"},
    {"GAMEPAD.ZIP", 2, 18544, {1993, 11, 30}, "Gamepad driver for joystick ports", "Tom Remote"},
    {"PLANETS.ZIP",
     12,
     356977,
     {1994, 1, 9},
     "Planets: the solar system on screen, orbits, facts",
     "Jane Caller"},
    {"ATLAS.ZIP",
     12,
     801442,
     {1993, 9, 21},
     "World atlas: maps, flags and capitals of countries",
     "Demo Sysop"},
    {"MATHQZ.ZIP",
     12,
     95210,
     {1994, 4, 2},
     "Maths quiz for children, sums to fractions",
     "Jane Caller"},
    {"QMODEM.ZIP",
     4,
     302118,
     {1993, 12, 12},
     "Terminal program with scripts and zmodem",
     "Demo Sysop"},
};

struct CdFile {
  const char* Stem;  // at most 6 characters; the version digits follow
  const char* Description;
};

struct CdDirectory {
  const char* Name;  // at most 9 characters
  const char* Description;
  std::vector<CdFile> Files;
};

// Descriptions are written as a CD vendor writes them: a product line, a version, what it does.
const std::vector<CdDirectory> kDirectories = {
    {"UTILS",
     "General DOS utilities",
     {{"FFIND", "Fast file finder: searches all drives by name or date"},
      {"DIRPLS", "Directory lister with colours, sorting and notes"},
      {"MEMSEE", "Shows conventional and expanded memory by program"},
      {"TOUCHX", "Sets file dates and times, wildcards and subfolders"},
      {"CLOCKS", "Resident clock on screen with alarms and chimes"},
      {"SYSINF", "System information: processor, video, drives, ports"},
      {"WHEREX", "Finds a file anywhere and jumps to its directory"},
      {"DELTRE", "Deletes a directory tree with confirmation and log"}}},
    {"GAMES",
     "Games for DOS",
     {{"STARTR", "Space trading game, 40 star systems and pirate fleets"},
      {"MINESW", "Mine sweeper with three board sizes and a hall of fame"},
      {"CHESSM", "Chess with eight levels, opening book and move hints"},
      {"TETRIX", "Falling blocks puzzle game with VGA graphics and music"},
      {"DUNGEN", "Dungeon adventure, random levels, 60 monsters to fight"},
      {"SOLITR", "Eleven patience card games with mouse support"},
      {"GOLFCR", "Golf course game with 18 holes and wind, EGA/VGA"},
      {"WORDHU", "Word hunt puzzle maker and player for all ages"}}},
    {"ARCHIVE",
     "Archivers and compressors",
     {{"SQZARC", "Archiver with solid and multi-volume archives"},
      {"LZHPAK", "LZH compatible archiver, small and fast, full source"},
      {"ARCVEW", "Archive viewer: lists and extracts most formats"},
      {"SFXMAK", "Makes self-extracting archives with a custom banner"},
      {"REPACK", "Converts archives between formats in one pass"},
      {"UNPKAL", "Unpacks every archive in a directory tree at once"}}},
    {"COMM",
     "Terminals and modem tools",
     {{"TERMX", "Terminal with ZMODEM, scripts and dialing directory"},
      {"ZMODEM", "Stand-alone ZMODEM file transfer protocol driver"},
      {"FOSSIL", "FOSSIL serial port driver for 16550 UART, 115200 baud"},
      {"MODEMT", "Modem tester: init strings, speed and error control"},
      {"FAXSND", "Sends and receives fax from the command line"},
      {"QWKRDR", "Offline mail reader for QWK packets with a full editor"}}},
    {"GRAPHICS",
     "Pictures and image viewers",
     {{"GIFVEW", "GIF and PCX viewer for VGA and SVGA, slide show mode"},
      {"PAINTR", "Paint program with layers, 256 colours and mouse"},
      {"FRACTL", "Fractal generator: Mandelbrot, Julia sets and zooming"},
      {"ICONED", "Icon editor for desktop shells, imports pictures"},
      {"CONVRT", "Converts pictures between GIF, PCX, BMP and TIFF"},
      {"RAYTRC", "Ray tracer with scene language and sample scenes"}}},
    {"SOUND",
     "Music and sound players",
     {{"MODPLY", "MOD music player for Sound Blaster and the PC speaker"},
      {"WAVEDT", "Wave file editor: cut, paste, echo and volume effects"},
      {"MIDISQ", "MIDI sequencer with 16 tracks and a notation view"},
      {"VOCPLY", "Plays VOC and WAV sound files from the command line"},
      {"SYNTHE", "FM synthesizer instrument editor for AdLib cards"},
      {"DRUMMR", "Drum machine with patterns, songs and MIDI output"}}},
    {"PROGRAM",
     "Programming tools",
     {{"CCOMP", "Small C compiler with library and assembler output"},
      {"DEBUGX", "Symbolic debugger with breakpoints and memory windows"},
      {"ASMLIB", "Assembler library for screen, keyboard and files"},
      {"PASUNT", "Pascal units for windows, menus and data entry"},
      {"MAKEUT", "Make utility with dependency rules and macros"},
      {"BASICX", "BASIC interpreter with structured loops and graphics"},
      {"XREFGN", "Cross reference generator for C and Pascal sources"}}},
    {"TEXT",
     "Text files and documents",
     {{"MODEMS", "Guide to modems, protocols and AT commands explained"},
      {"HISTRY", "History of computing, from the abacus to the PC"},
      {"RECIPE", "Collection of 900 recipes with an index by ingredient"},
      {"LAWTXT", "Consumer law questions and answers in plain words"},
      {"FAQDOS", "Frequently asked questions about DOS memory management"},
      {"POETRY", "Anthology of classic English poetry, 400 poems"}}},
    {"BBS",
     "BBS doors and sysop tools",
     {{"TRIVIA", "Trivia door game with 5000 questions and scores"},
      {"BULLGN", "Bulletin maker: top callers, uploads and statistics"},
      {"USERED", "User file editor and sorter for the sysop"},
      {"NODLST", "Node list compiler and lookup tool for mail networks"},
      {"TIMEBK", "Time bank door: callers save unused minutes"},
      {"FILCHK", "Checks uploads for damaged archives and duplicates"}}},
    {"VIRUS",
     "Anti-virus programs",
     {{"VSCAN", "Virus scanner for files, boot sectors and memory"},
      {"VCLEAN", "Removes viruses found by the scanner and repairs files"},
      {"VSHLD", "Resident virus shield that watches running programs"},
      {"CRCCHK", "Keeps CRC values of programs and reports any change"},
      {"BOOTSV", "Saves and restores boot sectors and partition tables"}}},
    {"DISK",
     "Disk utilities",
     {{"DEFRAG", "Disk defragmenter with a map of clusters as it works"},
      {"UNDEL", "Recovers deleted files and lost clusters on FAT disks"},
      {"FORMTX", "Fast floppy formatter, extra capacity formats"},
      {"DSKCPY", "Copies floppies in one pass, verify and image files"},
      {"CACHEX", "Disk cache with read-ahead and delayed writes, XMS"},
      {"PARTIT", "Partition table viewer and editor for hard disks"}}},
    {"PRINT",
     "Printer utilities",
     {{"LABELS", "Label printer for disks, addresses and cassettes"},
      {"BANNER", "Prints banners in large letters on continuous paper"},
      {"SPOOLR", "Print spooler that prints in the background"},
      {"TWOUP", "Prints two pages side by side on laser printers"}}},
    {"EDUCATE",
     "Education and science",
     {{"MATHTR", "Math trainer for children, addition to fractions"},
      {"PLANET", "Planetarium: sky at any date and place, 9000 stars"},
      {"TYPTUT", "Typing tutor with lessons, games and progress charts"},
      {"PERIOD", "Periodic table of the elements with all properties"},
      {"GEOGRA", "World geography quiz: capitals, flags and maps"},
      {"LANGFR", "French vocabulary trainer with 3000 words"}}},
    {"BUSINESS",
     "Business and finance",
     {{"LEDGER", "Accounting: general ledger, invoices and reports"},
      {"CHKBOK", "Checkbook manager with budgets and reconciliation"},
      {"SPRDSH", "Spreadsheet with 256 columns, charts and macros"},
      {"INVENT", "Inventory control for small shops with bar codes"},
      {"LOANCL", "Loan and mortgage calculator with payment tables"},
      {"MAILST", "Mailing list manager with labels and form letters"}}},
    {"FONTS",
     "Fonts and desktop publishing",
     {{"FNTEDT", "Screen font editor for EGA and VGA text modes"},
      {"SOFTFN", "Soft fonts for laser printers, 40 type faces"},
      {"DTPLIT", "Desktop publishing: columns, pictures and fonts"},
      {"CALLIG", "Calligraphy fonts and a banner maker"}}},
};

constexpr char kCdDrive = 'E';
constexpr const char* kDatabaseFolder = "DB";
constexpr const char* kFileExtensions[] = {".ZIP", ".ZIP", ".ZIP", ".ARJ", ".LZH", ".ZIP"};

// A small deterministic generator, so that every demo board is the same.
struct Sequence {
  uint32_t State = 20240613;
  uint32_t Next(uint32_t limit) {
    State = State * 1103515245u + 12345u;
    return (State >> 8) % limit;
  }
};

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string TwoDigits(int value) {
  const int digits = value % 100;
  return std::string(1, static_cast<char>('0' + digits / 10)) +
         static_cast<char>('0' + digits % 10);
}

// The demo's board: its configuration (uploader "Demo Sysop", database in "DB\", no network,
// plain open mode, station 1), its areas and the CD's directories.
board::BoardFolder DemoBoard() {
  board::BoardFolder demo;
  demo.UploaderFirstName = "Demo";
  demo.UploaderLastName = "Sysop";
  demo.DatabasePath = std::string(kDatabaseFolder) + "\\";
  demo.NetworkType = 0;
  demo.OpenMode = 0;
  demo.StationSetting = 1;
  for (const Area& area : kAreas) demo.Areas.push_back({area.Name, area.Path});
  demo.DriveLine = std::string(1, kCdDrive) + ":\\";
  for (const CdDirectory& directory : kDirectories) {
    demo.Directories.push_back({directory.Name, directory.Description});
  }
  return demo;
}

struct ListingLine {
  std::string FileName;
  std::string Text;
};

// One line per file in the listing's columns: name 1-13, size 14-20 right-aligned, date 22-29
// as mm/dd/yy, description 31-90, directory number 92-94.
std::vector<ListingLine> ListingLines() {
  std::vector<ListingLine> lines;
  Sequence random;
  for (size_t d = 0; d < kDirectories.size(); ++d) {
    for (const CdFile& file : kDirectories[d].Files) {
      // Each product comes in two or three releases, as CDs collect them.
      const int releases = 2 + static_cast<int>(random.Next(3));
      int major = 1 + static_cast<int>(random.Next(3));
      int minor = static_cast<int>(random.Next(10));
      int year = 91 + static_cast<int>(random.Next(2));
      for (int release = 0; release < releases; ++release) {
        const std::string version = std::to_string(major) + std::to_string(minor);
        const std::string name = std::string(file.Stem) + version + kFileExtensions[random.Next(6)];
        const std::string size = std::to_string(2000 + random.Next(1500000));
        const std::string date = TwoDigits(1 + static_cast<int>(random.Next(12))) + "/" +
                                 TwoDigits(1 + static_cast<int>(random.Next(28))) + "/" +
                                 TwoDigits(year);
        // Descriptions leave room for the version within the 60 columns.
        const std::string description = std::string(file.Description) + " v" +
                                        std::to_string(major) + "." + std::to_string(minor);
        std::string line = Padded(name, 13) + RightAligned(size, 7) + " " + date + " " +
                           Padded(description, 60) + " " + RightAligned(std::to_string(d + 1), 3);
        lines.push_back({name, line});
        minor += 1 + static_cast<int>(random.Next(3));
        if (minor > 9) {
          ++major;
          minor -= 10;
        }
        year = std::min(year + 1, 96);
      }
    }
  }
  // The same file offered again in another directory: the import reports it as a duplicate.
  ListingLine again = lines.front();
  again.Text.replace(91, 3, RightAligned(std::to_string(kDirectories.size()), 3));
  lines.push_back(again);
  return lines;
}

std::string ListingText(const std::vector<ListingLine>& lines) {
  std::string text;
  for (const ListingLine& line : lines) text += line.Text + "\r\n";
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A board's path ("AREAS\UTILS") as a host path below the board's folder.
fs::path HostPath(const fs::path& folder, std::string_view boardPath) {
  std::string path(boardPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return folder / path;
}

void RemoveIfThere(const fs::path& path, int& removed) {
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(path, error)) && fs::remove(path, error)) ++removed;
}

// Removes what earlier demo runs made: the database, the placeholders named in the listing, the
// log and the areas remembered for the demo's CD. Nothing else is touched.
void RemoveEarlierRuns(const fs::path& folder, const std::vector<ListingLine>& lines) {
  int removed = 0;
  for (const char* extension : {".DAT", ".IX", ".DIA"}) {
    RemoveIfThere(folder / kDatabaseFolder / (std::string("ALLFILES") + extension), removed);
  }
  for (const Area& area : kAreas) {
    for (const ListingLine& line : lines) {
      RemoveIfThere(HostPath(folder, area.Path) / line.FileName, removed);
    }
  }
  RemoveIfThere(folder / "TRZINT30.LOG", removed);
  const std::string remembered = importer::RememberedAreasName((folder / "DIR.TXT").string());
  if (!remembered.empty()) RemoveIfThere(folder / remembered, removed);
  std::printf("make-demo-board: removed %d files of earlier runs\n", removed);
}

// Stores the earlier uploads in a new database in the board's folder `folder`, through the
// importer's own set-up and AddFile (a failure there ends the program with its log line).
void MakeDatabase(const fs::path& folder) {
  fs::current_path(folder);  // the configuration names the database folder relative to the board
  engine::InitializeEngine();
  board::ReadBbsConfig();
  importer::StartFileEngine(board::BoardConfig());
  importer::PrepareImportDatabase(board::BoardConfig());
  int stored = 0;
  for (const Upload& upload : kEarlierUploads) {
    board::FileRecord record;
    record.Clear();
    record.SetFileName(upload.Name);
    record.SetFileSize(upload.Size);
    record.SetFileDate(platform::DayNumber(upload.Date));
    record.SetUploader(upload.Uploader);
    record.SetDescription(upload.Description);
    record.SetFileArea(upload.Area);
    record.SetFilePath(kAreas[upload.Area - 1].Path);
    board::ChooseKeywords(record);
    if (importer::AddFile(record)) ++stored;
  }
  board::CloseFileDatabase();
  engine::StopEngine();
  board::ReleaseDatabaseSupport();
  std::printf("make-demo-board: a new database with the board's %d earlier uploads\n", stored);
}

// A configuration this tool wrote (also by an earlier version of it): the demo's uploader.
bool IsDemoConfig(const std::string& bytes) {
  if (bytes.size() != board::kBbsConfigBytes) return false;
  board::BbsConfig config;
  std::copy(bytes.begin(), bytes.end(), config.Bytes.begin());
  return config.UploaderFirstName() == "Demo" && config.UploaderLastName() == "Sysop";
}

int Usage() {
  std::fputs("usage: make-demo-board [--fresh] <folder>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool fresh = false;
  std::string folderName;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--fresh") {
      fresh = true;
    } else if ((!argument.empty() && argument[0] == '-') || !folderName.empty()) {
      return Usage();  // an unknown option, or a second folder
    } else {
      folderName = argument;
    }
  }
  if (folderName.empty()) return Usage();

  const fs::path folder = folderName;
  std::error_code error;
  const fs::path configPath = folder / std::string(board::kBbsConfigFileName);
  if (fs::exists(configPath, error) && !IsDemoConfig(ReadFile(configPath))) {
    std::fprintf(stderr,
                 "make-demo-board: %s holds another board's configuration; choose an empty "
                 "folder for the demo\n",
                 configPath.c_str());
    return 1;
  }
  const std::vector<ListingLine> lines = ListingLines();
  if (fresh) RemoveEarlierRuns(folder, lines);
  std::string failed = board::LayOutBoardFolder(folder, DemoBoard());
  if (failed.empty()) failed = board::WriteBoardFile(folder / "CDROM.DIR", ListingText(lines));
  if (!failed.empty()) {
    std::fprintf(stderr, "make-demo-board: %s\n", failed.c_str());
    return 1;
  }
  std::printf("make-demo-board: %s ready: %zu areas, %zu CD directories, %zu listing lines\n",
              folder.c_str(), std::size(kAreas), kDirectories.size(), lines.size());
  if (!fs::exists(folder / kDatabaseFolder / "ALLFILES.DAT", error)) MakeDatabase(folder);
  return 0;
}
