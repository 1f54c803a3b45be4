// Splitting of the command tail, as FOLVANE.COM does it before main.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/command_line.h"

namespace {

// Runs split_command_line over a writable, NUL-terminated copy of each tail and compares the
// arguments with those expected. They are copied into strings before the local buffers go away,
// and the returned count says how many slots to take.
std::vector<std::string> split(const std::string &tail, int capacity = 64)
{
    std::vector<char> text(tail.begin(), tail.end());
    text.push_back('\0');
    std::vector<char *> args(capacity + 1, nullptr);
    int count = split_command_line(text.data(), args.data(), capacity);
    return std::vector<std::string>(args.begin(), args.begin() + count);
}

struct split_case {
    const char *tail;   // as DOS passes it, after the program name
    std::vector<std::string> arguments;
};

const split_case cases[] = {
    {"", {}},
    {" ", {}},
    {" \t \t", {}},
    {" *.txt", {"*.txt"}},
    {" /L *.txt /n", {"/L", "*.txt", "/n"}},
    {"\td:sub\td:*.txt\t", {"d:sub", "d:*.txt"}},
    {"  a   b  ", {"a", "b"}},
    {" \"*.txt\"", {"*.txt"}},
    {" \"a b\" c", {"a b", "c"}},
    {" \"a\tb\"", {"a\tb"}},
    {" x\"y z\"w", {"xy zw"}},
    {" \"\"", {""}},
    {" \"\" a \"\"", {"", "a", ""}},
    {" \"open to the end", {"open to the end"}},
    {" c:\\work\\\"sub dir\"\\*.c", {"c:\\work\\sub dir\\*.c"}},
    {" \"c:\\dir\\\" next", {"c:\\dir\\", "next"}},
    {" a?c.* [x]", {"a?c.*", "[x]"}},
};

TEST(command_line, splits_as_documented)
{
    for (const split_case &c : cases)
        EXPECT_EQ(split(c.tail), c.arguments) << "tail: [" << c.tail << "]";
}

TEST(command_line, keeps_at_most_capacity_arguments)
{
    // Arguments past the capacity are dropped and the count stops at 2.
    EXPECT_EQ(split(" a b c d", 2), (std::vector<std::string>{"a", "b"}));
}

// The longest tail DOS passes: 127 characters, 64 one-letter arguments.
TEST(command_line, longest_tail)
{
    std::string tail;
    std::vector<std::string> expected;
    for (int i = 0; i < 64; i++) {
        tail += (i == 0 ? "" : " ");
        tail += (char)('a' + i % 26);
        expected.push_back(std::string(1, (char)('a' + i % 26)));
    }
    // 64 letters and 63 separating spaces make 127, and 64 is also the helper's default capacity,
    // filled exactly.
    ASSERT_EQ(tail.size(), 127u);
    EXPECT_EQ(split(tail), expected);
}

}  // namespace
