/*
 * Tests refused_archive_member on lines in GNU tar's verbose listing form. The lines of allowed
 * kinds, plus a tar message, give no refusal. Each refused kind is then inserted among them, with
 * a later character device appended as well. The expected refusal names the inserted line's
 * member, which shows that the first refused member is the one reported.
 */
#include "runlift/archive_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runlift {
namespace {

// Lines as GNU tar lists them with --verbose --numeric-owner
// --quoting-style=escape.
TEST(RefusedArchiveMember, NamesTheFirstMemberOfARefusedKind) {
  // The setuid "s" in the second mode and the hard link "h" with an escaped line feed in its name
  // are allowed. The tar message is skipped because its eleventh character is no space.
  const std::vector<std::string> allowed = {
      "drwxr-xr-x 1000/1000         0 2026-12-17 14:22 ./",
      "-rwsr-xr-x 1000/1000         2 2026-12-17 14:22 ./usr/share/hl",
      "lrwxrwxrwx 1000/1000         0 2026-12-17 14:22 ./usr/share/sl -> /etc",
      "hrwsr-xr-x 1000/1000         0 2026-12-17 14:22 ./usr/share/a\\nb link to ./usr/share/hl",
      "tar: Removing leading `/' from member names",
      // A volume header, a contiguous file, a vendor type and a continued
      // member: tar skips, unpacks or refuses them itself.
      "V--------- 0/0               0 2026-12-17 22:11 MYVOL--Volume Header--",
      "Crw-r--r-- 0/0               5 1970-01-01 00:00 usr/share/contiguous",
      "?rw-r--r-- 0/0               5 1970-01-01 00:00 usr/share/thing unknown file type \u2018Q\u2019",
      "Mrw-r--r-- 0/0               5 1970-01-01 00:00 usr/share/part--Continued at byte 0--",
  };
  const struct {
    std::string line;
    std::string refusal;
  } cases[] = {
      {"brw-r--r-- 1000/1000       8,0 2026-12-17 14:22 ./usr/share/disk",
       "./usr/share/disk is a block device"},
      {"crw-rw-rw- 0/0       1,3 2026-12-17 14:22 ./usr/share/null",
       "./usr/share/null is a character device"},
      {"prw-r--r-- 1000/1000         0 2026-12-17 14:22 ./usr/share/fi fo",
       "./usr/share/fi fo is a FIFO"},
      {"srwxr-xr-x 0/0         0 2026-12-17 14:22 ./run/socket", "./run/socket is a socket"},
  };
  // With only allowed lines, the result is empty.
  EXPECT_EQ(refused_archive_member(allowed, "/tmp/a.tar.gz"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> listing = allowed;
    // Inserting at position 2 puts the refused line between allowed ones, neither first nor last.
    listing.insert(listing.begin() + 2, c.line);
    // This later character device must not be the one named, since the scan stops at the first
    // refused member.
    listing.push_back("crw-r--r-- 0/0       1,3 2026-12-17 14:22 ./later");
    EXPECT_EQ(refused_archive_member(listing, "/tmp/a.tar.gz"),
              "Archive /tmp/a.tar.gz refused: " + c.refusal);
  }
}

}  // namespace
}  // namespace runlift
