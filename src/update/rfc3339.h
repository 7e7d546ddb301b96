// RFC 3339 date-time validation for the manifest's "pub_date". Pure; thread-safe.
#pragma once

#include <string_view>

#include "common/result.h"

namespace vantoro::update {

/// Checks `text` against RFC 3339's date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)",
/// "T" and "Z" in either case, with real calendar days (leap years included) and a second of at
/// most 60. Failure: a short English description of what is wrong.
Result<void> check_rfc3339(std::string_view text);

}  // namespace vantoro::update
