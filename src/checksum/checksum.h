// The checksum operations: CRC-32 of a file's contents and the directory
// identity checksum.
#ifndef FOLVANE_CHECKSUM_H
#define FOLVANE_CHECKSUM_H

#include <stdint.h>

#include "checksum/crc32.h"
#include "platform/platform.h"

// Returns 1 when the whole file at `path` was read and stores its CRC-32
// through `crc_out` (when given); returns 0, storing nothing, when the file
// cannot be opened or any read fails. Never a partial CRC. `listed` is the
// file's entry as the search delivered it (see file_open), or null.
int file_crc(const char *path, const find_record *listed, uint32_t *crc_out);

// The seed of a directory's identity sum: the CRC-32 of its path relative to
// the top directory of its file argument, `dir` without its first
// `base_length` characters, followed by `child` and a separator when `child`
// is given. Separators are checksummed as backslashes on every system.
uint32_t identity_seed(const char *dir, unsigned base_length, const char *child);

// One listed file's addition to the identity sum. `date_text`, `time_text`
// and `letters` are as printed in its listing line; `crc` counts only when
// `contents_read`.
struct identity_entry {
    const char *name;        // as the system delivered it, not folded
    file_size_t size;
    const char *date_text;   // 10 characters
    const char *time_text;   // 6 characters
    const char *letters;     // 3 characters
    int contents_read;
    uint32_t crc;
};
uint32_t identity_add(uint32_t sum, const identity_entry *entry);

// The directory identity CRC: the CRC-32 of the sum's eight upper-case
// hexadecimal digits, continued from the sum itself.
uint32_t identity_fold(uint32_t sum);

#endif
