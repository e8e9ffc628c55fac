// The whole job through the built program on a real terminal: areas given by typing and with
// Alt-P, the import with Alt-S, a second import, Esc and a signal during a long import, and a
// missing listing; the database is then read back through the engine and checked entry by entry.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/file_database.h"
#include "tests/support/import_board.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace importer {
namespace {

namespace fs = std::filesystem;
using test_support::BuiltProgram;
using test_support::EntriesOf;
using test_support::ImportBoardAreas;
using test_support::IndexEntry;
using test_support::ListingEntry;
using test_support::LogLines;
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::TmuxSession;

// Doubles as the sign that the main screen is up: tests wait for this text before sending keys,
// and its absence after exit shows that the program's screen is gone.
constexpr std::string_view kStatus = "ALT-P-PICK  ALT-S-START";
// Absence of this text alone does not prove that a run is over, since it is also missing before
// the window opens; WaitForImport therefore asks for more.
constexpr std::string_view kProcessing = "PROCESSING";
constexpr std::string_view kPickHeader = " File Areas ";
// Lines enough that an import is still running when a key or a signal arrives.
constexpr int kLongListing = 60000;

// A plain substring search over the captured screen, so an empty pane lacks every non-empty text.
bool Lacks(const std::string& pane, std::string_view text) {
  return pane.find(text) == std::string::npos;
}

// Takes the names of subfolders too and does not descend into them. The sorted set makes the
// result comparable with an expected set whatever order the file system lists in. A missing folder
// throws.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Each test gets a fresh board folder and its own tmux session. The usual order is to write the
// listing, start the program, drive it with keys and waits, let it exit, and then read the
// database, the log and the area folders it left.
class ImportTerminal : public test_support::EngineFixture {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    EngineFixture::SetUp();
    // The board comes without CDROM.DIR. Tests that need a listing write it themselves before
    // Start(), because the program ends with code 2 when it is missing.
    test_support::WriteImportBoard(folder_.Path());
  }

  bool Start() { return session_.Start(BuiltProgram("trzint"), folder_.Path()); }

  // Types the areas of the board's directories: 1 and 2 typed, SKIP left at 0, TEXT picked with
  // Alt-P (the third area), MISC typed.
  void GiveAreas() {
    // A failed ASSERT in a helper returns from the helper, not from the test; a caller that must
    // not go on wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(session_.WaitForText(kStatus)) << session_.Capture();
    // The second Tab in a row steps over SKIP without typing, so Alt-P is pressed with the cursor
    // in the field of TEXT.
    session_.SendKeys({"1", "Tab", "2", "Tab", "Tab", "M-p"});
    ASSERT_TRUE(session_.WaitForText(kPickHeader)) << session_.Capture();
    // Two steps down from the first row reach the third area, which is the 3 looked for in the
    // TEXT row below.
    session_.SendKeys({"Down", "Down", "Enter"});
    // The pick window must be gone before more keys are sent, or the Tab and the 4 could go to the
    // list instead of the form.
    ASSERT_TRUE(
        session_.WaitUntil([](const std::string& pane) { return Lacks(pane, kPickHeader); }));
    session_.SendKeys({"Tab", "4", "Tab"});
    ASSERT_TRUE(session_.WaitUntil([](const std::string& pane) {
      // Each value is looked for within 60 characters of its directory's name, so a 4 elsewhere on
      // the screen does not count. The npos tests come first because substr throws when its start
      // lies past the end.
      const size_t misc = pane.find("MISC ");
      const size_t text = pane.find("TEXT ");
      return misc != std::string::npos && pane.substr(misc, 60).find(" 4 ") != std::string::npos &&
             text != std::string::npos && pane.substr(text, 60).find(" 3 ") != std::string::npos;
    })) << session_.Capture();
  }

  // Waits until the run over `entries` is over: the last line's placeholder is there and the
  // progress window is gone.
  void WaitForImport(const ListingEntry& last, size_t logLines) {
    // Areas are numbered from 1 and the vector from 0, so area 3 is element 2. The entry passed in
    // must therefore have a valid area and be one that gets a placeholder.
    const std::string placeholder =
        folder_.At(ImportBoardAreas()[last.Area - 1].Folder + "/" + last.Name);
    // The conditions are needed together: on a second run the placeholder exists from the start,
    // so the log's line count tells the runs apart, and the status line shows that the main screen
    // is drawn again. The summary window may still be open when this holds.
    const auto done = [&](const std::string& pane) {
      return PathExists(placeholder) && LogLines(LogPath()).size() >= logLines &&
             Lacks(pane, kProcessing) && pane.find(kStatus) != std::string::npos;
    };
    ASSERT_TRUE(session_.WaitUntil(done, 120)) << session_.Capture();
  }

  // Call this with the form in front and no window over it: during an import or under a summary,
  // Esc is taken by that window instead.
  void LeaveAndCheck(int expectedCode = 0) {
    session_.SendKeys({"Escape"});
    const std::optional<int> code = session_.WaitForExit();
    // No value means that the program did not end within the wait; the assertion also protects the
    // dereference below.
    ASSERT_TRUE(code.has_value()) << session_.Capture();
    EXPECT_EQ(*code, expectedCode);
    ExpectTerminalRestored();
  }

  void ExpectTerminalRestored() {
    const std::string modes = session_.TerminalModesAfterExit();
    std::set<std::string> words;
    std::istringstream stream(modes);
    // Whole words are compared because a mode that is switched off is printed with a minus:
    // "-echo" contains "echo" but is a different word, so a substring search would accept it.
    for (std::string word; stream >> word;) words.insert(word);
    // These are the modes a full-screen program usually turns off: line editing, echo, signal
    // keys, carriage return to newline on input, and output processing.
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"}) {
      EXPECT_TRUE(words.contains(mode)) << mode << " in " << modes;
    }
    EXPECT_TRUE(Lacks(session_.Capture(), kStatus)) << session_.Capture();
  }

  // Opens the database the program left and checks it against the stored entries: every record
  // byte for byte, every entry of every key, the key headers' counts, the trees and free chains.
  void CheckDatabase(const std::vector<const ListingEntry*>& stored) {
    // The consistency check runs on the files before this process opens them itself, so call this
    // after the program has exited.
    const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
    EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
    EXPECT_FALSE(report.Data.ModifiedByte);
    engine::KeyedFile* file = nullptr;
    engine::OpenKeyedFile(file, DatabaseSpec());
    // Opening reports through the engine's global status instead of a return value, so it is read
    // straight after the call and before the file pointer is used.
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    // Descriptor 0 belongs to the data file, 1 to 6 to the keys. The count must match before the
    // loop, which reads record numbers 1 up to stored.size().
    ASSERT_EQ(file->Descriptor(0).Allocated, static_cast<int32_t>(stored.size()));
    std::map<int16_t, std::vector<IndexEntry>> expected;
    for (size_t i = 0; i < stored.size(); ++i) {
      // Records are expected in listing order without gaps: stored[0] is record 1, stored[1]
      // record 2. A file added out of order fails here even if its contents are right.
      const int32_t number = static_cast<int32_t>(i + 1);
      SCOPED_TRACE(stored[i]->Name);
      size_t length = 0;
      const board::FileRecord record = test_support::StoredRecord(*file, number, &length);
      // Fatal, because the byte comparison further down reads 291 bytes.
      ASSERT_EQ(length, 291u);
      const board::FileRecord& want = stored[i]->Record;
      // Field by field first, for a readable failure; then every byte of the fixed part.
      EXPECT_EQ(record.FileName(), want.FileName());
      EXPECT_EQ(record.FileSize(), want.FileSize());
      EXPECT_EQ(record.FileDate(), want.FileDate());
      // This field, the uploader, the long description's length and the flags are held against
      // literals, so a mistake in the expected record itself would show as well.
      EXPECT_EQ(record.Key3Extra(), 0);
      EXPECT_EQ(record.Uploader(), "Demo Sysop");
      EXPECT_EQ(record.Description(), want.Description());
      EXPECT_EQ(record.LongDescLength(), 0);
      EXPECT_EQ(record.FileFlags(), 0x20);
      EXPECT_EQ(record.FileArea(), want.FileArea());
      EXPECT_EQ(record.FilePath(), want.FilePath());
      for (int j = 1; j <= board::kKeywordCount; ++j)
        EXPECT_EQ(record.Keyword(j), want.Keyword(j)) << j;
      ASSERT_TRUE(std::equal(record.Bytes.begin(), record.Bytes.begin() + 291, want.Bytes.begin()));
      // Index entries are derived from the expected record, not from the one read, so a wrong
      // record cannot make a wrong index look right.
      for (const IndexEntry& entry : EntriesOf(want, number)) expected[entry.Key].push_back(entry);
    }
    for (int16_t k = 1; k <= 6; ++k) {
      SCOPED_TRACE(k);
      std::vector<IndexEntry>& want = expected[k];
      // The entries were gathered in record order. Once sorted they must equal the walk element by
      // element, which checks the order within the tree as well as its contents.
      std::sort(want.begin(), want.end());
      const std::vector<IndexEntry> walked = test_support::WalkKey(*file, k);
      EXPECT_EQ(walked, want);
      // The count kept in the key's header is stored apart from the tree, so it is compared
      // separately from the walk.
      EXPECT_EQ(file->Descriptor(k).Entries, static_cast<int32_t>(want.size()));
      // Every entry is found by a look-up of its key.
      for (const IndexEntry& entry : want) {
        int32_t rec = 0;
        // Only success is asked of the look-up; which record belongs to which key was already
        // compared in the walk above.
        engine::LookupKey(*file, k, rec, entry.Bytes);
        ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      }
    }
    engine::CloseKeyedFile(file);
  }

  // Every area folder holds exactly the placeholders of the stored files of its area.
  void CheckPlaceholders(const std::vector<const ListingEntry*>& stored) {
    std::map<uint16_t, std::set<std::string>> expected;
    // Grouping by area turns the stored entries into one set of names for each folder.
    for (const ListingEntry* entry : stored) expected[entry->Area].insert(entry->Name);
    for (size_t a = 0; a < ImportBoardAreas().size(); ++a) {
      const std::string folder = folder_.At(ImportBoardAreas()[a].Folder);
      SCOPED_TRACE(folder);
      // An area with no stored file gets an empty set from operator[], so its folder must be
      // empty; a stray file in any area fails the test.
      EXPECT_EQ(FilesIn(folder), expected[static_cast<uint16_t>(a + 1)]);
      for (const std::string& name : FilesIn(folder)) {
        EXPECT_EQ(fs::file_size(fs::path(folder) / name), 0u) << name;
      }
    }
  }

  // Starts an import of `entries` (all of directory 1) and waits until it shows its progress.
  void StartLongImport(const std::vector<ListingEntry>& entries) {
    test_support::WriteListing(folder_.Path(), entries);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(session_.WaitForText(kStatus)) << session_.Capture();
    // Directory 1 gets its area and the other fields stay as they are, which is enough because the
    // listing has no lines for them.
    session_.SendKeys({"1", "Tab", "M-s"});
    // Returning only once the progress window is seen lets the caller's next key or signal meet a
    // running import.
    ASSERT_TRUE(session_.WaitForText(kProcessing)) << session_.Capture();
  }

  // A base name without extension: the files behind it are ALLFILES.DAT for the records and
  // ALLFILES.IX for the keys.
  std::string DatabaseSpec() const { return folder_.At("DB/ALLFILES"); }
  std::string LogPath() const { return folder_.At("TRZINT30.LOG"); }

  TmuxSession session_;
};

// The result points into `entries`, so that vector must outlive it and stay unchanged. `lines`
// limits the listing lines looked at, not the entries returned: with stored, duplicate, stored and
// a limit of 2, one pointer comes back.
std::vector<const ListingEntry*> StoredOf(const std::vector<ListingEntry>& entries,
                                          size_t lines = std::string::npos) {
  std::vector<const ListingEntry*> stored;
  for (size_t i = 0; i < entries.size() && i < lines; ++i) {
    if (entries[i].Result == ListingEntry::kStored) stored.push_back(&entries[i]);
  }
  return stored;
}

TEST_F(ImportTerminal, ImportsTheListingAndASecondRunFindsEveryFileStored) {
  const std::vector<ListingEntry> entries = test_support::MixedListing(3000);
  test_support::WriteListing(folder_.Path(), entries);
  const std::vector<const ListingEntry*> stored = StoredOf(entries);
  // The listing has every kind of line.
  for (ListingEntry::Outcome outcome :
       {ListingEntry::kStored, ListingEntry::kDuplicate, ListingEntry::kInvalidDirectory,
        ListingEntry::kInvalidName, ListingEntry::kNotImported}) {
    // Guards the test's own input: without several lines of each outcome, the log comparison could
    // pass while a case went untested.
    EXPECT_GT(std::count_if(entries.begin(), entries.end(),
                            [&](const ListingEntry& e) { return e.Result == outcome; }),
              3)
        << outcome;
  }
  ASSERT_TRUE(Start());
  GiveAreas();
  session_.SendKeys({"M-s"});
  const std::vector<std::string> firstLog = test_support::ExpectedLog(entries, false);
  WaitForImport(entries.back(), firstLog.size());
  EXPECT_EQ(test_support::LogLinesUntimed(LogPath()), firstLog);
  // The summary stands over the main screen until a key, with what the log's last line says.
  const std::string added =
      "Files added               : " + std::to_string(StoredOf(entries).size());
  ASSERT_TRUE(session_.WaitForText(" Import done ")) << session_.Capture();
  EXPECT_TRUE(session_.WaitForText(added)) << session_.Capture();
  EXPECT_TRUE(session_.WaitForText("Press any key")) << session_.Capture();
  // The summary has to be closed and seen to close before the next Alt-S, otherwise that key would
  // merely dismiss it.
  session_.SendKeys({"Enter"});
  ASSERT_TRUE(session_.WaitUntil([](const std::string& pane) {
    return Lacks(pane, " Import done ");
  })) << session_.Capture();
  CheckPlaceholders(stored);
  // Both files are kept as raw bytes between the runs, so the later comparison notices any
  // rewrite, even one that leaves the database valid.
  const std::string data = ReadBytes(folder_.At("DB/ALLFILES.DAT"));
  const std::string index = ReadBytes(folder_.At("DB/ALLFILES.IX"));

  // No areas are typed again: the form still holds those of the first run.
  session_.SendKeys({"M-s"});
  std::vector<std::string> bothLogs = firstLog;
  const std::vector<std::string> secondLog = test_support::ExpectedLog(entries, true);
  // The second run appends to the log, so the expected text is the first run's lines followed by
  // its own.
  bothLogs.insert(bothLogs.end(), secondLog.begin(), secondLog.end());
  WaitForImport(entries.back(), bothLogs.size());
  EXPECT_EQ(test_support::LogLinesUntimed(LogPath()), bothLogs);
  ASSERT_TRUE(session_.WaitForText("Files added               : 0")) << session_.Capture();
  // A different key from the first time, since the window promises that any key will do.
  session_.SendKeys({"Space"});
  ASSERT_TRUE(session_.WaitUntil([](const std::string& pane) {
    return Lacks(pane, " Import done ");
  })) << session_.Capture();
  EXPECT_EQ(ReadBytes(folder_.At("DB/ALLFILES.DAT")), data) << "no record changed";
  EXPECT_EQ(ReadBytes(folder_.At("DB/ALLFILES.IX")), index) << "no index entry changed";
  CheckPlaceholders(stored);
  LeaveAndCheck();
  // Checked last, after the program has exited and closed its files.
  CheckDatabase(stored);
}

TEST_F(ImportTerminal, EscStopsALongImportAfterTheCurrentLine) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(kLongListing);
  ASSERT_NO_FATAL_FAILURE(StartLongImport(entries));
  session_.SendKeys({"Escape"});
  ASSERT_TRUE(session_.WaitUntil([](const std::string& pane) {
    return Lacks(pane, kProcessing) && pane.find(" Import stopped ") != std::string::npos;
  })) << session_.Capture();
  session_.SendKeys({"Enter"});
  ASSERT_TRUE(session_.WaitUntil([](const std::string& pane) {
    return Lacks(pane, " Import stopped ") && pane.find(kStatus) != std::string::npos;
  })) << session_.Capture();
  // The main screen is back and the listing is closed.
  const std::optional<int> pid = session_.ProgramPid();
  ASSERT_TRUE(pid.has_value());
  // On Linux this folder holds one symbolic link for each open descriptor of the process, so a
  // listing left open would show up as a link to CDROM.DIR.
  for (const fs::directory_entry& fd :
       fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
    std::error_code error;
    // The error_code form does not throw if a descriptor closes between listing and reading; the
    // target is then empty and simply does not match.
    const fs::path target = fs::read_symlink(fd.path(), error);
    EXPECT_NE(target.filename(), "CDROM.DIR") << "the listing is still open";
  }
  // Each imported file leaves one placeholder in area 1's folder, so counting them tells how many
  // listing lines were done.
  const size_t done = FilesIn(folder_.At("AREAS/UTILS")).size();
  EXPECT_GT(done, 0u);
  // If all files were done, Esc stopped nothing and the checks below would prove nothing about
  // stopping.
  EXPECT_LT(done, entries.size()) << "Esc came too late to be tested";
  LeaveAndCheck();
  // The files done are the first lines of the listing, each with all its keys.
  const std::vector<const ListingEntry*> stored = StoredOf(entries, done);
  CheckPlaceholders(stored);
  CheckDatabase(stored);
  // Plain stored files add no lines of their own, so the whole log is one summary line. The
  // counters not set here keep their defaults.
  importer::ImportSummary summary;
  summary.Stopped = true;
  summary.Added = static_cast<int64_t>(done);
  EXPECT_EQ(test_support::LogLinesUntimed(LogPath()),
            std::vector<std::string>{test_support::UntimedSummary(summary)});
}

TEST_F(ImportTerminal, EscOnTheTooSmallNoticeDuringAnImportStopsItAndLeavesTheProgram) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(kLongListing);
  ASSERT_NO_FATAL_FAILURE(StartLongImport(entries));
  // One row fewer than the 80 by 25 the monochrome test runs in, which is enough to bring up the
  // notice.
  session_.Resize(80, 24);
  ASSERT_TRUE(session_.WaitForText("Esc leaves the program.")) << session_.Capture();
  // A single Esc has to do everything: no further key is sent to dismiss the summary or leave the
  // form.
  session_.SendKeys({"Escape"});
  // The import stops after the current file, the summary and the form are left the same way, and
  // the program ends as Esc on the form ends it.
  const std::optional<int> code = session_.WaitForExit(60);
  ASSERT_TRUE(code.has_value()) << session_.Capture();
  EXPECT_EQ(*code, 0);
  const size_t done = FilesIn(folder_.At("AREAS/UTILS")).size();
  EXPECT_LT(done, entries.size()) << "Esc came too late to be tested";
  // The placeholder count predicts the record count, so an import cut off between creating a file
  // and storing its record would fail here.
  CheckDatabase(StoredOf(entries, done));
  importer::ImportSummary summary;
  summary.Stopped = true;
  summary.Added = static_cast<int64_t>(done);
  EXPECT_EQ(test_support::LogLinesUntimed(LogPath()),
            std::vector<std::string>{test_support::UntimedSummary(summary)});
}

TEST_F(ImportTerminal, ASignalDuringAnImportEndsTheProgramInOrder) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(kLongListing);
  ASSERT_NO_FATAL_FAILURE(StartLongImport(entries));
  const std::optional<int> pid = session_.ProgramPid();
  ASSERT_TRUE(pid.has_value());
  // The signal goes straight to the program's process, past the terminal; the Ctrl-C test takes
  // the way through the keyboard.
  ASSERT_EQ(kill(*pid, SIGTERM), 0);
  const std::optional<int> code = session_.WaitForExit(60);
  ASSERT_TRUE(code.has_value()) << session_.Capture();
  // The shell convention for an end by signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(*code, 128 + SIGTERM);
  ExpectTerminalRestored();
  const size_t done = FilesIn(folder_.At("AREAS/UTILS")).size();
  EXPECT_LT(done, entries.size());
  const std::vector<const ListingEntry*> stored = StoredOf(entries, done);
  // Besides the records, this shows that the modified mark is clear, so the files were closed on
  // the way out.
  CheckDatabase(stored);
}

TEST_F(ImportTerminal, CtrlCDuringAnImportStopsAfterTheCurrentFileAndEndsTheProgram) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(kLongListing);
  ASSERT_NO_FATAL_FAILURE(StartLongImport(entries));
  // Typed as a key into the terminal, yet it must end like a SIGINT, with 128 + 2 = 130.
  session_.SendKeys({"C-c"});
  const std::optional<int> code = session_.WaitForExit(60);
  ASSERT_TRUE(code.has_value()) << session_.Capture();
  EXPECT_EQ(*code, 128 + SIGINT);
  ExpectTerminalRestored();
  const size_t done = FilesIn(folder_.At("AREAS/UTILS")).size();
  EXPECT_LT(done, entries.size()) << "Ctrl-C came too late to be tested";
  CheckDatabase(StoredOf(entries, done));
}

TEST_F(ImportTerminal, TheProgressWindowHidesTheCursorOfTheFieldBelowIt) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(kLongListing);
  // The steps of StartLongImport are spelled out here because the cursor has to be looked at on
  // the form before the first key.
  test_support::WriteListing(folder_.Path(), entries);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_.WaitForText(kStatus)) << session_.Capture();
  EXPECT_EQ(session_.CursorVisible(), true) << "the cursor stands in the current field";
  session_.SendKeys({"1", "Tab", "M-s"});
  ASSERT_TRUE(session_.WaitForText(kProcessing)) << session_.Capture();
  EXPECT_EQ(session_.CursorVisible(), false);
  session_.SendKeys({"Escape"});
  ASSERT_TRUE(session_.WaitForText(" Import stopped ")) << session_.Capture();
  EXPECT_EQ(session_.CursorVisible(), false) << "the summary covers the form too";
  session_.SendKeys({"Enter"});
  ASSERT_TRUE(
      session_.WaitUntil([](const std::string& pane) { return Lacks(pane, " Import stopped "); }));
  // Polled instead of read once, because the cursor may come back a moment after the window's text
  // has gone.
  EXPECT_TRUE(session_.WaitUntil([&](const std::string&) {
    return session_.CursorVisible() == true;
  })) << "back in its field";
  LeaveAndCheck();
}

TEST_F(ImportTerminal, TheProgressBarCanBeSeenOnMonochromeTerminals) {
  const std::vector<ListingEntry> entries = test_support::PlainListing(kLongListing);
  test_support::WriteListing(folder_.Path(), entries);
  for (const test_support::TmuxOptions& options :
       {test_support::TmuxOptions{80, 25, "vt100", {}},
        test_support::TmuxOptions{80, 25, "xterm-mono", {}},
        test_support::TmuxOptions{80, 25, "tmux-256color", {{"NO_COLOR", "1"}}}}) {
    SCOPED_TRACE(options.Term);
    // A session of its own for each terminal type, since the type is fixed when the session
    // starts.
    TmuxSession mono;
    ASSERT_TRUE(mono.Start(BuiltProgram("trzint"), folder_.Path(), options));
    ASSERT_TRUE(mono.WaitForText(kStatus)) << mono.Capture();
    mono.SendKeys({"1", "Tab", "M-s"});
    // Part of the bar done: full blocks for the lines done, the light shade for the rest.
    ASSERT_TRUE(mono.WaitUntil(
        [](const std::string& pane) { return pane.find("█░") != std::string::npos; }, 60))
        << mono.Capture();
    const std::vector<std::vector<test_support::PaneCell>> cells = mono.CaptureCells();
    ASSERT_GE(cells.size(), 14u);
    const std::vector<test_support::PaneCell>& bar = cells[12];  // screen row 13
    ASSERT_GE(bar.size(), 61u);
    // Indexes count from 0, so 36 to 59 are screen columns 37 to 60, the 24 cells of the bar; the
    // trace adds 1 to report the column as seen on screen.
    for (size_t column = 36; column < 60; ++column) {
      SCOPED_TRACE(column + 1);
      EXPECT_TRUE(bar[column].Text == "█" || bar[column].Text == "░") << bar[column].Text;
      EXPECT_FALSE(bar[column].Reverse) << "a reversed block takes the window's own black";
    }
    // The texts are readable: not reversed, the values bright.
    const std::vector<test_support::PaneCell>& name = cells[11];
    EXPECT_FALSE(name[21].Reverse);
    mono.SendKeys({"Escape"});
    ASSERT_TRUE(mono.WaitForText(" Import stopped ")) << mono.Capture();
    // Enter closes the summary and Esc then leaves the form.
    mono.SendKeys({"Enter", "Escape"});
    EXPECT_EQ(mono.WaitForExit(), 0);
    // The log is removed between rounds, while the database and placeholders stay, so a later
    // terminal's run starts with files that are already stored.
    std::remove(LogPath().c_str());
  }
}

TEST_F(ImportTerminal, TheProgressBarIsDrawnInTheTerminalsOwnCharactersWhereTheLocaleIsNotUtf8) {
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(kLongListing));
  // LC_ALL overrides the other locale variables, so the program runs in the C locale whatever the
  // test's own environment says.
  test_support::TmuxOptions options{80, 25, "vt100", {{"LC_ALL", "C"}, {"LANG", "C"}}};
  // The raw bytes are needed because the captured pane shows what tmux made of them, not what the
  // program sent.
  options.RecordOutput = true;
  TmuxSession run;
  ASSERT_TRUE(run.Start(BuiltProgram("trzint"), folder_.Path(), options));
  ASSERT_TRUE(run.WaitForText(kStatus)) << run.Capture();
  run.SendKeys({"1", "Tab", "M-s"});
  // vt100 has no solid block: the lines done are #; the rest is its shaded box (the letter a of
  // its line-drawing set, as tmux keeps it).
  ASSERT_TRUE(run.WaitUntil(
      [](const std::string& pane) { return pane.find("#a") != std::string::npos; }, 60))
      << run.Capture();
  run.SendKeys({"Escape"});
  ASSERT_TRUE(run.WaitForText(" Import stopped ")) << run.Capture();
  const std::string output = run.RecordedOutput();
  // Byte 0x0E is Shift Out, which switches the terminal to its alternate character set; finding it
  // shows that the shade was drawn from there.
  EXPECT_NE(output.find('\x0e'), std::string::npos) << "the shade in the line-drawing set";
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](char byte) {
    // The cast matters where char is signed: a byte such as 0xE2 would be negative and slip
    // through as less than 0x80.
    return static_cast<unsigned char>(byte) < 0x80;
  })) << "a byte the C locale does not hold was sent";
  run.SendKeys({"Enter", "Escape"});
  EXPECT_EQ(run.WaitForExit(), 0);
}

TEST_F(ImportTerminal, AListingGoneAtAltSEndsWithRunTimeError2AndTheTerminalRestored) {
  test_support::WriteListing(folder_.Path(), test_support::PlainListing(3));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_.WaitForText(kStatus)) << session_.Capture();
  // Removed only after the form is up, so the check at start passes and the failure comes when
  // Alt-S opens the listing.
  std::remove(folder_.At("CDROM.DIR").c_str());
  session_.SendKeys({"M-s"});
  const std::optional<int> code = session_.WaitForExit();
  ASSERT_TRUE(code.has_value()) << session_.Capture();
  EXPECT_EQ(*code, 2);
  ExpectTerminalRestored();
  EXPECT_TRUE(
      session_.WaitForText("trzint: run-time error 2: CDROM.DIR: cannot open: file not found"))
      << session_.Capture();
  // The database was closed on the way out.
  CheckDatabase({});
}

// Before the main screen: the tables that are missing end the program with the run-time error
// and one line on stderr; the database opened before them is closed cleanly.
TEST_F(ImportTerminal, AMissingListingIsToldBeforeTheScreenOpens) {
  // No listing is written first, so the program meets its absence at start.
  ASSERT_TRUE(Start());
  const std::optional<int> code = session_.WaitForExit();
  ASSERT_TRUE(code.has_value()) << session_.Capture();
  EXPECT_EQ(*code, 2);
  EXPECT_TRUE(
      session_.WaitForText("trzint: run-time error 2: CDROM.DIR: cannot open: file not found"))
      << session_.Capture();
  // The missing listing has to be noticed before the database is created, unlike the board files
  // in the next test, whose absence leaves an empty database behind.
  EXPECT_FALSE(PathExists(folder_.At("DB/ALLFILES.DAT"))) << "nothing was done before";
}

TEST_F(ImportTerminal, MissingBoardFilesEndWithTheirRunTimeError) {
  for (const char* name : {"FILEAREA.DAT", "DIR.TXT"}) {
    SCOPED_TRACE(name);
    // Written anew in each round, which brings back the file the previous round removed, so one
    // file is missing at a time.
    test_support::WriteImportBoard(folder_.Path());
    // An empty listing is enough to get past the check for CDROM.DIR and reach the board files.
    test_support::WriteListing(folder_.Path(), {});
    std::remove(folder_.At(name).c_str());
    // Runs as a plain child process without tmux, so stderr can be compared exactly, down to the
    // single closing newline.
    const test_support::ChildResult result =
        test_support::RunProgram(BuiltProgram("trzint"), {}, folder_.Path());
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Stderr,
              std::string("trzint: run-time error 2: ") + name + ": cannot open: file not found\n");
    // With nothing stored, the check asks for zero records and six empty keys in a database that
    // exists and was closed.
    CheckDatabase({});
  }
}

}  // namespace
}  // namespace importer
