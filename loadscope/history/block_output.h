// Writing a new history file as it is encoded, a block at a time, never
// held whole.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/atomic_file.h"

namespace loadscope {

// Collects a new file's bytes and hands them on a block at a time.
class BlockOutput {
 public:
  explicit BlockOutput(const common::ContentOutput& output)
      : output_(output), buffer_(new char[kCapacity]) {}
  void bytes(std::string_view bytes) {
    if (bytes.size() > kCapacity - used_) flush();
    if (bytes.size() > kCapacity) {
      ok_ = ok_ && output_(bytes);
      return;
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // One text as serialize writes it: s:<length>:"<text>";
  void text(std::string_view text) {
    if (text.size() + kTextFrame > kCapacity - used_) flush();
    if (text.size() + kTextFrame > kCapacity) {
      bytes("s:" + std::to_string(text.size()) + ":\"");
      bytes(text);
      bytes("\";");
      return;
    }
    char* at = buffer_.get() + used_;
    *at++ = 's';
    *at++ = ':';
    at = std::to_chars(at, at + 24, text.size()).ptr;
    *at++ = ':';
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    *at++ = ';';
    used_ = static_cast<std::size_t>(at - buffer_.get());
  }
  // Hands on what is left; false when any block was refused.
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kCapacity = std::size_t{256} << 10;
  static constexpr std::size_t kTextFrame = 32;  // s: digits :" "; around a text
  void flush() {
    if (ok_ && used_ > 0) ok_ = output_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  const common::ContentOutput& output_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// The keys 1..count in byte order ("1", "10", "100", ..., "11", ..., "2"),
// each handed to `visit`.
template <typename Visit>
void for_each_key_in_byte_order(std::uint64_t count, Visit visit) {
  std::uint64_t key = 1;
  while (count > 0) {
    visit(key);
    if (key <= count / 10) {
      key *= 10;
      continue;
    }
    while (key % 10 == 9 || key + 1 > count) {
      key /= 10;
      if (key == 0) return;
    }
    ++key;
  }
}

}  // namespace loadscope
