// Test fixture for the download: a loopback HTTP server, a temporary tree
// with a download directory, and DownloadFile run in a child process (for
// its own environment and limits), which reports a failure as the program
// ends on one: its text on the last line of standard error, and its status.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "runlift/download.h"
#include "tests/support/child_process.h"
#include "tests/support/gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class DownloadTest : public testing::Test {
 protected:
  using Environment = std::map<std::string, std::string>;

  DownloadTest() { std::filesystem::create_directories(dir_ / "downloads"); }

  // Ends with a slash, as the program's "/tmp/" does.
  std::string download_directory() const { return dir_ / "downloads/"; }
  std::string destination(const std::string& name) const {
    return download_directory() + "/" + name;
  }
  runlift::DownloadSettings settings() const { return runlift::DownloadSettings{}; }

  // Starts DownloadFile in a child whose proxy variables are exactly
  // `environment`, after running `prepare` there. The server starts (in a
  // process of its own) with the first download: set its routes before.
  std::unique_ptr<ChildProcess> start_download(
      const std::string& url, const runlift::DownloadSettings& settings,
      const Environment& environment = {}, const std::function<void()>& prepare = [] {}) {
    if (!server_.started()) server_.start_in_child();
    std::string directory = download_directory();
    return std::make_unique<ChildProcess>([&] {
      prepare();
      for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                               "no_proxy", "ALL_PROXY", "all_proxy", "REQUEST_METHOD"}) {
        ::unsetenv(name);
      }
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      ::umask(022);
      std::optional<runlift::DownloadFailure> failure =
          runlift::DownloadFile(url, directory, settings);
      if (!failure) return;
      std::fputs((failure->text + "\n").c_str(), stderr);
      std::fflush(stderr);
      std::_Exit(failure->exit_status);
    });
  }
  ChildResult download(const std::string& url, const runlift::DownloadSettings& settings,
                       const Environment& environment = {}) {
    return start_download(url, settings, environment)->wait();
  }
  ChildResult download(const std::string& url) { return download(url, settings()); }

  // The messages of the log lines in `err` (each with its line feed): its
  // whole lines that start with a time stamp.
  static std::vector<std::string> log_messages(const std::string& err) {
    std::vector<std::string> messages;
    for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string_view line = std::string_view(err).substr(start, end + 1 - start);
      if (auto parsed = common::parse_log_line(line)) messages.emplace_back(parsed->message);
    }
    return messages;
  }

  std::vector<std::string> requests() const { return server_.requests(); }

  // Counts the monitor's lines in a download child's output.
  static size_t lines_of(const std::string& out) {
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  TempDir dir_;
  // Where a route's handler waits until the test lets it go on; made before
  // the server's process, which inherits it.
  Gate gate_;
  HttpTestServer server_;
};

}  // namespace test_support
