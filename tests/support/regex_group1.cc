#include "tests/support/regex_group1.h"

#include <map>
#include <memory>
#include <mutex>
#include <re2/re2.h>

namespace test_support {
namespace {

// Latin-1 makes every byte one character. In UTF-8 mode "." would match no
// byte that is not valid UTF-8, so a command line holding one would escape
// every pattern; with ASCII delimiters, valid UTF-8 is captured the same way.
// Errors are not logged: a pattern that does not compile simply matches
// nothing.
std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

// The compiled form of `pattern`, compiled once for the process's life.
const RE2& compiled(std::string_view pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<RE2>, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = cache.find(pattern);
  if (found == cache.end()) found = cache.emplace(std::string(pattern), compile(pattern)).first;
  return *found->second;
}

}  // namespace

std::string regex_group1(std::string_view pattern, std::string_view subject) {
  const RE2& re = compiled(pattern);
  std::string group;
  if (!re.ok() || re.NumberOfCapturingGroups() < 1) return group;
  re2::StringPiece text(subject.data(), subject.size());
  re2::StringPiece captured;
  if (RE2::PartialMatch(text, re, &captured)) group.assign(captured.data(), captured.size());
  return group;
}

}  // namespace test_support
