// The outside peers the runtime talks to: the HTTP client (the Node download) and the process
// launcher (shasum, tar, the gateway, kill). The real ones unless a test hands in recording fakes.
#pragma once

#include "http/http_client.h"
#include "process/child.h"

namespace vantoro::runtime {

struct Peers {
  http::Client* http = &http::curl_client();
  process::Launcher* processes = &process::system_launcher();
};

}  // namespace vantoro::runtime
