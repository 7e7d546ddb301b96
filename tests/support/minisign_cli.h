// Test helper: drives the real minisign command to make key pairs and signatures in a scratch
// directory. Tests only; each call runs the program directly (no shell) and waits for it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_env.h"

namespace vantoro::minisign::testing {

using vantoro::testing::read_file;

/// Runs `args` (args[0] looked up on PATH) to its end; its exit status, or -1 when it could not
/// run or was ended by a signal. Its output is dropped.
inline int run_command(const std::vector<std::string>& args) { return vantoro::testing::run_capture(args).exit_code; }

/// The text of the file at `path` (read_file, under the name these tests use).
inline std::string read_text(const std::filesystem::path& path) { return read_file(path); }

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// A key pair made by `minisign -G` without a password, in `dir`.
struct KeyPair {
  std::filesystem::path public_file, secret_file;

  static KeyPair make(const std::filesystem::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    run_command({"minisign", "-G", "-f", "-W", "-p", k.public_file, "-s", k.secret_file});
    return k;
  }
  std::string public_text() const { return read_text(public_file); }

  /// Signs `file` into `file`.minisig (or `sig_file`) and returns the signature file text.
  /// `legacy` makes a plain "Ed" signature instead of the prehashed default.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false, std::filesystem::path sig_file = {}) const {
    if (sig_file.empty()) sig_file = file.string() + ".minisig";
    std::vector<std::string> args{"minisign", "-S", "-s", secret_file, "-m", file, "-x", sig_file,
                                  "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (run_command(args) != 0) return {};
    return read_text(sig_file);
  }
};

}  // namespace vantoro::minisign::testing
