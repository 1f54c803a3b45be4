// The directory identity checksum: a seed from the directory's relative
// path, one addition per listed file, and the fold that ends it.
#include "checksum/checksum.h"

#include "report/fields.h"
#include "report/output.h"

namespace {

// A text checksummed as it is put together, in pieces of 64 bytes: the short
// fields of an entry cost one call of the CRC engine together.
struct pieces {
    char piece[64];
    unsigned n;
    uint32_t crc;
};

void put(pieces *p, char c)
{
    p->piece[p->n++] = c;
    if (p->n == sizeof p->piece) {
        p->crc = crc32_update(p->piece, p->n, p->crc);
        p->n = 0;
    }
}

void put_text(pieces *p, const char *text)
{
    for (; *text; text++)
        put(p, *text);
}

uint32_t finish(pieces *p)
{
    return crc32_update(p->piece, p->n, p->crc);
}

}  // namespace

uint32_t identity_seed(const char *dir, unsigned base_length, const char *child)
{
    const char *relative = dir;
    for (unsigned i = 0; i < base_length && *relative; i++)
        relative++;
    // Every separator checksummed as a backslash.
    pieces p = {{0}, 0, 0};
    for (; *relative; relative++)
        put(&p, *relative == platform.separator ? '\\' : *relative);
    if (child) {
        put_text(&p, child);
        put(&p, '\\');
    }
    return finish(&p);
}

uint32_t identity_add(uint32_t sum, const identity_entry *entry)
{
    // name, size, date, time, letters and (when read) the CRC, with no
    // separators, checksummed as one text.
    char size_text[21];
    format_decimal(size_text, entry->size);
    pieces p = {{0}, 0, 0};
    put_text(&p, entry->name);
    put_text(&p, size_text);
    put_text(&p, entry->date_text);
    put_text(&p, entry->time_text);
    put_text(&p, entry->letters);
    if (entry->contents_read)
        for (int shift = 28; shift >= 0; shift -= 4)
            put(&p, "0123456789ABCDEF"[(entry->crc >> shift) & 15]);
    return sum + finish(&p);
}

uint32_t identity_fold(uint32_t sum)
{
    char hex[9];
    format_text(hex, sizeof hex, "%08lX", (unsigned long)sum);
    return crc32_update(hex, 8, sum);
}
