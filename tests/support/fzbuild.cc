/*
 * Turns fuzzybase records into file bytes and back, at fixed offsets written out here by hand.
 * Writing builds each file as a string and stores it under the name the store gives for the base;
 * reading fetches the same files and decodes them with the same offsets. The writing and reading
 * halves must therefore change together. Neither half checks that the counts agree with the
 * records, so a test can build inconsistent files on purpose.
 */
#include "support/fzbuild.h"

#include <cstring>

#include "store/coding.h"
#include "support/run.h"

namespace testsupport {

using namespace nerith;

namespace {

std::string le32(int32_t v) {
  uint8_t b[4];
  put32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

}  // namespace

// An entry takes 66 bytes: the word at 0 to 56, the two counts at 57 and 61, the flag at 65. A
// word of 57 bytes or more fills its field and leaves no terminating zero; a shorter one is
// followed by zeros.
std::string entrybytes(const rec& r) {
  std::string s(66, '\0');
  std::memcpy(s.data(), r.word.data(), std::min<size_t>(r.word.size(), 57));
  s.replace(57, 4, le32(r.masterfreq));
  s.replace(61, 4, le32(r.currentfreq));
  s[65] = static_cast<char>(r.flag);
  return s;
}

// The counts are written as given, whatever the number of records. Two records make 8 + 2 * 66 =
// 140 bytes.
std::string bucketbytes(const bucketfile& b) {
  std::string s = le32(b.rs) + le32(b.ru);
  for (const rec& r : b.recs) s += entrybytes(r);
  return s;
}

// The fields are placed one by one, so padding in the struct does not reach the file. The string
// starts out all zero, which covers bytes no field writes.
std::string mhbytes(const masterheader& m) {
  std::string s(static_cast<size_t>(mhsize), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(s.data());
  put32(p, m.mastersum);
  put32(p + 4, m.totalwords);
  put32(p + 8, m.csum);
  put32(p + 12, m.highestfreq);
  putdouble(p + 16, m.avefreq);
  std::memcpy(p + 24, m.description, sizeof m.description);
  put32(p + 344, m.lasttoken);
  // Each list is ten items of 12 bytes: the first runs from 348 to 467, the second from 468 to
  // 587.
  for (int i = 0; i < 10; ++i) {
    put32(p + 348 + 12 * i, m.toklist[i].token1);
    put32(p + 352 + 12 * i, m.toklist[i].token2);
    put32(p + 356 + 12 * i, m.toklist[i].freq);
    put32(p + 468 + 12 * i, m.ctoklist[i].token1);
    put32(p + 472 + 12 * i, m.ctoklist[i].token2);
    put32(p + 476 + 12 * i, m.ctoklist[i].freq);
  }
  for (int i = 0; i < nchars; ++i) put32(p + 588 + 4 * i, m.cfreq[i]);
  // A row is 95 counts of four bytes, hence the step of 380: the pair (1, 2) lies at 968 + 380 + 8
  // = 1356.
  for (int i = 0; i < nchars; ++i)
    for (int j = 0; j < nchars; ++j) put32(p + 968 + 380 * i + 4 * j, m.tfreq[i][j]);
  return s;
}

// Nothing is sorted here: the records keep the caller's order and are only declared sorted by the
// count. The size has to be taken before the move empties the vector.
bucketfile sorted(std::vector<rec> recs) {
  bucketfile b;
  b.rs = static_cast<int32_t>(recs.size());
  b.recs = std::move(recs);
  return b;
}

bucketfile unsorted(std::vector<rec> recs) {
  bucketfile b;
  b.ru = static_cast<int32_t>(recs.size());
  b.recs = std::move(recs);
  return b;
}

void writefzb(const std::string& base, const fzb& f) {
  writefile(mhname(base), mhbytes(f.mh));
  for (int b = 0; b < nbuckets; ++b) writefile(bucketname(base, b), bucketbytes(f.buckets[b]));
}

masterheader readmh(const std::string& base) {
  std::string s = readfile(mhname(base));
  // Brings the string to the full record size, so the reads below stay inside it; fields missing
  // from a short file read as zero.
  s.resize(static_cast<size_t>(mhsize), '\0');
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  masterheader m{};
  m.mastersum = get32(p);
  m.totalwords = get32(p + 4);
  m.csum = get32(p + 8);
  m.highestfreq = get32(p + 12);
  m.avefreq = getdouble(p + 16);
  std::memcpy(m.description, p + 24, sizeof m.description);
  m.lasttoken = get32(p + 344);
  for (int i = 0; i < 10; ++i) {
    m.toklist[i] = {get32(p + 348 + 12 * i), get32(p + 352 + 12 * i), get32(p + 356 + 12 * i)};
    m.ctoklist[i] = {get32(p + 468 + 12 * i), get32(p + 472 + 12 * i), get32(p + 476 + 12 * i)};
  }
  for (int i = 0; i < nchars; ++i) m.cfreq[i] = get32(p + 588 + 4 * i);
  for (int i = 0; i < nchars; ++i)
    for (int j = 0; j < nchars; ++j) m.tfreq[i][j] = get32(p + 968 + 380 * i + 4 * j);
  return m;
}

bucketfile readbucket(const std::string& path) {
  std::string s = readfile(path);
  bucketfile b;
  // Without both counts the bucket reads as empty, with zero counts.
  if (s.size() < 8) return b;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  b.rs = get32(p);
  b.ru = get32(p + 4);
  // The file's length decides how many records are read, not the counts. A partial entry at the
  // end is left out: 150 bytes give two records, and the last 10 are ignored.
  for (size_t off = 8; off + 66 <= s.size(); off += 66) {
    rec r;
    // Stops at the first zero or after 57 bytes. A word given with zero padding thus comes back
    // without it and does not compare equal to the padded one.
    r.word.assign(s.data() + off, strnlen(s.data() + off, 57));
    r.masterfreq = get32(p + off + 57);
    r.currentfreq = get32(p + off + 61);
    r.flag = p[off + 65];
    b.recs.push_back(r);
  }
  return b;
}

fzb readfzb(const std::string& base) {
  fzb f;
  f.mh = readmh(base);
  for (int b = 0; b < nbuckets; ++b) f.buckets[b] = readbucket(bucketname(base, b));
  return f;
}

}  // namespace testsupport
