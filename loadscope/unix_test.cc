/*
 * Checks the helpers' edge cases: Round truncating toward zero for negative values and giving NaN
 * once the factor is infinite or zero, file_exists answering true for errors other than a missing
 * path, and file_get_contents reading to the end of the data.
 */
#include "loadscope/unix.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using test_support::TempDir;

TEST(Round, HalfUpToTwoPlacesAndTruncationTowardZero) {
  // -1.234 + 0.005 = -1.229, times 100 is -122.9, truncated to -122, giving -1.22.
  EXPECT_DOUBLE_EQ(Round(-1.234, 2), -1.22);
  EXPECT_EQ(Round(0, 2), 0);
  EXPECT_DOUBLE_EQ(Round(0.049, 2), 0.05);
  EXPECT_DOUBLE_EQ(Round(99.949, 2), 99.95);
  EXPECT_DOUBLE_EQ(Round(12.344, 2), 12.34);
  EXPECT_DOUBLE_EQ(Round(2.5, 0), 3);
  EXPECT_TRUE(std::isnan(Round(1.5, 400)));  // factor is infinite: inf / inf
  EXPECT_TRUE(std::isnan(Round(1.5, -400)));  // factor is 0
}

TEST(FileExists, FalseOnlyForAMissingPath) {
  TempDir dir;
  test_support::write_file(dir / "file", "x");
  EXPECT_TRUE(file_exists(dir / "file"));
  EXPECT_TRUE(file_exists(dir.path()));
  EXPECT_FALSE(file_exists(dir / "missing"));
  // stat fails with ENOTDIR here, not ENOENT, so the answer is true.
  EXPECT_TRUE(file_exists(dir / "file/below"));  // "not a directory" is not "missing"
}

TEST(FileGetContents, ReadsToTheEndEvenWhenTheSizeSaysZero) {
  TempDir dir;
  std::string big(300000, 'x');
  test_support::write_file(dir / "big", big);
  EXPECT_EQ(file_get_contents(dir / "big"), big);
  EXPECT_EQ(file_get_contents(dir / "missing"), "");
  EXPECT_EQ(file_get_contents(dir.path()), "");  // a directory cannot be read
  // The status file reports size 0, so a read sized by stat would give nothing.
  EXPECT_FALSE(file_get_contents("/proc/self/status").empty());  // size 0 in its status
}

}  // namespace
}  // namespace loadscope
