// The directory identity checksum: a seed from the directory's relative
// path, one addition per listed file, and the fold that ends it.
#include "checksum/checksum.h"

#include "platform/text.h"
#include "report/fields.h"
#include "report/output.h"

namespace {

// Continues `crc` over `text`, checksumming every separator as a backslash.
uint32_t crc_of_path(const char *text, uint32_t crc)
{
    char piece[64];
    unsigned n = 0;
    for (; *text; text++) {
        piece[n++] = *text == platform.separator ? '\\' : *text;
        if (n == sizeof piece) {
            crc = crc32_update(piece, n, crc);
            n = 0;
        }
    }
    return crc32_update(piece, n, crc);
}

uint32_t crc_of_text(const char *text, uint32_t crc)
{
    return crc32_update(text, text_length(text), crc);
}

}  // namespace

uint32_t identity_seed(const char *dir, unsigned base_length, const char *child)
{
    const char *relative = dir;
    for (unsigned i = 0; i < base_length && *relative; i++)
        relative++;
    uint32_t crc = crc_of_path(relative, 0);
    if (child) {
        crc = crc_of_text(child, crc);
        crc = crc32_update("\\", 1, crc);
    }
    return crc;
}

uint32_t identity_add(uint32_t sum, const identity_entry *entry)
{
    // name, size, date, time, letters and (when read) the CRC, with no
    // separators; the pieces are checksummed in turn, as one text.
    char size_text[21];
    format_decimal(size_text, entry->size);
    uint32_t crc = crc_of_text(entry->name, 0);
    crc = crc_of_text(size_text, crc);
    crc = crc_of_text(entry->date_text, crc);
    crc = crc_of_text(entry->time_text, crc);
    crc = crc_of_text(entry->letters, crc);
    if (entry->contents_read) {
        char hex[9];
        format_text(hex, sizeof hex, "%08lX", (unsigned long)entry->crc);
        crc = crc32_update(hex, 8, crc);
    }
    return sum + crc;
}

uint32_t identity_fold(uint32_t sum)
{
    char hex[9];
    format_text(hex, sizeof hex, "%08lX", (unsigned long)sum);
    return crc32_update(hex, 8, sum);
}
