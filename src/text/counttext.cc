// A text counted into memory, as the comparison pass counts it into a
// fuzzybase: the same lines, the same tokens, the same tables and the same
// refusals, so that a comparison made from these counts is the one G makes.
#include "text/counttext.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/chartables.h"
#include "store/errors.h"
#include "text/pass.h"
#include "text/textfile.h"

namespace nerith {

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

// Ends the pass at a refusal that has been noted.
struct refused {};

text_counts count(textfile& t, const std::string& name, console& out) {
  text_counts c;
  std::unordered_map<std::string, size_t> seen;
  std::string word;
  try {
    passtext(
        t, tsize(t), name, out,
        [&](const uint8_t* line, size_t was) {
          if (was > static_cast<size_t>(linecut)) {
            ++c.lines_cut;
            c.chars_dropped += static_cast<int64_t>(was - linecut);
          }
          if (t.got > was) {
            ++c.lines_zero;
            c.chars_after_zero += static_cast<int64_t>(t.got - was);
          }
          if (!*line) return;
          try {
            countcells(line, c.chars.data(), c.pairs.data());
          } catch (const error& e) {
            c.refused_at = c.total;
            c.refusal = e.what();
            throw refused{};
          }
        },
        [&](const char* line, const tokspan* tok, int32_t ntok, auto&& length) {
          for (int32_t i = 0; i < ntok; ++i) {
            if (c.total == countmax) {
              c.refused_at = c.total;
              c.refusal = overflowerror("the current sum").what();
              throw refused{};
            }
            word.assign(line + tok[i].start, length(i));
            auto [it, added] = seen.try_emplace(word, c.tokens.size());
            if (added) {
              c.tokens.emplace_back(word, 0);
              c.first.push_back(c.total);
            }
            ++c.tokens[it->second].second;
            ++c.total;
          }
        });
  } catch (const refused&) {
  }
  return c;
}

}  // namespace

text_counts counttextfile(const std::string& path, console& out, fileio& io) {
  textfile t;
  passopen(t, path, io);
  return count(t, path, out);
}

text_counts counttextbytes(std::string_view bytes) {
  textfile t;
  if (!topenbytes(t, bytes)) nomemory();
  return count(t, "", quiet());
}

}  // namespace nerith
