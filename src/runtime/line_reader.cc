/*
 * Splits the byte stream of a descriptor into lines. next() scans the unread bytes between pos_
 * and len_ and calls fill() only when they are used up, because fill() overwrites the buffer from
 * its start. The end of the stream and a read error are both remembered, so later calls do not
 * read again.
 */
#include "runtime/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantoro::runtime {

bool LineReader::fill() {
  if (eof_ || error_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    error_ = true;
    return false;
  }
}

LineStatus LineReader::next(std::string* line) {
  line->clear();
  bool have_any = false;
  bool too_long = false;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (error_) return LineStatus::kError;
      // A last line without a line feed keeps everything, a final carriage return included.
      if (have_any && !too_long) return LineStatus::kLine;
      return LineStatus::kEnd;
    }
    have_any = true;
    const char* start = buf_ + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : len_ - pos_;
    if (!too_long) {
      if (line->size() + take > kMaxLine) {
        too_long = true;
        line->clear();
        line->shrink_to_fit();
      } else {
        line->append(start, take);
      }
    }
    pos_ += take;
    if (lf) {
      ++pos_;  // the line feed
      if (too_long) {
        // Dropped; go on with the next line.
        too_long = false;
        // Without this reset, a dropped line followed directly by the end of the stream would come
        // back as an empty kLine instead of kEnd.
        have_any = false;
        continue;
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return LineStatus::kLine;
    }
  }
}

}  // namespace vantoro::runtime
