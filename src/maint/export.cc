#include "maint/export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/sysio.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/reserved.h"
#include "store/say.h"

namespace nerith {

namespace {

struct fileclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

size_t sdfline(char* line, const entry& e, int32_t token) {
  char* p = line;
  *p++ = '"';
  // The word: a byte below 0x20 read as a signed value becomes a caret and
  // the byte plus 0x40; a zero byte so made ends the field, and a double
  // quote or line feed, made so or not, becomes a blank.
  for (const char* w = e.word; *w; ++w) {
    signed char c = static_cast<signed char>(*w);
    if (c < 0x20) {
      *p++ = '^';
      char b = static_cast<char>((static_cast<unsigned char>(c) + 0x40) & 0xFF);
      if (b == 0) break;
      *p++ = b == '"' || b == '\n' ? ' ' : b;
    } else {
      *p++ = *w == '"' ? ' ' : *w;
    }
  }
  *p++ = '"';
  *p++ = ',';
  *p++ = '"';
  // masterfreq as "%d" does it.
  uint32_t v = static_cast<uint32_t>(e.masterfreq);
  if (e.masterfreq < 0) {
    *p++ = '-';
    v = 0u - v;
  }
  char digits[10];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (nd) *p++ = digits[--nd];
  *p++ = '"';
  *p++ = ',';
  *p++ = '"';
  // The token as "%8x" does it: eight columns, blanks before the digits.
  static const char hex[] = "0123456789abcdef";
  uint32_t t = static_cast<uint32_t>(token);
  char* end = p + 8;
  char* q = end;
  do {
    *--q = hex[t & 15];
    t >>= 4;
  } while (t && q > p);
  while (q > p) *--q = ' ';
  p = end;
  *p++ = '"';
  *p++ = '\n';
  return static_cast<size_t>(p - line);
}

void outputdelim(store::base& fz, const std::string& sdfname, bool thenclose) {
  console& out = *fz.out;
  say(out, "Extracting database to SDF file %s...\n", sdfname.c_str());
  // Creating the export over one of the base's own files would cut a file that
  // is mapped and in use: the run would die on its next access and leave the
  // base without that file's contents.
  if (isreservedname(fz, sdfname)) sdfownfile(sdfname);
  std::unique_ptr<std::FILE, fileclose> sdf(openstream(*fz.io, sdfname.c_str(), "wb", true));
  if (!sdf) sdfcreatefailed();
  // Lines are gathered and written in large pieces.
  std::string lines;
  constexpr size_t piece = size_t{1} << 16;
  lines.reserve(piece + 256);
  for (int i = 0; i < nbuckets; ++i) {
    const mapfile& f = fz.bucketfile(i);
    int32_t rs, ru;
    readheader(f, rs, ru);
    int32_t numrecinfile = rs + ru;
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(f, j, e);
      if (e.flag & deletemark) continue;
      char line[sdflinemax];
      size_t n = sdfline(line, e, (i << 24) | j);
      lines.append(line, n);
      if (lines.size() >= piece) {
        if (std::fwrite(lines.data(), 1, lines.size(), sdf.get()) != lines.size()) sdfwritefailed(sdfname);
        lines.clear();
      }
    }
  }
  if (std::fwrite(lines.data(), 1, lines.size(), sdf.get()) != lines.size()) sdfwritefailed(sdfname);
  if (std::fflush(sdf.get()) != 0 || std::ferror(sdf.get())) sdfwritefailed(sdfname);
  if (thenclose) flclose(fz);
  // Closing puts the file on disk before the run says it is done.
  if (std::fclose(sdf.release()) != 0) sdfwritefailed(sdfname);
  sayline(out, "Output Operation completed.");
}

}  // namespace nerith
