#include "rank/model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/dirsync.h"
#include "platform/mapfile.h"
#include "rank/keys.h"
#include "rank/tables.h"
#include "store/layout.h"

namespace nerith::rank {

namespace {

// Raised with any change to what a model holds or how it is laid out: the
// keys (keys.h), the hash, the mix, the header.
constexpr uint32_t model_version = 1;
constexpr char model_magic[8] = {'n', 'e', 'r', 'i', 't', 'h', 'R', 'M'};
static_assert(gram_max == 4, "a model holds the n-grams of 1 to 4 bytes");

// The header, byte offsets from the start of the file.
constexpr size_t at_magic = 0;
constexpr size_t at_version = 8;       // u32
constexpr size_t at_headerbytes = 12;  // u32
constexpr size_t at_filebytes = 16;    // u64
constexpr size_t at_print = 24;
constexpr size_t print_bytes = sizeof(base_print::bytes);
constexpr size_t at_totals = at_print + print_bytes;  // i64: tokens, words, grams of 1 .. 4 bytes
constexpr size_t ntotals = 6;
constexpr size_t at_sizes = at_totals + 8 * ntotals;  // u64: keys and directory bits of the four tables
constexpr size_t ntables = 4;                         // tokens, words, 3-grams, 4-grams
constexpr size_t at_sections = at_sizes + 16 * ntables;
constexpr size_t nsections = 20;
constexpr size_t at_checksum = at_sections + 16 * nsections;
constexpr size_t header_bytes = at_checksum + 8;
static_assert(print_bytes == 272);
static_assert(at_sizes == 344 && at_sections == 408 && at_checksum == 728);
static_assert(header_bytes == model_header_bytes);

// Sections: a string table t at 5 t (hashes, counts, offsets, pool,
// directory), the short n-grams' counts, then a gram table of order n at
// 11 + 3 (n - 3) (mixed keys, counts, directory), then the counts too large
// for 32 bits. A count is a u32; UINT32_MAX says that the count is in the
// last section, a list of (kind << 32 | index, count) sorted by its key,
// the kinds those of count_kind.
constexpr size_t sec_hash = 0, sec_count = 1, sec_at = 2, sec_pool = 3, sec_dir = 4;
constexpr size_t sec_short = 10;
constexpr size_t sec_gram = 11, sec_gkey = 0, sec_gcount = 1, sec_gdir = 2;
constexpr size_t sec_wide = 17;
// Then, for each string table, its most frequent keys, most frequent first,
// each a record of its own (hash u32, length u32, count i64, the bytes in
// top_room), so that the keys looked for first are read from one place
// without the table's pages around them.
constexpr size_t sec_top = 18;
constexpr size_t top_keys = 4096;
constexpr size_t top_room = 56;  // bytes of a key: a stored word's most
constexpr size_t top_record = 16 + top_room;
enum count_kind : uint64_t { kind_tokens = 0, kind_words = 1, kind_gram3 = 2, kind_gram4 = 3, kind_short = 4 };
constexpr uint32_t wide_count = UINT32_MAX;
constexpr size_t short_grams = 256 + 65536;
constexpr uint32_t max_bits = 30;

[[nodiscard]] size_t string_section(size_t t, size_t part) { return 5 * t + part; }
[[nodiscard]] size_t gram_section(int n, size_t part) { return sec_gram + 3 * static_cast<size_t>(n - 3) + part; }

template <class T>
[[nodiscard]] T swapped(T v) {
  T r;
  const auto* s = reinterpret_cast<const uint8_t*>(&v);
  auto* d = reinterpret_cast<uint8_t*>(&r);
  for (size_t i = 0; i < sizeof v; ++i) d[i] = s[sizeof v - 1 - i];
  return r;
}
template <class T>
[[nodiscard]] T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = swapped(v);
  return v;
}
template <class T>
void store_le(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = swapped(v);
  std::memcpy(p, &v, sizeof v);
}

// The directory slot of a hash or mixed key among 2^bits.
[[nodiscard]] size_t slot32(uint32_t k, uint32_t bits) { return bits ? static_cast<size_t>(k >> (32 - bits)) : 0; }
// Enough bits that a slot holds about four keys: their hashes share a cache
// line, and the directory stays small.
[[nodiscard]] uint32_t bits_for(size_t n) {
  uint32_t b = 0;
  while (b < max_bits && (size_t{4} << b) < n) ++b;
  return b;
}
// The hash a string table is sorted by: key_hash's high half.
[[nodiscard]] uint32_t hash32(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

void put_print(base_print& p, size_t at, int64_t v) { store_le<int64_t>(p.bytes.data() + at, v); }

}  // namespace

uint64_t key_hash(std::string_view s) {
  // Eight bytes at a time, each step a multiply and a fold; the length in
  // the seed, so that keys that differ only by trailing zero bytes differ.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(s.size()) * 0xff51afd7ed558ccdull);
  const auto step = [&h](uint64_t v) {
    h ^= v;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) step(load_le<uint64_t>(reinterpret_cast<const uint8_t*>(s.data()) + i));
  if (i < s.size()) {
    uint64_t v = 0;
    for (size_t j = 0; i + j < s.size(); ++j) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[i + j])) << (8 * j);
    step(v);
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

base_print print_of(const fuzzybase& base) {
  base_print p;
  const std::string& name = base.name();
  for (int f = 0; f < 6; ++f) {
    const std::string path = f == 0 ? mhname(name) : bucketname(name, f - 1);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return p;
    const size_t at = static_cast<size_t>(f) * 40;
    put_print(p, at, static_cast<int64_t>(st.st_dev));
    put_print(p, at + 8, static_cast<int64_t>(st.st_ino));
    put_print(p, at + 16, static_cast<int64_t>(st.st_size));
    put_print(p, at + 24, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    put_print(p, at + 32, static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
  }
  const statistics s = base.stats();
  put_print(p, 240, s.mastersum);
  put_print(p, 248, s.totalwords);
  put_print(p, 256, s.marked);
  put_print(p, 264, s.highestfreq);
  p.ok = true;
  return p;
}

struct base_model::impl {
  mapfile map;               // the file, when the model was read from one
  std::vector<uint8_t> own;  // the bytes, when it was made here
  const uint8_t* data = nullptr;
  size_t bytes = 0;
  int64_t totals[ntotals] = {};
  uint64_t keys[ntables] = {};
  uint32_t bits[ntables] = {};
  struct section {
    const uint8_t* p = nullptr;
    uint64_t len = 0;
  };
  section sec[nsections];

  // Count i of a kind, from the list of wide ones when it says so (0 when
  // the list lacks it: a damaged file).
  [[nodiscard]] int64_t count(const section& at, count_kind kind, size_t i) const {
    const uint32_t c = load_le<uint32_t>(at.p + 4 * i);
    if (c != wide_count) return c;
    const section& w = sec[sec_wide];
    const uint64_t key = static_cast<uint64_t>(kind) << 32 | i;
    size_t lo = 0, hi = w.len / 16;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const auto k = load_le<uint64_t>(w.p + 16 * mid);
      if (k == key) return load_le<int64_t>(w.p + 16 * mid + 8);
      if (k < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return 0;
  }
  // The bytes of key i of string table t; empty when its offsets are out
  // of order or outside the pool (a damaged file: no key is empty).
  [[nodiscard]] std::string_view key(size_t t, size_t i) const {
    const section& at = sec[string_section(t, sec_at)];
    const section& pool = sec[string_section(t, sec_pool)];
    const auto a = load_le<uint32_t>(at.p + 4 * i), e = load_le<uint32_t>(at.p + 4 * (i + 1));
    if (a > e || e > pool.len) return {};
    return {reinterpret_cast<const char*>(pool.p) + a, e - a};
  }
  [[nodiscard]] uint32_t hash(size_t t, size_t i) const {
    return load_le<uint32_t>(sec[string_section(t, sec_hash)].p + 4 * i);
  }
  [[nodiscard]] int64_t string_count(size_t t, size_t i) const {
    return count(sec[string_section(t, sec_count)], t == 0 ? kind_tokens : kind_words, i);
  }
  // The keys [lo, hi) of a directory slot, kept inside the table.
  static void slot_range(const section& dir, size_t slot, size_t n, size_t& lo, size_t& hi) {
    lo = std::min<size_t>(load_le<uint32_t>(dir.p + 4 * slot), n);
    hi = std::min<size_t>(load_le<uint32_t>(dir.p + 4 * (slot + 1)), n);
    if (lo > hi) lo = hi;
  }

  // Points the sections into data and checks that the file is whole and
  // says of itself only what fits in it.
  [[nodiscard]] bool bind(const base_print* print) {
    if (bytes < header_bytes) return false;
    if (std::memcmp(data + at_magic, model_magic, sizeof model_magic) != 0) return false;
    if (load_le<uint32_t>(data + at_version) != model_version) return false;
    if (load_le<uint32_t>(data + at_headerbytes) != header_bytes) return false;
    if (load_le<uint64_t>(data + at_filebytes) != bytes) return false;
    if (load_le<uint64_t>(data + at_checksum) !=
        key_hash(std::string_view(reinterpret_cast<const char*>(data), at_checksum)))
      return false;
    if (print && std::memcmp(data + at_print, print->bytes.data(), print_bytes) != 0) return false;
    for (size_t i = 0; i < ntotals; ++i) totals[i] = load_le<int64_t>(data + at_totals + 8 * i);
    for (size_t t = 0; t < ntables; ++t) {
      keys[t] = load_le<uint64_t>(data + at_sizes + 16 * t);
      const uint64_t b = load_le<uint64_t>(data + at_sizes + 16 * t + 8);
      if (keys[t] >= UINT32_MAX || b > max_bits) return false;
      bits[t] = static_cast<uint32_t>(b);
    }
    for (size_t s = 0; s < nsections; ++s) {
      const uint64_t off = load_le<uint64_t>(data + at_sections + 16 * s);
      const uint64_t len = load_le<uint64_t>(data + at_sections + 16 * s + 8);
      if (off < header_bytes || off % 8 != 0 || off > bytes || len > bytes - off) return false;
      sec[s] = {data + off, len};
    }
    const auto dir_len = [&](size_t t) { return ((uint64_t{1} << bits[t]) + 1) * 4; };
    for (size_t t = 0; t < 2; ++t) {
      const uint64_t n = keys[t];
      if (sec[string_section(t, sec_hash)].len != 4 * n || sec[string_section(t, sec_count)].len != 4 * n ||
          sec[string_section(t, sec_at)].len != 4 * (n + 1) || sec[string_section(t, sec_pool)].len >= UINT32_MAX ||
          sec[string_section(t, sec_dir)].len != dir_len(t))
        return false;
    }
    if (sec[sec_short].len != 4 * short_grams) return false;
    for (int n = 3; n <= 4; ++n) {
      const size_t t = static_cast<size_t>(n - 1);
      if (sec[gram_section(n, sec_gkey)].len != 4 * keys[t] || sec[gram_section(n, sec_gcount)].len != 4 * keys[t] ||
          sec[gram_section(n, sec_gdir)].len != dir_len(t))
        return false;
    }
    for (size_t t = 0; t < 2; ++t)
      if (sec[sec_top + t].len % top_record != 0 || sec[sec_top + t].len > top_record * top_keys) return false;
    return sec[sec_wide].len % 16 == 0;
  }
};

base_model::base_model(std::unique_ptr<impl> p) : p_(std::move(p)) {}
base_model::base_model(base_model&&) noexcept = default;
base_model& base_model::operator=(base_model&&) noexcept = default;
base_model::~base_model() = default;

std::string base_model::path_of(const std::string& name) { return name + ".rank"; }

namespace {

// Lays out a model of the counted keys.
class writer {
 public:
  // The keys of a string table with their counts, sorted by (hash, bytes)
  // once finish() has summed the counts of a key met more than once.
  struct strings {
    struct item {
      uint32_t hash;
      uint32_t len;
      uint64_t at;  // in bytes
      int64_t count;
    };
    std::string bytes;
    std::vector<item> items;
    [[nodiscard]] std::string_view key(const item& i) const { return std::string_view(bytes).substr(i.at, i.len); }
    void add(std::string_view k, int64_t c) {
      items.push_back({hash32(key_hash(k)), static_cast<uint32_t>(k.size()), bytes.size(), c});
      bytes.append(k);
    }
    void finish() {
      std::sort(items.begin(), items.end(), [&](const item& x, const item& y) {
        if (x.hash != y.hash) return x.hash < y.hash;
        return key(x) < key(y);
      });
      size_t w = 0;
      for (const item& i : items) {
        if (w > 0 && items[w - 1].hash == i.hash && key(items[w - 1]) == key(i)) {
          items[w - 1].count += i.count;
          continue;
        }
        items[w++] = i;
      }
      items.resize(w);
    }
  };
  struct grams {
    std::vector<std::pair<uint32_t, int64_t>> items;  // (mixed key, count), sorted
  };

  std::vector<uint8_t> write(const base_print& print, const int64_t (&totals)[ntotals], const strings (&s)[2],
                             const std::vector<int64_t>& short_counts, const grams (&g)[2]) {
    uint64_t sizes[nsections] = {};
    uint32_t bits[ntables] = {};
    uint64_t nkeys[ntables] = {};
    for (size_t t = 0; t < 2; ++t) {
      const size_t n = s[t].items.size();
      uint64_t pool = 0;
      for (const auto& i : s[t].items) pool += i.len;
      if (pool >= UINT32_MAX) throw std::length_error("a rank model of more than 4 GB of keys");
      nkeys[t] = n;
      bits[t] = bits_for(n);
      sizes[string_section(t, sec_hash)] = 4 * n;
      sizes[string_section(t, sec_count)] = 4 * n;
      sizes[string_section(t, sec_at)] = 4 * (n + 1);
      sizes[string_section(t, sec_pool)] = pool;
      sizes[string_section(t, sec_dir)] = ((uint64_t{1} << bits[t]) + 1) * 4;
    }
    sizes[sec_short] = 4 * short_grams;
    for (int n = 3; n <= 4; ++n) {
      const size_t t = static_cast<size_t>(n - 1);
      const size_t c = g[n - 3].items.size();
      nkeys[t] = c;
      bits[t] = bits_for(c);
      sizes[gram_section(n, sec_gkey)] = 4 * c;
      sizes[gram_section(n, sec_gcount)] = 4 * c;
      sizes[gram_section(n, sec_gdir)] = ((uint64_t{1} << bits[t]) + 1) * 4;
    }
    // The wide counts, found before the layout is fixed.
    std::vector<std::pair<uint64_t, int64_t>> wide;
    const auto note = [&](count_kind kind, size_t i, int64_t c) {
      if (c >= static_cast<int64_t>(wide_count)) wide.emplace_back(static_cast<uint64_t>(kind) << 32 | i, c);
    };
    for (size_t t = 0; t < 2; ++t)
      for (size_t i = 0; i < s[t].items.size(); ++i) note(t == 0 ? kind_tokens : kind_words, i, s[t].items[i].count);
    for (int n = 3; n <= 4; ++n)
      for (size_t i = 0; i < g[n - 3].items.size(); ++i)
        note(n == 3 ? kind_gram3 : kind_gram4, i, g[n - 3].items[i].second);
    for (size_t i = 0; i < short_grams; ++i) note(kind_short, i, short_counts[i]);
    std::sort(wide.begin(), wide.end());
    sizes[sec_wide] = 16 * wide.size();
    // The most frequent keys of each string table, by their places; a key
    // too long for its record ends the list there.
    std::vector<uint32_t> top[2];
    for (size_t t = 0; t < 2; ++t) {
      const auto& items = s[t].items;
      std::vector<uint32_t>& v = top[t];
      v.resize(items.size());
      for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>(i);
      const size_t keep = std::min(v.size(), top_keys);
      const auto more = [&](uint32_t a, uint32_t b) {
        const int64_t ca = items[a].count, cb = items[b].count;
        return ca != cb ? ca > cb : a < b;
      };
      std::partial_sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(keep), v.end(), more);
      v.resize(keep);
      for (size_t r = 0; r < v.size(); ++r)
        if (items[v[r]].len > top_room) {
          v.resize(r);
          break;
        }
      sizes[sec_top + t] = top_record * v.size();
    }

    uint64_t offs[nsections];
    uint64_t at = header_bytes;
    for (size_t i = 0; i < nsections; ++i) {
      at = (at + 7) / 8 * 8;
      offs[i] = at;
      at += sizes[i];
    }
    const uint64_t total = (at + 7) / 8 * 8;
    std::vector<uint8_t> out(total, 0);
    uint8_t* d = out.data();
    const auto put_count = [](uint8_t* p, int64_t c) {
      store_le<uint32_t>(p, c >= static_cast<int64_t>(wide_count) ? wide_count : static_cast<uint32_t>(c));
    };

    std::memcpy(d + at_magic, model_magic, sizeof model_magic);
    store_le<uint32_t>(d + at_version, model_version);
    store_le<uint32_t>(d + at_headerbytes, static_cast<uint32_t>(header_bytes));
    store_le<uint64_t>(d + at_filebytes, total);
    std::memcpy(d + at_print, print.bytes.data(), print_bytes);
    for (size_t i = 0; i < ntotals; ++i) store_le<int64_t>(d + at_totals + 8 * i, totals[i]);
    for (size_t t = 0; t < ntables; ++t) {
      store_le<uint64_t>(d + at_sizes + 16 * t, nkeys[t]);
      store_le<uint64_t>(d + at_sizes + 16 * t + 8, bits[t]);
    }
    for (size_t i = 0; i < nsections; ++i) {
      store_le<uint64_t>(d + at_sections + 16 * i, offs[i]);
      store_le<uint64_t>(d + at_sections + 16 * i + 8, sizes[i]);
    }

    for (size_t t = 0; t < 2; ++t) {
      const auto& items = s[t].items;
      uint8_t* hp = d + offs[string_section(t, sec_hash)];
      uint8_t* cp = d + offs[string_section(t, sec_count)];
      uint8_t* ap = d + offs[string_section(t, sec_at)];
      uint8_t* pp = d + offs[string_section(t, sec_pool)];
      uint32_t pool = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        const std::string_view key = s[t].key(items[i]);
        store_le<uint32_t>(hp + 4 * i, items[i].hash);
        put_count(cp + 4 * i, items[i].count);
        store_le<uint32_t>(ap + 4 * i, pool);
        std::memcpy(pp + pool, key.data(), key.size());
        pool += static_cast<uint32_t>(key.size());
      }
      store_le<uint32_t>(ap + 4 * items.size(), pool);
      directory(d + offs[string_section(t, sec_dir)], bits[t], items.size(),
                [&](size_t i) { return slot32(items[i].hash, bits[t]); });
    }
    for (size_t i = 0; i < short_grams; ++i) put_count(d + offs[sec_short] + 4 * i, short_counts[i]);
    for (int n = 3; n <= 4; ++n) {
      const size_t t = static_cast<size_t>(n - 1);
      const auto& items = g[n - 3].items;
      uint8_t* kp = d + offs[gram_section(n, sec_gkey)];
      uint8_t* cp = d + offs[gram_section(n, sec_gcount)];
      for (size_t i = 0; i < items.size(); ++i) {
        store_le<uint32_t>(kp + 4 * i, items[i].first);
        put_count(cp + 4 * i, items[i].second);
      }
      directory(d + offs[gram_section(n, sec_gdir)], bits[t], items.size(),
                [&](size_t i) { return slot32(items[i].first, bits[t]); });
    }
    for (size_t t = 0; t < 2; ++t)
      for (size_t r = 0; r < top[t].size(); ++r) {
        const auto& item = s[t].items[top[t][r]];
        uint8_t* rp = d + offs[sec_top + t] + top_record * r;
        store_le<uint32_t>(rp, item.hash);
        store_le<uint32_t>(rp + 4, item.len);
        store_le<int64_t>(rp + 8, item.count);
        std::memcpy(rp + 16, s[t].key(item).data(), item.len);
      }
    for (size_t i = 0; i < wide.size(); ++i) {
      store_le<uint64_t>(d + offs[sec_wide] + 16 * i, wide[i].first);
      store_le<int64_t>(d + offs[sec_wide] + 16 * i + 8, wide[i].second);
    }
    store_le<uint64_t>(d + at_checksum, key_hash(std::string_view(reinterpret_cast<const char*>(d), at_checksum)));
    return out;
  }

 private:
  // Slot i's keys start at dir[i]; dir[2^bits] is the number of keys.
  template <class Slot>
  static void directory(uint8_t* dp, uint32_t bits, size_t n, const Slot& slot) {
    const size_t slots = size_t{1} << bits;
    size_t j = 0;
    for (size_t i = 0; i <= slots; ++i) {
      while (j < n && slot(j) < i) ++j;
      store_le<uint32_t>(dp + 4 * i, static_cast<uint32_t>(i == slots ? n : j));
    }
  }
};

}  // namespace

base_model base_model::build(const fuzzybase& base, const base_print& print) {
  writer::strings s[2];  // the tokens, the folded words
  gram_counter counter;
  std::vector<gram_counter::gram> word_grams;
  int64_t totals[ntotals] = {};
  std::string buf, lower;
  base.for_each_record([&](const record& r) {
    if ((r.flag & 1) || r.masterfreq <= 0 || r.word.empty()) return;
    norm_into(r.word, buf);
    s[0].add(buf, r.masterfreq);
    totals[0] += r.masterfreq;
    if (!is_word(buf)) return;
    ascii_lower_into(buf, lower);
    s[1].add(lower, r.masterfreq);
    totals[1] += r.masterfreq;
    word_grams.clear();
    for_each_gram(buf, [&](int n, uint32_t packed) { word_grams.push_back({n, packed}); });
    counter.add(word_grams.data(), word_grams.size(), r.masterfreq);
  });
  std::vector<int64_t> short_counts(short_grams, 0);
  writer::grams g[2];
  counter.drain([&](int n, uint32_t packed, int64_t c) {
    totals[1 + n] += c;
    if (n == 1)
      short_counts[packed] = c;
    else if (n == 2)
      short_counts[256 + packed] = c;
    else
      g[n - 3].items.emplace_back(gram_mix(packed), c);
  });
  for (auto& x : g) std::sort(x.items.begin(), x.items.end());
  for (auto& x : s) x.finish();
  auto p = std::make_unique<impl>();
  p->own = writer().write(print, totals, s, short_counts, g);
  p->data = p->own.data();
  p->bytes = p->own.size();
  if (!p->bind(nullptr)) throw std::logic_error("a rank model that does not read back");
  return base_model(std::move(p));
}

std::unique_ptr<base_model> base_model::load(const std::string& path, const base_print& print, fileio& io) {
  if (!print.ok) return nullptr;
  // Only a file is read: opening a pipe left under the name would wait for
  // a writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto p = std::make_unique<impl>();
  if (!mopenread(p->map, io, path)) return nullptr;
  p->data = p->map.base;
  p->bytes = static_cast<size_t>(p->map.length);
  if (p->data == nullptr || !p->bind(&print)) return nullptr;
  return std::unique_ptr<base_model>(new base_model(std::move(p)));
}

bool base_model::save(const std::string& path, fileio& io) const {
  // A directory no one may write to is left as it is, even by a user the
  // system would let write there.
  {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
  }
  static std::atomic<unsigned> serial{0};
  const std::string tmp = path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
  if (io.unlink(tmp.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = io.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < p_->bytes;) {
    const ssize_t w = io.write(fd, p_->data + done, p_->bytes - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  ok = ok && io.fsync(fd) == 0;
  ok = io.close(fd) == 0 && ok;
  ok = ok && io.rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    (void)io.unlink(tmp.c_str());
    return false;
  }
  return syncdirof(io, path);
}

void base_model::release(table t) const {
  if (p_->map.base == nullptr) return;  // made here: its bytes are its own, not a file's
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto drop = [page](const impl::section& sec) {
    const auto from = (reinterpret_cast<uintptr_t>(sec.p) + page - 1) / page * page;
    const auto to = (reinterpret_cast<uintptr_t>(sec.p) + sec.len) / page * page;
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  };
  for (size_t part = 0; part < 5; ++part) drop(p_->sec[string_section(t, part)]);
  drop(p_->sec[sec_top + t]);
}

int64_t base_model::total(table t) const { return p_->totals[t]; }
int64_t base_model::gram_total(int n) const { return p_->totals[1 + n]; }

int64_t base_model::count(table t, std::string_view key, uint64_t full) const { return count(t, key, hash32(full)); }

int64_t base_model::count(table t, std::string_view key, uint32_t h) const {
  const impl& m = *p_;
  const size_t n = m.keys[t];
  if (n == 0) return 0;
  size_t lo, hi;
  impl::slot_range(m.sec[string_section(t, sec_dir)], slot32(h, m.bits[t]), n, lo, hi);
  for (size_t j = lo; j < hi; ++j) {
    const uint32_t hj = m.hash(t, j);
    if (hj == h && m.key(t, j) == key) return m.string_count(t, j);
    if (hj > h) break;
  }
  return 0;
}

int64_t base_model::gram_count(int n, uint32_t packed) const {
  const impl& m = *p_;
  if (n <= 2) return short_gram(n == 1 ? (packed & 0xFF) : 256 + (packed & 0xFFFF));
  const size_t t = static_cast<size_t>(n - 1);
  const size_t c = m.keys[t];
  if (c == 0) return 0;
  const uint32_t k = gram_mix(packed);
  size_t lo, hi;
  impl::slot_range(m.sec[gram_section(n, sec_gdir)], slot32(k, m.bits[t]), c, lo, hi);
  const uint8_t* keys = m.sec[gram_section(n, sec_gkey)].p;
  for (size_t j = lo; j < hi; ++j) {
    const auto kj = load_le<uint32_t>(keys + 4 * j);
    if (kj == k) return m.count(m.sec[gram_section(n, sec_gcount)], n == 3 ? kind_gram3 : kind_gram4, j);
    if (kj > k) break;
  }
  return 0;
}

void base_model::gram_counts(const gram_key* g, size_t k, int64_t* out) const {
  const impl& m = *p_;
  // Each long gram's directory slot, then the first of its keys, fetched
  // ahead: a word's grams miss the caches each in a table of a million.
  for (size_t i = 0; i < k; ++i) {
    if (g[i].n <= 2) continue;
    const size_t t = static_cast<size_t>(g[i].n - 1);
    if (m.keys[t] == 0) continue;
    const size_t slot = slot32(gram_mix(g[i].packed), m.bits[t]);
    __builtin_prefetch(m.sec[gram_section(g[i].n, sec_gdir)].p + 4 * slot);
  }
  for (size_t i = 0; i < k; ++i) {
    if (g[i].n <= 2) continue;
    const size_t t = static_cast<size_t>(g[i].n - 1);
    const size_t c = m.keys[t];
    if (c == 0) continue;
    size_t lo, hi;
    impl::slot_range(m.sec[gram_section(g[i].n, sec_gdir)], slot32(gram_mix(g[i].packed), m.bits[t]), c, lo, hi);
    if (lo < hi) {
      __builtin_prefetch(m.sec[gram_section(g[i].n, sec_gkey)].p + 4 * lo);
      __builtin_prefetch(m.sec[gram_section(g[i].n, sec_gcount)].p + 4 * lo);
    }
  }
  for (size_t i = 0; i < k; ++i) out[i] = gram_count(g[i].n, g[i].packed);
}

size_t base_model::size(table t) const { return p_->keys[t]; }

size_t base_model::tops(table t) const { return p_->sec[sec_top + t].len / top_record; }

keyed base_model::top(table t, size_t r) const {
  const uint8_t* rp = p_->sec[sec_top + t].p + top_record * r;
  const auto len = load_le<uint32_t>(rp + 4);
  if (len > top_room) return {{}, 0, 0};  // a damaged file: no key is empty
  return {{reinterpret_cast<const char*>(rp + 16), len}, load_le<uint32_t>(rp), load_le<int64_t>(rp + 8)};
}

keyed base_model::at(table t, size_t i) const { return {p_->key(t, i), p_->hash(t, i), p_->string_count(t, i)}; }

size_t base_model::lower_bound(table t, uint32_t h) const {
  size_t lo = 0, hi = p_->keys[t];
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (p_->hash(t, mid) < h)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

size_t base_model::grams(int n) const { return p_->keys[static_cast<size_t>(n - 1)]; }

uint32_t base_model::mixed_gram(int n, size_t i) const {
  return load_le<uint32_t>(p_->sec[gram_section(n, sec_gkey)].p + 4 * i);
}

size_t base_model::gram_lower_bound(int n, uint32_t mixed) const {
  size_t lo = 0, hi = grams(n);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (mixed_gram(n, mid) < mixed)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int64_t base_model::short_gram(size_t i) const { return p_->count(p_->sec[sec_short], kind_short, i); }

}  // namespace nerith::rank
