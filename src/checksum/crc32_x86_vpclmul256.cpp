// The 256-bit VPCLMULQDQ engine (AVX2): four 32-byte registers folded 128
// bytes at a time, each multiply working on two 16-byte lanes.
#include "checksum/crc32_engines.h"

#if defined(FOLVANE_CRC32_X86_WIDE)
#include "checksum/crc32_x86_fold.h"

#define TARGET_256 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

// Inputs shorter than this go to the PCLMULQDQ engine.
static const size_t vpclmul256_minimum = 128;

static inline TARGET_256 __m256i fold_constants_256(const uint64_t k[2])
{
    return _mm256_broadcastsi128_si256(fold_constants(k));
}

// Both lanes of x moved forward by the distance of `k`, plus `next`.
static inline TARGET_256 __m256i fold_32(__m256i x, __m256i k, __m256i next)
{
    __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
    __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

static inline TARGET_256 __m256i load_32(const unsigned char *p)
{
    return _mm256_loadu_si256((const __m256i *)p);
}

// Folds length bytes (at least 128, a multiple of 16) starting from
// register reg; returns the register after them.
TARGET_256 static uint32_t fold_vpclmul256(const unsigned char *p, size_t length, uint32_t reg)
{
    const __m256i k128 = fold_constants_256(crc32_fold_128);
    __m256i y0 = _mm256_xor_si256(load_32(p), _mm256_setr_epi32((int)reg, 0, 0, 0, 0, 0, 0, 0));
    __m256i y1 = load_32(p + 32);
    __m256i y2 = load_32(p + 64);
    __m256i y3 = load_32(p + 96);
    for (p += 128, length -= 128; length >= 128; p += 128, length -= 128) {
        y0 = fold_32(y0, k128, load_32(p));
        y1 = fold_32(y1, k128, load_32(p + 32));
        y2 = fold_32(y2, k128, load_32(p + 64));
        y3 = fold_32(y3, k128, load_32(p + 96));
    }
    const __m256i k32 = fold_constants_256(crc32_fold_32);
    __m256i y = fold_32(y0, fold_constants_256(crc32_fold_96), y3);
    y = fold_32(y1, fold_constants_256(crc32_fold_64), y);
    y = fold_32(y2, k32, y);
    for (; length >= 32; p += 32, length -= 32)
        y = fold_32(y, k32, load_32(p));
    const __m128i k16 = fold_constants(crc32_fold_16);
    __m128i x = fold_16(_mm256_castsi256_si128(y), k16, _mm256_extracti128_si256(y, 1));
    if (length >= 16)
        x = fold_16(x, k16, load_16(p));
    return reduce_16(x);
}

uint32_t crc32_update_vpclmul256(const void *data, size_t length, uint32_t crc)
{
    if (length < vpclmul256_minimum)
        return crc32_update_pclmul(data, length, crc);
    const unsigned char *p = (const unsigned char *)data;
    size_t whole = length & ~(size_t)15;
    uint32_t reg = fold_vpclmul256(p, whole, ~crc);
    return ~crc32_portable_register(p + whole, length - whole, reg);
}

#endif
