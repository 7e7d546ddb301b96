// The main sequence: the one thread the window shell delivers its hooks on, where `MainWindow`
// lives. A method that may run nowhere else says so with VANTORO_ON_MAIN_SEQUENCE(app) as its first
// statement. In builds with VANTORO_SEQUENCE_CHECKS (every build but Release and MinSizeRel, so the
// tests and the sanitizer build) a call from another thread ends the process at once, naming the
// method; elsewhere the check costs nothing.
#pragma once

namespace vantoro::platform {
class App;
}

namespace vantoro::window {

/// Ends the process with "METHOD called off the main sequence" on standard error unless `app` says
/// the calling thread is its main thread.
void expect_main_sequence(const platform::App& app, const char* method);

}  // namespace vantoro::window

#if defined(VANTORO_SEQUENCE_CHECKS)
#define VANTORO_ON_MAIN_SEQUENCE(app) ::vantoro::window::expect_main_sequence((app), __func__)
#else
#define VANTORO_ON_MAIN_SEQUENCE(app) static_cast<void>(0)
#endif
