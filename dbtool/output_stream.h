// The tool's standard output as a stream that remembers why a write failed.
//
// Text goes to the descriptor in blocks, one write call each. The first failed write (a full disk,
// a reader that closed its end of the pipe) is kept, and from then on nothing more is written and
// the stream is bad, so that a command stops where its reader has gone and the program can end
// as a Unix tool ends: quietly by SIGPIPE after a closed pipe, with a message and a failure code
// after any other write error.
#pragma once
#include <array>
#include <streambuf>

namespace dbtool {

class DescriptorOutput : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;
  ~DescriptorOutput() override { Flush(); }

  // Writes what is buffered. False after a failed write.
  bool Flush();
  // The errno of the first failed write; 0 while every write went through.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override { return Flush() ? 0 : -1; }

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;
  const int fd_;
  int error_ = 0;
  std::array<char, kBufferBytes> buffer_{};
};

// Ends the program after its output failed: after a closed pipe by SIGPIPE, with nothing said;
// after any other error with a line on standard error and exit code `failure`. Returns only when
// `output` had no error.
void EndAfterOutputError(const DescriptorOutput& output, int failure);

}  // namespace dbtool
