// Fuzz target: A whole CD listing imported into a database, with its placeholders.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::ListingEntry(data, size));
  return 0;
}
