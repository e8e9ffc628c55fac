// Fuzz target: The contents of "DIR.TXT", loaded into the directory table.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::DirectoryFileEntry(data, size));
  return 0;
}
