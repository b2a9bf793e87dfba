#include "loadscope/history/days_bound.h"

#include <gtest/gtest.h>

namespace loadscope {
namespace {

TEST(HistoryBound, DaysFromTheEnvironmentsText) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::uint64_t> most_entries;
    bool logged;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, false}, {"", std::nullopt, false},     {"1", 8640, false},
      {"7", 7 * 8640, false},         {"365", 365 * 8640, false},    {"730", 730 * 8640, false},
      {"0", std::nullopt, true},      {"731", std::nullopt, true},   {"99999", std::nullopt, true},
      {"07", std::nullopt, true},     {"-1", std::nullopt, true},    {"1.5", std::nullopt, true},
      {"7 ", std::nullopt, true},     {"seven", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value ? c.value : "(unset)";
    HistoryBound bound = parse_history_days(c.value);
    EXPECT_EQ(bound.most_entries, c.most_entries) << shown;
    EXPECT_EQ(!bound.error.empty(), c.logged) << shown;
    if (c.logged) {
      EXPECT_EQ(bound.error, std::string("LOADSCOPE_HISTORY_DAYS=") + c.value +
                                 " is not a number of days from 1 to 730: the histories keep "
                                 "every sample");
    }
  }
  EXPECT_EQ(entries_kept_when_trimmed(8640), 7776u);
  EXPECT_EQ(entries_kept_when_trimmed(10), 9u);
}

}  // namespace
}  // namespace loadscope
