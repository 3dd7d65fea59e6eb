// One base's rank model: what the measures take from a base alone, laid out
// for lookup. Its live tokens as the measures see them with their summed
// counts, its words folded to lower case (Cosine Delta's) with theirs, the
// byte n-grams of its words with theirs, and its totals. Nothing in it
// depends on the other candidates, so it is made once and kept beside the
// base, in NAME.rank, and read back in later runs after a check against the
// base it came from (its files' identity, sizes and times, and its master
// header's sums). A file that fails the check, is cut short or points
// outside itself is not used: the model is made again from the base.
//
// The file, every number little-endian and fixed-width: a header of
// header_bytes (magic, version, the file's size, the base's print, the
// totals, the tables' sizes, then an offset and a length for each section,
// then a check sum of the header), then the sections, each 8-byte aligned.
// A table of strings (the tokens, the folded words) is sorted by (the high
// half of key_hash, bytes): the hashes (u32), the counts (u32), the offsets
// of the keys' bytes in its pool (u32, one more than the keys), the pool,
// and a directory (u32, 2^bits + 1) of where each range of the hash's top
// bits starts. The n-grams of 1 and 2 bytes are an array of counts by their
// bytes; those of 3 and 4 bytes a table each sorted by gram_mix of the
// packed bytes (a one-to-one mix): the mixed keys (u32), the counts (u32),
// a directory over the mix's top bits. A count too large for 32 bits is
// kept in a section of wide counts; a last section per string table lists
// its most frequent keys. Keys are told apart by their
// bytes, never by their hash alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nerith/fileio.h"
#include "nerith/nerith.h"

namespace nerith::rank {

// The hash the tables are sorted by and looked up with: fixed here (not the
// library's), because it is stored.
[[nodiscard]] uint64_t key_hash(std::string_view s);
// A one-to-one mix of a packed n-gram, so that the tables of 3- and 4-grams
// spread over their directory.
[[nodiscard]] constexpr uint32_t gram_mix(uint32_t k) {
  k ^= k >> 16;
  k *= 0x85ebca6bu;
  k ^= k >> 13;
  k *= 0xc2b2ae35u;
  k ^= k >> 16;
  return k;
}

// What the model is checked against: each of the base's six files' device,
// inode, size, modification and change times (ns), and the master header's
// sums, as the base stands open now.
struct base_print {
  std::array<uint8_t, 6 * 5 * 8 + 4 * 8> bytes{};
  bool ok = false;  // false when a file could not be looked at: no model file is used
};
[[nodiscard]] base_print print_of(const fuzzybase& base);

// A key of a string table: its bytes, hash and count.
struct keyed {
  std::string_view key;
  uint32_t hash;  // key_hash's high half, by which the tables are sorted
  int64_t count;
};

class base_model {
 public:
  enum table { tokens = 0, words = 1 };

  // Made from the base's live records.
  [[nodiscard]] static base_model build(const fuzzybase& base, const base_print& print);
  // The model in the file at path when it is whole and was made from the
  // base as print describes it; null otherwise (no such file, another base,
  // a base changed since, a file cut short or damaged).
  [[nodiscard]] static std::unique_ptr<base_model> load(const std::string& path, const base_print& print,
                                                        fileio& io);
  // Writes it to path durably: a file of its own in the same directory,
  // flushed, renamed over path, the directory flushed. False when any of
  // it fails (the temporary file removed).
  [[nodiscard]] bool save(const std::string& path, fileio& io) const;
  // The file NAME.rank of the base called name.
  [[nodiscard]] static std::string path_of(const std::string& name);

  base_model(base_model&&) noexcept;
  base_model& operator=(base_model&&) noexcept;
  ~base_model();

  // Gives the pages of table t read so far back to the system, for a
  // model read from a file (they are read from the file again if needed);
  // nothing for one made in memory.
  void release(table t) const;

  // Totals: the live tokens' counts, the words', the n-grams' of order n.
  [[nodiscard]] int64_t total(table t) const;
  [[nodiscard]] int64_t gram_total(int n) const;

  // The count of key (hash h) in table t, 0 when it has none.
  [[nodiscard]] int64_t count(table t, std::string_view key, uint64_t h) const;
  // The same by the high half of its hash (keyed::hash).
  [[nodiscard]] int64_t count(table t, std::string_view key, uint32_t h) const;
  // The count of the n-gram of n bytes packed, 0 when it has none.
  [[nodiscard]] int64_t gram_count(int n, uint32_t packed) const;
  // The counts of k n-grams at once, into out[0 .. k): the places each is
  // looked for are fetched for all of them before any is read.
  struct gram_key {
    int n;
    uint32_t packed;
  };
  void gram_counts(const gram_key* g, size_t k, int64_t* out) const;

  // The keys of table t in (hash, bytes) order.
  [[nodiscard]] size_t size(table t) const;
  [[nodiscard]] keyed at(table t, size_t i) const;
  // Table t's most frequent keys (at most a few thousand), most frequent
  // first: top(t, r) for r < tops(t), an empty key for a record that is not
  // one (a damaged file). Every key not among them is counted at most as
  // often as the last of them.
  [[nodiscard]] size_t tops(table t) const;
  [[nodiscard]] keyed top(table t, size_t r) const;
  // The first key of table t whose hash (keyed::hash) is at least h.
  [[nodiscard]] size_t lower_bound(table t, uint32_t h) const;
  // The n-grams of order 3 or 4 in mixed-key order; the short ones' counts.
  [[nodiscard]] size_t grams(int n) const;
  [[nodiscard]] uint32_t mixed_gram(int n, size_t i) const;
  [[nodiscard]] size_t gram_lower_bound(int n, uint32_t mixed) const;
  [[nodiscard]] int64_t short_gram(size_t i) const;  // [0, 256): order 1; [256, 256 + 65536): order 2

  struct impl;

 private:
  explicit base_model(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

// The header's size, and the number of its sections (for the tests).
inline constexpr size_t model_header_bytes = 736;

}  // namespace nerith::rank
