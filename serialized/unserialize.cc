#include "serialized/unserialize.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/digits.h"
#include "common/huge_pages.h"
#include "common/text.h"
#include "common/utf8.h"

namespace serialized {
namespace {

// An array whose pairs are being read.
struct OpenArray {
  std::vector<KeyedArray::Entry> entries;
  std::int64_t count = 0;     // as declared
  std::int64_t position = 0;  // pairs complete
  std::int64_t keys_at_their_position = 0;
  bool has_key = false;  // the pair at `position` has its key
  bool key_is_position = false;
  std::string key;

  bool complete() const { return !has_key && position >= count; }

  // Its value: a list when every key was the integer of its position.
  SerializedValue finish() {
    SerializedValue value;
    if (keys_at_their_position == count) {
      List list;
      list.reserve(entries.size());
      for (auto& entry : entries) list.push_back(std::move(entry.second));
      value.data = std::move(list);
    } else {
      value.data = KeyedArray::from_entries(std::move(entries));
    }
    return value;
  }
};

// Reads the input character by character (a character is one UTF-8 sequence,
// or one byte that starts none); a text's contents are taken as raw bytes.
class Decoder {
 public:
  Decoder(std::string_view input, const DecodeBounds& bounds)
      : input_(input), most_held_(bounds.most_held) {}

  // Reads one value inside `depth` enclosing arrays. Nested arrays are read
  // with a stack of open arrays on the heap, not by recursion, so the depth
  // that the input may reach (kMaxNestingDepth) costs no call stack.
  bool read_value(SerializedValue* out, int depth);
  // After an array's `a` at `depth`: the length and `{`. Sets `*count`.
  bool read_array_head(int depth, std::int64_t* count);
  const std::string& failure() const { return failure_; }
  size_t position() const { return position_; }
  size_t held() const { return held_; }

 private:
  bool fail(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  // The next character, or false when the input is exhausted.
  bool next_char(char32_t* c);
  bool expect(char wanted);
  // Collects the characters before the next `terminator`, consuming it.
  bool collect_until(char terminator, std::string_view* collected);
  // `:` then a signed decimal up to the next `:`; `*converted` tells whether
  // the number was valid and within kMaxLength.
  bool read_length(std::int64_t* length, bool* converted);
  // How many entries an array can hold at most, judged by the bytes left,
  // never by the count the input declares.
  size_t plausible_entries(std::int64_t declared) const;
  // The text form of a key (a text key is moved out of `key`); false for a
  // kind that cannot be a key.
  bool key_text(SerializedValue& key, std::string* text);
  // Counts `bytes` more as held, before they are allocated; false when that
  // would pass the bound.
  bool hold(std::size_t bytes);

  bool read_boolean(SerializedValue* out);
  bool read_integer(SerializedValue* out);
  bool read_double(SerializedValue* out);
  bool read_text(SerializedValue* out);
  // Reads a value that is not an array into `*out`, or the head of an array,
  // which it then pushes on `open`; `*opened` tells which.
  bool read_item(SerializedValue* out, int depth, std::vector<OpenArray>& open, bool* opened);
  // Adds `value` (a key or a value) to the innermost open array, and closes
  // every array it completes, innermost first; the outermost one completed
  // ends in `*out` when no array stays open. Sets `*done` then.
  bool add_and_close(SerializedValue value, std::vector<OpenArray>& open, SerializedValue* out,
                     bool* done);
  // Closes the innermost open array into `*value`, holding what its value
  // takes beyond the slots held when it was opened.
  bool close_array(std::vector<OpenArray>& open, SerializedValue* value);

  std::string_view input_;
  size_t position_ = 0;
  std::size_t most_held_;
  std::size_t held_ = 0;
  std::string failure_;
};

// The fewest bytes a pair takes: `i:0;` and `N;`.
constexpr size_t kSmallestPair = 6;

std::string describe(char32_t c) {
  std::string text = "'";
  common::append_utf8(text, c);
  return text + "'";
}

// A decimal integer with one optional sign: "+7" and "-7" read, "+-7" does not.
bool parse_int64(std::string_view text, std::int64_t* value) {
  std::optional<std::int64_t> parsed =
      common::parse_digits<std::int64_t>(text, {.sign = common::Sign::kPlusOrMinus});
  if (!parsed) return false;
  *value = *parsed;
  return true;
}

bool parse_double(std::string_view text, double* value) {
  if (text.empty() || common::is_unicode_space(static_cast<unsigned char>(text[0]))) return false;
  std::string terminated(text);
  if (terminated.find('\0') != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(terminated.c_str(), &end);
  if (end != terminated.c_str() + terminated.size()) return false;
  // Too large for a double is not convertible; too small reads as the nearest.
  return !(errno == ERANGE && std::isinf(*value));
}

bool Decoder::key_text(SerializedValue& key, std::string* text) {
  if (auto* s = std::get_if<std::string>(&key.data)) {
    *text = std::move(*s);
  } else if (std::optional<std::string> converted = array_key_text(key)) {
    *text = std::move(*converted);
  } else {
    return fail("array key is neither a text nor a number");
  }
  return hold(text->size());
}

bool Decoder::hold(std::size_t bytes) {
  if (bytes > most_held_ - held_) return fail("decoding would hold more than allowed");
  held_ += bytes;
  return true;
}

bool Decoder::next_char(char32_t* c) {
  if (position_ >= input_.size()) return false;
  unsigned char byte = static_cast<unsigned char>(input_[position_]);
  if (byte < 0x80) {
    *c = byte;
    ++position_;
    return true;
  }
  common::DecodedChar decoded = common::decode_utf8(input_.substr(position_));
  *c = decoded.code_point;
  position_ += decoded.length;
  return true;
}

bool Decoder::expect(char wanted) {
  char32_t c;
  if (!next_char(&c))
    return fail(std::string("unexpected end of input, expected '") + wanted + "'");
  if (c != static_cast<unsigned char>(wanted)) {
    return fail(std::string("expected '") + wanted + "', found " + describe(c));
  }
  return true;
}

bool Decoder::collect_until(char terminator, std::string_view* collected) {
  // An ASCII byte is never part of a longer UTF-8 sequence, so looking for it
  // byte by byte finds the same place as reading character by character.
  size_t end = input_.find(terminator, position_);
  if (end == std::string_view::npos) {
    return fail(std::string("unexpected end of input, expected '") + terminator + "'");
  }
  *collected = input_.substr(position_, end - position_);
  position_ = end + 1;
  return true;
}

bool Decoder::read_length(std::int64_t* length, bool* converted) {
  std::string_view digits;
  if (!expect(':') || !collect_until(':', &digits)) return false;
  *converted = parse_int64(digits, length) && *length <= kMaxLength;
  if (!*converted) *length = 0;
  return true;
}

bool Decoder::read_item(SerializedValue* out, int depth, std::vector<OpenArray>& open,
                        bool* opened) {
  *opened = false;
  char32_t kind;
  if (!next_char(&kind)) {
    out->data = NoValue{};
    return true;
  }
  switch (kind) {
    case 'a': {
      std::int64_t count;
      if (!read_array_head(depth + 1, &count)) return false;
      const size_t slots = plausible_entries(count);
      if (!hold(slots * sizeof(KeyedArray::Entry))) return false;
      open.emplace_back();
      open.back().count = count;
      open.back().entries.reserve(slots);
      *opened = true;
      return true;
    }
    case 'N': {
      char32_t ignored;
      next_char(&ignored);
      out->data = NoValue{};
      return true;
    }
    case 'b':
      return read_boolean(out);
    case 'i':
      return read_integer(out);
    case 'd':
      return read_double(out);
    case 's':
      return read_text(out);
    default:
      return fail("no value starts with " + describe(kind));
  }
}

bool Decoder::read_boolean(SerializedValue* out) {
  char32_t digit;
  if (!expect(':')) return false;
  if (!next_char(&digit)) return fail("unexpected end of input, expected a boolean");
  if (!expect(';')) return false;
  out->data = digit == '1';
  return true;
}

bool Decoder::read_integer(SerializedValue* out) {
  std::string_view text;
  std::int64_t value;
  if (!expect(':') || !collect_until(';', &text)) return false;
  if (!parse_int64(text, &value)) return fail("invalid integer \"" + std::string(text) + "\"");
  out->data = value;
  return true;
}

bool Decoder::read_double(SerializedValue* out) {
  std::string_view text;
  double value;
  if (!expect(':') || !collect_until(';', &text)) return false;
  if (!parse_double(text, &value)) return fail("invalid double \"" + std::string(text) + "\"");
  out->data = value;
  return true;
}

bool Decoder::read_text(SerializedValue* out) {
  std::int64_t length;
  bool converted;
  // A length that is no number reads as 0: the quotes then decide.
  if (!read_length(&length, &converted) || !expect('"')) return false;
  std::string text;
  if (length > 0) {
    if (static_cast<std::uint64_t>(length) > input_.size() - position_) {
      return fail("text of " + std::to_string(length) + " bytes runs past the end of input");
    }
    if (!hold(static_cast<size_t>(length))) return false;
    text.assign(input_.substr(position_, static_cast<size_t>(length)));
    position_ += static_cast<size_t>(length);
  }
  if (!expect('"') || !expect(';')) return false;
  if (text.empty()) {
    out->data = NoValue{};
  } else {
    out->data = std::move(text);
  }
  return true;
}

size_t Decoder::plausible_entries(std::int64_t declared) const {
  size_t fit = (input_.size() - position_) / kSmallestPair;
  return declared <= 0 ? 0 : std::min(static_cast<size_t>(declared), fit);
}

bool Decoder::read_array_head(int depth, std::int64_t* count) {
  if (depth > kMaxNestingDepth) {
    return fail("arrays nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }
  bool converted;
  if (!read_length(count, &converted)) return false;
  if (!converted) return fail("invalid array length");
  return expect('{');
}

bool Decoder::add_and_close(SerializedValue value, std::vector<OpenArray>& open,
                            SerializedValue* out, bool* done) {
  *done = false;
  for (;;) {
    if (open.empty()) {
      *out = std::move(value);
      *done = true;
      return true;
    }
    OpenArray& array = open.back();
    if (!array.complete()) {
      if (!array.has_key) {
        if (!key_text(value, &array.key)) return false;
        const auto* integer_key = std::get_if<std::int64_t>(&value.data);
        array.key_is_position = integer_key && *integer_key == array.position;
        array.has_key = true;
        return true;
      }
      if (array.key_is_position) ++array.keys_at_their_position;
      array.entries.emplace_back(std::move(array.key), std::move(value));
      array.key = std::string();
      array.has_key = false;
      ++array.position;
      if (!array.complete()) return true;
    }
    if (!close_array(open, &value)) return false;
  }
}

bool Decoder::close_array(std::vector<OpenArray>& open, SerializedValue* value) {
  if (!expect('}')) return false;
  // A list, or the keys put in order, takes another vector for a moment.
  if (!hold(open.back().entries.size() * sizeof(KeyedArray::Entry))) return false;
  *value = open.back().finish();
  open.pop_back();
  return true;
}

bool Decoder::read_value(SerializedValue* out, int depth) {
  std::vector<OpenArray> open;
  for (;;) {
    SerializedValue value;
    bool opened;
    int enclosing = depth + static_cast<int>(open.size());
    if (!read_item(&value, enclosing, open, &opened)) return false;
    bool done;
    if (!opened) {
      if (!add_and_close(std::move(value), open, out, &done)) return false;
    } else if (open.back().complete()) {
      // No pairs: closed at once, and handed to what encloses it.
      if (!close_array(open, &value)) return false;
      if (!add_and_close(std::move(value), open, out, &done)) return false;
    } else {
      done = false;
    }
    if (done) return true;
  }
}

}  // namespace

std::optional<std::string> array_key_text(const SerializedValue& key) {
  if (const auto* s = std::get_if<std::string>(&key.data)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&key.data)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&key.data)) return common::format_shortest_plain(*d);
  return std::nullopt;
}

ArrayStart read_array_start(std::string_view bytes) {
  ArrayStart start;
  if (bytes.empty() || bytes[0] != 'a') {
    start.failure = "no array starts the input";
    return start;
  }
  // The outermost array of the input, at the first level.
  Decoder decoder(bytes.substr(1), {});
  if (!decoder.read_array_head(1, &start.count)) {
    start.failure = decoder.failure();
    return start;
  }
  start.end = 1 + decoder.position();
  return start;
}

DecodeResult unserialize(std::string_view bytes, const DecodeBounds& bounds) {
  Decoder decoder(bytes, bounds);
  DecodeResult result;
  if (!decoder.read_value(&result.value, bounds.enclosing_arrays)) {
    result.value.data = NoValue{};
    result.failure = decoder.failure();
  }
  result.end = decoder.position();
  result.held = decoder.held();
  return result;
}

}  // namespace serialized
