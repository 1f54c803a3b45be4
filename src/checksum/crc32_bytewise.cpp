// The byte-at-a-time engine: one table lookup per byte. It is the reference
// every faster engine must match, and the MS-DOS build's crc32_update, which
// runs in a small real-mode memory space.
#include "checksum/crc32.h"

uint32_t crc32_update_bytewise(const void *data, size_t length, uint32_t crc)
{
    const unsigned char *p = (const unsigned char *)data;
    uint32_t c = crc ^ 0xFFFFFFFFu;
    while (length--)
        c = (c >> 8) ^ crc32_table.entry[(c ^ *p++) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

#if defined(FOLVANE_CRC32_BYTEWISE_ONLY)
uint32_t crc32_update(const void *data, size_t length, uint32_t crc)
{
    return crc32_update_bytewise(data, length, crc);
}
#endif
