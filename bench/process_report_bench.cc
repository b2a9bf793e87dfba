// Runs the process memory report once in table mode over the live process
// table (the proc root of HOST_PROC, or /proc). Table mode writes no file;
// the caller sends standard output where it likes.
#include "loadscope/process_report.h"

int main() {
  loadscope::processes_list(true);
  return 0;
}
