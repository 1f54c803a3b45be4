// crc32_combine: arithmetic on polynomials modulo the CRC-32 polynomial P.
// The CRC-32 of A followed by B is crc_a * x^(8 * length_b) mod P, exclusive-
// or crc_b (the initial and final inversions cancel out in that sum). The
// power of x is assembled from a table of x^(2^k) mod P, one multiplication
// per bit set in the length, so any 64-bit length costs at most 64 of them.
//
// Values are in the reflected order of crc32.h: bit 31 holds the coefficient
// of x^0 and bit 0 that of x^31, so multiplying by x is a right shift.
#include "checksum/crc32_combine.h"

#include "checksum/crc32.h"

namespace {

const uint32_t x_to_the_0 = 0x80000000u;  // the polynomial 1
const uint32_t x_to_the_1 = 0x40000000u;  // the polynomial x

// Returns a * b mod P (carry-less multiplication of polynomials over GF(2),
// reduced as it goes): for each power x^i of a, from x^0 to x^31, adds
// b * x^i when a has that term.
constexpr uint32_t multiply_mod_p(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (int i = 0; i < 32; i++) {
        product ^= b & (0u - ((a >> (31 - i)) & 1u));
        b = (b >> 1) ^ (crc32_polynomial & (0u - (b & 1u)));  // b * x mod P
    }
    return product;
}

// power[k] is x^(2^k) mod P: x, then each entry the square of the one before.
struct powers_of_x {
    uint32_t power[64];
};

constexpr powers_of_x make_powers_of_x()
{
    powers_of_x t{};
    t.power[0] = x_to_the_1;
    for (int k = 1; k < 64; k++)
        t.power[k] = multiply_mod_p(t.power[k - 1], t.power[k - 1]);
    return t;
}

constexpr powers_of_x powers = make_powers_of_x();

// x^(2^32) = x mod P, so the squares repeat every 32 entries: x^(2^k) for
// k of 64 and more is power[k - 32]. Bit j of a byte count stands for
// x^(2^(j + 3)), which reaches k = 66 for the top bit of a 64-bit count.
static_assert(powers.power[32] == powers.power[0], "x^(2^32) mod P is x");
static_assert(multiply_mod_p(x_to_the_0, 0xCBF43926u) == 0xCBF43926u, "1 * c is c");

}  // namespace

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b)
{
    // Multiply crc_a by x^(8 * length_b): by x^(2^k) for every bit of the
    // bit count 8 * length_b, that is k = j + 3 for every bit j of length_b.
    for (unsigned k = 3; length_b != 0; length_b >>= 1, k++)
        if (length_b & 1)
            crc_a = multiply_mod_p(crc_a, powers.power[k < 64 ? k : k - 32]);
    return crc_a ^ crc_b;
}
