/*
 * Reads a text file line by line from a block buffer. ReadLine and AtEnd both look ahead through
 * Peek, which calls Fill when the block is used up; only ReadLine moves the cursor past
 * characters. Once ended_ is set by Ctrl-Z or an empty read, it holds until the next Open.
 */
#include "platform/dos_text.h"

#include <algorithm>

#include "platform/dos_error.h"
#include "platform/host_file.h"

namespace platform {
namespace {
constexpr size_t kBlockBytes = 64 * 1024;
constexpr int kCtrlZ = 0x1A;
}  // namespace

DosTextFile::~DosTextFile() {
  if (fd_ >= 0) CloseFile(fd_);
}

int DosTextFile::Open(std::string_view dosName) {
  if (fd_ >= 0) Close();
  bool folderMissing = false;
  int fd = -1;
  if (int error = OpenFile(dosName, OpenMode::kReadOnly, fd, folderMissing); error != 0) {
    return DosErrorFromErrno(error, folderMissing);
  }
  fd_ = fd;
  if (int error = FileSize(fd_, size_); error != 0) return DosErrorFromErrno(error);
  buffer_.assign(kBlockBytes, 0);
  blockStart_ = 0;
  blockUsed_ = 0;
  cursor_ = 0;
  ended_ = false;
  pendingError_ = 0;
  return 0;
}

int DosTextFile::Close() {
  if (fd_ < 0) return kDosInvalidHandle;
  const int error = CloseFile(fd_);
  fd_ = -1;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return error == 0 ? 0 : DosErrorFromErrno(error);
}

int DosTextFile::Fill() {
  // Advances by the bytes actually received, so a short read leaves no gap: after 100 bytes the
  // next read starts at 100. If the read fails, blockUsed_ is 0 and a retry asks for the same
  // position.
  blockStart_ += blockUsed_;
  blockUsed_ = 0;
  cursor_ = 0;
  size_t got = 0;
  if (int error = ReadAt(fd_, blockStart_, buffer_, got); error != 0) {
    return DosErrorFromErrno(error);
  }
  blockUsed_ = got;
  if (got == 0) ended_ = true;
  return 0;
}

int DosTextFile::Peek(int& c) {
  c = -1;
  if (ended_) return 0;
  if (cursor_ >= blockUsed_) {
    if (int error = Fill(); error != 0) return error;
    if (ended_) return 0;
  }
  c = buffer_[cursor_];
  if (c == kCtrlZ) {
    ended_ = true;
    c = -1;
  }
  return 0;
}

int DosTextFile::ReadLine(std::string& line) {
  line.clear();
  if (fd_ < 0) return kDosInvalidHandle;
  if (pendingError_ != 0) return pendingError_;
  int c = 0;
  for (;;) {
    if (int error = Peek(c); error != 0) return error;
    if (c < 0) return 0;
    if (c == '\r' || c == '\n') break;
    // Take the run of ordinary characters in this block at once.
    size_t runEnd = cursor_;
    while (runEnd < blockUsed_) {
      const uint8_t byte = buffer_[runEnd];
      if (byte == '\r' || byte == '\n' || byte == kCtrlZ) break;
      ++runEnd;
    }
    const size_t room = kMaxTextLine - line.size();
    // Once 255 characters are held, room is 0, yet the cursor still moves to runEnd; a
    // 300-character line drops its last 45.
    const size_t take = std::min(room, runEnd - cursor_);
    line.append(reinterpret_cast<const char*>(buffer_.data() + cursor_), take);
    cursor_ = runEnd;
  }
  ++cursor_;  // the CR or LF
  if (c == '\r') {
    // Peek may load the next block here, so a CR and LF split across two blocks still count as one
    // line end.
    if (int error = Peek(c); error != 0) return error;
    if (c == '\n') ++cursor_;
  }
  return 0;
}

bool DosTextFile::AtEnd() {
  int c = 0;
  if (fd_ < 0) return true;
  if (int error = Peek(c); error != 0) {
    // Kept because this function can only answer yes or no; ReadLine goes on returning the error
    // until Open resets it.
    pendingError_ = error;
    return false;
  }
  return c < 0;
}

}  // namespace platform
