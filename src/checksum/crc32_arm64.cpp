// The ARM64 engine: the CRC32X instruction on three streams at once, so
// that three independent instructions are in flight, joined by multiplying
// the earlier streams' registers by the power of x that their distance
// from the end stands for. Compiled with the CRC extension enabled
// (cmake/crc_engine.cmake); picked only where the CPU reports it.
#include "checksum/crc32_engines.h"

#if defined(FOLVANE_CRC32_ARM64)
#include <arm_acle.h>
#include <string.h>

#include "checksum/crc32_constants.h"

namespace {

// AArch64 here is little-endian (the build checks), so memory order is the
// order CRC32X takes its bytes in.
uint64_t load_64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load_32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// reg * x^n mod P, where k is x^(n-33) mod P reflected (the generator's
// arm_shift): the carry-less product of reg and k, four bits at a time,
// is a 64-bit message whose CRC32X with a zero register is the answer.
uint32_t shift(uint32_t reg, uint32_t k)
{
    uint64_t multiples[16];
    multiples[0] = 0;
    for (int i = 1; i < 16; i++)
        multiples[i] = (i & 1) ? multiples[i - 1] ^ k : multiples[i / 2] << 1;
    uint64_t product = 0;
    for (int i = 0; i < 32; i += 4)
        product ^= multiples[(reg >> i) & 0xF] << i;
    return __crc32d(0, product);
}

}  // namespace

uint32_t crc32_update_arm64(const void *data, size_t length, uint32_t crc)
{
    const unsigned char *p = (const unsigned char *)data;
    const size_t block = crc32_arm_block;
    uint32_t c0 = ~crc;
    for (; length >= 3 * block; p += 3 * block, length -= 3 * block) {
        uint32_t c1 = 0, c2 = 0;
        for (size_t i = 0; i < block; i += 8) {
            c0 = __crc32d(c0, load_64(p + i));
            c1 = __crc32d(c1, load_64(p + block + i));
            c2 = __crc32d(c2, load_64(p + 2 * block + i));
        }
        c0 = shift(c0, crc32_arm_shift_2) ^ shift(c1, crc32_arm_shift_1) ^ c2;
    }
    for (; length >= 8; p += 8, length -= 8)
        c0 = __crc32d(c0, load_64(p));
    if (length >= 4) {
        c0 = __crc32w(c0, load_32(p));
        p += 4;
        length -= 4;
    }
    while (length--)
        c0 = __crc32b(c0, *p++);
    return ~c0;
}

#endif
