// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away; plus small file helpers.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative`.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes `bytes` to `path`, creating parent directories; aborts the test on failure.
void write_file(const std::string& path, std::string_view bytes);
// The whole content of `path`; an empty text when it cannot be read.
std::string read_file(const std::string& path);
// Permission bits of `path`, or -1 when it cannot be examined.
int file_mode(const std::string& path);

}  // namespace test_support
