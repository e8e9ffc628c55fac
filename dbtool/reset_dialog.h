// The way out of a damaged dialog file: a journal that no replay gets through (an unknown tag, a
// record that names no key) refuses every open and every lock of every station with 10180, the
// board's nodes included, and no rebuild can start. ResetDialog takes the write lock (gate and
// table: no station writes or reads meanwhile) and writes the dialog file back in its normal form
// with the full set in every slot, so that every open station drops what it cached and reloads
// everything (engine/repair.h, DialogRepair::kNormalForm). A journal that a replay does get
// through is rolled back first, as any open would. The data and index files are not touched: what
// a damaged journal could not put back is for the check to find and the rebuild to mend.
#pragma once
#include <string>

namespace dbtool {

struct DialogResetReport {
  bool Done = false;
  bool Busy = false;  // another station kept the database locked, or it is in use
  std::string Error;  // why it was not done
};

// REQUIRES: the engine was started with the network selected (settings.h).
DialogResetReport ResetDialog(const std::string& spec);

}  // namespace dbtool
