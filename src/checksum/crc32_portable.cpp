// The portable engine: slicing-by-16, which every CPU runs. Sixteen tables
// let it take 16 bytes per step with independent lookups.
#include "checksum/crc32.h"
#include "checksum/crc32_engines.h"

namespace {

struct slice_tables {
    uint32_t t[16][256];
};

// t[0] is crc32_table; t[k][n] is the remainder of byte n followed by k zero
// bytes, so one lookup per byte advances a byte that sits k bytes before
// the end of a 16-byte step.
constexpr slice_tables make_slice_tables()
{
    slice_tables s{};
    constexpr crc32_byte_table base = make_crc32_table();
    for (int n = 0; n < 256; n++)
        s.t[0][n] = base.entry[n];
    for (int k = 1; k < 16; k++)
        for (int n = 0; n < 256; n++) {
            uint32_t c = s.t[k - 1][n];
            s.t[k][n] = (c >> 8) ^ s.t[0][c & 0xFF];
        }
    return s;
}

constexpr slice_tables tables = make_slice_tables();

}  // namespace

uint32_t crc32_portable_register(const unsigned char *p, size_t length, uint32_t reg)
{
    const uint32_t (*t)[256] = tables.t;
    while (length >= 16) {
        // Bytes are read one at a time, so the result does not depend on
        // the byte order of the CPU.
        uint32_t w = reg ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 |
                            (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        reg = t[15][w & 0xFF] ^ t[14][(w >> 8) & 0xFF] ^
              t[13][(w >> 16) & 0xFF] ^ t[12][w >> 24] ^
              t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
              t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
              t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        length -= 16;
    }
    while (length--)
        reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
    return reg;
}

uint32_t crc32_update_portable(const void *data, size_t length, uint32_t crc)
{
    return ~crc32_portable_register((const unsigned char *)data, length, ~crc);
}

bool crc32_always_available(void)
{
    return true;
}
