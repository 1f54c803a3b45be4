// Masks on systems whose own search takes no wildcards.
#include <gtest/gtest.h>

#include "platform/mask_match.h"

namespace {

// Holds mask_matches to one table of masks and names, each row with the answer it must give. The
// rows run from stars through question marks, dots and extensions to letter case and brackets,
// which are ordinary characters here. Rows share no state, so a rule is added or changed by its
// row alone.
struct mask_case {
    const char *mask;
    const char *name;
    bool matches;
};

TEST(mask_match, rules)
{
    const mask_case cases[] = {
        {"*", "Makefile", true},           {"*", "a.c", true},
        {"*.*", "Makefile", true},         {"*.*", ".profile", true},
        {"*.txt", "A.TXT", true},          {"*.TXT", "notes.txt", true},
        {"*.txt", "a.txt.bak", false},     {"*.bak", "a.txt.bak", true},
        {"*.txt", "txt", false},           {"a*", "abc", true},
        {"a*c", "abbbc", true},            {"a*c", "abcd", false},
        {"a??.c", "a.c", true},            {"a??.c", "ab.c", true},
        {"a??.c", "abc.c", true},          {"a??.c", "abcd.c", false},
        {"a?c", "ac", false},              {"a?c", "abc", true},
        {"ab??", "ab", true},              {"ab??", "abcde", false},
        // '?' never takes a dot.
        {"a?c", "a.c", false},             {"a??", "a.c", false},
        {"a??", "ab", true},               {"a??.c", "a.b.c", false},
        {"??", ".a", false},               {"?", ".", false},
        {"*.?", "a.b", true},              {"a?", "a.", false},
        {"README.*", "README", true},      {"README.*", "readme.md", true},
        {"README.*", "READMEX", false},    {"*.", "Makefile", true},
        {"*.", "a.c", false},              {"abc.", "abc", true},
        {"readme", "README", true},        {"readme", "README.md", false},
        {"\xc3\xa9*", "\xc3\x89t\xc3\xa9", false},   // only a-z fold
        {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
        {"[ab]", "a", false},              {"[ab]", "[ab]", true},
        {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const mask_case &c : cases)
        EXPECT_EQ(mask_matches(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
}

}  // namespace
