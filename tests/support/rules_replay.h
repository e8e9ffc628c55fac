// A second station for the trials that knows the database only by its stored layouts: it replays
// an undo journal left in the dialog file by the journal's own steps, record after record in the
// order written, and it lays out free chains as a board's deletions leave them. It shares no code
// with the engine, so that a journal the engine writes is judged by what any station that follows
// the layouts would make of it.
//
// All numbers little-endian. Data file: header at 0 (free head, free count, records allocated,
// record length R, key count, modified byte at 20), record n at n * R. Index file: super-pages of
// the page sizes of all keys, key k's part at the sum of the page sizes before it; key k's header
// in super-page 0 (free head, free count, pages allocated, page size, root, duplicates, reserved,
// entries); page j of key k in super-page j. A free record or page holds the next free number in
// its first 4 bytes (-1 ends the chain).
#pragma once
#include <cstdint>
#include <string>

namespace test_support {

struct RulesReplay {
  bool Found = false;    // the dialog file held a journal (not normal form)
  int Records = 0;       // journal records replayed
  bool Refused = false;  // a record the steps refuse (the dialog file stays as it is)
  std::string Refusal;   // what it was
};

// Replays the journal in the dialog file of the keyed file `spec` (a host path without extension)
// and empties it (cuts the dialog file to its gate byte) unless it is refused. A dialog file in
// normal form, or missing, is left alone.
RulesReplay ReplayJournalByTheRules(const std::string& spec);

// Puts `pages` new pages on the free chain of every key and `records` new records on the data
// file's free chain, each chain in an order drawn from `seed` and ahead of what it held. The
// index file grows by whole super-pages. The database must be closed.
void AddFreeChains(const std::string& spec, int pages, int records, unsigned seed);

}  // namespace test_support
