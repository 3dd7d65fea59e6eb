// Flat tables of keys for the measures and the bases' rank models. A base of
// a million words gives a million distinct tokens and some thirty million
// n-gram occurrences, so the tables are flat (no node per key, no string per
// key). A rank model counts its base's n-grams in a gram_counter; the
// measures keep their frequent tokens and words in string_tables.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nerith::rank {

inline constexpr uint32_t no_id = UINT32_MAX;

// Distinct byte strings, numbered 0, 1, ... in the order first met; their
// bytes in one buffer, an open-addressing table of ids over them.
class string_table {
 public:
  // Room for n keys of about bytes bytes in all, so that filling the table
  // does not rebuild it again and again.
  void reserve(size_t n, size_t bytes) {
    bytes_.reserve(bytes);
    at_.reserve(n + 1);
    size_t cap = 64;
    while (!roomy(n + 1, cap)) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  // The id of s, numbering it when it is new.
  uint32_t intern(std::string_view s) { return intern(s, hash(s)); }
  // The same for s whose hash() is h, made ahead (on another thread, say).
  uint32_t intern(std::string_view s, uint64_t h) {
    if (!roomy(size() + 1, slots_.size())) grow();
    size_t i = static_cast<size_t>(h) & mask_;
    for (; slots_[i].id != no_id; i = (i + 1) & mask_)
      if (slots_[i].tag == tag(h) && key(slots_[i].id) == s) return slots_[i].id;
    const auto id = static_cast<uint32_t>(size());
    slots_[i] = {id, tag(h)};
    bytes_.append(s);
    at_.push_back(bytes_.size());
    return id;
  }
  // The id of s, or no_id.
  [[nodiscard]] uint32_t find(std::string_view s) const {
    if (slots_.empty()) return no_id;
    const uint64_t h = hash(s);
    for (size_t i = static_cast<size_t>(h) & mask_; slots_[i].id != no_id; i = (i + 1) & mask_)
      if (slots_[i].tag == tag(h) && key(slots_[i].id) == s) return slots_[i].id;
    return no_id;
  }
  [[nodiscard]] std::string_view key(uint32_t id) const {
    return std::string_view(bytes_).substr(at_[id], at_[id + 1] - at_[id]);
  }
  [[nodiscard]] size_t size() const { return at_.size() - 1; }
  // Fetches the slot a key of hash h is looked for first, ahead of an
  // intern() that would otherwise wait for it.
  void prefetch(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<size_t>(h) & mask_]);
  }
  [[nodiscard]] static uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

 private:
  // The hash's high bits, kept in the slot: most keys that are not s are
  // told apart without reading their bytes.
  [[nodiscard]] static uint32_t tag(uint64_t h) { return static_cast<uint32_t>(h >> 32); }
  // A table of cap slots holds n keys while at most two thirds full: the
  // tokens of several large bases fill millions of slots, so a sparser
  // table costs more memory than its shorter probes save.
  [[nodiscard]] static bool roomy(size_t n, size_t cap) { return n * 3 <= cap * 2; }
  void grow() { rehash(slots_.empty() ? 64 : slots_.size() * 2); }
  // Lays every key out anew in a table of cap slots (a power of two). The
  // hashes are made again rather than kept: reserve() makes growing rare.
  void rehash(size_t cap) {
    slots_.assign(cap, slot{});
    mask_ = cap - 1;
    for (uint32_t id = 0; id < size(); ++id) {
      const uint64_t h = hash(key(id));
      size_t i = static_cast<size_t>(h) & mask_;
      while (slots_[i].id != no_id) i = (i + 1) & mask_;
      slots_[i] = {id, tag(h)};
    }
  }
  struct slot {
    uint32_t id = no_id;
    uint32_t tag = 0;
  };

  std::string bytes_;
  std::vector<size_t> at_{0};  // key id: bytes_[at_[id], at_[id + 1])
  std::vector<slot> slots_;
  size_t mask_ = 0;
};

// The n-grams of one base at a time, with their counts: orders 1 and 2 in
// arrays, 3 and 4 in tables that hold the count beside the key, so that
// counting a gram touches one place. A base of a million words brings some
// thirty million grams, most of them to a table bigger than the caches, so
// the places a word's grams go to are fetched before they are counted.
class gram_counter {
 public:
  struct gram {
    int n;
    uint32_t packed;
  };
  gram_counter() : short_(256 + 65536, 0) { reset(); }
  // Counts every gram of one word, c times.
  void add(const gram* g, size_t count, int64_t c) {
    for (size_t i = 0; i < count; ++i)
      if (g[i].n >= 3) long_[g[i].n - 3].prefetch(g[i].packed);
    for (size_t i = 0; i < count; ++i) {
      if (g[i].n == 1)
        short_[g[i].packed] += c;
      else if (g[i].n == 2)
        short_[256 + g[i].packed] += c;
      else
        long_[g[i].n - 3].add(g[i].packed, c);
    }
  }
  // Calls f(n, packed, count) for every gram counted since the last drain,
  // then forgets them.
  template <class F>
  void drain(F&& f) {
    for (uint32_t k = 0; k < 256; ++k)
      if (short_[k] != 0) f(1, k, short_[k]);
    for (uint32_t k = 0; k < 65536; ++k)
      if (short_[256 + k] != 0) f(2, k, short_[256 + k]);
    for (int n = 3; n <= 4; ++n) long_[n - 3].each([&](uint32_t k, int64_t c) { f(n, k, c); });
    reset();
  }

 private:
  // Key and count in 8 bytes, so that the table of a large base stays small
  // (a count is positive, so 0 marks an empty slot); the rare count past 32
  // bits goes on in a map of its own.
  class table {
   public:
    table() : slots_(1024), mask_(1023) {}
    void prefetch(uint32_t k) const { __builtin_prefetch(&slots_[spread(k) & mask_]); }
    void add(uint32_t k, int64_t c) {
      if ((count_ + 1) * 2 > slots_.size()) grow();
      size_t i = spread(k) & mask_;
      while (slots_[i].count != 0 && slots_[i].key != k) i = (i + 1) & mask_;
      slot& s = slots_[i];
      if (s.count == 0) ++count_;
      if (c <= static_cast<int64_t>(UINT32_MAX - s.count)) {
        s.key = k;
        s.count += static_cast<uint32_t>(c);
        return;
      }
      // Past 32 bits: the slot keeps 1 (a mark that it is in use) and the
      // rest is counted aside.
      big_[k] += static_cast<int64_t>(s.count) - 1 + c;
      s.key = k;
      s.count = 1;
    }
    template <class F>
    void each(F&& f) const {
      for (const slot& s : slots_) {
        if (s.count == 0) continue;
        int64_t c = s.count;
        if (!big_.empty())
          if (const auto it = big_.find(s.key); it != big_.end()) c += it->second;
        f(s.key, c);
      }
    }

   private:
    struct slot {
      uint32_t key = 0;
      uint32_t count = 0;
    };
    [[nodiscard]] static size_t spread(uint32_t k) {
      return static_cast<size_t>((static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull) >> 32);
    }
    void grow() {
      std::vector<slot> old(slots_.size() * 2);
      old.swap(slots_);
      mask_ = slots_.size() - 1;
      for (const slot& s : old) {
        if (s.count == 0) continue;
        size_t i = spread(s.key) & mask_;
        while (slots_[i].count != 0) i = (i + 1) & mask_;
        slots_[i] = s;
      }
    }
    std::vector<slot> slots_;
    size_t mask_;
    size_t count_ = 0;
    std::unordered_map<uint32_t, int64_t> big_;
  };
  // Small again, so that a small base after a large one is not charged for
  // the large one's table.
  void reset() {
    std::fill(short_.begin(), short_.end(), 0);
    long_[0] = table();
    long_[1] = table();
  }
  std::vector<int64_t> short_;
  table long_[2];
};

}  // namespace nerith::rank
