// Joining CRC-32 values: the CRC-32 of two pieces laid end to end, from the
// CRC-32 of each piece and the second one's length, so that a big file can
// be checksummed in pieces (in parallel) and the pieces joined afterwards.
#ifndef FOLVANE_CRC32_COMBINE_H
#define FOLVANE_CRC32_COMBINE_H

#include <stdint.h>

// Returns the CRC-32 (crc32.h) of A followed by B, given crc_a = CRC-32 of A,
// crc_b = CRC-32 of B and length_b = the length of B in bytes (any 64-bit
// length; B itself is never needed). With length_b = 0, B is empty, crc_b is
// 0 and the result is crc_a. More generally, for any 32-bit `start`,
// crc32_combine(start, crc32_update(B, n, 0), n) == crc32_update(B, n, start).
// Costs one 32-step multiplication per bit set in length_b; no allocation,
// no state, safe from any thread.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

#endif
