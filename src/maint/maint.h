// Maintenance of a fuzzybase's bucket files: sort, purge, delete rare words.
#pragma once

#include <cstdint>
#include <string>

#include "nerith/console.h"
#include "nerith/results.h"
#include "platform/mapfile.h"
#include "store/base.h"

namespace nerith {

// sortfzb: sorts a closed fuzzybase's records by word.
// Sorts every bucket file of the closed fuzzybase s in place by word.
void sortfzb(const std::string& s, console& out, fileio& io);

// purgefzb: removes the records marked for deletion.
// Removes the marked records and the records without a master count from
// every bucket file of the closed fuzzybase s.
void purgefzb(const std::string& s, console& out, fileio& io);

// deleterecs: marks rare words for deletion (P removes them; nothing goes here).
// Marks every live word of the open fuzzybase whose share of all occurrences
// is below the percentage text pct.
void deleterecs(store::base& fz, const std::string& pct);

// --- The bucket sort's parts ------------------------------------------------

// One bucket copy being sorted: the quicksort's item.
struct sortjob {
  mapfile* f = nullptr;
  int64_t count = 0;      // the records its header counts, which the sort leaves as they are
  int32_t maxrecs = 0;    // swapfzb writes no slot at or above it
  bool allclean = false;  // every record is stored as ewrite stores it
};

// The quicksort's callbacks; item is the sortjob. Words compare byte by byte
// as unsigned values over at most their first 56 characters.
[[nodiscard]] void* getfzb(void* item, int32_t i);
[[nodiscard]] int16_t cmpfzb(void* item, int32_t i, int32_t j);
[[nodiscard]] int16_t cmpptrfzb(void* item, int32_t i, const void* e);
void swapfzb(void* item, int32_t i, int32_t j);

// Name of the temporary file that takes a bucket file's place.
[[nodiscard]] std::string tempname(const std::string& s);

}  // namespace nerith
