#include "common/output.h"

int main() {
  common::print_stderr("loadscope: the command line is not built yet\n");
  return 1;
}
