// The real program on trees at the limits of the system: a directory of a
// million entries, a tree as deep as the path limit allows, ten thousand
// sibling directories, names of 255 bytes. Each tree is made by this test
// under /tmp and removed afterwards. The sanitizer build walks trees a
// tenth the size (FOLVANE_STRESS_SCALE); depth and name length stay whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "support/report_reader.h"
#include "support/spawn.h"

#ifndef FOLVANE_STRESS_SCALE
#define FOLVANE_STRESS_SCALE 1
#endif

namespace {

using namespace support;

const std::string binary = FOLVANE_BINARY;

class stress : public ::testing::Test {
protected:
    std::string root, banner;
    void SetUp() override
    {
        root = make_temp_root("stress");
        ASSERT_FALSE(root.empty());
        banner = program_banner(binary);
    }
    void TearDown() override { remove_tree(root); }

    // `status`: 1 where some directory is past what can be read.
    parsed_report run_checked(const std::vector<std::string> &args, spawn_result *out = nullptr,
                              spawn_options o = spawn_options(), int status = 0)
    {
        o.time_limit_seconds = 600;
        spawn_result r = spawn(binary, args, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, status) << r.err;
        parsed_report p;
        EXPECT_EQ(r.out.compare(0, banner.size(), banner), 0);
        EXPECT_EQ(check_report(r.out.substr(banner.size()), false, &p), "")
            << r.out.substr(0, 2000);
        if (out) {
            r.out.clear();
            *out = r;
        }
        return p;
    }
};

// Creates `name` in the open directory `dir` holding `contents`.
bool create_at(int dir, const char *name, const std::string &contents)
{
    int fd = openat(dir, name, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = contents.empty() || write(fd, contents.data(), contents.size()) == (ssize_t)contents.size();
    return close(fd) == 0 && ok;
}

TEST_F(stress, a_million_entries_in_one_directory)
{
    const unsigned count = 1000000 / FOLVANE_STRESS_SCALE;
    const std::string dir = root + "/big";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Every 1000th file holds its own number; the rest are empty.
    for (unsigned i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%07u", i);
        ASSERT_TRUE(create_at(fd, name, i % 1000 ? "" : std::to_string(i))) << name;
    }
    close(fd);
    spawn_result r;
    parsed_report p = run_checked({"-n", dir}, &r);
    ASSERT_EQ(p.blocks.size(), 1u);
    const directory_block &b = p.blocks[0];
    ASSERT_EQ(b.files.size(), count);
    EXPECT_EQ(p.files, count);
    // Sorted by name, each with its own contents' CRC.
    for (unsigned i = 0; i < count; i += 1000) {
        char name[16];
        snprintf(name, sizeof name, "f%07u", i);
        ASSERT_EQ(b.files[i].name_field.substr(0, 8), name);
        std::string text = std::to_string(i);
        ASSERT_EQ(b.files[i].crc, crc32_update(text.data(), text.size(), 0)) << b.files[i].line;
    }
    printf("[ figures  ] %u entries in one directory: peak memory of the program %ld KiB\n", count,
           r.peak_kib);
    RecordProperty("peak_kib", (int)r.peak_kib);
}

// Makes "d/" again and again under `top`, past PATH_MAX, each level
// holding a file "f" of "x". The levels are made through descriptors:
// their paths are too long for the system to take whole. Returns the
// number of levels made, 0 on failure.
unsigned make_deep_tree(const std::string &top)
{
    const unsigned levels = PATH_MAX / 2 + 50;
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return 0;
    for (unsigned i = 0; i < levels; i++) {
        int next = -1;
        if (create_at(fd, "f", "x") && mkdirat(fd, "d", 0755) == 0)
            next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        if (next < 0)
            return 0;
        fd = next;
    }
    close(fd);
    return levels;
}

// Checks the report of a tree made by make_deep_tree under `top`: level k
// is top + "/d" * k + "/", listed whole, in order, until one level is shown
// as unreadable, and nothing deeper. Returns the number of levels listed.
size_t listed_levels(const parsed_report &p, const std::string &top)
{
    std::string expected = top + "/";
    const uint32_t crc_x = crc32_update("x", 1, 0);
    size_t listed = 0;
    for (size_t k = 0; k < p.blocks.size(); k++, expected += "d/") {
        const directory_block &b = p.blocks[k];
        EXPECT_EQ(b.header, expected) << "level " << k;
        if (b.header != expected)
            break;
        if (b.kind != LISTED) {
            EXPECT_EQ(b.kind, UNREADABLE) << "level " << k;
            EXPECT_EQ(k + 1, p.blocks.size()) << "the walk went on past an unreadable level";
            break;
        }
        EXPECT_EQ(b.files.size(), 1u) << "level " << k;
        if (b.files.size() != 1)
            break;
        EXPECT_EQ(b.files[0].crc, crc_x) << "level " << k;
        listed++;
    }
    return listed;
}

TEST_F(stress, tree_as_deep_as_the_path_limit_allows)
{
    const unsigned levels = make_deep_tree(root);
    ASSERT_GT(levels, 0u);
    parsed_report p = run_checked({root}, nullptr, spawn_options(), 1);
    // Listed whole until the path limit; then one level shown as
    // unreadable, and nothing deeper.
    ASSERT_GT(p.blocks.size(), 2u);
    size_t listed = listed_levels(p, root);
    ASSERT_GT(listed, 0u);
    EXPECT_EQ(p.blocks.back().kind, UNREADABLE);
    // The walk reached the path limit: a level further would not fit in it.
    size_t deepest = root.size() + 1 + 2 * (listed - 1);
    EXPECT_GT(deepest + 2 + 3, (size_t)PATH_MAX - 1 - 2) << "stopped early at " << deepest;
    EXPECT_LE(p.blocks.back().header.size(), (size_t)PATH_MAX);
    printf("[ figures  ] depth: %zu levels listed (directory text of %zu characters), %zu made\n",
           listed, deepest, (size_t)levels);
}

// The smallest limit on address space, to within 100 KiB, under which the
// program runs at all, on the directory `small`.
long smallest_address_space_kib(const std::string &small)
{
    long fails = 0, works = 60000;
    while (works - fails > 100) {
        spawn_options o;
        o.address_space_kib = (fails + works) / 2;
        o.time_limit_seconds = 60;
        (spawn(binary, {small}, o).status == 0 ? works : fails) = o.address_space_kib;
    }
    return works;
}

TEST_F(stress, deep_tree_under_a_limit_on_address_space)
{
#ifdef FOLVANE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no limit holds them";
#endif
    // The same tree with too little address space for the walk's largest
    // stacks: 60000 KiB leaves no room for 64 MiB, 20000 KiB none for
    // 16 MiB, and 1 MiB more than the program needs to run at all may
    // leave none even for the smallest thread's 1 MiB. The walk lists the
    // levels it has room for, shows the next as unreadable, and ends with
    // its summary.
    const std::string deep = root + "/deep", small = root + "/small";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    write_file(small + "/f", "x");
    const unsigned levels = make_deep_tree(deep);
    ASSERT_GT(levels, 0u);
    const long smallest = smallest_address_space_kib(small);
    ASSERT_LT(smallest, 60000L) << "the program does not run in 60000 KiB";
    for (long limit_kib : {60000L, 20000L, smallest + 1024}) {
        SCOPED_TRACE(std::to_string(limit_kib) + " KiB of address space");
        spawn_options o;
        o.address_space_kib = limit_kib;
        parsed_report p = run_checked({deep}, nullptr, o, 1);
        ASSERT_GT(p.blocks.size(), 0u);
        size_t listed = listed_levels(p, deep);
        EXPECT_GT(listed, 0u);
        printf("[ figures  ] depth under a %ld KiB address-space limit: %zu levels listed of "
               "%u (the program runs in %ld KiB)\n",
               limit_kib, listed, levels, smallest);
    }
}

TEST_F(stress, ten_thousand_sibling_directories)
{
    const unsigned count = 10000 / FOLVANE_STRESS_SCALE;
    const std::string top = root + "/top";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    for (unsigned i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "/s%05u", i);
        ASSERT_EQ(mkdir((top + name).c_str(), 0755), 0);
        if (i % 2)
            write_file(top + name + "/f", std::to_string(i));
    }
    parsed_report p = run_checked({top});
    ASSERT_EQ(p.blocks.size(), count + 1);
    EXPECT_EQ(p.blocks[0].kind, NO_MATCH);
    for (unsigned i = 0; i < count; i++) {
        const directory_block &b = p.blocks[i + 1];
        char name[16];
        snprintf(name, sizeof name, "/s%05u/", i);
        ASSERT_EQ(b.header, top + name);
        EXPECT_EQ(b.kind, i % 2 ? LISTED : NO_MATCH) << b.header;
    }
    EXPECT_EQ(p.files, count / 2);
}

TEST_F(stress, names_of_255_bytes)
{
    // Every byte value but '/' and NUL, spread over names of 255 bytes.
    std::vector<std::string> names;
    std::string bytes;
    for (int c = 1; c < 256; c++)
        if (c != '/')
            bytes += (char)c;
    for (size_t start = 0; start < bytes.size(); start += 64) {
        std::string name;
        for (size_t i = 0; name.size() < 255; i++)
            name += bytes[(start + i) % bytes.size()];
        if (name[0] == '.')
            name[0] = 'x';
        names.push_back(name);
    }
    const std::string long_dir = root + "/" + std::string(255, 'D');
    ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
    for (const std::string &dir : {root, long_dir})
        for (const std::string &name : names)
            write_file(dir + "/" + name, name);
    parsed_report p = run_checked({root});
    ASSERT_EQ(p.blocks.size(), 2u);
    EXPECT_EQ(p.blocks[1].header, long_dir + "/");
    for (const directory_block &b : p.blocks) {
        ASSERT_EQ(b.files.size(), names.size()) << b.header;
        for (const listed_file &f : b.files) {
            // Shown with control characters as '?'; its CRC is its contents'.
            EXPECT_EQ(f.name_field.size(), 255u);
            std::string name;
            for (const std::string &n : names) {
                std::string shown = n;
                for (char &c : shown)
                    if ((unsigned char)c < 0x20 || c == 0x7F)
                        c = '?';
                if (shown == f.name_field)
                    name = n;
            }
            ASSERT_FALSE(name.empty()) << f.line;
            EXPECT_EQ(f.crc, crc32_update(name.data(), name.size(), 0));
            EXPECT_EQ(f.size, 255u);
        }
    }
}

}  // namespace
