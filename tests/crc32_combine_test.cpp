// crc32_combine joins the CRC-32 values of pieces into the CRC-32 of the
// whole. Checked against the whole input checksummed in one piece, with the
// pieces checksummed by every engine this CPU runs, and, for runs of zero
// bytes far too long to build, against the byte-appending step taken as a
// 32x32 bit matrix and raised to the length's power.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/crc32_combine.h"
#include "checksum/crc32_engines.h"
#include "support/engine_params.h"

namespace {

std::vector<unsigned char> random_bytes(size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(seed);
    for (unsigned char &b : bytes)
        b = (unsigned char)random();
    return bytes;
}

uint32_t whole_crc(const std::vector<unsigned char> &bytes, size_t length, uint32_t start = 0)
{
    return crc32_update_bytewise(bytes.data(), length, start);
}

// Each test runs with crc32_update forced to one engine, which checksums
// the pieces; the whole is checksummed by the byte-at-a-time reference.
// The dispatcher's own choice is restored afterwards.
class combine_test : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        const crc32_engine &e = crc32_engines[GetParam()];
        if (!e.available())
            GTEST_SKIP() << "this CPU cannot run the " << e.name << " engine";
        chosen_before_ = crc32_current_engine();
        ASSERT_TRUE(crc32_force_engine(e.name));
    }
    void TearDown() override
    {
        if (chosen_before_)
            ASSERT_TRUE(crc32_force_engine(chosen_before_->name));
    }
    static uint32_t piece_crc(const unsigned char *p, size_t length)
    {
        return crc32_update(p, length, 0);
    }

private:
    const crc32_engine *chosen_before_ = nullptr;
};

TEST_P(combine_test, every_split_of_small_buffers)
{
    const size_t size = 300;
    const std::vector<std::vector<unsigned char>> buffers = {
        random_bytes(size, 1), random_bytes(size, 2),
        std::vector<unsigned char>(size, 0x00), std::vector<unsigned char>(size, 0xFF)};
    std::mt19937 random(3);
    for (size_t b = 0; b < buffers.size(); b++) {
        const unsigned char *p = buffers[b].data();
        for (size_t length = 0; length <= size; length++) {
            uint32_t whole = whole_crc(buffers[b], length);
            for (size_t split = 0; split <= length; split++) {
                size_t length_b = length - split;
                uint32_t crc_b = piece_crc(p + split, length_b);
                ASSERT_EQ(crc32_combine(piece_crc(p, split), crc_b, length_b), whole)
                    << "buffer " << b << ", length " << length << ", split " << split;
                // Any CRC so far may stand for A, as with crc32_update.
                uint32_t start = random();
                ASSERT_EQ(crc32_combine(start, crc_b, length_b),
                          crc32_update_bytewise(p + split, length_b, start))
                    << "buffer " << b << ", start " << start << ", length " << length
                    << ", split " << split;
            }
        }
    }
}

TEST_P(combine_test, random_splits_of_large_buffers)
{
    static const size_t sizes[] = {65537, (1u << 20) + 13, (3u << 20) + 7};
    std::mt19937 random(4);
    for (size_t size : sizes) {
        const std::vector<unsigned char> bytes = random_bytes(size, (unsigned)size);
        const unsigned char *p = bytes.data();
        uint32_t whole = whole_crc(bytes, size);
        for (int round = 0; round < 20; round++) {
            size_t split = random() % (size + 1);
            ASSERT_EQ(crc32_combine(piece_crc(p, split), piece_crc(p + split, size - split),
                                    size - split),
                      whole)
                << "size " << size << ", split " << split;
        }
    }
}

TEST_P(combine_test, many_pieces_joined_in_order_and_pairwise)
{
    const size_t size = (2u << 20) + 99;
    const std::vector<unsigned char> bytes = random_bytes(size, 5);
    uint32_t whole = whole_crc(bytes, size);
    std::mt19937 random(6);
    // Pieces of a few bytes, of a few blocks, and a mix with empty ones.
    static const size_t largest_piece[] = {40, 9000, 200000};
    for (size_t largest : largest_piece) {
        std::vector<std::pair<uint32_t, uint64_t>> pieces;  // CRC, length
        for (size_t done = 0; done < size;) {
            size_t length = std::min<size_t>(random() % (largest + 1), size - done);
            pieces.push_back({piece_crc(bytes.data() + done, length), length});
            done += length;
        }
        // Left to right, as one reader would.
        uint32_t crc = 0;
        for (const auto &piece : pieces)
            crc = crc32_combine(crc, piece.first, piece.second);
        ASSERT_EQ(crc, whole) << "left to right, pieces up to " << largest;
        // Neighbours joined pairwise until one is left, as parallel workers would.
        while (pieces.size() > 1) {
            std::vector<std::pair<uint32_t, uint64_t>> joined;
            for (size_t i = 0; i + 1 < pieces.size(); i += 2)
                joined.push_back({crc32_combine(pieces[i].first, pieces[i + 1].first,
                                                pieces[i + 1].second),
                                  pieces[i].second + pieces[i + 1].second});
            if (pieces.size() % 2)
                joined.push_back(pieces.back());
            pieces.swap(joined);
        }
        ASSERT_EQ(pieces[0].second, size);
        ASSERT_EQ(pieces[0].first, whole) << "pairwise, pieces up to " << largest;
    }
}

INSTANTIATE_TEST_SUITE_P(crc32_combine, combine_test, support::every_engine(), support::engine_name);

// The CRC-32 of n zero bytes, built from the CRC of one zero byte by
// crc32_combine alone: doubling the run for each bit of n, from the top,
// and adding one byte where the bit is set.
uint32_t zeros_by_doubling(uint64_t n)
{
    const unsigned char zero = 0;
    const uint32_t one_zero = crc32_update_bytewise(&zero, 1, 0);
    uint32_t crc = 0;
    uint64_t length = 0;
    for (int bit = 63; bit >= 0; bit--) {
        crc = crc32_combine(crc, crc, length);
        length *= 2;
        if ((n >> bit) & 1) {
            crc = crc32_combine(crc, one_zero, 1);
            length++;
        }
    }
    return crc;
}

// Appending a zero byte maps the CRC register linearly onto itself: a
// 32x32 matrix over GF(2), column i the image of bit i. Appending n zero
// bytes is that matrix to the power n, by repeated squaring.
struct bit_matrix {
    uint32_t column[32];
};

uint32_t apply(const bit_matrix &m, uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; i++)
        if ((v >> i) & 1)
            r ^= m.column[i];
    return r;
}

bit_matrix compose(const bit_matrix &outer, const bit_matrix &inner)
{
    bit_matrix m;
    for (int i = 0; i < 32; i++)
        m.column[i] = apply(outer, inner.column[i]);
    return m;
}

// The CRC-32 of everything so far (CRC crc) followed by n zero bytes.
uint32_t append_zeros_by_matrix(uint32_t crc, uint64_t n)
{
    bit_matrix step;  // one zero byte, through the byte table
    for (int i = 0; i < 32; i++) {
        uint32_t reg = 1u << i;
        step.column[i] = (reg >> 8) ^ crc32_table.entry[reg & 0xFF];
    }
    uint32_t reg = ~crc;
    for (; n != 0; n >>= 1) {
        if (n & 1)
            reg = apply(step, reg);
        step = compose(step, step);
    }
    return ~reg;
}

TEST(crc32_combine_zeros, runs_that_fit_in_memory)
{
    std::vector<uint64_t> lengths;
    for (uint64_t n = 0; n <= 600; n++)
        lengths.push_back(n);
    for (uint64_t n : {4095u, 4096u, 65537u, 1u << 20, (5u << 20) + 3})
        lengths.push_back(n);
    const std::vector<unsigned char> zeros(lengths.back(), 0);
    static const uint32_t starts[] = {0, 0xFFFFFFFF, 0x9E3779B9};
    for (uint64_t n : lengths) {
        uint32_t direct = whole_crc(zeros, n);
        ASSERT_EQ(zeros_by_doubling(n), direct) << "length " << n;
        for (uint32_t start : starts) {
            uint32_t appended = whole_crc(zeros, n, start);
            ASSERT_EQ(append_zeros_by_matrix(start, n), appended)
                << "start " << start << ", length " << n;
            ASSERT_EQ(crc32_combine(start, direct, n), appended)
                << "start " << start << ", length " << n;
        }
    }
}

TEST(crc32_combine_zeros, runs_too_long_to_build)
{
    const uint64_t top = 1ull << 63;
    static const uint64_t lengths[] = {
        (1ull << 32) - 1, 1ull << 32, (1ull << 32) + 1, 1ull << 40, (1ull << 40) + 77,
        (1ull << 61) - 1, 1ull << 61, 1ull << 62, top, top + 12345, ~0ull};
    static const uint32_t starts[] = {0, 0xFFFFFFFF, 0x12345678, 0xCBF43926};
    std::mt19937_64 random(7);
    for (uint64_t n : lengths) {
        uint32_t zeros = zeros_by_doubling(n);
        ASSERT_EQ(zeros, append_zeros_by_matrix(0, n)) << "length " << n;
        const uint64_t splits[] = {1, n / 2, n - 1, random() % n};
        for (uint32_t start : starts) {
            uint32_t expected = append_zeros_by_matrix(start, n);
            ASSERT_EQ(crc32_combine(start, zeros, n), expected)
                << "start " << start << ", length " << n;
            for (uint64_t split : splits) {
                uint32_t first = crc32_combine(start, zeros_by_doubling(split), split);
                ASSERT_EQ(crc32_combine(first, zeros_by_doubling(n - split), n - split),
                          expected)
                    << "start " << start << ", length " << n << ", split " << split;
            }
        }
    }
}

TEST(crc32_combine_zeros, empty_second_piece_keeps_the_first_crc)
{
    std::mt19937 random(8);
    std::vector<uint32_t> crcs = {0, 1, 0x80000000, 0xFFFFFFFF};
    for (int i = 0; i < 100; i++)
        crcs.push_back(random());
    for (uint32_t crc_a : crcs)
        ASSERT_EQ(crc32_combine(crc_a, 0, 0), crc_a) << crc_a;
}

}  // namespace
