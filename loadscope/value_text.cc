#include "loadscope/value_text.h"

#include "common/text.h"

namespace loadscope {
namespace {

struct TextOf {
  std::string operator()(const serialized::NoValue&) const { return "<nil>"; }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(double value) const { return common::format_shortest(value); }
  std::string operator()(const std::string& value) const { return value; }

  std::string operator()(const serialized::KeyedArray& array) const {
    std::string text = "map[";
    for (auto it = array.begin(); it != array.end(); ++it) {
      if (it != array.begin()) text += ' ';
      text += it->first + ":" + value_text(it->second);
    }
    return text + "]";
  }

  std::string operator()(const serialized::List& list) const {
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) text += ' ';
      text += value_text(list[i]);
    }
    return text + "]";
  }
};

}  // namespace

std::string value_text(const serialized::SerializedValue& value) {
  return std::visit(TextOf{}, value.data);
}

}  // namespace loadscope
