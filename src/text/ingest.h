// One pass over a text file into an open fuzzybase (learning) or beside it
// (comparison).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nerith/console.h"
#include "nerith/results.h"
#include "store/base.h"
#include "text/textcut.h"

namespace nerith {

// appendtofzb: opens a fuzzybase and passes a text over it.
// Opens the fuzzybase fnfzb into fz (without its report) and passes over the text fntext:
// masterflag 1 learns it, 0 counts it for a comparison. The fuzzybase is left
// open.
// The pass runs on threads threads, on as many as it sees fit when 0, or the
// plain way, a line at a time, when negative: the pass by blocks must change
// the fuzzybase and tell its console exactly what that one does.
void appendtofzb(store::base& fz, const std::string& fnfzb, const std::string& fntext, int16_t masterflag,
                 int threads = 0);

// The pass alone, over the open fz: the text file fntext, or bytes held in
// memory (shown under the name fntext in messages). appendtext returns what
// the pass left out of the text. handover false leaves the pages the pass
// changed to a pass that follows at once (their write-back is only a head
// start for the flush at close); series as for passsource.
textcut appendtext(store::base& fz, const std::string& fntext, int16_t masterflag, int threads = 0,
                   bool handover = true, bool series = false);
void appendbytes(store::base& fz, std::string_view bytes, int16_t masterflag, bool handover = true);

// Learns many texts into the open fz, one pass each in the order given,
// leaving exactly the bytes an `A` run for each in turn leaves. The first
// failure is thrown, the texts before it learnt; learnt, when given, counts
// the texts learnt in full, and cut, when given, gains what the passes of
// those left out.
void learntexts(store::base& fz, const std::vector<std::string>& paths, size_t* learnt = nullptr,
                textcut* cut = nullptr);
void learntexts(store::base& fz, const std::vector<std::string_view>& texts, size_t* learnt = nullptr);

// cfreq: counts a line's characters and character pairs (and names the table).
// Counts the characters and adjacent pairs of the line c into the master
// tables (masterflag not 0) or into the comparison's counts.
void cfreq(store::base& fz, const char* c, int16_t masterflag);

}  // namespace nerith
