// Runs DownloadFile once, as the program does, for the download benchmark,
// and reports when the whole body had reached the file: DownloadFile itself
// returns only at the monitor's next turn (up to a second later), which says
// nothing about the transfer's speed.
//   download_bench URL DIRECTORY EXPECTED_SIZE
// Prints to standard error "body_seconds <s> call_seconds <s>". Failure
// records go to DIRECTORY/progress/, never to the web interface's directory.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "runlift/download.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL DIRECTORY EXPECTED_SIZE\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  std::string directory = argv[2];
  off_t expected = static_cast<off_t>(std::strtoll(argv[3], nullptr, 10));
  std::string path = directory + "/" + runlift::download_file_name(url);

  runlift::DownloadSettings settings;

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::atomic<bool> finished{false};
  double body_seconds = -1;
  std::thread watcher([&] {
    struct stat status;
    while (!finished) {
      if (::stat(path.c_str(), &status) == 0 && status.st_size >= expected) {
        body_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::optional<runlift::DownloadFailure> failure = runlift::DownloadFile(url, directory, settings);
  if (failure) {
    finished = true;
    watcher.join();
    std::fprintf(stderr, "%s\n", failure->text.c_str());
    return failure->exit_status;
  }
  double call_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  finished = true;
  watcher.join();
  std::fprintf(stderr, "body_seconds %.4f call_seconds %.4f\n", body_seconds, call_seconds);
  return 0;
}
