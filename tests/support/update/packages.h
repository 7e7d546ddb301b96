// Test helpers for the update tests: building update
// packages (with the real tar, or entry by entry with libarchive for packages tar would not make),
// and scratch directories. Tests only.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/minisign_cli.h"

namespace vantoro::update::testing {

namespace fs = std::filesystem;
using minisign::testing::read_text;
using minisign::testing::run_command;
using minisign::testing::write_text;

using vantoro::testing::Outcome;
using vantoro::testing::run_capture;

/// A fresh directory under /tmp, removed when the object goes.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char tmpl[] = "/tmp/vantoro-update-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

/// Lays out a bundle at `bundle` whose executable prints `version`, with `extra_files` more files.
inline void make_bundle(const fs::path& bundle, const std::string& version, int extra_files = 0) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  write_text(bundle / "Contents/Info.plist", "<plist>" + version + "</plist>\n");
  const fs::path exe = bundle / "Contents/MacOS/Vantoro";
  write_text(exe, "#!/bin/sh\necho " + version + "\n");
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  for (int i = 0; i < extra_files; ++i) {
    write_text(bundle / "Contents/Resources" / ("file" + std::to_string(i) + ".txt"),
               std::string(1000 + i, static_cast<char>('a' + i % 26)));
  }
}

/// What the bundle's executable prints (trimmed), or "" when it does not start.
inline std::string bundle_version(const fs::path& bundle) {
  auto o = run_capture({(bundle / "Contents/MacOS/Vantoro").string()});
  if (o.exit_code != 0) return "";
  while (!o.out.empty() && (o.out.back() == '\n' || o.out.back() == '\r')) o.out.pop_back();
  return o.out;
}

/// Packs the folder `dir`/`name` with the real tar as a gzip tar whose top folder is `name`.
inline std::string pack_with_tar(const fs::path& dir, const std::string& name, const fs::path& out) {
  run_command({"tar", "-C", dir.string(), "-czf", out.string(), name});
  return read_text(out);
}

/// One entry of a hand-made archive.
struct Entry {
  std::string name;
  enum Kind { kFile, kDir, kSymlink, kHardlink, kFifo } kind = kFile;
  std::string data;  // file content, or link target
  int mode = 0644;
};

/// A gzip tar (pax) built entry by entry in memory.
inline std::string make_archive(const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(64 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::kFile) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

/// A complete, valid bundle archive whose executable prints `version`.
inline std::vector<Entry> bundle_entries(const std::string& version) {
  return {
      {"Vantoro.app/", Entry::kDir, "", 0755},
      {"Vantoro.app/Contents/", Entry::kDir, "", 0755},
      {"Vantoro.app/Contents/Info.plist", Entry::kFile, "<plist>" + version + "</plist>\n"},
      {"Vantoro.app/Contents/MacOS/", Entry::kDir, "", 0755},
      {"Vantoro.app/Contents/MacOS/Vantoro", Entry::kFile, "#!/bin/sh\necho " + version + "\n", 0755},
  };
}

}  // namespace vantoro::update::testing
