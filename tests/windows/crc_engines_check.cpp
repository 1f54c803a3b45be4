// Every CRC-32 engine of the Windows build, forced one at a time, against
// the byte-at-a-time reference: every length to 1,024 bytes, every start
// alignment to 63 around the engines' block sizes, random lengths to 1 MiB,
// chained calls and start values. Built by the Windows build and run under
// Wine (tests/windows/run.sh): the engines there are compiled by another
// compiler for another calling convention and stack.
//
// Prints one line per engine; exit status 0 when every engine this CPU runs
// agrees, 1 otherwise.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "checksum/crc32.h"
#include "checksum/crc32_engines.h"

namespace {

const size_t mebibyte = 1 << 20;

// xorshift: the same bytes on every run.
struct random_bytes {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

struct checker {
    const crc32_engine *engine;
    unsigned cases = 0, failures = 0;

    void expect(const unsigned char *data, size_t length, uint32_t start, const char *what)
    {
        cases++;
        uint32_t want = crc32_update_bytewise(data, length, start);
        uint32_t got = engine->update(data, length, start);
        if (got != want && failures++ < 5)
            printf("  %s: %s, %zu bytes at alignment %u from %08X: %08X, not %08X\n",
                   engine->name, what, length, (unsigned)((uintptr_t)data % 64), start, got,
                   want);
    }
};

void check_engine(checker &c, const unsigned char *base)
{
    for (size_t length = 0; length <= 1024; length++)
        c.expect(base, length, 0, "length");
    static const size_t around[] = {15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511,
                                    512, 513, 1023, 1024, 1025, 4095, 4096, 4097};
    for (size_t length : around)
        for (unsigned alignment = 0; alignment < 64; alignment++)
            c.expect(base + alignment, length, 0, "alignment");
    random_bytes r;
    for (int i = 0; i < 200; i++) {
        size_t length = (size_t)(r.next() % mebibyte);
        c.expect(base + r.next() % 64, length, (uint32_t)r.next(), "random length and start");
    }
    // Chained calls equal one call.
    for (size_t split = 0; split <= 300; split += 7) {
        c.cases++;
        uint32_t whole = crc32_update_bytewise(base, 300 + 70000, 0);
        uint32_t chained = c.engine->update(base + split, 300 + 70000 - split,
                                            c.engine->update(base, split, 0));
        if (chained != whole && c.failures++ < 5)
            printf("  %s: split at %zu: %08X, not %08X\n", c.engine->name, split, chained, whole);
    }
}

}  // namespace

int main()
{
    unsigned char *storage = (unsigned char *)malloc(mebibyte + 128);
    if (!storage)
        return 1;
    unsigned char *base = storage + (64 - (uintptr_t)storage % 64);
    random_bytes r;
    for (size_t i = 0; i < mebibyte + 64; i++)
        base[i] = (unsigned char)r.next();
    // The dispatcher's own choice, as the program makes it.
    printf("chosen by the dispatcher: %s\n", crc32_current_engine()->name);
    int failed = 0;
    for (size_t i = 0; i < crc32_engine_count; i++) {
        checker c{&crc32_engines[i]};
        if (!c.engine->available()) {
            printf("%s: SKIPPED, this CPU cannot run it\n", c.engine->name);
            continue;
        }
        if (!crc32_force_engine(c.engine->name) || crc32_current_engine() != c.engine) {
            printf("%s: could not be forced\n", c.engine->name);
            failed = 1;
            continue;
        }
        check_engine(c, base);
        printf("%s: %u cases, %u differ from the reference\n", c.engine->name, c.cases,
               c.failures);
        failed |= c.failures != 0;
    }
    free(storage);
    return failed;
}
