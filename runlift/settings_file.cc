/*
 * Reads and parses the runlift settings file, accepting it only from a root-owned directory and
 * file that no group or other user can write. A missing directory or file yields empty settings
 * with no problem, while any other failure, a size over the limit or a bad line gives settings
 * whose `problem` names the file and the reason. Parsing takes lines of the form name=value for
 * the two known names, trimming blanks around each part.
 */
#include "runlift/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/failure_text.h"
#include "common/file_read.h"
#include "common/path_parts.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "runlift/constants.h"

namespace runlift {
namespace {

std::string_view trimmed(std::string_view text) {
  const std::string_view blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // Trims spaces, tabs and carriage returns at both ends: "  a=b \r" becomes "a=b".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An empty text when root alone can have written what `status` describes.
std::string unsafe_owner_or_mode(const struct stat& status) {
  // A file or directory not owned by root is refused before its mode is checked.
  if (status.st_uid != 0) {
    return "owned by uid " + std::to_string(status.st_uid) + ", not by root";
  }
  // Any group or other write bit refuses it, whatever the owner may do.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others than root";
  return "";
}

SettingsFile failed(const std::string& path, const std::string& reason) {
  return SettingsFile{.server = "",
                      .archive_digest = "",
                      .problem = "The settings file " + path + " is not used: " + reason};
}

}  // namespace

SettingsFile parse_settings_file(std::string_view content, const std::string& path) {
  SettingsFile settings;
  // Every line is counted, blank and comment lines too, so the number in a failure names the line
  // as it stands in the file.
  unsigned number = 0;
  for (std::string_view raw_line : common::split_lines(content)) {
    std::string_view line = trimmed(raw_line);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    std::string_view name = trimmed(line.substr(0, equals));
    // A line without "=" gets an empty value and then fails below as not name=value.
    std::string value(equals == std::string_view::npos ? "" : trimmed(line.substr(equals + 1)));
    if (equals != std::string_view::npos && name == kServerVariable) {
      // When a name repeats, the later line's value replaces the earlier one.
      settings.server = value;
    } else if (equals != std::string_view::npos && name == kArchiveDigestVariable) {
      settings.archive_digest = value;
    } else {
      // The first bad line ends parsing, and values read before it are dropped with it.
      return failed(path, "line " + std::to_string(number) + " is not " +
                              std::string(kServerVariable) + "=... or " +
                              std::string(kArchiveDigestVariable) + "=...");
    }
  }
  return settings;
}

SettingsFile read_settings_file(const std::string& directory, const std::string& name) {
  const std::string path = common::join_path(directory, name);
  // `O_NOFOLLOW` and `O_DIRECTORY` make the open fail when the directory is a link or not a
  // directory at all.
  common::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    // A missing directory means no settings file, not a failure.
    if (errno == ENOENT) return {};
    return failed(path, directory + ": " + std::strerror(errno));
  }
  struct stat dir_status = {};
  if (::fstat(dir.get(), &dir_status) != 0) {
    return failed(path, directory + ": " + std::strerror(errno));
  }
  // The directory is checked too, because a non-root user who could write it could replace the
  // file inside.
  if (std::string unsafe = unsafe_owner_or_mode(dir_status); !unsafe.empty()) {
    return failed(path, "its directory is " + unsafe);
  }

  // The file is opened by name relative to the already checked directory descriptor, not by its
  // full path.
  common::RegularFile file = common::open_regular_at(dir.get(), name, O_RDONLY);
  if (file.lookup == common::FileLookup::kMissing) return {};
  if (file.lookup != common::FileLookup::kRegular) {
    return failed(path, common::lookup_failure(file));
  }
  if (std::string unsafe = unsafe_owner_or_mode(file.status); !unsafe.empty()) {
    return failed(path, "it is " + unsafe);
  }
  // One byte more than the limit tells a file that is too large.
  common::FileRead read = common::read_to_end(file.fd.get(), {.most = kMaxSettingsFileBytes + 1});
  if (!read.ok()) return failed(path, common::error_text(read.error));
  if (read.bytes.size() > kMaxSettingsFileBytes) {
    return failed(path, "it is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  return parse_settings_file(read.bytes, path);
}

}  // namespace runlift
