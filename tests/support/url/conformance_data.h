// Reading files in the Web Platform Tests urltestdata.json format, for the conformance test and
// the benchmark.
//
// The format is a JSON array of comment strings and entry objects ("input", "base", "failure" or
// the expected components). Thread-safe; reads the file on each call.
#pragma once

#include <string>

#include "common/json_text.h"
#include "common/result.h"

namespace vantoro::url {

/// The JSON array in the file at `path`. Unpaired surrogate escapes, which the data uses and the
/// JSON reader refuses, are read as U+FFFD, the value a URL parser sees for them. Fails when the
/// file is missing or is not a JSON array.
Result<Json> read_url_test_data(const std::string& path);

}  // namespace vantoro::url
