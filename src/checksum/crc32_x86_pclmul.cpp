// The PCLMULQDQ engine: four 16-byte registers folded 64 bytes at a time.
#include "checksum/crc32_engines.h"

#if defined(FOLVANE_CRC32_X86)
#include "checksum/crc32_x86_fold.h"

// Inputs shorter than this go to the portable engine.
static const size_t pclmul_minimum = 64;

// Folds length bytes (at least 64, a multiple of 16) starting from
// register reg; returns the register after them.
__attribute__((target("pclmul,sse4.1")))
static uint32_t fold_pclmul(const unsigned char *p, size_t length, uint32_t reg)
{
    const __m128i k64 = fold_constants(crc32_fold_64);
    __m128i x0 = _mm_xor_si128(load_16(p), _mm_cvtsi32_si128((int)reg));
    __m128i x1 = load_16(p + 16);
    __m128i x2 = load_16(p + 32);
    __m128i x3 = load_16(p + 48);
    for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
        x0 = fold_16(x0, k64, load_16(p));
        x1 = fold_16(x1, k64, load_16(p + 16));
        x2 = fold_16(x2, k64, load_16(p + 32));
        x3 = fold_16(x3, k64, load_16(p + 48));
    }
    // The four registers into the last, each from its own distance.
    const __m128i k16 = fold_constants(crc32_fold_16);
    __m128i x = fold_16(x0, fold_constants(crc32_fold_48), x3);
    x = fold_16(x1, fold_constants(crc32_fold_32), x);
    x = fold_16(x2, k16, x);
    for (; length >= 16; p += 16, length -= 16)
        x = fold_16(x, k16, load_16(p));
    return reduce_16(x);
}

uint32_t crc32_update_pclmul(const void *data, size_t length, uint32_t crc)
{
    const unsigned char *p = (const unsigned char *)data;
    uint32_t reg = ~crc;
    if (length >= pclmul_minimum) {
        size_t whole = length & ~(size_t)15;
        reg = fold_pclmul(p, whole, reg);
        p += whole;
        length -= whole;
    }
    return ~crc32_portable_register(p, length, reg);
}

#endif
