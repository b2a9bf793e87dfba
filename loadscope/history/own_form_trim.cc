/*
 * Collects, during a scan of a history whose keys are exactly 1..count, the values of the newest
 * entries to keep, then writes them renumbered from 1 with the new sample as the last key. entry
 * fills fixed ten-byte slots and marks the collector unusable on any entry outside that form;
 * write emits nothing unless every entry was seen and usable.
 */
#include "loadscope/history/own_form_trim.h"

#include <cstring>

#include "common/digits.h"
#include "common/huge_pages.h"
#include "loadscope/history/block_output.h"
#include "serialized/serialize.h"

namespace loadscope {

TrimCollector::TrimCollector(std::uint64_t count, std::uint64_t kept)
    : count_(count), first_kept_(count + 2 - kept), kept_(kept) {
  values_.resize(static_cast<std::size_t>(kept - 1) * kSlot);
  common::prefer_huge_pages(values_.data(), values_.size());
}

void TrimCollector::entry(std::string_view key, std::string_view value, std::uint64_t,
                          std::uint64_t) {
  ++seen_;
  if (!usable_) return;
  std::optional<std::uint64_t> number = common::parse_digits<std::uint64_t>(
      key, {.most_digits = 19, .leading_zero = common::LeadingZero::kNone});
  // A value of ten bytes or more reaches the visitor as empty, so both cases are refused; the
  // length byte must fit below kSlot.
  if (!number || *number > count_ || value.empty() || value.size() >= kSlot) {
    usable_ = false;
    return;
  }
  if (*number < first_kept_) return;
  char* slot = values_.data() + static_cast<std::size_t>(*number - first_kept_) * kSlot;
  slot[0] = static_cast<char>(value.size());
  std::memcpy(slot + 1, value.data(), value.size());
}

bool TrimCollector::write(const std::string& sample_text,
                          const common::ContentOutput& output) const {
  // Keys strictly ascending (the scan's own check) and `count_` of them, all
  // within 1..count_: exactly 1..count_, each slot filled once.
  if (!usable_ || seen_ != count_) return false;
  BlockOutput out(output);
  out.bytes(serialized::serialize_header(static_cast<std::size_t>(kept_)));
  for_each_key_in_byte_order(kept_, [&](std::uint64_t key) {
    out.text(std::to_string(key));
    if (key == kept_) {
      out.text(sample_text);
    } else {
      // New key k is old key first_kept_ + k - 1, stored in slot k - 1: with first_kept_ 8, new
      // keys 1 to 3 read slots 0 to 2, old keys 8 to 10.
      const char* slot = values_.data() + static_cast<std::size_t>(key - 1) * kSlot;
      out.text(std::string_view(slot + 1, static_cast<unsigned char>(slot[0])));
    }
  });
  out.bytes("}");
  return out.finish();
}

}  // namespace loadscope
