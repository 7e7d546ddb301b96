/*
 * Passes each message with its kind to one process-wide sink, which can be swapped while other
 * threads log and is stderr until replaced.
 */
#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace vantoro {
namespace {

class StderrSink final : public LogSink {
 public:
  // Without a file, an event that is not to be echoed goes nowhere.
  void write(LogKind kind, std::string_view message) override {
    if (kind != LogKind::kUnechoedEvent) write_stderr_line(message);
  }
};

std::shared_ptr<LogSink> default_sink() {
  // One shared instance, so exchange_log_sink can recognise the default by comparing pointers.
  static const auto sink = std::make_shared<StderrSink>();
  return sink;
}

// Read by every logging thread, replaced by the composition root and by tests.
std::atomic<std::shared_ptr<LogSink>>& installed() {
  static std::atomic<std::shared_ptr<LogSink>> sink{default_sink()};
  return sink;
}

void write_to(LogKind kind, std::string_view message) {
  // The loaded pointer keeps the sink alive through the write even if another thread replaces it
  // meanwhile.
  if (auto sink = installed().load()) sink->write(kind, message);
}

}  // namespace

std::shared_ptr<LogSink> exchange_log_sink(std::shared_ptr<LogSink> sink) {
  auto before = installed().exchange(sink ? std::move(sink) : default_sink());
  // The default is reported as null, which installs the default again when the caller hands the
  // result back.
  return before == default_sink() ? nullptr : before;
}

void boot_log(std::string_view message) { write_to(LogKind::kEvent, message); }

void boot_log_unechoed(std::string_view message) { write_to(LogKind::kUnechoedEvent, message); }

void diag(std::string_view message) { write_to(LogKind::kDiag, message); }

void write_stderr_line(std::string_view message) {
  std::string line = "vantoro: ";
  line.append(message);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    // An interrupted write is retried and a short one continues with the remainder; other failures
    // drop the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vantoro
