// A fresh folder per test under $TMPDIR (or /tmp), removed with everything in it afterwards, and
// small helpers that put bytes into files and take them out again without the code under test.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Makes a new folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp); empty on failure.
std::string MakeTemporaryFolder(std::string_view prefix);

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& Path() const { return path_; }
  // The host path of `name` inside the folder.
  std::string At(std::string_view name) const;

 private:
  std::string path_;
};

// Makes `folder` the current folder for the lifetime of the object and goes back afterwards.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  ~ScopedCurrentFolder();

 private:
  std::string previous_;
};

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
void MakeFolder(const std::string& path);
int64_t SizeOf(const std::string& path);  // -1 when the file is missing

// Bytes written as hex ("0A 1b ff"; spaces ignored) and the other way round ("0A 1B FF").
std::string FromHex(std::string_view hex);
std::string ToHex(std::string_view bytes);

}  // namespace test_support
