#include "loadscope/format_size.h"

#include <cmath>

#include "common/text.h"

namespace loadscope {
namespace {

constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
constexpr double kBase = 1000;

}  // namespace

std::string format_size(std::uint64_t bytes) {
  if (bytes < 10) return std::to_string(bytes) + " B";
  double n = static_cast<double>(bytes);
  // 2^64 - 1 is about 18.4 EB, so the exponent stays within the unit list.
  double exponent = std::floor(std::log(n) / std::log(kBase));
  double value = std::floor(n / std::pow(kBase, exponent) * 10 + 0.5) / 10;
  std::string text = common::format_fixed(value, value < 10 ? 1 : 0);
  return text + " " + kUnits[static_cast<int>(exponent)];
}

}  // namespace loadscope
