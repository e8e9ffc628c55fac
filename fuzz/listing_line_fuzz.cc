// Fuzz target: One line of the CD listing, cut into its fields and made into a record with its
// keys.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::ListingLineEntry(data, size));
  return 0;
}
