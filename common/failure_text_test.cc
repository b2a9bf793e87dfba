/*
 * Checks each form of failure_text, and error_text, with empty parts included.
 */
#include "common/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace common {
namespace {

TEST(FailureText, JoinsOperationPathAndReason) {
  EXPECT_EQ(failure_text("open", "/etc/x.array", "not a regular file"),
            "open /etc/x.array: not a regular file");
  // The expected reasons are the C library's strerror texts in English.
  EXPECT_EQ(failure_text("copy into", "a b", ENOENT), "copy into a b: No such file or directory");
  EXPECT_EQ(failure_text("pipe", EMFILE), "pipe: Too many open files");
  EXPECT_EQ(failure_text("open", "", ""), "open : ");
  EXPECT_EQ(error_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace common
