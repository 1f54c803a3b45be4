// The directory identity values and the tree value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum/checksum.h"
#include "support/contents.h"
#include "support/report_reader.h"
#include "support/volume_fixture.h"

namespace {

using namespace support;

using identity = volume_test;

TEST(identity_values, known_directories)
{
    // The top directory with A.TXT: identity string, its CRC, the fold.
    const char text[] = "A.TXT310-13-1997 9:05a   352441C2";
    ASSERT_EQ(sizeof text - 1, 33u);
    EXPECT_EQ(crc32_update(text, 33, 0), 0x1660E84Eu);
    identity_entry a = {"A.TXT", 3, "10-13-1997", " 9:05a", "   ", 1, 0x352441C2};
    uint32_t sum = identity_add(identity_seed("C:\\T\\", 5, nullptr), &a);
    EXPECT_EQ(sum, 0x1660E84Eu);
    EXPECT_EQ(identity_fold(sum), 0x44D64FCCu);
    // No matching files, at the top and in SUB\.
    EXPECT_EQ(identity_fold(identity_seed("C:\\T\\", 5, nullptr)), 0xC0088D03u);
    EXPECT_EQ(identity_seed("C:\\T\\SUB\\", 5, nullptr), 0x3219A353u);
    EXPECT_EQ(identity_seed("C:\\T\\", 5, "SUB"), 0x3219A353u);
    EXPECT_EQ(identity_fold(0x3219A353u), 0x783D7321u);
    // A file that could not be read: no CRC in its identity string.
    identity_entry unread = {"A.TXT", 3, "10-13-1997", " 9:05a", "   ", 0, 0x352441C2};
    EXPECT_EQ(identity_add(0, &unread), crc32_update("A.TXT310-13-1997 9:05a   ", 25, 0));
}

TEST_F(identity, unreadable_file_contributes_its_entry_without_crc)
{
    make_example_tree();
    mv::fail_open(1);
    std::string report = report_of({"a.txt", "/n"});
    uint32_t expected = identity_fold(crc32_update("A.TXT310-13-1997 9:05a   ", 25, 0));
    EXPECT_EQ(values_after(report, "    CRC unique to the directory:"),
              std::vector<std::string>{hex8(expected)})
        << report;
}

// A small tree, built in the order given by `reverse`.
void build_tree(bool reverse, const char *rename_from = nullptr, const char *rename_to = nullptr)
{
    struct item {
        const char *path;
        bool directory;
        const char *contents;
        uint8_t attrib;
        unsigned minute;
    };
    std::vector<item> items = {
        {"C:\\R\\A", true, "", 0x10, 0},          {"C:\\R\\B", true, "", 0x10, 0},
        {"C:\\R\\EMPTY", true, "", 0x10, 0},      {"C:\\R\\ONE.TXT", false, "1", 0x20, 1},
        {"C:\\R\\TWO.TXT", false, "22", 0x21, 2}, {"C:\\R\\A\\X.DAT", false, "x", 0x22, 3},
        {"C:\\R\\A\\Y.DAT", false, "y", 0x24, 4}, {"C:\\R\\B\\X.DAT", false, "x", 0x20, 5},
    };
    mv::make_directory("C:\\R");
    auto add = [&](const item &it) {
        std::string path = it.path;
        if (rename_from && path == rename_from)
            path = rename_to;
        if (it.directory)
            mv::make_directory(path.c_str());
        else
            mv::add_file(path.c_str(), it.contents, it.attrib, mv::pack_date(2001, 2, 3),
                         mv::pack_time(4, it.minute));
    };
    if (reverse) {
        // Parents first, but every directory's entries in reverse.
        for (const item &it : items)
            if (it.directory)
                add(it);
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (!it->directory)
                add(*it);
    } else {
        for (const item &it : items)
            if (it.directory)
                add(it);
        for (const item &it : items)
            if (!it.directory)
                add(it);
    }
}

std::string tree_value(std::initializer_list<const char *> args)
{
    mv::clear_output();
    mv::run(args);
    std::vector<std::string> v = values_after(mv::output(), "CRC unique to the directory tree:");
    return v.empty() ? "" : v.back();
}

TEST_F(identity, tree_value_ignores_order_and_place_but_not_content)
{
    build_tree(false);
    std::string base = tree_value({"C:\\R"});
    ASSERT_EQ(base.size(), 8u);
    std::string lower = base;
    for (char &c : lower)
        c = (char)tolower(c);
    EXPECT_EQ(tree_value({"C:\\R", "/l"}), lower);

    SetUp();
    build_tree(true);
    EXPECT_EQ(tree_value({"C:\\R"}), base) << "order of entries";

    // The same tree under another parent and drive.
    SetUp();
    mv::add_drive('E');
    build_tree(false);
    mv::make_directory("E:\\DEEP");
    mv::make_directory("E:\\DEEP\\R");
    EXPECT_EQ(tree_value({"C:\\R"}), base);

    struct change {
        const char *what;
        void (*apply)();
    };
    const change changes[] = {
        {"a file renamed", [] { build_tree(false, "C:\\R\\ONE.TXT", "C:\\R\\UNO.TXT"); }},
        {"a file moved", [] { build_tree(false, "C:\\R\\A\\Y.DAT", "C:\\R\\B\\Y.DAT"); }},
        {"a directory renamed", [] {
             build_tree(false, "C:\\R\\EMPTY", "C:\\R\\VOID");
         }},
        {"an empty directory deleted", [] {
             build_tree(false);
             mv::remove("C:\\R\\EMPTY");
         }},
        {"a time changed", [] {
             build_tree(false);
             mv::remove("C:\\R\\ONE.TXT");
             mv::add_file("C:\\R\\ONE.TXT", "1", 0x20, mv::pack_date(2001, 2, 3), mv::pack_time(4, 2));
         }},
        {"made read-only", [] {
             build_tree(false);
             mv::remove("C:\\R\\ONE.TXT");
             mv::add_file("C:\\R\\ONE.TXT", "1", 0x21, mv::pack_date(2001, 2, 3), mv::pack_time(4, 1));
         }},
        {"contents changed", [] {
             build_tree(false);
             mv::remove("C:\\R\\ONE.TXT");
             mv::add_file("C:\\R\\ONE.TXT", "2", 0x20, mv::pack_date(2001, 2, 3), mv::pack_time(4, 1));
         }},
    };
    for (const change &c : changes) {
        SetUp();
        c.apply();
        EXPECT_NE(tree_value({"C:\\R"}), base) << c.what;
    }

    // Seconds and the archive bit change nothing.
    SetUp();
    build_tree(false);
    mv::remove("C:\\R\\ONE.TXT");
    mv::add_file("C:\\R\\ONE.TXT", "1", 0x00, mv::pack_date(2001, 2, 3), mv::pack_time(4, 1, 44));
    EXPECT_EQ(tree_value({"C:\\R"}), base);
}

}  // namespace
