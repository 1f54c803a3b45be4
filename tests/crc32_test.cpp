// The CRC-32 routine and the checksum of a file's contents.
#include <gtest/gtest.h>

#include <string>

#include "checksum/checksum.h"
#include "support/volume_fixture.h"

namespace {

// Checks CRC-32 from the bottom up: the table is recomputed bit by bit, known strings and chained
// calls go through crc32_update, and file_crc is compared with crc32_update over the same bytes.
// The file cases use crc32_update as their reference, so they show that the right bytes were read,
// while the earlier cases vouch for the sum itself.
TEST(crc32, table_follows_the_reflected_polynomial)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(crc32_table.entry[n], c) << n;
    }
    // The standard table's known entries.
    EXPECT_EQ(crc32_table.entry[0], 0u);
    EXPECT_EQ(crc32_table.entry[1], 0x77073096u);
    EXPECT_EQ(crc32_table.entry[255], 0x2D02EF8Du);
}

struct vector_case {
    const char *text;
    uint32_t crc;
};

TEST(crc32, known_values)
{
    const vector_case cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const vector_case &c : cases) {
        size_t n = strlen(c.text);
        EXPECT_EQ(crc32_update(c.text, n, 0), c.crc) << c.text;
        EXPECT_EQ(crc32_update_bytewise(c.text, n, 0), c.crc) << c.text;
    }
}

TEST(crc32, chains_from_any_start_value)
{
    std::string data;
    for (int i = 0; i < 3000; i++)
        data += (char)(i * 7 + i / 13);
    uint32_t whole = crc32_update(data.data(), data.size(), 0);
    // Splits 0 and 3000 make one of the two calls empty; 15 and 16 lie on either side of a 16-byte
    // block.
    for (size_t split : {0u, 1u, 15u, 16u, 1000u, 2999u, 3000u}) {
        uint32_t first = crc32_update(data.data(), split, 0);
        EXPECT_EQ(crc32_update(data.data() + split, data.size() - split, first), whole) << split;
    }
    // Starting from a value that is no CRC of anything: a sum, as the fold uses.
    for (uint32_t start : {0x1660E84Eu, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(crc32_update(data.data(), data.size(), start),
                  crc32_update_bytewise(data.data(), data.size(), start));
    }
    EXPECT_EQ(crc32_update("x", 0, 0x12345678u), 0x12345678u);
}

using file_checksum = volume_test;

TEST_F(file_checksum, reads_whole_files_in_pieces)
{
    std::string data;
    // The pattern's period of 251 does not divide 2,048, so the second piece starts at value 40
    // rather than 0 and a repeated or swapped piece would differ.
    for (int i = 0; i < 5000; i++)
        data += (char)(i % 251);
    mv::add_file("C:\\BIG.BIN", data);
    uint32_t crc = 0;
    ASSERT_EQ(file_crc("C:\\BIG.BIN", nullptr, &crc), 1);
    EXPECT_EQ(crc, crc32_update(data.data(), data.size(), 0));
    EXPECT_EQ(mv::reads(), 4u);   // 2,048 + 2,048 + 904, then the end
}

TEST_F(file_checksum, bytes_are_taken_as_they_are)
{
    // The length is given because the text holds a NUL byte, where construction from the pointer
    // alone would stop.
    const std::string data("line\r\nend\x1a after\r\n\0tail", 22);
    mv::add_file("C:\\TEXT.TXT", data);
    mv::add_file("C:\\EMPTY.TXT", "");
    uint32_t crc = 1;
    ASSERT_EQ(file_crc("C:\\TEXT.TXT", nullptr, &crc), 1);
    EXPECT_EQ(crc, crc32_update(data.data(), data.size(), 0));
    ASSERT_EQ(file_crc("C:\\EMPTY.TXT", nullptr, &crc), 1);
    // crc still held the previous file's sum, so 0 here shows that an empty file's result is
    // stored too.
    EXPECT_EQ(crc, 0u);
    // The result pointer may be null; the return value still reports success.
    EXPECT_EQ(file_crc("C:\\EMPTY.TXT", nullptr, nullptr), 1);
}

TEST_F(file_checksum, failures_store_nothing)
{
    mv::add_file("C:\\BIG.BIN", std::string(5000, 'z'));
    uint32_t crc = 0xABCDEF01u;
    EXPECT_EQ(file_crc("C:\\MISSING.TXT", nullptr, &crc), 0);
    mv::fail_open(2);
    EXPECT_EQ(file_crc("C:\\BIG.BIN", nullptr, &crc), 0);
    mv::fail_read(3, 0);   // the second read of the next open
    EXPECT_EQ(file_crc("C:\\BIG.BIN", nullptr, &crc), 0);
    mv::fail_read(5, 10);   // part of the first read, then a failure
    EXPECT_EQ(file_crc("C:\\BIG.BIN", nullptr, &crc), 0);
    // The marker value survives all four failures, including the one that came after some bytes
    // had been read.
    EXPECT_EQ(crc, 0xABCDEF01u);
    EXPECT_EQ(file_crc("C:\\BIG.BIN", nullptr, &crc), 1);
    // The temporary string lives until the end of the full expression, so its data pointer is
    // valid during the call.
    EXPECT_EQ(crc, crc32_update(std::string(5000, 'z').data(), 5000, 0));
}

}  // namespace
