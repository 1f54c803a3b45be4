/*
 * Builds test bytes by arithmetic on position and seed, and prints a CRC-32 as fixed-width
 * hexadecimal text.
 */
#include "contents.h"

#include <stdio.h>

#include "checksum/crc32.h"

namespace support {

std::string pattern_bytes(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    // With seed 1, byte 0 is 17 and byte 4096 is 18.
    for (size_t i = 0; i < size; i++)
        s[i] = (char)((i * 131 + seed * 17 + (i >> 12)) & 0xFF);
    return s;
}

std::string hex8(uint32_t value, bool lower)
{
    char hex[9];
    snprintf(hex, sizeof hex, lower ? "%08x" : "%08X", (unsigned)value);
    return hex;
}

std::string crc_hex(const std::string &data, bool lower)
{
    return hex8(crc32_update(data.data(), data.size(), 0), lower);
}

}  // namespace support
