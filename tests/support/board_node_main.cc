// board-node: a station that uses a shared database as one of the board's nodes does, beside an
// import, and prints how many of its writes and look-ups were refused.
//
//   board-node DATABASE READY COUNT STOP [station [journaled [lookup-us [write-us]]]]
//
// DATABASE is the host path of the database without extension (".../ALLFILES"); READY is made
// once the database is open, the node counts while COUNT exists and ends when STOP exists. The
// network type is 2; station 2, not journaled, a look-up every 5000 and a write every 20000
// microseconds unless given.
#include <cstdio>
#include <cstdlib>

#include "tests/support/board_node.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: board-node DATABASE READY COUNT STOP [station [journaled [lookup-us "
                 "[write-us]]]]\n");
    return 2;
  }
  test_support::BoardNodeSettings settings;
  settings.Spec = argv[1];
  settings.ReadyFile = argv[2];
  settings.CountFile = argv[3];
  settings.StopFile = argv[4];
  if (argc > 5) settings.Station = static_cast<int16_t>(std::atoi(argv[5]));
  if (argc > 6) settings.Journaled = std::atoi(argv[6]) != 0;
  if (argc > 7) settings.LookupEveryMicroseconds = std::atoll(argv[7]);
  if (argc > 8) settings.WriteEveryMicroseconds = std::atoll(argv[8]);
  test_support::BoardNodeCounts counts;
  if (!test_support::RunBoardNode(settings, counts)) return 1;
  std::printf("%s\n", test_support::FormatNodeCounts(counts).c_str());
  return 0;
}
