// What the archive may not hold: a device node, a FIFO or a socket unpacked
// by root would reach the system directories (a raw disk readable by
// everyone), so an archive holding one is refused before anything is
// unpacked. Every other member is left to tar: files (contiguous ones
// included), directories, links, a volume header and vendor types, which
// tar unpacks as files; what tar cannot unpack fails the unpack. The members are read
// from tar's verbose listing, `tar --list --verbose --numeric-owner
// --quoting-style=escape`, one member a line ("brw-r--r-- 0/6 8,0
// 2024-03-05 14:07 ./usr/share/disk"), names with a line feed escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runlift {

// An empty text when no member of `listing` is a device, FIFO or socket;
// otherwise the refusal, naming the archive at `archive_path`, the first
// refused member as tar lists it and its kind. Lines that are not members
// (tar's own messages, "tar: ...") are ignored.
std::string refused_archive_member(const std::vector<std::string>& listing,
                                   std::string_view archive_path);

}  // namespace runlift
