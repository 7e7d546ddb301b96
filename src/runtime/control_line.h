// The control lines a gateway writes on its standard output once it is ready: refresh, navigate,
// pick a working folder. Both the stdout pump (which keeps only these) and the control-event reader
// (which acts on them) classify lines the same way. Plain functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantoro::runtime {

/// What a control line asks for.
struct ControlLine {
  enum class Kind { kIgnored, kRefresh, kNavigate, kPickDir };
  Kind kind = Kind::kIgnored;
  /// kNavigate: the text after "vantoro-navigate " as it came; kPickDir: the trimmed request id.
  std::string argument;
};

/// Classifies one line, matched byte for byte and case-sensitively. A pick-dir line with a blank
/// id is ignored.
ControlLine classify_control_line(std::string_view line);

/// The kind alone, without copying the argument (the pump asks this of every line).
ControlLine::Kind control_kind(std::string_view line);

}  // namespace vantoro::runtime
