// Folding steps on 16-byte registers shared by the x86-64 engines. Each
// engine includes this header and calls these from code compiled for a
// wider instruction set, so they must stay static, inline and limited to
// PCLMULQDQ and SSE4.1.
//
// Conventions (see scripts/gen_crc32_constants.py): a register holds 16
// message bytes in memory order; loaded little-endian, bit i is the
// coefficient of x^(127-i) relative to the end of those bytes. Its low 64
// bits are the high powers.
#ifndef FOLVANE_CRC32_X86_FOLD_H
#define FOLVANE_CRC32_X86_FOLD_H

#include <immintrin.h>
#include <stdint.h>

#include "checksum/crc32_constants.h"

#define FOLVANE_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1"), always_inline))

// Fold multipliers k[0] (low half) and k[1] (high half) in one register.
static inline FOLVANE_TARGET_PCLMUL __m128i fold_constants(const uint64_t k[2])
{
    return _mm_set_epi64x((long long)k[1], (long long)k[0]);
}

// x moved forward by the distance of `k`, plus the 16 bytes found there.
static inline FOLVANE_TARGET_PCLMUL __m128i fold_16(__m128i x, __m128i k, __m128i next)
{
    __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

static inline FOLVANE_TARGET_PCLMUL __m128i load_16(const unsigned char *p)
{
    return _mm_loadu_si128((const __m128i *)p);
}

// The CRC register (inverted CRC) of a message whose bytes, the first one
// pre-combined with the start register, have all been folded into x: the
// remainder of x * x^32. 128 bits are narrowed to 96, then to 64, and the
// last step is Barrett reduction (Intel's white paper, section 4).
static inline FOLVANE_TARGET_PCLMUL uint32_t reduce_16(__m128i x)
{
    const __m128i narrow = _mm_set_epi64x((long long)crc32_narrow_64,
                                          (long long)crc32_narrow_96);
    const __m128i barrett = fold_constants(crc32_barrett);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    // x * x^32 = H * x^96 + L * x^32: H times (x^96 mod P), plus L moved to
    // bits 32..95. Bits 0..31 of t end up zero.
    __m128i t = _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), x), 4);
    t = _mm_xor_si128(t, _mm_clmulepi64_si128(x, narrow, 0x00));
    // The 32 highest powers, bits 32..63, times (x^64 mod P): the high half
    // of t is now a 64-bit value congruent to x * x^32.
    t = _mm_xor_si128(t, _mm_clmulepi64_si128(t, narrow, 0x10));
    t = _mm_srli_si128(t, 8);
    // Barrett: quotient q = floor(t / x^32) * mu / x^32, remainder t - q*P.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
    return (uint32_t)_mm_extract_epi32(_mm_xor_si128(qp, t), 1);
}

#endif
