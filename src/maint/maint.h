// Maintenance of a fuzzybase's bucket files: sort, purge, delete rare words.
#pragma once

#include <cstdint>
#include <string>

namespace nerith {

// Sorts every bucket file of the closed fuzzybase s in place by word.
void sortfzb(const std::string& s);

// Removes the marked records and the records without a master count from
// every bucket file of the closed fuzzybase s.
void purgefzb(const std::string& s);

// Marks every live word whose share of all occurrences is below the percentage
// text pct, then closes the open fuzzybase.
void deleterecs(const std::string& pct);

// --- The bucket sort's parts ------------------------------------------------

// Record count of the bucket being sorted; swapfzb writes no slot at or above it.
extern int32_t maxrecs;

// The quicksort's callbacks; item is the mapfile being sorted. Words compare
// byte by byte as unsigned values over at most their first 56 characters.
[[nodiscard]] void* getfzb(void* item, int32_t i);
[[nodiscard]] int16_t cmpfzb(void* item, int32_t i, int32_t j);
[[nodiscard]] int16_t cmpptrfzb(void* item, int32_t i, const void* e);
void swapfzb(void* item, int32_t i, int32_t j);

// Text comparison for a sort: an absent text sorts first, then an empty one,
// so two empty texts give -1 rather than 0. Nothing in the tool uses it.
[[nodiscard]] int16_t str_cmp(const char* a, const char* b);

// Name of the temporary file that takes a bucket file's place.
[[nodiscard]] std::string tempname(const std::string& s);

}  // namespace nerith
