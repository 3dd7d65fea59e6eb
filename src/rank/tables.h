// Flat tables of keys for the measures and the bases' rank models. A base of
// a million words gives a million distinct tokens and some thirty million
// n-gram occurrences, so the tables are flat (no node per key, no string per
// key). A rank model counts its base's n-grams in a gram_counter; the
// measures keep their frequent tokens and words in string_tables. The
// tables of keys with values by base (by_base, collector, regroup) serve a
// union of several bases' keys in one table.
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

// uint32 keys to ids, open addressing; key and id side by side, so that a
// lookup touches one place.
class u32_map {
 public:
  // The id of k; when it has none, add() gives it one.
  template <class Add>
  uint32_t intern(uint32_t k, Add&& add) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t i = spread(k) & mask_;
    while (slots_[i].id != no_id) {
      if (slots_[i].key == k) return slots_[i].id;
      i = (i + 1) & mask_;
    }
    ++count_;
    slots_[i] = {k, add()};
    return slots_[i].id;
  }
  [[nodiscard]] uint32_t find(uint32_t k) const {
    if (slots_.empty()) return no_id;
    size_t i = spread(k) & mask_;
    while (slots_[i].id != no_id) {
      if (slots_[i].key == k) return slots_[i].id;
      i = (i + 1) & mask_;
    }
    return no_id;
  }

 private:
  struct slot {
    uint32_t key = 0;
    uint32_t id = no_id;
  };
  [[nodiscard]] static size_t spread(uint32_t k) {
    return static_cast<size_t>((static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void grow() {
    const size_t cap = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<slot> old(cap);
    old.swap(slots_);
    mask_ = cap - 1;
    for (const slot& s : old) {
      if (s.id == no_id) continue;
      size_t i = spread(s.key) & mask_;
      while (slots_[i].id != no_id) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Byte n-grams of 1 to 4 bytes, numbered in the order first met. A gram is
// its bytes packed into an integer (first byte highest); orders 1 and 2
// index an array, 3 and 4 a table each.
class gram_table {
 public:
  gram_table() : short_(256 + 65536, no_id) {}
  uint32_t intern(int n, uint32_t packed) {
    const auto add = [&] {
      order_.push_back(static_cast<uint8_t>(n));
      return static_cast<uint32_t>(order_.size() - 1);
    };
    if (n <= 2) {
      uint32_t& id = short_[slot(n, packed)];
      if (id == no_id) id = add();
      return id;
    }
    return long_[n - 3].intern(packed, add);
  }
  [[nodiscard]] uint32_t find(int n, uint32_t packed) const {
    return n <= 2 ? short_[slot(n, packed)] : long_[n - 3].find(packed);
  }
  [[nodiscard]] int order(uint32_t id) const { return order_[id]; }
  [[nodiscard]] size_t size() const { return order_.size(); }

 private:
  [[nodiscard]] static size_t slot(int n, uint32_t packed) { return n == 1 ? packed : 256 + packed; }
  std::vector<uint32_t> short_;
  u32_map long_[2];
  std::vector<uint8_t> order_;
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

// One key's values for the bases that have it, bases in increasing order:
// key id's entries are [at[id], at[id + 1]).
template <class T>
struct by_base {
  std::vector<uint32_t> at;
  std::vector<uint32_t> base;
  std::vector<T> value;
};

// The counts of c with each key k counted as key to[k] (left out when
// to[k] is no_id), for keys 0 .. nkeys - 1: keys that meet in one base add
// up, and each key's bases stay in increasing order.
inline by_base<int64_t> regroup(const by_base<int64_t>& c, const std::vector<uint32_t>& to, size_t nkeys) {
  by_base<int64_t> r;
  r.at.assign(nkeys + 1, 0);
  const size_t from = c.at.size() - 1;
  for (size_t k = 0; k < from; ++k)
    if (to[k] != no_id) r.at[to[k] + 1] += c.at[k + 1] - c.at[k];
  for (size_t i = 0; i < nkeys; ++i) r.at[i + 1] += r.at[i];
  r.base.resize(r.at[nkeys]);
  r.value.resize(r.at[nkeys]);
  {
    std::vector<uint32_t> next(r.at.begin(), r.at.end() - 1);
    for (size_t k = 0; k < from; ++k) {
      if (to[k] == no_id) continue;
      for (uint32_t j = c.at[k]; j < c.at[k + 1]; ++j) {
        const uint32_t w = next[to[k]]++;
        r.base[w] = c.base[j];
        r.value[w] = c.value[j];
      }
    }
  }
  // Keys that several keys met in: their entries in base order, one a base.
  std::vector<std::pair<uint32_t, int64_t>> one;
  uint32_t w = 0;
  for (size_t k = 0; k < nkeys; ++k) {
    const uint32_t lo = r.at[k], hi = r.at[k + 1];
    r.at[k] = w;
    one.clear();
    for (uint32_t j = lo; j < hi; ++j) one.emplace_back(r.base[j], r.value[j]);
    if (one.size() > 1) std::sort(one.begin(), one.end());
    for (const auto& [b, v] : one) {
      if (w > r.at[k] && r.base[w - 1] == b) {
        r.value[w - 1] += v;
        continue;
      }
      r.base[w] = b;
      r.value[w] = v;
      ++w;
    }
  }
  r.at[nkeys] = w;
  r.base.resize(w);
  r.value.resize(w);
  return r;
}

// Counts of (key, base), the bases met in increasing order; a key met twice
// for one base adds up. The base at hand is counted in an array by key, and
// its keys are written out when the next base starts (or at finish()).
class collector {
 public:
  struct item {
    uint32_t id;
    uint32_t base;
    int64_t count;
  };
  void add(uint32_t id, uint32_t b, int64_t c) {
    if (c == 0) return;
    if (b != base_) {
      flush();
      base_ = b;
    }
    if (id >= count_.size()) count_.resize(std::max<size_t>(id + 1, count_.size() * 2), 0);
    if (count_[id] == 0) touched_.push_back(id);
    count_[id] += c;
  }
  // Ends the counting; items() and by_key() are whole after it.
  void finish() {
    flush();
    count_ = {};
    touched_ = {};
  }
  // Base after base, each base's keys in the order first met.
  [[nodiscard]] const std::vector<item>& items() const { return items_; }
  // Grouped by key, for keys 0 .. nkeys - 1.
  [[nodiscard]] by_base<int64_t> by_key(size_t nkeys) const {
    by_base<int64_t> r;
    r.at.assign(nkeys + 1, 0);
    for (const item& it : items_) ++r.at[it.id + 1];
    for (size_t i = 0; i < nkeys; ++i) r.at[i + 1] += r.at[i];
    r.base.resize(items_.size());
    r.value.resize(items_.size());
    std::vector<uint32_t> next(r.at.begin(), r.at.end() - 1);
    for (const item& it : items_) {  // stable: bases stay in increasing order
      const uint32_t j = next[it.id]++;
      r.base[j] = it.base;
      r.value[j] = it.count;
    }
    return r;
  }
 private:
  void flush() {
    for (const uint32_t id : touched_) {
      items_.push_back({id, base_, count_[id]});
      count_[id] = 0;
    }
    touched_.clear();
  }
  uint32_t base_ = no_id;
  std::vector<int64_t> count_;     // by key, for the base at hand
  std::vector<uint32_t> touched_;  // its keys, in the order first met
  std::vector<item> items_;
};

}  // namespace nerith::rank
