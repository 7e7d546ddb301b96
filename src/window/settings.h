// The gateway's settings as the shell uses them, and the application origin in force.
//
// `fetch_settings` blocks for one request (up to 60 s) and takes no lock; `set_upstream` holds the
// upstream lock only for the replacement. Both are safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"

namespace vantoro {
struct Core;
}

namespace vantoro::window {

/// The settings answer reduced to what the shell needs.
struct Snapshot {
  /// "data"."DefaultOrigin" when it is a string; otherwise empty (the start page is the mode page).
  std::string default_origin;
  /// "data"."Origins" unchanged, of any JSON type; an empty array when absent.
  Json origins = Json::array();
};

/// The settings of an answer body that has already been read as JSON.
Snapshot snapshot_of(const Json& answer);

/// GET base + "/local/settings". Fails with the HTTP client's text (no connection, time-out, a
/// status of 400 or more) or the JSON reader's text.
Result<Snapshot> fetch_settings(std::string_view base, std::string_view token);

/// The ASCII origin of `text` ("scheme://host[:port]"); empty when it does not parse or its origin
/// is opaque.
std::string origin_text(std::string_view text);

/// Records the origin of `text` as the application in force (empty for none).
void set_upstream(Core& core, std::string_view text);

}  // namespace vantoro::window
