#include "text/compare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/sysio.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"

namespace nerith {

namespace {

struct fileclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

long double lsqrtl(long double x) { return sqrtl(x); }

long double lpowl(long double x, long double y) {
  if (y == 2.0L) return x * x;
  return powl(x, y);
}

// The exponent of every square, a single-precision constant.
constexpr float two = 2.0f;

// A share of a total; a share of nothing is nothing.
double share(int32_t part, int32_t total) {
  return total != 0 ? static_cast<double>(part) / static_cast<double>(total) : 0.0;
}

long double lshare(int32_t part, int64_t total) {
  return static_cast<long double>(part) / static_cast<long double>(total);
}

}  // namespace

void extractset(const std::string& s, const std::string& txt, const std::string& cmpf) {
  double mfreq = 0, cfreq = 0, sfreq = 0, touplefreq = 0, charfreq = 0, chartouple = 0;
  int32_t ccfreq = 0, ctouplefreq = 0;
  // Wider than a count: the tables of a large text can sum past 32 bits.
  int64_t cmsum = 0, ccsum = 0, ctmsum = 0, ctcsum = 0;

  std::unique_ptr<std::FILE, fileclose> set(sys_fopen(cmpf.c_str(), "a"));
  if (!set) {
    errreport("I couldn't append/create the fuzzy set file");
    flclose();
    die(1);
  }
  auto put = [&](const char* fmt, auto... v) {
    int rc;
    if constexpr (sizeof...(v) == 0)
      rc = std::fputs(fmt, set.get());
    else
      rc = std::fprintf(set.get(), fmt, v...);
    if (rc < 0) {
      errreport("I couldn't write the fuzzy set file [" + cmpf + "]");
      flclose();
      die(1);
    }
  };

  for (int i = 0; i < nbuckets; ++i) {
    std::printf("Scanning: %i/%i  \r", i + 1, 6);
    int32_t rs, ru;
    readheader(flist[i], rs, ru);
    int64_t numrecinfile = static_cast<int64_t>(rs) + ru;
    for (int64_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(flist[i], static_cast<int32_t>(j), e);
      if (e.flag & deletemark) {
        std::fputc(':', stdout);
        continue;
      }
      if (mh->mastersum != 0) {
        mfreq = share(e.masterfreq, mh->mastersum);
      } else {
        mfreq = 0;
        if (j == 0) put("Master Freq is empty!\n");
      }
      if (mh->csum != 0) {
        cfreq = share(e.currentfreq, mh->csum);
      } else {
        cfreq = 0;
        if (j == 0) put("Current Freq is empty!\n");
      }
      if (mfreq != 0 && cfreq != 0) std::fputc('.', stdout);
      sfreq += std::sqrt(std::fabs(std::pow(mfreq, two) - std::pow(cfreq, two)));
      ccfreq += 1;
    }
  }

  put("Sfreq: %10.8f\n", sfreq);
  if (ccfreq != 0) {
    sfreq = sfreq / ccfreq;
  } else {
    put("No words matched in token list [level 2]\n");
    sfreq = 0;
  }

  for (int i = 0; i < 10; ++i) {
    const tokfreq& c = mh->ctoklist[i];
    for (int j = 0; j < 10; ++j) {
      const tokfreq& m = mh->toklist[j];
      if (c.token1 != m.token1 || c.token2 != m.token2) continue;
      double p = share(m.freq, mh->mastersum);
      double q = share(c.freq, mh->csum);
      double d = std::fabs(std::pow(p, two) - std::pow(q, two));
      long double weight = 1.0L - static_cast<long double>(std::abs(i - j)) / 10.0L;
      touplefreq += lsqrtl(d) * weight;
      ctouplefreq += 1;
    }
  }
  if (ctouplefreq != 0)
    touplefreq = touplefreq / ctouplefreq;
  else
    touplefreq = 0;

  for (int i = 0; i < nchars; ++i) {
    cmsum += mh->cfreq[i];
    ccsum += curfreq.ccfreq[i];
    for (int j = 0; j < nchars; ++j) {
      ctmsum += mh->tfreq[i][j];
      ctcsum += curfreq.ctfreq[i][j];
    }
  }

  for (int i = 0; i < nchars; ++i) {
    if (cmsum > 0 && ccsum > 0)
      charfreq += lsqrtl(std::fabs(lpowl(lshare(mh->cfreq[i], cmsum), two) -
                                   lpowl(lshare(curfreq.ccfreq[i], ccsum), two)));
    for (int j = 0; j < nchars; ++j) {
      if (ctmsum > 0 && ctcsum > 0)
        chartouple += lsqrtl(std::fabs(lpowl(lshare(mh->tfreq[i][j], ctmsum), two) -
                                       lpowl(lshare(curfreq.ctfreq[i][j], ctcsum), two)));
    }
  }
  charfreq = charfreq / 96;
  chartouple = chartouple / 9216;

  put("SOURCE TEXT: %s\n", txt.c_str());
  put("FUZZYBASE  : %s\n", s.c_str());
  if (cmsum == 0) put("Oops! Master  Char Sum is Empty!");
  if (ccsum == 0) put("Oops! Current Char Sum is Empty!");
  if (ctmsum == 0) put("Oops! Master  Touple Char Sum is Empty!");
  if (ctcsum == 0) put("Oops! Current Touple Char Sum is Empty!");
  put("L1: %10.8f deg of closeness  [TOKEN TOUPLES]\n", touplefreq);
  put("L2: %10.8f deg of difference [TOKEN FREQ   ]\n", sfreq);
  put("L3: %10.8f deg of difference [CHAR  TOUPLES]\n", chartouple);
  put("L4: %10.8f deg of difference [CHAR  FREQ   ]\n", charfreq);
  put("\n");
  if (std::fclose(set.release()) != 0) {
    errreport("I couldn't write the fuzzy set file [" + cmpf + "]");
    flclose();
    die(1);
  }
  std::puts("Done.");
}

}  // namespace nerith
