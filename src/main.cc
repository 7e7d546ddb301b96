// The shell's entry point and the one place the real outside peers are chosen: hands the process to
// the boot flow on this build's platform backend, with libcurl for HTTP, posix_spawn for child
// processes and the boot log file as the log.
#include "http/http_client.h"
#include "platform/factory.h"
#include "process/child.h"
#include "startup/boot_log.h"
#include "startup/run.h"

int main(int argc, char** argv) {
  auto platform = vantoro::platform::make_platform(argc, argv);
  const vantoro::Peers peers{vantoro::http::curl_client(), vantoro::process::system_launcher()};
  return vantoro::run(*platform, peers, std::make_shared<vantoro::BootLogSink>(), argc, argv);
}
