// Maintenance of a fuzzybase's bucket files: sort, purge, delete rare words.
#pragma once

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

}  // namespace nerith
