/*
 * Makes and removes scratch folders, switches the current folder for a scope, and moves raw bytes
 * between files, strings and hex text. The two classes undo in their destructors what their
 * constructors did. Most failures are recorded as test failures without throwing, so the test goes
 * on; the query helpers answer with a plain value instead.
 */
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {

std::string MakeTemporaryFolder(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as not set. The pattern then reads like "/tmp/trzint-test-XXXXXX";
  // mkdtemp overwrites the six X in place, so the string has to be writable.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        std::string(prefix) + "-XXXXXX";
  char* made = mkdtemp(pattern.data());
  return made == nullptr ? std::string() : std::string(made);
}

TempFolder::TempFolder() : path_(MakeTemporaryFolder("trzint-test")) {
  if (path_.empty()) ADD_FAILURE() << "cannot make a temporary folder";
}

TempFolder::~TempFolder() {
  // An empty path means that no folder was made, so there is nothing to remove.
  if (path_.empty()) return;
  // The overload with an error code reports failure without throwing, as a destructor must not let
  // an exception out.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::At(std::string_view name) const { return path_ + "/" + std::string(name); }

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder) {
  // Has to be read before chdir, or the way back would be lost.
  previous_ = std::filesystem::current_path().string();
  if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "cannot change to " << folder;
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot change back to " << previous_;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PathExists(const std::string& path) {
  std::error_code ignored;
  // The link itself is looked at, not its target, so a dangling symbolic link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Missing parents are made too, and a folder that already exists is no error.
void MakeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) ADD_FAILURE() << "cannot make folder " << path << ": " << error.message();
}

int64_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // A character that is no hex digit is skipped even between the two digits of a byte. A last
    // digit without a partner is dropped: "0A 1" gives one byte.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    // Without this a negative char would be sign-extended, and 0xFF would print as "FFFFFFFF".
    const auto byte = static_cast<unsigned char>(c);
    // Room for a space, two digits and the terminating zero.
    char digits[4];
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
    text += digits;
  }
  return text;
}

}  // namespace test_support
