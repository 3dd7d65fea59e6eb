// The records of the bucket files: the one module that writes their bytes.
// Everything that changes a stored record, its header or a copy of a bucket
// being rebuilt goes through here, so the encoding has one owner and a word
// that changes is always seen (the bucket's word-change count).
#pragma once

#include <cstdint>
#include <string>

#include "platform/mapfile.h"
#include "store/base.h"
#include "store/layout.h"

namespace nerith {

void readheader(const mapfile& f, int32_t& rs, int32_t& ru);
void writeheader(mapfile& f, int32_t rs, int32_t ru);

// Reads slot recnum into e; a slot outside the bucket yields an all-zero record.
void eread(const mapfile& f, int32_t recnum, entry& e);

// The bytes of slot n as eread reads them, or null for a slot outside the
// bucket (count: the records the header counts).
[[nodiscard]] inline const uint8_t* slotbytes(const mapfile& f, int64_t n, int64_t count) {
  return inbucket(n, count, f.length) ? f.base + slotoffset(n) : nullptr;
}

// Writes e into slot recnum of the bucket (a negative slot is ignored),
// zeroing its word after the terminator, in the caller's record too; raises
// highest to e's masterfreq when that is more.
void ewrite(store::bucket& bk, int32_t recnum, entry& e, int32_t& highest);
// The same for bucket b of an open base, which must be writable.
void ewrite(store::base& fz, int b, int32_t recnum, entry& e);

// The learning pass's two writes, which keep everything ewrite keeps:
// the counts and the flag of a record whose stored word is already as ewrite
// stores it,
inline void ecounts(uint8_t* slot, int32_t masterfreq, int32_t currentfreq, uint8_t flag, int32_t& highest) {
  encodecounts(slot, masterfreq, currentfreq, flag);
  if (masterfreq > highest) highest = masterfreq;
}
// and a new record after the last one, e.word zero after its terminator;
// the header is the caller's to raise afterwards.
void eappend(store::bucket& bk, int64_t n, const entry& e, int32_t& highest);

// The 66 bytes ewrite would store for e, laid out at p; e's word is cleaned
// as ewrite cleans it. For a copy of a bucket being rebuilt.
void eencode(uint8_t* p, entry& e);

// Exchanges slots i and j of a bucket copy being sorted, writing neither at
// or above limit. asis: every record of the copy is already stored as ewrite
// stores it, so the bytes move unchanged.
void eswap(mapfile& f, int32_t i, int32_t j, int32_t limit, bool asis);

// Whether the record at p stores its word as ewrite would: byte 56 and every
// byte after the terminator zero.
[[nodiscard]] bool cleanword(const uint8_t* p);

// Why a bucket file cannot be used, or an empty string when it can: shorter
// than its header, negative counts, or counts that claim more records than the
// file holds. A file longer than its counts is fine.
[[nodiscard]] std::string bucketdamage(const mapfile& f);

// Opens bucket file name (read-only when asked), refusing it when it is
// missing or damaged.
void openbucket(mapfile& f, const std::string& name, bool readonly = false);

}  // namespace nerith
