// The outside peers the shell talks to besides the window system: the HTTP client (the Node
// download, the gateway's requests, the update check) and the process launcher (shasum, tar, lsof,
// ps, kill, the gateway, the relauncher).
//
// The real ones are chosen once, in main.cc, and handed down through `run` as one value; every
// library below takes them from its caller and has no default of its own, so a test hands in the
// recording fakes of tests/support (or the real peers, by name) and nothing picks a real peer
// behind its back. Both must be thread-safe and outlive every thread that uses them (the real ones
// live as long as the process).
#pragma once

#include "http/http_client.h"
#include "process/child.h"

namespace vantoro {

struct Peers {
  http::Client& http;
  process::Launcher& processes;
};

}  // namespace vantoro
