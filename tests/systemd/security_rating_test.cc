// The unit's sandbox as the booted systemd rates it: `systemd-analyze
// security` on the running unit, at most the exposure the unit file is held
// to on the host. Older systemd versions know fewer of the unit's directives
// and rate differently, so the figure is written to the file named by
// $ORVANE_SECURITY_REPORT, for `make test` to print beside the host's.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "tests/support/loadscope_unit_fixture.h"

namespace systemd_test {
namespace {

using namespace test_support;

using LoadscopeSecurityTest = LoadscopeUnitTest;

// The highest exposure accepted (systemd-analyze's scale: 0 safe to 10 exposed).
constexpr double kHighestExposure = 2.5;

std::string trimmed_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST_F(LoadscopeSecurityTest, SandboxRatingOfTheBootedSystemd) {
  ASSERT_TRUE(systemctl("restart").ok());
  ContainerCommandResult analysis = sh(std::string("systemd-analyze security --no-pager ") + kUnit);
  ASSERT_TRUE(analysis.ok()) << analysis.describe();
  std::smatch level;
  ASSERT_TRUE(std::regex_search(analysis.out, level,
                                std::regex("Overall exposure level for loadscope.service: "
                                           "([0-9.]+) ([A-Z]+)")))
      << analysis.out;
  ContainerCommandResult version =
      sh("systemctl --version | sed -n '1s/^systemd \\([0-9]*\\).*/\\1/p'");
  ContainerCommandResult release = sh(". /etc/os-release && echo \"$PRETTY_NAME\"");
  std::string line = "loadscope.service sandbox under the booted systemd " +
                     trimmed_line(version.out) + " (" + trimmed_line(release.out) +
                     "): systemd-analyze security " + level[1].str() + " " + level[2].str();
  std::cout << line << "\n";
  if (const char* report = std::getenv("ORVANE_SECURITY_REPORT"); report != nullptr && *report) {
    std::ofstream(report) << line << "\n";
  }
  EXPECT_LE(std::stod(level[1].str()), kHighestExposure) << analysis.out;
}

}  // namespace
}  // namespace systemd_test
