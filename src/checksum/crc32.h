// CRC-32 of ISO-HDLC / IEEE 802.3 / zlib: reflected polynomial 0xEDB88320,
// initial and final exclusive-or 0xFFFFFFFF.
#ifndef FOLVANE_CRC32_H
#define FOLVANE_CRC32_H

#include <stddef.h>
#include <stdint.h>

// The polynomial x^32 + x^26 + ... + 1, bits reflected (x^0 in the top bit).
const uint32_t crc32_polynomial = 0xEDB88320u;

// entry[n] is the remainder of byte n under the reflected polynomial: start
// from n and, eight times, shift right by one and exclusive-or the
// polynomial when the bit shifted out was 1. Entry 1 is 0x77073096.
struct crc32_byte_table {
    uint32_t entry[256];
};

constexpr crc32_byte_table make_crc32_table()
{
    crc32_byte_table t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; bit++)
            c = (c >> 1) ^ ((c & 1) ? crc32_polynomial : 0);
        t.entry[n] = c;
    }
    return t;
}

// The table, computed when the program is compiled and kept as constant
// data: every engine's tables start from it.
extern const crc32_byte_table crc32_table;

// Returns the CRC-32 of everything checksummed so far (whose CRC is `crc`,
// 0 for nothing) followed by the `length` bytes at `data`. Any 32-bit start
// value is allowed. Same values as zlib's crc32().
uint32_t crc32_update(const void *data, size_t length, uint32_t crc);

// The byte-at-a-time reference: one table lookup per byte.
uint32_t crc32_update_bytewise(const void *data, size_t length, uint32_t crc);

#endif
