// The CRC-32 of a file's contents: made ahead by the back end where it
// reads files on other threads, or read here a block at a time.
#include "checksum/checksum.h"

int file_crc(const char *path, const find_record *listed, uint32_t *crc_out)
{
    uint32_t crc = 0;
    int ahead = file_crc_ahead(path, listed, &crc);
    if (ahead >= 0) {
        if (ahead && crc_out)
            *crc_out = crc;
        return ahead;
    }
    read_handle file;
    if (!file_open(path, listed, &file))
        return 0;
    const unsigned char *data;
    size_t length;
    int status;
    while ((status = file_next_block(&file, &data, &length)) > 0)
        crc = crc32_update(data, length, crc);
    file_close(&file);
    if (status < 0)
        return 0;   // a read failed: what was read so far counts for nothing
    if (crc_out)
        *crc_out = crc;
    return 1;
}
