// The records of the bucket files: the one module that writes their bytes.
// Everything that changes a stored record, its header or a copy of a bucket
// being rebuilt goes through here, so the encoding has one owner and a word
// that changes is always seen (the bucket's word-change count).
#pragma once

#include <cstdint>
#include <string>

#include "platform/mapfile.h"
#include "store/base.h"
#include "store/coding.h"
#include "store/layout.h"

namespace nerith {

// The counts of a bucket's header; a file too short for one counts nothing.
inline void readheader(const mapfile& f, int32_t& rs, int32_t& ru) {
  if (f.length < static_cast<uint64_t>(bucketheader)) {
    rs = ru = 0;
    return;
  }
  rs = get32(f.base);
  ru = get32(f.base + 4);
}
void writeheader(mapfile& f, int32_t rs, int32_t ru);

// eread: reads one record of a bucket.
// Reads slot recnum into e; a slot outside the bucket yields an all-zero record.
void eread(const mapfile& f, int32_t recnum, entry& e);

// The bytes of slot n as eread reads them, or null for a slot outside the
// bucket (count: the records the header counts).
[[nodiscard]] inline const uint8_t* slotbytes(const mapfile& f, int64_t n, int64_t count) {
  return inbucket(n, count, f.length) ? f.base + slotoffset(n) : nullptr;
}

// ewrite: writes one record of a bucket.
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

// Hands what was changed of every bucket and not yet handed over to
// write-back, for a caller about to close the base: the flush of each file
// then finds its pages on their way to disk together with the others'.
void ewritebackall(store::base& fz);

// The 66 bytes ewrite would store for e, laid out at p; e's word is cleaned
// as ewrite cleans it. For a copy of a bucket being rebuilt.
void eencode(uint8_t* p, entry& e);

// The rebuilt copy of a bucket, written through the file rather than the
// mapping (the pages of a fresh file are then made without a fault each):
// the whole of bucket from, bytes past its counted records included;
void ecopy(mapfile& to, const mapfile& from);
// room for records slots after an empty header, which is all the file holds;
void ebegin(mapfile& to, int64_t records);
// and records laid out by eencode, placed at byte offset at.
void eput(mapfile& to, uint64_t at, const uint8_t* bytes, size_t n);

// The sorted copy of bucket from, which holds n counted records: its header
// counting all n as sorted, then in slot k the record of slot order[k] of
// from, cleaned as an exchange cleans it where moved[k] says an exchange of
// the sort wrote slot k, then the bytes past the counted records as they are.
// Written front to back through the file.
void esorted(mapfile& to, const mapfile& from, const int32_t* order, const uint8_t* moved, int32_t n);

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
// missing or damaged; its calls go through io.
void openbucket(mapfile& f, fileio& io, const std::string& name, bool readonly = false);

}  // namespace nerith
