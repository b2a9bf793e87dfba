#include "common/output.h"

int main() {
  common::print_stderr("runlift: the upgrade sequence is not built yet\n");
  return 1;
}
