#include "loadscope/process_name.h"

#include <gtest/gtest.h>

namespace loadscope {
namespace {

struct NameCase {
  std::string command_text;
  std::string name;
};

void expect_names(const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    EXPECT_EQ(clean_processname(c.command_text), c.name) << "command text: " << c.command_text;
  }
}

TEST(CleanProcessname, WorkedExamples) {
  expect_names({
      {"/usr/sbin/sshd", "sshd"},
      {"  /usr/sbin/cron  ", "cron"},
      {"nginx: master process /usr/sbin/nginx", "nginx"},
      {"php-fpm: pool www", "php-fpm"},
      {"postgres: 13/main: checkpointer", "postgres"},
      {"(squid-1)", "squid"},
      {"(squid-coord-3)", "squid"},
      {"Squid-1", "squid-1"},
      {"[loadscope]", "loadscope"},
      {"/usr/bin/Xorg", "xorg"},
      {"foo bar [baz]", "foo bar"},
      {"/usr/sbin/apache2 -k start [x]", "apache2 -k start"},
      {"/opt/app/bin/tool:main", "tool"},
      {"tail -f /var/log/syslog", "tail -f /var/log/syslog"},
      {"/usr/bin/php7.4 /usr/share/x/exec.php", "exec.php"},
      {"a(b]c)", "b"},
  });
}

TEST(CleanProcessname, StepsThatKeepTheTextAndOtherEdges) {
  expect_names({
      {"", ""},
      {" \t\n", ""},
      {"[", "["},     // nothing before the bracket: the text stays
      {" [x]", "x"},  // trimmed first, so step 2 has nothing to keep
      {":x", ":x"},   // nothing before the colon
      {"()", "()"},   // an empty bracketed part
      {"/", "/"},
      {"///", "/"},
      {"/usr/lib/", "lib"},      // trailing slashes go first
      {"bin/tool", "bin/tool"},  // only a leading slash makes a path
      {"/usr/sbin/squid", "squid"},
      {"xsquid-+y", "squid"},
      {"squid-x", "squid-x"},
      {"/usr/bin/python3 [celery]", "python3"},
      {"/a/b\n[x]", "b"},    // a line feed is white space before "["
      {"a\nb:c", "a\nb:c"},  // but "." does not match it
  });
}

TEST(CleanProcessname, UnicodeSpacesCaseAndInvalidBytes) {
  expect_names({
      {"\u00A0\u3000/usr/bin/Tool\u2028\u0085\v", "tool"},  // Unicode white space is trimmed
      {"ÉCOLE:1", "école"},
      {"ΣΑΣ", "σασ"},     // the simple mapping: no final sigma
      {"\u0130X", "ix"},  // U+0130 maps to a plain i
      {"Straße", "straße"},
      {"caf\xE9:main", "caf\uFFFD"},  // one character for the pattern, U+FFFD in the name
      {"/opt/\xC3(x\xFF)", "x\uFFFD"},
      {"\xFF\xFE", "\uFFFD\uFFFD"},
      {"\xA0/x", "\uFFFD/x"},  // a lone byte A0 is not white space
  });
}

}  // namespace
}  // namespace loadscope
