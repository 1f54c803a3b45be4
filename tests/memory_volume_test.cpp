// The in-memory volume behaves as DOS does, so that the program's runs on it
// are runs on DOS.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "support/volume_fixture.h"

namespace {

using dos_volume = volume_test;

// The names a search of `pattern` (a directory text and a mask) delivers.
std::set<std::string> names_found(const std::string &pattern, unsigned attributes)
{
    std::set<std::string> names;
    find_record record;
    // "C:\W\*.TXT" splits into "C:\W\" and "*.TXT". With no backslash, rfind gives npos and adding
    // 1 wraps to 0, so the whole text is the mask.
    size_t cut = pattern.rfind('\\') + 1;
    const std::string dir = pattern.substr(0, cut), mask = pattern.substr(cut);
    if (find_first(dir.c_str(), mask.c_str(), attributes, nullptr, &record) == FIND_OK) {
        // The record already holds the first match after find_first, so it is stored before
        // find_next is asked.
        do
            names.insert(record.name);
        while (find_next(&record) == FIND_OK);
    }
    // Also reached when nothing was found, so find_close must accept the record of a search that
    // failed.
    find_close(&record);
    return names;
}

struct wildcard_case {
    const char *pattern;
    std::set<std::string> names;
};

TEST_F(dos_volume, wildcards_follow_the_8_3_rule)
{
    mv::make_directory("C:\\W");
    for (const char *name : {"README", "READ.ME", "A.TXT", "AB.TXT", "ABCD.TXT", "A.C", "AXB.TXT"})
        mv::add_file((std::string("C:\\W\\") + name).c_str(), "x");
    // Name and extension are matched apart, and a star fills the rest of its part. "A*B.TXT"
    // therefore takes ABCD.TXT, the B after the star having no effect, and "*" has an empty
    // extension and finds only README.
    const wildcard_case cases[] = {
        {"C:\\W\\*.*", {"README", "READ.ME", "A.TXT", "AB.TXT", "ABCD.TXT", "A.C", "AXB.TXT"}},
        {"C:\\W\\*", {"README"}},
        {"C:\\W\\*.", {"README"}},
        {"C:\\W\\readme", {"README"}},
        {"C:\\W\\A??.TXT", {"A.TXT", "AB.TXT", "AXB.TXT"}},
        {"C:\\W\\A*B.TXT", {"A.TXT", "AB.TXT", "ABCD.TXT", "AXB.TXT"}},
        {"C:\\W\\*.t?t", {"A.TXT", "AB.TXT", "ABCD.TXT", "AXB.TXT"}},
        {"C:\\W\\.", {}},
        {"C:\\NOSUCH\\*.*", {}},
    };
    for (const wildcard_case &c : cases)
        EXPECT_EQ(names_found(c.pattern, 0x06), c.names) << c.pattern;
}

TEST_F(dos_volume, attribute_mask_selects_special_entries)
{
    mv::make_directory("C:\\W");
    // Read-only and archive bits do not hide a file, so PLAIN is found even with a mask of 0.
    mv::add_file("C:\\W\\PLAIN", "x", 0x21);
    mv::add_file("C:\\W\\HIDDEN", "x", 0x02);
    mv::add_file("C:\\W\\SYSTEM", "x", 0x04);
    mv::make_directory("C:\\W\\SUB");
    EXPECT_EQ(names_found("C:\\W\\*.*", 0x00), (std::set<std::string>{"PLAIN"}));
    EXPECT_EQ(names_found("C:\\W\\*.*", 0x06), (std::set<std::string>{"PLAIN", "HIDDEN", "SYSTEM"}));
    // Bit 0x10 adds directories to the files and brings in the dot entries.
    EXPECT_EQ(names_found("C:\\W\\*.*", 0x16),
              (std::set<std::string>{".", "..", "PLAIN", "HIDDEN", "SYSTEM", "SUB"}));
    EXPECT_EQ(names_found("C:\\*.*", 0x16), (std::set<std::string>{"W"}));   // the root has no dots
}

TEST_F(dos_volume, each_search_keeps_its_own_state)
{
    mv::make_directory("C:\\W");
    mv::add_file("C:\\W\\ONE", "1");
    mv::add_file("C:\\W\\TWO", "2");
    find_record outer, inner;
    ASSERT_EQ(find_first("C:\\W\\", "*.*", 0x06, nullptr, &outer), FIND_OK);
    EXPECT_STREQ(outer.name, "ONE");
    // A whole second search of the same directory runs and closes while the first is half done.
    // The outer one must then go on to TWO, so its position has to live in its own record.
    ASSERT_EQ(find_first("C:\\W\\", "TWO", 0x06, nullptr, &inner), FIND_OK);
    EXPECT_EQ(find_next(&inner), FIND_NONE);
    find_close(&inner);
    ASSERT_EQ(find_next(&outer), FIND_OK);
    EXPECT_STREQ(outer.name, "TWO");
    find_close(&outer);
}

}  // namespace
