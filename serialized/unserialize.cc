#include "serialized/unserialize.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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
  explicit Decoder(std::string_view input, const KeyLimits& limits = {})
      : input_(input), limits_(limits) {}

  // Reads one value inside `depth` enclosing arrays. Nested arrays are read
  // with a stack of open arrays on the heap, not by recursion, so the depth
  // that the input may reach (kMaxNestingDepth) costs no call stack.
  bool read_value(SerializedValue* out, int depth);
  // Consumes the `a` that starts an array; false when the input starts otherwise.
  bool skip_array_mark();
  // Reads an array after its `a`: the length, `{`, the pairs and `}`, handing
  // each pair to `store.add(key_text, value)`. `*is_list` tells whether every
  // key was the integer of its position (so the array reads as a list).
  template <class Store>
  bool read_pairs(int depth, bool* is_list, Store& store);
  const std::string& failure() const { return failure_; }
  // Reads a pair at once when it is of the simple kinds (SimplePair) and
  // written as serialize writes it, within the key limits: nothing read
  // otherwise, and the pair must be read the general way, which gives it
  // the same key and value.
  bool read_simple_pair(SimplePair* pair);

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
  // The text form of the key just read (the last item, which began at
  // item_begin_), within limits_ (a text key is moved out of `key`); false
  // for a kind that cannot be a key and for a key past the limits.
  bool key_text(SerializedValue& key, std::string* text);

  bool read_boolean(SerializedValue* out);
  bool read_integer(SerializedValue* out);
  bool read_double(SerializedValue* out);
  bool read_text(SerializedValue* out);
  // After an array's `a` at `depth`: the length and `{`. Sets `*count`.
  bool read_array_head(int depth, std::int64_t* count);
  // Reads a value that is not an array into `*out`, or the head of an array,
  // which it then pushes on `open`; `*opened` tells which.
  bool read_item(SerializedValue* out, int depth, std::vector<OpenArray>& open, bool* opened);
  // Adds `value` (a key or a value) to the innermost open array, and closes
  // every array it completes, innermost first; the outermost one completed
  // ends in `*out` when no array stays open. Sets `*done` then.
  bool add_and_close(SerializedValue value, std::vector<OpenArray>& open, SerializedValue* out,
                     bool* done);

  std::string_view input_;
  KeyLimits limits_;
  size_t position_ = 0;
  size_t item_begin_ = 0;  // where the last item read began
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
  bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  size_t digits_start = !plus && !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= digits_start || text[digits_start] < '0' || text[digits_start] > '9') {
    return false;
  }
  auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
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

// At `*at` in `input`: decimal digits as serialize writes a number (no
// sign, no leading zero but in "0", at most 18 digits, so that they fit),
// then `end`; sets `*value` and moves `*at` past `end`.
bool plain_digits(std::string_view input, size_t* at, char end, std::int64_t* value) {
  size_t i = *at;
  std::int64_t number = 0;
  while (i < input.size() && input[i] >= '0' && input[i] <= '9' && i - *at < 18) {
    number = number * 10 + (input[i] - '0');
    ++i;
  }
  size_t length = i - *at;
  if (length == 0 || i >= input.size() || input[i] != end) return false;
  if (length > 1 && input[*at] == '0') return false;
  *value = number;
  *at = i + 1;
  return true;
}

// `i:<number>;` at `*at`, as serialize writes it ("-0" is not).
bool plain_integer(std::string_view input, size_t* at, std::string_view* text,
                   std::int64_t* value) {
  size_t i = *at;
  if (input.size() - i < 4 || input[i] != 'i' || input[i + 1] != ':') return false;
  i += 2;
  bool negative = input[i] == '-';
  if (negative) ++i;
  if (!plain_digits(input, &i, ';', value)) return false;
  if (negative && *value == 0) return false;
  if (negative) *value = -*value;
  *text = input.substr(*at + 2, i - 1 - (*at + 2));
  *at = i;
  return true;
}

// `s:<length>:"<bytes>";` at `*at`, not empty, as serialize writes it.
bool plain_text(std::string_view input, size_t* at, std::string_view* text) {
  size_t i = *at;
  if (input.size() - i < 4 || input[i] != 's' || input[i + 1] != ':') return false;
  i += 2;
  std::int64_t length;
  if (!plain_digits(input, &i, ':', &length) || length == 0) return false;
  const auto size = static_cast<std::uint64_t>(length);
  if (i >= input.size() || input[i] != '"' || size + 2 > input.size() - i - 1) return false;
  ++i;
  if (input[i + size] != '"' || input[i + size + 1] != ';') return false;
  *text = input.substr(i, static_cast<size_t>(size));
  *at = i + static_cast<size_t>(size) + 2;
  return true;
}

bool Decoder::read_simple_pair(SimplePair* pair) {
  size_t at = position_;
  if (plain_integer(input_, &at, &pair->key, &pair->key_integer)) {
    pair->key_kind = SimplePair::Kind::kInteger;
  } else if (plain_text(input_, &at, &pair->key)) {
    pair->key_kind = SimplePair::Kind::kText;
  } else {
    return false;
  }
  if (pair->key.size() > limits_.longest) return false;
  if (at + 1 < input_.size() && input_[at] == 'N' && input_[at + 1] == ';') {
    pair->value = {};
    pair->value_kind = SimplePair::Kind::kNoValue;
    at += 2;
  } else if (plain_integer(input_, &at, &pair->value, &pair->value_integer)) {
    pair->value_kind = SimplePair::Kind::kInteger;
  } else if (plain_text(input_, &at, &pair->value)) {
    pair->value_kind = SimplePair::Kind::kText;
  } else {
    return false;
  }
  position_ = at;
  return true;
}

bool Decoder::key_text(SerializedValue& key, std::string* text) {
  const size_t encoded = position_ - item_begin_;
  const size_t most =
      std::min(limits_.longest, encoded + std::min(limits_.growth, SIZE_MAX - encoded));
  if (auto* s = std::get_if<std::string>(&key.data)) {
    if (s->size() > most) return fail("array key longer than allowed");
    *text = std::move(*s);
  } else if (const auto* i = std::get_if<std::int64_t>(&key.data)) {
    *text = std::to_string(*i);
    if (text->size() > most) return fail("array key longer than allowed");
  } else if (const auto* d = std::get_if<double>(&key.data)) {
    if (common::shortest_plain_length(*d) > most) return fail("array key longer than allowed");
    *text = common::format_shortest_plain(*d);
  } else {
    return fail("array key is neither a text nor a number");
  }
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
  item_begin_ = position_;
  char32_t kind;
  if (!next_char(&kind)) {
    out->data = NoValue{};
    return true;
  }
  switch (kind) {
    case 'a': {
      std::int64_t count;
      if (!read_array_head(depth + 1, &count)) return false;
      open.emplace_back();
      open.back().count = count;
      open.back().entries.reserve(plausible_entries(count));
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

bool Decoder::skip_array_mark() {
  if (position_ >= input_.size() || input_[position_] != 'a') return false;
  ++position_;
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
    if (!expect('}')) return false;
    value = array.finish();
    open.pop_back();
  }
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
      if (!expect('}')) return false;
      value = open.back().finish();
      open.pop_back();
      if (!add_and_close(std::move(value), open, out, &done)) return false;
    } else {
      done = false;
    }
    if (done) return true;
  }
}

template <class Store>
bool Decoder::read_pairs(int depth, bool* is_list, Store& store) {
  std::int64_t count;
  if (!read_array_head(depth, &count)) return false;
  // Each pair and the closing `}` take bytes: a count they cannot hold would
  // fail at the end of the input anyway, and fails now, before anything is
  // reserved or read.
  if (count > 0 && static_cast<std::uint64_t>(count) > (input_.size() - position_) / kSmallestPair)
    return fail("array of " + std::to_string(count) + " entries runs past the end of input");
  store.reserve(plausible_entries(count));
  std::int64_t keys_at_their_position = 0;
  // A key or value that is no array is read at once (as read_value would).
  std::vector<OpenArray> none;
  auto read_pair_item = [&](SerializedValue* out) {
    bool opened;
    if (position_ < input_.size() && input_[position_] != 'a') {
      return read_item(out, depth, none, &opened);
    }
    return read_value(out, depth);
  };
  SerializedValue key;
  SerializedValue value;
  std::string text;
  for (std::int64_t position = 0; position < count; ++position) {
    if constexpr (Store::kTakesSimplePairs) {
      SimplePair pair;
      if (read_simple_pair(&pair)) {
        if (pair.key_kind == SimplePair::Kind::kInteger && pair.key_integer == position) {
          ++keys_at_their_position;
        }
        if (!store.add_simple(pair)) return fail("value refused");
        store.passed(position_);
        continue;
      }
    }
    if (!read_pair_item(&key)) return false;
    if (!key_text(key, &text)) return false;
    if (!read_pair_item(&value)) return false;
    const auto* integer_key = std::get_if<std::int64_t>(&key.data);
    if (integer_key && *integer_key == position) ++keys_at_their_position;
    if (!store.add(std::move(text), std::move(value))) return fail("value refused");
    store.passed(position_);
  }
  if (!expect('}')) return false;
  *is_list = keys_at_their_position == count;
  return true;
}

// Converts each pair's value as it is read, for callers that want a flat array.
struct ConvertingStore {
  static constexpr bool kTakesSimplePairs = false;
  const ValueConverter& convert;
  std::vector<Array::Entry> entries;
  // Room for one more: a caller reading back a file usually adds an entry,
  // and growing a large vector by one would move every entry.
  void reserve(size_t count) {
    entries.reserve(count + 1);
    common::prefer_huge_pages(entries.data(), entries.capacity() * sizeof(Array::Entry));
  }
  bool add(std::string key, SerializedValue value) {
    std::optional<Scalar> converted = convert(std::move(value));
    if (!converted) return false;
    entries.emplace_back(std::move(key), std::move(*converted));
    return true;
  }
  void passed(size_t) {}
};

// Hands each pair on to a sink of the caller's; tells it of the bytes passed
// every kPassedStep bytes.
struct SinkStore {
  static constexpr bool kTakesSimplePairs = true;
  static constexpr size_t kPassedStep = 64 * 1024;
  PairSink& sink;
  size_t told = 0;
  void reserve(size_t count) { sink.reserve(count); }
  bool add(std::string&& key, SerializedValue&& value) {
    return sink.add(std::move(key), std::move(value));
  }
  bool add_simple(const SimplePair& pair) { return sink.add_simple(pair); }
  void passed(size_t offset) {
    if (offset - told < kPassedStep) return;
    told = offset;
    sink.passed(offset);
  }
};

}  // namespace

bool PairSink::add_simple(const SimplePair& pair) {
  SerializedValue value;
  switch (pair.value_kind) {
    case SimplePair::Kind::kText:
      value.data = std::string(pair.value);
      break;
    case SimplePair::Kind::kInteger:
      value.data = pair.value_integer;
      break;
    case SimplePair::Kind::kNoValue:
      break;
  }
  return add(std::string(pair.key), std::move(value));
}

bool unserialize_keyed_pairs(std::string_view bytes, PairSink& sink, const KeyLimits& limits) {
  Decoder decoder(bytes, limits);
  SinkStore store{sink};
  bool is_list;
  return decoder.skip_array_mark() && decoder.read_pairs(1, &is_list, store) && !is_list;
}

std::optional<Array> unserialize_keyed_array(std::string_view bytes, const ValueConverter& convert,
                                             const KeyLimits& limits) {
  Decoder decoder(bytes, limits);
  ConvertingStore store{convert, {}};
  bool is_list;
  if (!decoder.skip_array_mark() || !decoder.read_pairs(1, &is_list, store) || is_list)
    return std::nullopt;
  return Array::from_entries(std::move(store.entries));
}

DecodeResult unserialize(std::string_view bytes) {
  Decoder decoder(bytes);
  DecodeResult result;
  if (!decoder.read_value(&result.value, 0)) {
    result.value.data = NoValue{};
    result.failure = decoder.failure();
  }
  return result;
}

}  // namespace serialized
