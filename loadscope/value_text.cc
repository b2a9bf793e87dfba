#include "loadscope/value_text.h"

#include <vector>

#include "common/text.h"

namespace loadscope {
namespace {

using serialized::KeyedArray;
using serialized::List;
using serialized::SerializedValue;

// An array whose elements are being written: the elements not yet written.
struct OpenArray {
  const KeyedArray* map = nullptr;  // or else `list`
  const List* list = nullptr;
  size_t next = 0;

  size_t size() const { return map != nullptr ? map->size() : list->size(); }
};

struct ScalarText {
  std::string operator()(const serialized::NoValue&) const { return "<nil>"; }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(double value) const { return common::format_shortest(value); }
  std::string operator()(const std::string& value) const { return value; }
  std::string operator()(const KeyedArray&) const { return ""; }
  std::string operator()(const List&) const { return ""; }
};

// Appends `value`'s text, or, for an array, its opening and pushes it on `open`.
void begin_value(const SerializedValue& value, std::string& text, std::vector<OpenArray>& open) {
  if (const auto* map = std::get_if<KeyedArray>(&value.data)) {
    text += "map[";
    open.push_back(OpenArray{map, nullptr, 0});
  } else if (const auto* list = std::get_if<List>(&value.data)) {
    text += '[';
    open.push_back(OpenArray{nullptr, list, 0});
  } else {
    text += std::visit(ScalarText{}, value.data);
  }
}

}  // namespace

// Nested arrays are written with a stack of open arrays on the heap rather
// than by recursion: a decoded value may be nested thousands of levels deep.
std::string value_text(const SerializedValue& value) {
  std::string text;
  std::vector<OpenArray> open;
  begin_value(value, text, open);
  while (!open.empty()) {
    OpenArray& array = open.back();
    if (array.next == array.size()) {
      text += ']';
      open.pop_back();
      continue;
    }
    if (array.next > 0) text += ' ';
    size_t index = array.next++;
    if (array.map != nullptr) {
      const auto& entry = *(array.map->begin() + static_cast<std::ptrdiff_t>(index));
      text += entry.first + ":";
      begin_value(entry.second, text, open);  // may move `array`: not used after
    } else {
      begin_value((*array.list)[index], text, open);
    }
  }
  return text;
}

}  // namespace loadscope
