// ToASCII through ICU's UTS #46 processor with the URL settings: the benchmark's peer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoro::bench {

/// `domain` (UTF-8) by ICU's UTS #46 ToASCII, or nothing on an error.
std::optional<std::string> icu_uts46_to_ascii(std::string_view domain);

}  // namespace vantoro::bench
