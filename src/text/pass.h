// One pass over a text the way learning and comparing read it: lines as
// fgets reads them with its 768 limit, cut at 512 characters, counted
// character by character, split into at most 400 tokens of which each is
// taken as its first 56 characters.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "nerith/console.h"
#include "nerith/results.h"
#include "store/errors.h"
#include "store/layout.h"
#include "text/linesplit.h"
#include "text/readrules.h"
#include "text/textcut.h"
#include "text/textfile.h"

namespace nerith {

constexpr int passbuffer = 1024;

// Opens the text for a pass; the failures are the ones the pass reports.
inline void passopen(textfile& t, const std::string& fntext, fileio& io) {
  if (!topen(t, fntext, io)) textopenfailed();
}

// Reads t to its end. For each line: chars(line, was) with the line as
// counted (zero-terminated, possibly empty) and its length as read, up to a
// zero byte and before the cut (t.got holds the characters read, zero bytes
// included), then tokens(line, tok, ntok, len) where
// len(i) is the length token i is taken with. size: the text's size, for the
// progress; a text whose size cannot be known (a pipe) draws none. Returns
// what the cut, the token limit and zero bytes left out.
template <class Chars, class Tokens>
textcut passtext(textfile& t, int64_t size, const std::string& fntext, console& out, Chars&& chars, Tokens&& tokens) {
  // A word is taken from the buffer eight bytes at a time, which may read up
  // to 56 bytes past the start of the last one.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[passbuffer + wordmax]());
  if (!buffer) nomemory();
  textcut cut;
  do {
    // Nothing reads the buffer past the line's terminator, so an empty line
    // is all that clearing it amounts to.
    if (!tgets(buffer.get(), readlimit, t)) {
      if (t.err) {
        errno = t.err;
        textreadfailed(fntext);
      }
      buffer[0] = 0;
    }
    const size_t was = strnlen(buffer.get(), readlimit);
    // A zero byte ends the line as a string: it and what follows are lost.
    cut.zero(t.got, was);
    buffer[linecut] = 0;
    chars(reinterpret_cast<const uint8_t*>(buffer.get()), was);
    // The line is split as the tokenizer splits it in run-token mode, but
    // into spans over the line as read: nothing is moved and no entry cleared.
    const char* line = buffer.get();
    tokspan tok[splitmax];
    int32_t ntok, first;
    int16_t rc = splitline(line, static_cast<int32_t>(strnlen(line, linecut)), tok, ntok, first);
    if (rc == -2) {
      // The split buffer would show its first token.
      out.write(toomanywords(std::string(line, static_cast<size_t>(first))));
    }
    out.progress(t.pos, size, false);
    auto length = [&](int32_t i) { return tok[i].len < wordmax ? size_t{tok[i].len} : static_cast<size_t>(wordmax); };
    tokens(line, tok, ntok, length);
    // Counted after the tokens are taken, so that the count costs nothing
    // on the lines that lose nothing.
    if (was > static_cast<size_t>(linecut) || rc == -2) {
      size_t kept = was > static_cast<size_t>(linecut) ? static_cast<size_t>(linecut) : was;
      if (rc == -2 && ntok > 0) kept = static_cast<size_t>(tok[ntok - 1].start) + tok[ntok - 1].len;
      if (kept < was) {
        ++cut.lines;
        cut.chars += static_cast<int64_t>(was - kept);
      }
    }
    // A text whose size cannot be known beforehand (a pipe) is read to its
    // end; it draws no progress.
  } while (!t.eof && (size < 0 || t.pos < size));
  // A file that ends before the size it had when opened was cut by someone
  // else while it was read: what was counted is a prefix of it, and the run
  // says so instead of calling the pass complete.
  if (size >= 0 && t.pos < size) {
    textchanged(fntext, size, t.pos);
  }
  out.progress(t.pos, size, true);
  return cut;
}

}  // namespace nerith
