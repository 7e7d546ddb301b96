// The shell's entry point: hands the process to the boot flow on this build's platform backend, with
// the boot log file as the log.
#include "platform/factory.h"
#include "startup/boot_log.h"
#include "startup/run.h"

int main(int argc, char** argv) {
  auto platform = vantoro::platform::make_platform(argc, argv);
  return vantoro::run(*platform, std::make_shared<vantoro::BootLogSink>(), argc, argv);
}
