// CRC-32 of ISO-HDLC / IEEE 802.3 / zlib: reflected polynomial 0xEDB88320,
// initial and final exclusive-or 0xFFFFFFFF.
#ifndef FOLVANE_CRC32_H
#define FOLVANE_CRC32_H

#include <stddef.h>
#include <stdint.h>

// crc32_table[n] is the remainder of byte n under the reflected polynomial.
extern const uint32_t crc32_table[256];

// Returns the CRC-32 of everything checksummed so far (whose CRC is `crc`,
// 0 for nothing) followed by the `length` bytes at `data`. Any 32-bit start
// value is allowed. Same values as zlib's crc32().
uint32_t crc32_update(const void *data, size_t length, uint32_t crc);

// The byte-at-a-time reference: one table lookup per byte.
uint32_t crc32_update_bytewise(const void *data, size_t length, uint32_t crc);

#endif
