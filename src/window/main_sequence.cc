#include "window/main_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace vantoro::window {

void expect_main_sequence(const platform::App& app, const char* method) {
  if (app.on_main_thread()) return;
  // Not a recoverable state: the caller may already be racing the main thread on its fields.
  std::fprintf(stderr, "%s called off the main sequence\n", method);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vantoro::window
