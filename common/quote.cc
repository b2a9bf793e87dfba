#include "common/quote.h"

#include <utf8proc.h>

#include "common/utf8.h"

namespace common {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool is_go_printable(char32_t code_point) {
  if (code_point == ' ') return true;
  // Every other space separator (U+00A0, U+3000, ...) is not printable here,
  // and neither are controls, format characters, surrogates, private use and
  // unassigned code points: only the categories L, M, N, P and S are.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

constexpr char kLowerHex[] = "0123456789abcdef";

// `digits` lower-case hex digits of `value` after `prefix`, zero-padded.
void append_hex(std::string& out, const char* prefix, char32_t value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kLowerHex[(value >> shift) & 0xF];
}

// The short escape of a control character, or nullptr when it has none.
const char* short_escape(char32_t code_point) {
  switch (code_point) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

void append_escaped(std::string& out, char32_t code_point) {
  if (code_point == '"' || code_point == '\\') {
    out += '\\';
    out += static_cast<char>(code_point);
  } else if (is_go_printable(code_point)) {
    append_utf8(out, code_point);
  } else if (const char* escape = short_escape(code_point)) {
    out += escape;
  } else if (code_point < ' ' || code_point == 0x7F) {
    append_hex(out, "\\x", code_point, 2);
  } else if (code_point < 0x10000) {
    append_hex(out, "\\u", code_point, 4);
  } else {
    append_hex(out, "\\U", code_point, 8);
  }
}

}  // namespace

std::string quote_go(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const DecodedChar decoded = decode_utf8(text);
    if (decoded.valid) {
      append_escaped(out, decoded.code_point);
    } else {
      // The raw byte, not U+FFFD: the reader sees exactly what was given.
      append_hex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(decoded.length);
  }
  out += '"';
  return out;
}

}  // namespace common
