#include "maint/export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/fatal.h"
#include "store/fuzzybase.h"

namespace nerith {

namespace {

struct fileclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void writefailed(const std::string& sdfname) {
  errreport("I couldn't write the sdf file [" + sdfname + "]");
  if (fzbisopen()) flclose();
  die(1);
}

}  // namespace

void putdelim(std::string& line, char* text, int16_t rec) {
  for (char* p = text; *p; ++p)
    if (*p == '"' || *p == '\n') *p = ' ';
  line += '"';
  line += text;
  line += rec ? "\"\n" : "\",";
}

void outputdelim(const std::string& sdfname) {
  std::printf("Extracting database to SDF file %s...\n", sdfname.c_str());
  // Creating the export over one of the base's own files would cut a file that
  // is mapped and in use: the run would die on its next access and leave the
  // base without that file's contents.
  bool ownfile = msamefile(mheader, sdfname);
  for (const auto& f : flist) ownfile = ownfile || msamefile(f, sdfname);
  if (ownfile) {
    errline("I couldn't create the sdf file: [" + sdfname + "] is a file of the fuzzybase");
    flclose();
    die(1);
  }
  std::unique_ptr<std::FILE, fileclose> sdf(std::fopen(sdfname.c_str(), "wb"));
  if (!sdf) {
    errreport("I couldn't create the sdf file");
    flclose();
    die(1);
  }
  std::string line;
  for (int i = 0; i < nbuckets; ++i) {
    int32_t rs, ru;
    readheader(flist[i], rs, ru);
    int32_t numrecinfile = rs + ru;
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(flist[i], j, e);
      if (e.flag & deletemark) continue;
      int32_t token = (i << 24) | j;
      // Room for every word: a caret form takes two bytes for one.
      char temp[2 * wordmax + 8] = {};
      size_t n = 0;
      for (const char* w = e.word; *w; ++w) {
        signed char c = static_cast<signed char>(*w);
        if (c < 0x20) {
          temp[n++] = '^';
          temp[n++] = static_cast<char>((static_cast<unsigned char>(c) + 0x40) & 0xFF);
        } else {
          temp[n++] = *w;
        }
      }
      line.clear();
      putdelim(line, temp, 0);
      std::snprintf(temp, sizeof temp, "%d", e.masterfreq);
      putdelim(line, temp, 0);
      std::snprintf(temp, sizeof temp, "%8x", static_cast<unsigned>(token));
      putdelim(line, temp, 1);
      if (std::fwrite(line.data(), 1, line.size(), sdf.get()) != line.size()) writefailed(sdfname);
    }
  }
  if (std::fflush(sdf.get()) != 0 || std::ferror(sdf.get())) writefailed(sdfname);
  flclose();
  if (std::fclose(sdf.release()) != 0) {
    errreport("I couldn't write the sdf file [" + sdfname + "]");
    die(1);
  }
  std::puts("Output Operation completed.");
}

}  // namespace nerith
