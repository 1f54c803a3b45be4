// crc32_update for builds without a faster engine: the table, a byte at a time.
#include "checksum/crc32.h"

uint32_t crc32_update(const void *data, size_t length, uint32_t crc)
{
    return crc32_update_bytewise(data, length, crc);
}
