// Every CRC-32 engine compiled in, forced one at a time, must give the
// byte-at-a-time reference's value for every length, alignment, start value
// and split of the input. Engines this CPU cannot run are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/crc32_constants.h"
#include "checksum/crc32_engines.h"
#include "support/engine_params.h"

#if defined(FOLVANE_TEST_ZLIB)
#include <zlib.h>
#endif

namespace {

// Compares each CRC-32 engine with crc32_update_bytewise, then checks the dispatcher and the
// constants. The parameterized cases take an index into crc32_engines and call that entry's update
// pointer directly, so they leave the dispatcher's choice alone; the crc32_dispatch case selects
// engines by name and goes through crc32_update. The constants are recomputed with plain shifts
// and XORs, using no engine.
const size_t mebibyte = 1 << 20;

// Random bytes with room for any start alignment 0..63 past a 64-byte
// boundary.
class test_buffer {
public:
    // The 128 spare bytes cover the worst case: up to 64 to reach the boundary and up to 63 of
    // alignment, 127 in all, so at(63) still has size bytes behind it.
    explicit test_buffer(size_t size, unsigned seed) : storage_(size + 128)
    {
        std::mt19937 random(seed);
        for (unsigned char &b : storage_)
            b = (unsigned char)random();
        // The step is 1 to 64, never 0: an address 16 past a boundary moves on by 48, one already
        // on a boundary by a full 64.
        base_ = storage_.data() + (64 - (uintptr_t)storage_.data() % 64);
    }
    const unsigned char *at(size_t alignment) const { return base_ + alignment; }

private:
    std::vector<unsigned char> storage_;
    // Points into storage_, so the vector must not be resized after construction, and a copied
    // object would still point at the original's bytes.
    const unsigned char *base_;
};

class engine_test : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        engine_ = &crc32_engines[GetParam()];
        // A skip in SetUp keeps the test body from running, so update is never called on a CPU
        // without its instructions.
        if (!engine_->available())
            GTEST_SKIP() << "this CPU cannot run the " << engine_->name << " engine";
    }
    uint32_t run(const void *data, size_t length, uint32_t crc) const
    {
        return engine_->update(data, length, crc);
    }
    const crc32_engine *engine_ = nullptr;
};

TEST_P(engine_test, every_length_up_to_1024)
{
    test_buffer buffer(1024, 1);
    std::mt19937 random(2);
    for (size_t length = 0; length <= 1024; length++) {
        uint32_t start = random();
        ASSERT_EQ(run(buffer.at(0), length, start),
                  crc32_update_bytewise(buffer.at(0), length, start))
            << "length " << length << ", start " << start;
    }
}

TEST_P(engine_test, every_alignment)
{
    // Lengths around each engine's block sizes and thresholds.
    static const size_t lengths[] = {1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65,
                                     127, 128, 129, 191, 255, 256, 257, 319,
                                     511, 512, 513, 1000, 4099, 6144, 6151};
    test_buffer buffer(8192, 3);
    for (size_t alignment = 0; alignment < 64; alignment++)
        for (size_t length : lengths)
            ASSERT_EQ(run(buffer.at(alignment), length, 0),
                      crc32_update_bytewise(buffer.at(alignment), length, 0))
                << "alignment " << alignment << ", length " << length;
}

TEST_P(engine_test, random_lengths_up_to_1_mebibyte)
{
    test_buffer buffer(mebibyte, 4);
    std::mt19937 random(5);
    for (int i = 0; i < 40; i++) {
        size_t alignment = random() % 64;
        // The length is at most mebibyte - 64, so even at alignment 63 the input ends inside the
        // requested size.
        size_t length = random() % (mebibyte - 63);
        uint32_t start = random();
        ASSERT_EQ(run(buffer.at(alignment), length, start),
                  crc32_update_bytewise(buffer.at(alignment), length, start))
            << "alignment " << alignment << ", length " << length;
    }
}

TEST_P(engine_test, chained_calls_equal_one_call)
{
    const size_t length = 200000;
    test_buffer buffer(length, 6);
    uint32_t whole = crc32_update_bytewise(buffer.at(0), length, 0);
    std::mt19937 random(7);
    for (int round = 0; round < 20; round++) {
        // Pieces of every size class: a few bytes, a block, many blocks.
        size_t limit = round % 2 ? 300 : 70000;
        uint32_t crc = 0;
        for (size_t done = 0; done < length;) {
            // A piece can be empty, since the remainder may be 0; the CRC must then pass through
            // unchanged while the loop tries again. The minimum trims the last piece to what is
            // left.
            size_t piece = std::min<size_t>(random() % limit, length - done);
            crc = run(buffer.at(0) + done, piece, crc);
            done += piece;
        }
        ASSERT_EQ(crc, whole) << "round " << round;
    }
}

TEST_P(engine_test, start_values)
{
    // The program chains CRCs and also starts from sums of earlier values.
    static const uint32_t starts[] = {0, 0xFFFFFFFF, 1, 0x80000000, 0xDEADBEEF,
                                      0x7FFFFFFF + 0x12345678u * 3,
                                      0xCBF43926 + 0x414FA339 + 0x2144DF1C};
    static const size_t lengths[] = {0, 3, 64, 300, 5000, 70001};
    // Reading starts at offset 5, so the longest input runs 5 bytes past the requested size, into
    // the constructor's spare bytes.
    test_buffer buffer(70001, 8);
    // The sums are unsigned and wrap at 32 bits: the last start is 0x2E88BB7B, its carry lost.
    for (uint32_t start : starts)
        for (size_t length : lengths)
            ASSERT_EQ(run(buffer.at(5), length, start),
                      crc32_update_bytewise(buffer.at(5), length, start))
                << "start " << start << ", length " << length;
}

TEST_P(engine_test, agrees_with_zlib)
{
#if defined(FOLVANE_TEST_ZLIB)
    test_buffer buffer(mebibyte, 9);
    std::mt19937 random(10);
    for (int i = 0; i < 30; i++) {
        size_t alignment = random() % 64;
        size_t length = random() % (i < 15 ? 2048 : mebibyte - 63);
        uint32_t start = random();
        // zlib's crc32 also takes the finished CRC so far and does the inversions itself, so start
        // is passed on as it is. The length stays below 1 MiB and fits uInt.
        ASSERT_EQ(run(buffer.at(alignment), length, start),
                  (uint32_t)crc32(start, buffer.at(alignment), (uInt)length))
            << "alignment " << alignment << ", length " << length;
    }
#else
    GTEST_SKIP() << "zlib was not found when this test was built";
#endif
}

INSTANTIATE_TEST_SUITE_P(crc32, engine_test, support::every_engine(), support::engine_name);

TEST(crc32_dispatch, every_runnable_engine_can_be_forced)
{
    test_buffer buffer(10000, 11);
    uint32_t expected = crc32_update_bytewise(buffer.at(1), 9999, 0x12345678);
    for (size_t i = 0; i < crc32_engine_count; i++) {
        const crc32_engine &e = crc32_engines[i];
        // Forcing must succeed exactly when the engine is available; a refusal is the expected
        // result for the others.
        ASSERT_EQ(crc32_force_engine(e.name), e.available()) << e.name;
        if (e.available()) {
            EXPECT_EQ(crc32_current_engine(), &e);
            EXPECT_EQ(crc32_update(buffer.at(1), 9999, 0x12345678), expected) << e.name;
        }
    }
    EXPECT_FALSE(crc32_force_engine("no such engine"));
}

TEST(crc32_dispatch, the_portable_engine_ends_the_list)
{
    const crc32_engine &last = crc32_engines[crc32_engine_count - 1];
    EXPECT_STREQ(last.name, "portable");
    EXPECT_TRUE(last.available());
}

// The constants, recomputed a different way from the generator: in the
// reflected domain, where multiplying by x is a right shift and 1 is bit 31.
uint32_t reflected_xpow(unsigned n)
{
    uint32_t r = 0x80000000u;
    // Bit 0 holds x^31; shifted out it becomes x^32, which the XOR replaces by its remainder mod
    // P. So n = 31 gives 1 and n = 32 gives 0xEDB88320.
    while (n--)
        r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    return r;
}

// The generator's names for each use of x^n mod P.
uint64_t fold_multiplier(unsigned n) { return (uint64_t)reflected_xpow(n - 32) << 1; }
// Both multipliers stand for x^(n-1), as a carry-less product of reflected operands gains one
// factor of x. In a 64-bit reflected operand bit 63 is x^0: the shift by 32 puts the power there
// directly, while the shift by 1 in fold_multiplier adds x^31 to x^(n-32). n must be at least 1
// here and 32 there, or the unsigned subtraction wraps.
uint64_t narrow_multiplier(unsigned n) { return (uint64_t)reflected_xpow(n - 1) << 32; }

TEST(crc32_constants, fold_multipliers_are_powers_of_x)
{
    struct case_ {
        const uint64_t *k;
        unsigned distance;
    };
    static const case_ cases[] = {
        {crc32_fold_16, 16}, {crc32_fold_32, 32},   {crc32_fold_48, 48},
        {crc32_fold_64, 64}, {crc32_fold_96, 96},   {crc32_fold_128, 128},
        {crc32_fold_192, 192}, {crc32_fold_256, 256},
    };
    for (const case_ &c : cases) {
        // Distances are in bytes, hence the factor 8. The first multiplier carries its half 64
        // bits further than the second: for 16 bytes the exponents are 192 and 128.
        EXPECT_EQ(c.k[0], fold_multiplier(8 * c.distance + 64)) << c.distance;
        EXPECT_EQ(c.k[1], fold_multiplier(8 * c.distance)) << c.distance;
    }
    EXPECT_EQ(crc32_narrow_96, narrow_multiplier(96));
    EXPECT_EQ(crc32_narrow_64, narrow_multiplier(64));
    EXPECT_EQ(crc32_arm_shift_1, reflected_xpow(8 * crc32_arm_block - 33));
    EXPECT_EQ(crc32_arm_shift_2, reflected_xpow(2 * 8 * crc32_arm_block - 33));
}

// Moves bit i to width - 1 - i and drops bits from width up; with width 33, bit 0 goes to bit 32.
uint64_t reflect(uint64_t v, int width)
{
    uint64_t r = 0;
    for (int i = 0; i < width; i++)
        r |= ((v >> i) & 1) << (width - 1 - i);
    return r;
}

TEST(crc32_constants, barrett_pair)
{
    // P is the polynomial of crc32_table (entry 128 is P without x^32,
    // reflected); mu * P must be x^64 plus a remainder below x^32.
    uint64_t p = reflect(crc32_barrett[1], 33);
    uint64_t mu = reflect(crc32_barrett[0], 33);
    // Index 128 has only bit 7 set, so seven steps just shift and the eighth XORs in the
    // polynomial, leaving exactly that in the entry.
    EXPECT_EQ(p, (1ull << 32) | reflect(crc32_table.entry[128], 32));
    // Two 33-bit factors give a carry-less product of up to 65 bits, one too many for uint64_t.
    unsigned __int128 product = 0;
    for (int i = 0; i < 33; i++)
        if ((mu >> i) & 1)
            product ^= (unsigned __int128)p << i;
    // The shift discards the remainder, bits 0 to 31. Equality with 2^32 then means that x^64 is
    // set and no term from x^32 to x^63 is, which makes mu the quotient of x^64 by P.
    EXPECT_TRUE((product >> 32) == (unsigned __int128)1 << 32);
}

}  // namespace
