// What counting a line's characters and adjacent pairs leaves in the master
// tables, as one table of cases: the counting routine and a learning run of
// the tool must both leave exactly this, so both are held to the same cases.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "store/layout.h"

namespace testsupport {

struct charcell {
  int slot;  // a character's slot (its byte less 32, 0 for the clamped ones)
  int32_t count;
};

struct paircell {
  int first, second;  // slots
  int32_t count;
};

struct charcase {
  const char* name;
  std::string line;
  std::vector<charcell> singles;  // cells that must hold exactly this
  std::vector<paircell> pairs;
  int64_t singlesum;  // every cell of the table together
  int64_t pairsum;
};

void PrintTo(const charcase& c, std::ostream* os);

const std::vector<charcase>& charcases();

int64_t singles(const int32_t* table);
int64_t pairs(const int32_t (*table)[nerith::nchars]);

// The master tables of m hold what c says (non-fatal expectations).
void expectcounts(const nerith::masterheader& m, const charcase& c);

}  // namespace testsupport
