// runlift's settings file, /etc/orvane-tools/runlift.conf: the admin's
// download server and archive digest, in lines of the form
//   RUNLIFT_SERVER=updates.example.net
//   RUNLIFT_ARCHIVE_SHA256=<64 hexadecimal digits>
// (the names of the environment variables that win over them). Blank lines
// and lines whose first non-blank character is "#" are comments; blanks
// around names and values are dropped; a later line of a name wins; an empty
// value sets nothing.
//
// runlift runs as root and the file decides where its archive comes from, so
// the file is used only when root alone can have written it: the directory
// and the file are each opened without following a symbolic link, must be
// owned by root and writable by no group and no other user, and the file
// must be a regular file of at most kMaxSettingsFileBytes. A file that fails
// any of this, or holds a line of another form, gives a problem and no
// settings. A missing directory or file is no problem: it sets nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runlift {

inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

struct SettingsFile {
  std::string server;          // empty: not set there
  std::string archive_digest;  // empty: not set there
  std::string problem;         // why the file cannot be used; empty if it can (or is missing)
};

// Reads the settings file `name` in `directory`.
SettingsFile read_settings_file(const std::string& directory, const std::string& name);

// The settings of the file's text `content` (named `path` in problems).
SettingsFile parse_settings_file(std::string_view content, const std::string& path);

}  // namespace runlift
