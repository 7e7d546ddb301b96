// Tests only: the shell's real outside peers (libcurl, posix_spawn), for the tests that run against
// real servers and real child processes. Production code gets them from main.cc alone.
#pragma once

#include "http/http_client.h"
#include "peers/peers.h"
#include "process/child.h"

namespace vantoro::testing {

inline Peers real_peers() { return Peers{http::curl_client(), process::system_launcher()}; }

}  // namespace vantoro::testing
