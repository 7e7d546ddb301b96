// The temporary folder of one update, beside the bundle: ".{bundle name}.update-" + six characters,
// on the bundle's own file system so that the new bundle can be exchanged with the installed one
// in one step. It holds the downloaded package, the unpacked new bundle and, after the exchange,
// the old one.
//
// A staging folder is held with an exclusive flock on the folder itself for as long as its
// Staging lives (the kernel drops the lock when the process ends, however it ends). A folder that
// nobody holds was left by an install that was killed: remove_stale_staging removes those, and
// never one that a running install holds, in this process or another.
//
// Blocking (disk work); any thread. A Staging belongs to one thread at a time.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace vantoro::update {

class Staging {
 public:
  /// Makes and locks a new staging folder beside `bundle`, after removing stale ones. Fails with
  /// unwritable_text when the bundle's folder is not writable, kNoTempDir when no folder can be made,
  /// kOtherMount when it would not be on the bundle's file system.
  static Result<Staging> create(const std::filesystem::path& bundle);

  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  Staging(const Staging&) = delete;
  /// Removes the folder with everything in it (unless kept), then lets go of the lock.
  ~Staging();

  const std::filesystem::path& path() const { return path_; }
  /// Leaves the folder in place when this goes: it holds the only copy of the old bundle.
  void keep() { keep_ = true; }

 private:
  Staging(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;
  bool keep_ = false;
};

/// Removes the staging folders beside `bundle` that no running install holds. Only while a folder
/// is at the bundle path: without one, a staging folder may hold the only copy of the old app (an
/// install killed between moving it aside and moving the new one in, or one that could not put it
/// back). Links and other names are left alone; what cannot be removed stays. Never fails.
void remove_stale_staging(const std::filesystem::path& bundle);

}  // namespace vantoro::update
