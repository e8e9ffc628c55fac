// Every saved fuzz input (the seed corpus and the inputs that once broke the program, kept in
// fuzz/regressions/<target>/) fed through the same entry point as the fuzz target, in the normal
// test build. Each target runs in a child process of its own, because the entries start the
// engine and the importer as the program does, once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

using Entry = std::string (*)(const uint8_t*, size_t);

struct Target {
  const char* Name;
  Entry Run;
};

const Target kTargets[] = {
    {"listing_line", fuzz::ListingLineEntry},
    {"listing", fuzz::ListingEntry},
    {"dir_txt", fuzz::DirectoryFileEntry},
    {"filearea", fuzz::AreaFileEntry},
    {"maketarr", fuzz::ConfigFileEntry},
    {"database", fuzz::DatabaseEntry},
    {"database_patch", fuzz::PatchedDatabaseEntry},
};

std::vector<fs::path> SavedInputs(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path folder = fs::path(TRZ_SOURCE_DIR) / "fuzz" / kind / target;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::string ReadInput(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(FuzzCorpus, EverySavedInputRunsCleanThroughItsEntry) {
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.Name);
    const std::vector<fs::path> inputs = SavedInputs(target.Name);
    EXPECT_FALSE(inputs.empty()) << "no saved inputs for " << target.Name;
    const test_support::ChildResult result = test_support::RunInChild([&] {
      for (const fs::path& input : inputs) {
        const std::string bytes = ReadInput(input);
        const std::string problem =
            target.Run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!problem.empty()) {
          std::printf("%s: %s\n", input.filename().c_str(), problem.c_str());
          std::fflush(stdout);
          std::_Exit(1);
        }
      }
      // A fatal log line would end the child early with exit code 0: the line below says that
      // every input was run.
      std::printf("all %zu inputs run\n", inputs.size());
    });
    EXPECT_EQ(result.Signal, 0) << result.Stderr;
    EXPECT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
    EXPECT_NE(result.Stdout.find("all " + std::to_string(inputs.size()) + " inputs run"),
              std::string::npos)
        << result.Stdout << result.Stderr;
  }
}

}  // namespace
