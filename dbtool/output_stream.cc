/*
 * Empties the stream's buffer into a descriptor, keeps the first errno, and turns it into the
 * program's exit.
 */
#include "dbtool/output_stream.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/runtime.h"

namespace dbtool {

bool DescriptorOutput::Flush() {
  const char* next = pbase();
  while (error_ == 0 && next < pptr()) {
    const ssize_t wrote = write(fd_, next, static_cast<size_t>(pptr() - next));
    if (wrote < 0) {
      if (errno != EINTR) error_ = errno;
    } else {
      // A write may take only part of the block; the loop continues behind it.
      next += wrote;
    }
  }
  // Reset after a failure too, which drops the unwritten text.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

void EndAfterOutputError(const DescriptorOutput& output, int failure) {
  if (output.Error() == 0) return;
  // Neither the signal nor _Exit runs exit handlers, so they run first.
  platform::RunExitHandlers();
  if (output.Error() == EPIPE) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  std::fprintf(stderr, "trzint-db: write error: %s\n", std::strerror(output.Error()));
  std::fflush(stderr);
  std::_Exit(failure);
}

}  // namespace dbtool
