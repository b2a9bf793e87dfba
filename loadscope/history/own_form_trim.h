// The days bound's trim of a history in the daemon's own form, without
// decoding it: keys exactly 1..n in byte order, values of one to nine bytes
// (what the own-form scan shows whole, own_form_scan.h). A second scan of
// the file collects the values of the newest entries kept, ten bytes each,
// and they are written out renumbered from 1, the new sample the last. So a
// history of any size is trimmed in one block of the file and the entries
// kept, never held whole. The bytes are those of the plain way, which
// orders such keys by their numbers (entries.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "loadscope/history/own_form_scan.h"

namespace loadscope {

class TrimCollector : public EntryVisitor {
 public:
  // For a history of keys 1..`count` that keeps `kept` entries with the new one.
  TrimCollector(std::uint64_t count, std::uint64_t kept);

  void entry(std::string_view key, std::string_view value, std::uint64_t begin,
             std::uint64_t end) override;

  // Writes the trimmed history, `sample_text` its last entry; false when the
  // scan showed entries of another form than the one described above, or
  // when `output` refused a block.
  bool write(const std::string& sample_text, const common::ContentOutput& output) const;

 private:
  static constexpr std::size_t kSlot = 10;  // a length byte, then up to nine bytes
  std::uint64_t count_;
  std::uint64_t first_kept_;  // the number of the oldest entry kept
  std::uint64_t kept_;        // with the new sample
  std::vector<char> values_;  // by number from first_kept_, kSlot bytes each
  std::uint64_t seen_ = 0;
  bool usable_ = true;
};

}  // namespace loadscope
