// Reading a pipe line by line through an 8 KiB buffer, as the gateway's output pumps do.
//
// One reader per descriptor, used by one thread. A line ends at a line feed; a carriage return right
// before it is removed too; a last line without a line feed counts as well.
#pragma once

#include <cstddef>
#include <string>

namespace vantoro::runtime {

enum class LineStatus { kLine, kEnd, kError };

class LineReader {
 public:
  /// Lines longer than this are dropped whole (the reader skips to the next line feed), so that a
  /// peer that never ends its line cannot make memory grow without bound.
  static constexpr size_t kMaxLine = 16u << 20;

  /// Reads from `fd`, which the caller keeps open (and closes) for the reader's life.
  explicit LineReader(int fd) : fd_(fd) {}

  /// The next line into `*line`; kEnd at the end of the stream; kError after a read error.
  LineStatus next(std::string* line);

 private:
  bool fill();

  int fd_;
  char buf_[8192];
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, error_ = false;
};

}  // namespace vantoro::runtime
