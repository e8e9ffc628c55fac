// The built trzint-db in a board folder: its command line, what each command prints as text and
// as JSON, and its exit codes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/keys.h"
#include "board/tables.h"
#include "importer/add_file.h"
#include "platform/version.h"
#include "tests/support/child_process.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/temp_folder.h"

namespace dbtool {
namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::Json;
using test_support::SampleFile;

// Several expectations below are worked out from this count and written as literals: "150 files",
// the last name FILE0149.ZIP, 63 tail sections and 213 allocated records. Changing it means
// working those out again. It should stay a multiple of five, because tests expect kFiles / 5
// files in one area and kFiles - kFiles / 5 files from one uploader.
constexpr int kFiles = 150;
// The position gives the area number, counted from 1: "Graphics" is third, so a file in area 3
// must be listed under that name. Reordering the names breaks the list test.
const char* const kAreaNames[] = {"Utilities", "Games", "Graphics", "Sound", "Text"};

// Builds the area file as fixed-size records in area order, one for each name, with zero bytes
// wherever nothing is set.
std::string AreaFile() {
  std::string bytes;
  for (const char* name : kAreaNames) {
    std::string record(board::kAreaRecordBytes, '\0');
    // The name is stored with its length in front: for "Utilities" the byte at the name offset is
    // 9 and the nine characters follow it.
    record[board::kAreaNameOffset] = static_cast<char>(std::string_view(name).size());
    // Replaces exactly as many bytes as it writes, so the record keeps its size; an insertion
    // would shift every later record in the file.
    record.replace(board::kAreaNameOffset + 1, std::string_view(name).size(), name);
    bytes += record;
  }
  return bytes;
}

// Gives each test a fresh folder with a filled database, a configuration and an area file, then
// runs the real program there as a child process. Tests therefore see only exit codes, the two
// output streams and the files, and may damage those files freely.
class TrzintDbTest : public test_support::DbToolFixture {
 protected:
  // The base fixture goes first, since the steps after it use its folder, its configuration and
  // its database.
  void SetUp() override {
    DbToolFixture::SetUp();
    AddSampleFiles(kFiles);
    // The raw configuration bytes are what let the tool find the database without --db; in a
    // folder that lacks this file the tool ends with code 2.
    test_support::WriteBytes(At("MAKETARR.DAT"),
                             std::string(config_.Bytes.begin(), config_.Bytes.end()));
    test_support::WriteBytes(At("FILEAREA.DAT"), AreaFile());
  }
  // Used where a test needs redirection or a pipeline. It has to be bash, because the scripts read
  // PIPESTATUS, which a plain POSIX shell does not offer.
  ChildResult RunShell(const std::string& script) {
    return test_support::RunProgram("/bin/bash", {"-c", script}, folder_.Path());
  }
  // The settings are name and value pairs for this one run, such as TRZINT_STATION and "99";
  // without them the tool runs with no extra ones.
  ChildResult Run(const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    return test_support::RunProgram(BuiltProgram("trzint-db"), arguments, folder_.Path(), settings);
  }
  // Runs with --json: the output must be one valid JSON value.
  Json RunJson(std::vector<std::string> arguments, int expectedCode) {
    // The option goes in front so that it stays an option even if the caller's words contain "--",
    // after which everything is an argument.
    arguments.insert(arguments.begin(), "--json");
    const ChildResult result = Run(arguments);
    // A wrong exit code does not end the helper, so the output is still parsed and one run can
    // report both failures.
    EXPECT_EQ(result.ExitCode, expectedCode) << result.Stdout << result.Stderr;
    Json value;
    std::string error;
    EXPECT_TRUE(test_support::ParseJson(result.Stdout, value, error)) << error << "\n"
                                                                      << result.Stdout;
    // After a failed parse the caller still gets a value and carries on, so tests assert the
    // number of items before they index into an array.
    return value;
  }
  // Only text closed by a newline counts as a line: "a\nb" gives just "a", and empty text gives no
  // lines. A last line without its newline therefore shows up as a wrong count.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
};

TEST_F(TrzintDbTest, ExplainsItselfAndRefusesAWrongCommandLine) {
  const ChildResult help = Run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* command :
       {"check", "list", "find", "keyword", "uploader", "stats", "rebuild", "remove", "move"}) {
    // The two leading spaces tie the match to the indented command table; the bare word "list" or
    // "find" could also turn up in running text.
    EXPECT_NE(help.Stdout.find(std::string("  ") + command), std::string::npos) << command;
  }
  struct Wrong {
    std::vector<std::string> arguments;
    const char* says;
  };
  // Each row pairs a command line with a part of the message it must cause. Close neighbours
  // differ on purpose: "--from x" is not a number at all, while "--from 0" is a number but no area
  // of the board, and the messages tell them apart. 65536 is one more than an unsigned 16-bit
  // number can hold, and a keyword of one space counts as no word.
  const Wrong wrong[] = {
      {{}, "no command"},
      {{"repair"}, "unknown command repair"},
      {{"find"}, "find needs a name"},
      {{"keyword", " "}, "keyword needs a word"},
      {{"check", "extra"}, "check takes no arguments, but was given \"extra\""},
      {{"list", "--area", "x"}, "--area needs an area number"},
      {{"find", "A.ZIP", "--area", "2"}, "--area belongs to list"},
      {{"--db"}, "--db needs a value"},
      {{"--frobnicate", "check"}, "unknown option --frobnicate"},
      {{"-x", "check"}, "unknown option -x"},
      {{"check", "--area"}, "--area needs a value"},
      {{"find", "FI*LE.ZIP"}, "find takes a name, or the start of a name followed by *"},
      {{"find", "FILE0001.ZIP", "extra"},
       "find takes one file name, but was given 2 words: \"FILE0001.ZIP extra\""},
      {{"keyword", "arcade", "space"},
       "keyword takes one word, but was given 2 words: \"arcade space\""},
      {{"list", "--", "--area", "3"},
       "list takes no arguments (only the option --area N), but was given \"--area 3\" (after -- "
       "every word is an argument, not an option)"},
      {{"remove"}, "remove needs the areas of the import: --area DIRECTORY=AREA or --assign-file"},
      {{"remove", "--area", "UTILS"}, "--area UTILS: an assignment is DIRECTORY=AREA"},
      {{"remove", "--area", "UTILS=65536"}, "an assignment is DIRECTORY=AREA"},
      {{"remove", "--area", "=3"}, "an assignment is DIRECTORY=AREA"},
      {{"remove", "--area", "1=1", "--dir", "2"}, "--dir, --from and --to belong to move"},
      {{"move", "--dir", "GAMES", "--from", "2"}, "move needs --dir DIRECTORY, --from AREA and"},
      {{"move", "--dir", "GAMES", "--from", "2", "--to", "2"}, "--from and --to name the same"},
      {{"move", "--dir", "GAMES", "--from", "x", "--to", "2"}, "--from needs an area number"},
      {{"move", "--dir", "GAMES", "--from", "1", "--to", "0"}, "--to needs an area of the board"},
      {{"move", "--dir", "GAMES", "--from", "0", "--to", "1"}, "--from needs an area of the"},
      {{"move", "--area", "1=2", "--dir", "1", "--from", "2", "--to", "3"},
       "--area and --assign-file belong to remove"},
      {{"check", "--dry-run"}, "belong to remove and move"},
      {{"list", "--listing", "CD.DIR"}, "belong to remove and move"},
  };
  for (const Wrong& w : wrong) {
    SCOPED_TRACE(w.says);
    const ChildResult result = Run(w.arguments);
    // Code 64 is kept for a wrong command line, apart from 2 for a database or output that fails,
    // so a script can tell a typing error from a broken board.
    EXPECT_EQ(result.ExitCode, 64);
    EXPECT_NE(result.Stderr.find(w.says), std::string::npos) << result.Stderr;
    EXPECT_NE(result.Stderr.find("Try 'trzint-db --help' for more information."), std::string::npos)
        << result.Stderr;
    // Usage errors must leave standard output empty, or a program reading the tool's output
    // through a pipe would take the message for data.
    EXPECT_TRUE(result.Stdout.empty()) << result.Stdout;
  }
}

TEST_F(TrzintDbTest, ReadsItsCommandLineAsAUnixCommand) {
  // The newline belongs to the expected text, so a version with anything added after it on the
  // same line fails.
  const std::string version = "trzint-db " + std::string(platform::kVersion) + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    std::string starts;  // what standard output begins with
  };
  // Abbreviated long options are accepted before or after the command, and --help or --version
  // wins over the command it stands beside: "list --vers" prints the version and no list.
  const Case cases[] = {
      {"-h", {"-h"}, 0, "Usage: trzint-db"},
      {"an abbreviated --help", {"--he"}, 0, "Usage: trzint-db"},
      {"--version", {"--version"}, 0, version},
      {"an abbreviated --version after a command", {"list", "--vers"}, 0, version},
      {"an abbreviated --json", {"--js", "find", "FILE0001.ZIP"}, 0, "{\"command\":\"find\""},
      {"an abbreviated --area with its value", {"list", "--ar=3"}, 0, "Name"},
      {"an option after the command's words", {"find", "FILE0001.ZIP", "--json"}, 0, "{"},
      // After "--" an option is a word: the name "--json", which no file has.
      {"-- ends the options", {"find", "--", "--json"}, 1, "Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = Run(c.arguments);
    EXPECT_EQ(result.ExitCode, c.code) << result.Stderr;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The same idiom serves the other prefix checks in these tests.
    EXPECT_EQ(result.Stdout.rfind(c.starts, 0), 0u) << result.Stdout;
    EXPECT_TRUE(result.Stderr.empty()) << result.Stderr;
  }
  // The exit codes are told in the help.
  const std::string help = Run({"--help"}).Stdout;
  // Only the start of each help line is compared, which pins the code and its meaning but leaves
  // the rest of the wording free to change.
  for (const char* line :
       {"  0      sound, found, rebuilt", "  1      nothing found", "  2      the database",
        "  3      the database is busy", "  4      damage found", "  64     a wrong command line",
        "  128+N  stopped by signal N"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
}

TEST_F(TrzintDbTest, EndsWithAFailureWhenItCannotWriteAndQuietlyWhenItsReaderHasGone) {
  const std::string tool = BuiltProgram("trzint-db");
  // A full disk: the output is lost, so the command failed.
  for (const char* command : {"list", "--json check", "--help"}) {
    SCOPED_TRACE(command);
    // Writes to /dev/full fail with "no space left". The tool's path is in single quotes in case
    // it holds spaces, while the command is left bare so that "--json check" splits into two
    // words.
    const ChildResult full = RunShell("'" + tool + "' " + command + " > /dev/full");
    EXPECT_EQ(full.ExitCode, 2);
    EXPECT_NE(full.Stderr.find("trzint-db: write error: No space left on device"),
              std::string::npos)
        << full.Stderr;
  }
  // A reader that takes two lines and goes: the tool ends at once, by SIGPIPE, saying nothing.
  const ChildResult head =
      RunShell("'" + tool + "' list | head -2; echo \"tool ${PIPESTATUS[0]}\"");
  // This is the code of the final echo, not of the tool; the tool's own code travels in the third
  // line of output, taken from PIPESTATUS.
  EXPECT_EQ(head.ExitCode, 0);
  EXPECT_TRUE(head.Stderr.empty()) << head.Stderr;
  const std::vector<std::string> lines = Lines(head.Stdout);
  // Two lines come from head, the heading and the first file, and one from echo. The assertion is
  // fatal because the next checks index into the lines.
  ASSERT_EQ(lines.size(), 3u) << head.Stdout;
  EXPECT_EQ(lines[1].rfind("FILE0000.ZIP", 0), 0u) << lines[1];
  // Both endings are right, depending on timing. If the whole list fits into the pipe before head
  // leaves, the tool ends with 0; otherwise it dies of SIGPIPE, signal 13, and the shell reports
  // 128 + 13 = 141.
  EXPECT_TRUE(lines[2] == "tool 0" || lines[2] == "tool 141") << lines[2];
  // A reader that has gone before the first line: the tool's first write meets the closed pipe.
  const ChildResult gone =
      RunShell("{ sleep 0.3; '" + tool + "' --json list; } | true; echo \"tool ${PIPESTATUS[0]}\"");
  // The sleep gives `true` time to exit, so here only 141 is accepted. A tool that ignored the
  // signal and reported a write error would end with another code.
  EXPECT_EQ(gone.Stdout, "tool 141\n");
  EXPECT_TRUE(gone.Stderr.empty()) << gone.Stderr;
}

TEST_F(TrzintDbTest, FindsTheNamesThatBeginWithAText) {
  struct Case {
    const char* start;
    int count;
    std::string first, last;
  };
  // The counts follow from the four-digit numbers: "file004*" covers 0040 to 0049, ten names, and
  // "FILE01*" covers 0100 to 0149, fifty. Lower case matches too, and a whole name before the star
  // still finds itself. "FILE2*" and "G*" both start beyond the last name, where the search must
  // end with nothing.
  const Case cases[] = {
      {"file004*", 10, "FILE0040.ZIP", "FILE0049.ZIP"},
      {"FILE01*", 50, "FILE0100.ZIP", "FILE0149.ZIP"},
      {"FILE0149.Z*", 1, "FILE0149.ZIP", "FILE0149.ZIP"},
      {"FILE0149.ZIP*", 1, "FILE0149.ZIP", "FILE0149.ZIP"},
      {"F*", kFiles, "FILE0000.ZIP", "FILE0149.ZIP"},
      {"*", kFiles, "FILE0000.ZIP", "FILE0149.ZIP"},
      {"FILE2*", 0, "", ""},
      {"G*", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Finding nothing is code 1 and still prints valid JSON with an empty file list.
    const Json found = RunJson({"find", c.start}, c.count > 0 ? 0 : 1);
    const std::vector<Json>& files = found["files"].Items;
    // Fatal, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(files.size(), static_cast<size_t>(c.count));
    if (c.count == 0) continue;
    EXPECT_EQ(files.front()["name"].String, c.first);
    EXPECT_EQ(files.back()["name"].String, c.last);
    for (size_t i = 1; i < files.size(); ++i) {
      // Strictly less, so a name returned twice fails as well as one out of order.
      EXPECT_LT(files[i - 1]["name"].String, files[i]["name"].String) << "in name order";
    }
  }
}

TEST_F(TrzintDbTest, ChecksASoundDatabaseAndADamagedOne) {
  const ChildResult sound = Run({"check"});
  EXPECT_EQ(sound.ExitCode, 0) << sound.Stdout << sound.Stderr;
  EXPECT_NE(sound.Stdout.find("The database is sound: 150 files"), std::string::npos)
      << sound.Stdout;
  const Json json = RunJson({"check"}, 0);
  EXPECT_TRUE(json["sound"].Bool);
  EXPECT_EQ(json["records"].Int(), kFiles);
  EXPECT_EQ(json["problems"].Items.size(), 0u);

  // The entry count of key 3 and the modified byte.
  test_support::PatchInt32(IndexPath(), 2368 + 22, 5);
  // Byte 20 of the data file is the modified byte; the other tests set it at the same offset to
  // imitate a change that was cut off.
  test_support::PatchBytes(DataPath(), 20, std::string(1, '\x01'));
  const ChildResult damaged = Run({"check"});
  // Damage gives 4, while a database that cannot be opened at all gives 2, as the missing file
  // shows further down.
  EXPECT_EQ(damaged.ExitCode, 4);
  EXPECT_NE(damaged.Stdout.find("data header: error 10010: "), std::string::npos) << damaged.Stdout;
  EXPECT_NE(damaged.Stdout.find("index key 3 header: error 10180: "), std::string::npos)
      << damaged.Stdout;
  // The problems end with what to run for them.
  EXPECT_NE(damaged.Stdout.find("2 problems found. Run `trzint-db rebuild` while no station uses "
                                "the database"),
            std::string::npos)
      << damaged.Stdout;
  // The second check of the same damaged files must find the same two problems, so checking
  // neither repairs nor adds anything.
  const Json problems = RunJson({"check"}, 4);
  EXPECT_FALSE(problems["sound"].Bool);
  ASSERT_EQ(problems["problems"].Items.size(), 2u);
  EXPECT_EQ(problems["problems"][1]["file"].String, "index");
  EXPECT_EQ(problems["problems"][1]["key"].Int(), 3);
  EXPECT_EQ(problems["problems"][1]["code"].Int(), 10180);
  // Problems come in the order data file, then index, so entry 0 is the data header and entry 1
  // the key.
  EXPECT_EQ(problems["problems"][0]["place"].String, "data header");

  std::remove(DataPath().c_str());
  const ChildResult missing = Run({"check"});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Stderr.find("not found: there is no database DB\\ALLFILES (DB\\ALLFILES.DAT "
                                "is missing)"),
            std::string::npos)
      << missing.Stderr;
  // With --json a failure is also reported as a JSON value on standard output, with its text under
  // "error", so a calling program needs no second parser.
  const Json failed = RunJson({"check"}, 2);
  EXPECT_NE(failed["error"].String.find("ALLFILES.DAT"), std::string::npos);
}

TEST_F(TrzintDbTest, TellsWhatAProgramStoppedWithTheDatabaseOpenLeftAndWhatToRun) {
  // An interrupted rebuild on a board that journals nothing (open mode 0) leaves the one byte
  // its open wrote into the dialog file, and the modified byte set.
  ASSERT_EQ(config_.DatabaseOpenMode(), 0);
  test_support::WriteBytes(DialogPath(), std::string(1, '\0'));
  test_support::PatchBytes(DataPath(), 20, std::string(1, '\x01'));
  const ChildResult result = Run({"check"});
  EXPECT_EQ(result.ExitCode, 4) << "damage found";
  // A single byte must not be mistaken for traces of a station that keeps a journal, which would
  // call for different advice.
  EXPECT_EQ(result.Stdout.find("journaled station"), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find("note: the dialog file holds the single byte that an open writes "
                               "first: a program was stopped while it had the database open"),
            std::string::npos)
      << result.Stdout;
  EXPECT_NE(result.Stdout.find("the modified byte is set, so run `trzint-db rebuild`"),
            std::string::npos)
      << result.Stdout;
  // The rebuild it points at puts the database right.
  EXPECT_EQ(Run({"rebuild"}).ExitCode, 0);
  // Checking again shows that the rebuild dealt with both leftovers, the dialog byte and the
  // modified byte; its own exit code would not prove that.
  EXPECT_EQ(Run({"check"}).ExitCode, 0);
}

TEST_F(TrzintDbTest, RefusesAHeapSettingThatIsNoCount) {
  const ChildResult result = Run({"list"}, {{"TRZINT_HEAP_BYTES", "abc"}});
  EXPECT_EQ(result.ExitCode, 2);
  // The whole stream is compared, so the message must be the only one and must end with the
  // refused value.
  EXPECT_EQ(result.Stderr,
            "trzint-db: TRZINT_HEAP_BYTES must be a count of bytes (a whole number, 0 or more): "
            "abc\n");
  EXPECT_EQ(result.Stdout, "");
}

TEST_F(TrzintDbTest, ListsFilesWithTheirAreaNamesDatesAndKeywords) {
  const ChildResult list = Run({"list"});
  ASSERT_EQ(list.ExitCode, 0) << list.Stderr;
  const std::vector<std::string> lines = Lines(list.Stdout);
  // The two extra lines are the heading and the closing count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFiles + 2));
  EXPECT_EQ(lines.front().rfind("Name          ", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back(), "150 files");
  // Sample 0: area 1, 1000 bytes, DayNumber 34104 (17 May 1993).
  board::FileRecord sample = SampleFile(0);
  // The keywords are closed up before the expected text is built, because the loop below stops at
  // the first empty one and would lose words behind a gap.
  board::CompactKeywords(sample);
  std::string words;
  for (int j = 1; j <= board::kKeywordCount && !sample.Keyword(j).empty(); ++j) {
    words += (j > 1 ? " " : "") + std::string(sample.Keyword(j));
  }
  // Rebuilds the row column by column: "Utilities" is 9 characters and 21 spaces fill its column
  // to 30, and the description is padded to 60. The sample's description must not be longer than
  // 60, since the unsigned subtraction would wrap to a huge length.
  const std::string expected = "FILE0000.ZIP        1000  05/17/93      1 Utilities" +
                               std::string(21, ' ') + "  E:DIR1            " +
                               std::string(sample.Description()) +
                               std::string(60 - sample.Description().size(), ' ') + "  " + words;
  EXPECT_EQ(lines[1], expected);

  const Json area = RunJson({"list", "--area", "3"}, 0);
  EXPECT_EQ(area["command"].String, "list");
  EXPECT_EQ(area["count"].Int(), kFiles / 5);
  ASSERT_EQ(area["files"].Items.size(), static_cast<size_t>(kFiles / 5));
  for (const Json& file : area["files"].Items) {
    EXPECT_EQ(file["area"].Int(), 3);
    EXPECT_EQ(file["areaName"].String, "Graphics");
  }
  const Json first = area["files"][0];
  // Samples go round the five areas in turn, so the first file of area 3 is sample 2. Its other
  // values follow from that number: size 1000 + 2 * 37 = 1074, and a date two days after sample 0,
  // 19 May.
  EXPECT_EQ(first["name"].String, "FILE0002.ZIP");
  EXPECT_EQ(first["size"].Int(), 1000 + 2 * 37);
  EXPECT_EQ(first["date"].String, "1993-05-19");
  EXPECT_EQ(first["path"].String, "E:DIR3");
  EXPECT_EQ(first["uploader"].String, "Demo Sysop");
  EXPECT_EQ(first["keywords"].Items.size(), 5u);

  // Area 9 is a valid number that holds no files, so this is "nothing found" and not a wrong
  // command line.
  const Json none = RunJson({"list", "--area=9"}, 1);
  EXPECT_EQ(none["count"].Int(), 0);
}

TEST_F(TrzintDbTest, FindsByNameKeywordAndUploader) {
  const Json found = RunJson({"find", "file0042.zip"}, 0);
  ASSERT_EQ(found["files"].Items.size(), 1u);
  EXPECT_EQ(found["files"][0]["name"].String, "FILE0042.ZIP");
  // The formula adds three tail records for each full seven files before this one: 42 / 7 = 6, so
  // 43 + 18 = 61. A file's tails are stored ahead of its own record, which is why they push its
  // number up.
  EXPECT_EQ(found["files"][0]["record"].Int(), 43 + 3 * (42 / 7));  // tails come first
  const ChildResult missing = Run({"find", "NOPE.ZIP"});
  EXPECT_EQ(missing.ExitCode, 1);
  // The text form keeps its heading and count even when nothing matches.
  EXPECT_TRUE(missing.Stdout.ends_with("\n0 files\n")) << missing.Stdout;

  const Json keyword = RunJson({"keyword", "Arcade"}, 0);
  // Guards the loop below, which would pass without checking anything if the list were empty.
  EXPECT_GT(keyword["count"].Int(), 10);
  for (const Json& file : keyword["files"].Items) {
    bool has = false;
    for (const Json& word : file["keywords"].Items) has = has || word.String == "ARCADE";
    EXPECT_TRUE(has) << file["name"].String;
  }
  // The two words are taken as one uploader name, and case does not matter. A fifth of the samples
  // have another uploader, which leaves 150 - 30 = 120.
  const Json uploader = RunJson({"uploader", "demo", "SYSOP"}, 0);
  EXPECT_EQ(uploader["count"].Int(), kFiles - kFiles / 5);
}

TEST_F(TrzintDbTest, ShowsTheFiguresOfEveryKey) {
  const ChildResult stats = Run({"stats"});
  ASSERT_EQ(stats.ExitCode, 0) << stats.Stderr;
  // The figures must add up: 150 + 63 + 0 = 213.
  EXPECT_NE(stats.Stdout.find("Records: 150 stored files, 63 tail sections, 0 free, 213 allocated"),
            std::string::npos)
      << stats.Stdout;
  const Json json = RunJson({"stats"}, 0);
  ASSERT_EQ(json["keys"].Items.size(), 6u);
  // The array starts at 0 while keys are numbered from 1, so entry 0 here is key 1 and entry 5 is
  // key 6.
  EXPECT_EQ(json["keys"][0]["entries"].Int(), kFiles);
  EXPECT_EQ(json["keys"][0]["length"].Int(), 9);
  EXPECT_EQ(json["keys"][0]["depth"].Int(), 2);
  EXPECT_FALSE(json["keys"][1]["duplicates"].Bool);
  EXPECT_TRUE(json["keys"][5]["duplicates"].Bool);
  EXPECT_GT(json["keys"][0]["fill"].Number, 0.5);
  EXPECT_EQ(json["files"]["data"].Int(), test_support::SizeOf(DataPath()));
  EXPECT_EQ(json["files"]["index"].Int(), test_support::SizeOf(IndexPath()));
  EXPECT_EQ(json["files"]["dialog"].Int(), -1);
}

TEST_F(TrzintDbTest, RebuildsADatabaseTheImporterRefuses) {
  test_support::PatchBytes(DataPath(), 20, std::string(1, '\x01'));
  const ChildResult refused = Run({"list"});
  EXPECT_EQ(refused.ExitCode, 2);
  // The refusal must name the command that puts things right, since `list` does not repair
  // anything itself.
  EXPECT_NE(refused.Stderr.find("trzint-db rebuild"), std::string::npos) << refused.Stderr;
  const ChildResult rebuilt = Run({"rebuild"});
  EXPECT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stdout << rebuilt.Stderr;
  EXPECT_NE(rebuilt.Stdout.find("150 files indexed"), std::string::npos) << rebuilt.Stdout;
  EXPECT_NE(rebuilt.Stdout.find("(a change had been cut off)"), std::string::npos)
      << rebuilt.Stdout;
  EXPECT_EQ(Run({"check"}).ExitCode, 0);
  const Json again = RunJson({"rebuild"}, 0);
  EXPECT_TRUE(again["done"].Bool);
  // False this time shows that the first rebuild cleared the modified byte, and that rebuilding a
  // sound database is allowed.
  EXPECT_FALSE(again["wasModified"].Bool);
  // Unlike the stats array, these entries are looked up by the key's number as text, so "1" is the
  // first key.
  EXPECT_EQ(again["entries"]["1"].Int(), kFiles);
}

TEST_F(TrzintDbTest, WritesADamagedDialogFileBackInNormalFormThenChecksAndRebuilds) {
  struct Case {
    const char* name;
    bool modifiedByte;  // a cut-off change left the data file marked as well
    std::string lastWords;
  };
  const Case cases[] = {
      {"only the dialog file damaged", false, "The database is sound"},
      {"and the modified byte set", true, "150 files indexed"},
  };
  // Kept so that both cases start from the same data file; it is read before anything is damaged.
  const std::string data = test_support::ReadBytes(DataPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteBytes(DataPath(), data);
    if (c.modifiedByte) test_support::PatchBytes(DataPath(), 20, std::string(1, '\x01'));
    test_support::WriteBytes(DialogPath(), test_support::FromHex("00 FF FF 00"));
    const ChildResult told = Run({"check"});
    EXPECT_EQ(told.ExitCode, 4);
    EXPECT_NE(told.Stdout.find("trzint-db reset-dialog"), std::string::npos) << told.Stdout;
    // This is why a separate command exists: the dialog file must be put in order before a rebuild
    // can open the database.
    EXPECT_NE(Run({"rebuild"}).ExitCode, 0) << "the rebuild cannot start on it";

    const ChildResult reset = Run({"reset-dialog"});
    EXPECT_EQ(reset.ExitCode, 0) << reset.Stdout << reset.Stderr;
    EXPECT_NE(reset.Stdout.find("is in normal form again"), std::string::npos) << reset.Stdout;
    // The reset carries on by itself. With the modified byte clear it ends with the verdict of a
    // check; with the byte set it ends with the result of a rebuild, so no second command is
    // needed.
    EXPECT_NE(reset.Stdout.find(c.lastWords), std::string::npos) << reset.Stdout;
    const ChildResult after = Run({"check"});
    EXPECT_EQ(after.ExitCode, 0) << after.Stdout;
    EXPECT_EQ(Run({"find", "FILE0003.ZIP"}).ExitCode, 0);
  }
}

TEST_F(TrzintDbTest, TakesTheDatabaseFromTheCommandLineOrTheConfiguration) {
  test_support::TempFolder elsewhere;
  // Does the same as Run, but in a folder of the caller's choice, so that the tool starts where
  // there is no configuration.
  const auto runIn = [&](const std::string& folder, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    return test_support::RunProgram(BuiltProgram("trzint-db"), arguments, folder, settings);
  };
  // No configuration and no --db: nothing to go by.
  const ChildResult nothing = runIn(elsewhere.Path(), {"check"});
  EXPECT_EQ(nothing.ExitCode, 2);
  EXPECT_NE(nothing.Stderr.find("MAKETARR.DAT"), std::string::npos) << nothing.Stderr;
  // A host path, and a drive letter through the drive map.
  EXPECT_EQ(runIn(elsewhere.Path(), {"check", "--db", DatabaseSpec()}).ExitCode, 0);
  const ChildResult mapped =
      runIn(elsewhere.Path(), {"--db=X:\\DB\\ALLFILES", "find", "FILE0001.ZIP"},
            {{"TRZINT_DRIVE_X", folder_.Path()}});
  // The drive letter X is given its folder by TRZINT_DRIVE_X, so the DOS path in --db leads to the
  // fixture's database although the tool was started elsewhere.
  EXPECT_EQ(mapped.ExitCode, 0) << mapped.Stderr;
  // A station setting that is no station.
  const ChildResult station = Run({"check"}, {{"TRZINT_STATION", "99"}});
  EXPECT_EQ(station.ExitCode, 2);
  EXPECT_NE(station.Stderr.find("TRZINT_STATION must be a station number from 1 to 50"),
            std::string::npos)
      << station.Stderr;
}

TEST_F(TrzintDbTest, ShowsEveryByteOfARecordAsItsGlyph) {
  OpenDatabase();
  // Number 500 lies outside the samples 0 to 149, so the new name cannot clash with a stored one.
  board::FileRecord record = SampleFile(500);
  // In code page 437 byte 82 hex is é and byte 07 is shown as a bullet. The space after each
  // escape matters: a hex escape takes every hex digit that follows it.
  record.SetDescription(std::string("Caf\x82 \x07 \"quoted\" back\\slash"));
  board::ChooseKeywords(record);
  ASSERT_TRUE(importer::AddFile(record));
  // Closed before the tool runs, because the tool opens the same files from a process of its own.
  CloseDatabase();
  const ChildResult text = Run({"find", "FILE0500.ZIP"});
  ASSERT_EQ(text.ExitCode, 0);
  EXPECT_NE(text.Stdout.find("Café • \"quoted\" back\\slash"), std::string::npos) << text.Stdout;
  // The raw control byte must not get through, as it would ring the terminal's bell instead of
  // showing a character.
  EXPECT_EQ(text.Stdout.find('\x07'), std::string::npos);
  const Json json = RunJson({"find", "FILE0500.ZIP"}, 0);
  // The parser undoes the escapes for the quotes and the backslash, so the JSON value must equal
  // the text shown in the list form.
  EXPECT_EQ(json["files"][0]["description"].String, "Café • \"quoted\" back\\slash");
}

}  // namespace
}  // namespace dbtool
