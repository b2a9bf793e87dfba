// Times one history update (read, decode, add, encode, write) on a history
// file of a given size.
//   history_update_bench make <file> <entries>   writes a history of that many entries
//   history_update_bench update <file> <rounds>  updates it <rounds> times, prints the median in ms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "loadscope/history.h"
#include "serialized/serialize.h"

namespace {

int make_history(const std::string& path, long entries) {
  serialized::Array history;
  for (long key = 1; key <= entries; ++key) {
    history.insert_or_assign(std::to_string(key), std::string(key % 3 ? "12.5" : "7.25"));
  }
  return common::replace_file_atomically(path, serialized::serialize(history, false), 0644).empty() ? 0 : 1;
}

int time_updates(const std::string& path, int rounds) {
  std::vector<double> milliseconds;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    loadscope::update_history(path, "42.0");
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    milliseconds.push_back(spent.count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("%.3f\n", milliseconds[milliseconds.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s make|update <file> <count>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "make") return make_history(argv[2], std::atol(argv[3]));
  if (mode == "update") return time_updates(argv[2], std::atoi(argv[3]));
  return 2;
}
