// The 512-bit VPCLMULQDQ engine (AVX-512): four 64-byte registers folded
// 256 bytes at a time, each multiply working on four 16-byte lanes.
#include "checksum/crc32_engines.h"

#if defined(FOLVANE_CRC32_X86_WIDE)
#include "checksum/crc32_x86_fold.h"

#define TARGET_512 __attribute__((target("avx512f,avx512vl,vpclmulqdq,avx2,pclmul,sse4.1")))

// Inputs shorter than this go to the 256-bit engine.
static const size_t vpclmul512_minimum = 256;

static inline TARGET_512 __m512i fold_constants_512(const uint64_t k[2])
{
    return _mm512_set_epi64((long long)k[1], (long long)k[0], (long long)k[1], (long long)k[0],
                            (long long)k[1], (long long)k[0], (long long)k[1], (long long)k[0]);
}

// All four lanes of x moved forward by the distance of `k`, plus `next`;
// one three-way exclusive-or.
static inline TARGET_512 __m512i fold_64(__m512i x, __m512i k, __m512i next)
{
    __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
    __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);
}

static inline TARGET_512 __m512i load_64(const unsigned char *p)
{
    return _mm512_loadu_si512((const void *)p);
}

// The four lanes of z folded into one: lanes 0, 1 and 2 are 48, 32 and 16
// bytes before lane 3.
static inline TARGET_512 __m128i lanes_to_16(__m512i z)
{
    const __m512i k = _mm512_set_epi64(
        0, 0, (long long)crc32_fold_16[1], (long long)crc32_fold_16[0],
        (long long)crc32_fold_32[1], (long long)crc32_fold_32[0],
        (long long)crc32_fold_48[1], (long long)crc32_fold_48[0]);
    // Lane 3 has zero multipliers; it is taken as it is instead.
    __m512i t = fold_64(z, k, _mm512_maskz_mov_epi64(0xC0, z));
    // (Zero-masking extracts: the plain ones and the cast make GCC 12 warn
    // about an undefined pass-through value inside its own header.)
    __m256i y = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, t, 0),
                                 _mm512_maskz_extracti64x4_epi64(0xF, t, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
}

// Folds length bytes (at least 256, a multiple of 16) starting from
// register reg; returns the register after them.
TARGET_512 static uint32_t fold_vpclmul512(const unsigned char *p, size_t length, uint32_t reg)
{
    const __m512i k256 = fold_constants_512(crc32_fold_256);
    __m512i z0 = _mm512_xor_si512(load_64(p), _mm512_maskz_mov_epi32(1, _mm512_set1_epi32((int)reg)));
    __m512i z1 = load_64(p + 64);
    __m512i z2 = load_64(p + 128);
    __m512i z3 = load_64(p + 192);
    for (p += 256, length -= 256; length >= 256; p += 256, length -= 256) {
        z0 = fold_64(z0, k256, load_64(p));
        z1 = fold_64(z1, k256, load_64(p + 64));
        z2 = fold_64(z2, k256, load_64(p + 128));
        z3 = fold_64(z3, k256, load_64(p + 192));
    }
    const __m512i k64 = fold_constants_512(crc32_fold_64);
    __m512i z = fold_64(z0, fold_constants_512(crc32_fold_192), z3);
    z = fold_64(z1, fold_constants_512(crc32_fold_128), z);
    z = fold_64(z2, k64, z);
    for (; length >= 64; p += 64, length -= 64)
        z = fold_64(z, k64, load_64(p));
    __m128i x = lanes_to_16(z);
    const __m128i k16 = fold_constants(crc32_fold_16);
    for (; length >= 16; p += 16, length -= 16)
        x = fold_16(x, k16, load_16(p));
    return reduce_16(x);
}

uint32_t crc32_update_vpclmul512(const void *data, size_t length, uint32_t crc)
{
    if (length < vpclmul512_minimum)
        return crc32_update_vpclmul256(data, length, crc);
    const unsigned char *p = (const unsigned char *)data;
    size_t whole = length & ~(size_t)15;
    uint32_t reg = fold_vpclmul512(p, whole, ~crc);
    return ~crc32_portable_register(p + whole, length - whole, reg);
}

#endif
