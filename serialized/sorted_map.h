// A map from byte-string key to value, kept in byte-wise ascending key order
// (each byte compared as unsigned; a key that is the beginning of another
// comes first). Backed by one sorted vector: appending keys that arrive in
// order costs O(1) each, which is how every array the programs wrote reads back.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serialized {

template <class Value>
class SortedMap {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  SortedMap() = default;
  SortedMap(const SortedMap&) = default;
  SortedMap(SortedMap&&) noexcept = default;
  SortedMap& operator=(const SortedMap&) = default;
  SortedMap& operator=(SortedMap&&) noexcept = default;
  // Defined out of the class so that clang (with libstdc++) does not define
  // it while SerializedValue, which holds a SortedMap of itself, is still
  // incomplete. Declaring it takes the implicit moves away, hence the four above.
  ~SortedMap();

  // Builds a map from entries in any order; where a key occurs more than
  // once, the last occurrence wins. O(n) when the keys are already ascending.
  static SortedMap from_entries(std::vector<Entry> entries) {
    SortedMap map;
    map.entries_ = std::move(entries);
    if (!map.strictly_ascending()) map.sort_keeping_last();
    return map;
  }

  // Sets `key` to `value`, replacing an earlier value of the same key.
  void insert_or_assign(std::string key, Value value) {
    if (entries_.empty() || entries_.back().first < key) {
      entries_.emplace_back(std::move(key), std::move(value));
      return;
    }
    auto position = lower_bound(key);
    if (position != entries_.end() && position->first == key) {
      position->second = std::move(value);
    } else {
      entries_.emplace(position, std::move(key), std::move(value));
    }
  }

  const Value* find(std::string_view key) const {
    auto position = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    if (position == entries_.end() || position->first != key) return nullptr;
    return &position->second;
  }

  void reserve(size_t count) { entries_.reserve(count); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool operator==(const SortedMap& other) const { return entries_ == other.entries_; }

 private:
  // std::string compares its bytes as unsigned char, which is the order wanted.
  static bool key_less(const Entry& entry, std::string_view key) { return entry.first < key; }

  typename std::vector<Entry>::iterator lower_bound(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  }

  bool strictly_ascending() const {
    for (size_t i = 1; i < entries_.size(); ++i) {
      if (!(entries_[i - 1].first < entries_[i].first)) return false;
    }
    return true;
  }

  void sort_keeping_last() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Among equal keys the stable sort kept arrival order: keep the last one.
    std::vector<Entry> unique;
    unique.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
      unique.push_back(std::move(entries_[i]));
    }
    entries_ = std::move(unique);
  }

  std::vector<Entry> entries_;
};

template <class Value>
SortedMap<Value>::~SortedMap() = default;

}  // namespace serialized
