// Test helper: drives the real minisign command to make key pairs and signatures in a scratch
// directory. Tests only; each call runs the program directly (no shell) and waits for it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vantoro::minisign::testing {

/// Runs `args` (args[0] looked up on PATH) with standard input and output on /dev/null; the exit
/// status, or -1 when it could not run.
inline int run_command(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
