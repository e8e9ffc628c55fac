// A station that uses the database the way one of the board's nodes does, to see how much room an
// import leaves the board: it opens the database as a network station and, at random intervals
// around a mean (a look-up every 5 ms and a write every 20 ms unless set), looks a name up without
// the write lock and stores an upload under it, counting how many of each the other stations'
// locks refused.
//
// The attempts are the board's own: a write calls LockKeyedFile at most 49 times, one call right
// after the other (each call has the engine's 20 immediate attempts at the table lock), and is
// refused when none succeeds; a look-up is a single LookupKey on key 1, refused when its slot lock
// is (10364). Nothing is retried beyond that.
//
// Like the board's nodes it holds no share lock for its station number on the dialog file.
//
// The node is told when to count and when to end by files: it makes `ReadyFile` once the
// database is open, counts only while `CountFile` exists, and ends when `StopFile` exists.
#pragma once
#include <cstdint>
#include <string>

namespace test_support {

struct BoardNodeSettings {
  std::string Spec;  // host path of the database without extension (".../ALLFILES")
  uint8_t NetworkType = 2;
  int16_t Station = 2;
  bool Journaled = false;                  // opened as open mode 2 opens it
  int64_t LookupEveryMicroseconds = 5000;  // the means of the intervals
  int64_t WriteEveryMicroseconds = 20000;
  std::string ReadyFile, CountFile, StopFile;
  // When set, the counts so far are written to it after every access counted (FormatNodeCounts),
  // so that a long run can see how many accesses it has seen.
  std::string TallyFile;
};

struct BoardNodeCounts {
  int64_t Writes = 0;
  int64_t WritesRefused = 0;
  int64_t Lookups = 0;
  int64_t LookupsRefused = 0;
  int64_t Failures = 0;  // outcomes that are neither a success nor a refusal (should stay 0)
};

// Runs the node until `StopFile` exists; waits for the database to be built first. Leaves the
// engine stopped and the network left. Returns false (with a line on stderr) when the database
// could not be opened.
bool RunBoardNode(const BoardNodeSettings& settings, BoardNodeCounts& counts);

// One line "writes W refused R lookups L refused Q failures F", and back.
std::string FormatNodeCounts(const BoardNodeCounts& counts);
bool ParseNodeCounts(const std::string& text, BoardNodeCounts& counts);

}  // namespace test_support
