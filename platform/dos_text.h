// Reading DOS text files: lines end with CR LF (a bare LF, or a bare CR, ends a line too), Ctrl-Z
// (1Ah) ends the text like the end of the file, and a line is read into a string of at most 255
// characters (the rest of a longer line is skipped, as a string read does).
//
// The file is read in large blocks (one pread each), never a byte or a line at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr size_t kMaxTextLine = 255;

class DosTextFile {
 public:
  DosTextFile() = default;
  DosTextFile(const DosTextFile&) = delete;
  DosTextFile& operator=(const DosTextFile&) = delete;
  ~DosTextFile();

  // Opens for reading only. Returns a DOS error code, 0 on success.
  int Open(std::string_view dosName);
  // Returns a DOS error code, 0 on success.
  int Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads the next line into `line` (without its line end, cut at 255 characters). At the end of
  // the text it gives an empty line. Returns a DOS error code, 0 on success.
  int ReadLine(std::string& line);
  // True when nothing but the end of the file or a Ctrl-Z follows. A read that fails while
  // looking is not taken for the end: AtEnd gives false and the next ReadLine reports the error.
  bool AtEnd();
  // Size of the open file in bytes.
  uint64_t Size() const { return size_; }

 private:
  int Fill();        // reads the next block; returns a DOS error code
  int Peek(int& c);  // next byte or -1 at the end; returns a DOS error code

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t blockStart_ = 0;  // file position of buffer_[0]
  size_t blockUsed_ = 0;
  size_t cursor_ = 0;
  bool ended_ = false;    // Ctrl-Z or end of file seen
  int pendingError_ = 0;  // a read error met by AtEnd, reported by the next ReadLine
  std::vector<uint8_t> buffer_;
};

}  // namespace platform
