// The grouped number field and the printf subset the report is written with.
#include <gtest/gtest.h>

#include <string>

#include "report/output.h"
#include "report/fields.h"
#include "support/volume_fixture.h"

namespace {

using grouped = volume_test;

struct grouped_case {
    file_size_t value;
    const char *field;
};

TEST_F(grouped, numbers_are_grouped_in_threes)
{
    const grouped_case cases[] = {
        {0, "          0"},
        {7, "          7"},
        {999, "        999"},
        {1000, "      1,000"},
        {1001, "      1,001"},
        {999999, "    999,999"},
        {1000000, "  1,000,000"},
        {1048576, "  1,048,576"},
        {999999999, "999,999,999"},
        {1000000000, "1000,000,000"},
        {4294967295u, "4294,967,295"},
        {4294967296ull, "4294,967,296"},
        {18446744073709551615ull, "18446744073709,551,615"},
    };
    for (const grouped_case &c : cases) {
        mv::clear_output();
        print_grouped(c.value);
        out_flush();
        EXPECT_EQ(mv::output(), c.field) << c.value;
    }
}

struct format_case {
    std::string text;
    const char *expected;
};

TEST(format, conversions_of_the_report)
{
    char b[64];
    const format_case cases[] = {
        {(format_text(b, sizeof b, "%02u-%02u-%04u", 1u, 2u, 1980u), b), "01-02-1980"},
        {(format_text(b, sizeof b, "%2u:%02u%c", 9u, 5u, 'a'), b), " 9:05a"},
        {(format_text(b, sizeof b, "%3u,%03u", 12u, 7u), b), " 12,007"},
        {(format_text(b, sizeof b, "%08lX|%08lx", 0x1AB2C3DUL, 0xFFFFFFFFUL), b), "01AB2C3D|ffffffff"},
        {(format_text(b, sizeof b, "%s%lu%%", "A.TXT", 4294967295UL), b), "A.TXT4294967295%"},
        {(format_text(b, 6, "%s", "truncated"), b), "trunc"},
    };
    for (const format_case &c : cases)
        EXPECT_EQ(c.text, c.expected);
}

}  // namespace
