/*
 * Works out length and key for the core's addword from a terminated word, and formats quoted
 * fields, blanking quotes and line feeds in the caller's own buffer.
 */
#include "support/oracles.h"

#include "store/lookup.h"
#include "store/wordbytes.h"
#include "store/wordstore.h"

namespace testsupport {

int32_t addword(nerith::store::base& fz, nerith::entry& e) {
  // Puts a terminator at wordmax, so even a word filling the field has an end.
  e.word[nerith::wordmax] = 0;
  const size_t len = nerith::wordlength(e.word);
  nerith::setword(e.word, e.word, len);
  return nerith::addword(fz, e, len, nerith::wordkey(e.word, len));
}

void putdelim(std::string& line, char* text, int16_t rec) {
  for (char* p = text; *p; ++p)
    if (*p == '"' || *p == '\n') *p = ' ';
  line += '"';
  line += text;
  line += rec ? "\"\n" : "\",";
}

}  // namespace testsupport
