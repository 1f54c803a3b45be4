// The real program under faults of the real system: reads that fail with
// EIO, files that grow or vanish while the walk runs, directories it may not
// read, and a standard output that is closed early or full. Whatever
// happens, the run ends, the report it wrote is well formed, and every CRC
// it shows is the CRC of the file's contents.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "checksum/crc32.h"
#include "report_parse.h"
#include "spawn.h"

namespace {

using namespace reliability;

const std::string binary = FOLVANE_BINARY;

std::string crc_text(const std::string &data)
{
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", crc32_update(data.data(), data.size(), 0));
    return hex;
}

std::string pattern_contents(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)((i * 131 + seed * 17 + (i >> 12)) & 0xFF);
    return s;
}

// The listed name, without the padding to 14 columns.
std::string name_of(const listed_file &f)
{
    std::string n = f.name_field;
    while (n.size() > 1 && n.back() == ' ')
        n.pop_back();
    return n;
}

class system_faults : public ::testing::Test {
protected:
    std::string root;
    std::string banner;

    void SetUp() override
    {
        root = make_temp_root("rel");
        ASSERT_FALSE(root.empty());
        banner = program_banner(binary);
        ASSERT_NE(banner, "<no usage>");
    }
    void TearDown() override { remove_tree(root); }

    std::string path(const std::string &relative) const { return root + "/" + relative; }

    // The report after the banner, checked; fails the test when malformed.
    parsed_report checked(const spawn_result &r)
    {
        parsed_report p;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out.compare(0, banner.size(), banner), 0) << r.out.substr(0, 200);
        std::string error = check_report(r.out.substr(banner.size()), false, &p);
        EXPECT_EQ(error, "") << r.out.substr(0, 4000);
        return p;
    }
};

// Each row: a file, how much of it reads before EIO (-1: never fails).
struct eio_case {
    const char *name;
    size_t size;
    long fails_after;
};

TEST_F(system_faults, reads_failing_with_eio_show_error_for_that_file_only)
{
    // Small files are read with read(); from 1 MiB up the program may map
    // them instead, and the shim makes mapping a marked file fail too.
    const eio_case cases[] = {
        {"a.txt", 10, -1},
        {"EIOMARK-at-start", 70000, 0},
        {"EIOMARK-part-way", 600000, 300000},
        {"EIOMARK-last-byte", 4096, 4095},
        {"EIOMARK-past-end", 100, 1000},   // the failure is never reached
        {"EIOMARK-map-at-start", 3 << 20, 0},
        {"EIOMARK-map-part-way", 3 << 20, 2 << 20},
        {"z.txt", 300000, -1},
        {"z-big.txt", 3 << 20, -1},
    };
    mkdir(path("d").c_str(), 0755);
    mkdir(path("d/sub").c_str(), 0755);
    std::map<std::string, std::string> contents;
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
        for (const char *dir : {"d/", "d/sub/"}) {
            contents[cases[i].name] = pattern_contents(cases[i].size, i);
            write_file(path(dir) + cases[i].name, contents[cases[i].name]);
        }
    // One run per failure offset: the shim reads it from the environment.
    for (const eio_case &failing : cases) {
        if (failing.fails_after < 0)
            continue;
        SCOPED_TRACE(failing.name);
        spawn_options o;
        o.environment = {"LD_PRELOAD=" + std::string(FOLVANE_EIO_SHIM),
                         "FOLVANE_EIO_MARKER=" + std::string(failing.name),
                         "FOLVANE_EIO_AFTER=" + std::to_string(failing.fails_after),
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
        spawn_result r = spawn(binary, {path("d")}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        parsed_report p = checked(r);
        ASSERT_EQ(p.blocks.size(), 2u);
        for (const directory_block &b : p.blocks) {
            ASSERT_EQ(b.files.size(), sizeof cases / sizeof cases[0]) << b.header;
            for (const listed_file &f : b.files) {
                std::string name = name_of(f);
                bool fails = name == failing.name && failing.fails_after < (long)contents[name].size();
                EXPECT_EQ(f.line.substr(f.line.size() - (fails ? 5 : 8)),
                          fails ? "ERROR" : crc_text(contents[name]))
                    << f.line;
            }
        }
    }
}

TEST_F(system_faults, files_growing_and_vanishing_during_the_walk)
{
    // A big file appended to in 4 KiB pieces, and many small files and
    // directories removed, all while the program walks the tree.
    mkdir(path("d").c_str(), 0755);
    const std::string grows = path("d/grows");
    std::string start = pattern_contents(8 << 20, 1);
    write_file(grows, start);
    const int small = 3000;
    for (int i = 0; i < small; i++) {
        char name[32];
        snprintf(name, sizeof name, "d/s%04d/f", i / 10);
        if (i % 10 == 0)
            mkdir(path(std::string(name).substr(0, 7)).c_str(), 0755);
        write_file(path(name) + std::to_string(i % 10), pattern_contents((size_t)(i % 97), (unsigned)i));
    }
    std::atomic<bool> stop(false);
    std::string appended;   // what the writer added, in order
    std::thread writer([&] {
        int fd = open(grows.c_str(), O_WRONLY | O_APPEND);
        for (unsigned piece = 0; !stop && piece < 8192; piece++) {
            std::string block = pattern_contents(4096, 1000 + piece);
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size())
                break;
            appended += block;
        }
        close(fd);
    });
    std::thread remover([&] {
        for (int i = small - 1; i >= 0 && !stop; i--) {
            char name[32];
            snprintf(name, sizeof name, "d/s%04d/f%d", i / 10, i % 10);
            unlink(path(name).c_str());
            if (i % 10 == 0)
                rmdir(path(std::string(name).substr(0, 7)).c_str());
        }
    });
    spawn_result r = spawn(binary, {path("d")});
    stop = true;
    writer.join();
    remover.join();
    ASSERT_EQ(r.status, 0) << r.err;
    parsed_report p = checked(r);

    // The growing file: the CRC of a prefix at least as long as its listed
    // size, the file having only grown. Pieces were appended whole.
    const std::string final_contents = start + appended;
    bool found = false;
    for (const directory_block &b : p.blocks)
        for (const listed_file &f : b.files) {
            std::string name = name_of(f);
            if (b.header == root + "/d/" && name == "grows") {
                found = true;
                ASSERT_TRUE(f.read) << f.line;
                bool matches = false;
                uint32_t crc = crc32_update(final_contents.data(), (size_t)f.size, 0);
                for (size_t length = (size_t)f.size; length <= final_contents.size() && !matches;
                     length += 4096) {
                    matches = crc == f.crc;
                    crc = crc32_update(final_contents.data() + length,
                                       std::min<size_t>(4096, final_contents.size() - length), crc);
                }
                EXPECT_TRUE(matches) << "CRC of no prefix of the file: " << f.line;
            } else if (f.read) {
                // A small file: shown only with its own contents' CRC.
                int i = std::stoi(b.header.substr(b.header.size() - 5, 4)) * 10 + (name[1] - '0');
                EXPECT_EQ(f.line.substr(f.line.size() - 8),
                          crc_text(pattern_contents((size_t)(i % 97), (unsigned)i)))
                    << b.header << f.line;
            }
        }
    EXPECT_TRUE(found);
}

TEST_F(system_faults, directories_and_files_it_may_not_read)
{
    // Modes that deny reading the listing, searching it, or reading a file,
    // to the owner and to everyone else alike.
    mkdir(path("d").c_str(), 0755);
    write_file(path("d/ok"), "ok");
    const struct {
        const char *dir;
        mode_t mode;
    } cases[] = {
        {"d/no-access", 0000},
        {"d/no-list", 0311},     // may search, may not list
        {"d/no-search", 0644},   // may list the names, may not look at them
    };
    for (const auto &c : cases) {
        mkdir(path(c.dir).c_str(), 0755);
        write_file(path(c.dir) + "/inside", "x");
        mkdir((path(c.dir) + "/below").c_str(), 0755);
        chmod(path(c.dir).c_str(), c.mode);
    }
    write_file(path("d/secret"), "s");
    chmod(path("d/secret").c_str(), 0000);

    spawn_options o;
    o.as_nobody = geteuid() == 0;
    spawn_result r = spawn(binary, {path("d")}, o);
    if (r.status == -2)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    ASSERT_EQ(r.status, 0) << r.err;
    parsed_report p = checked(r);
    std::map<std::string, const directory_block *> by_header;
    for (const directory_block &b : p.blocks)
        by_header[b.header] = &b;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string header = path(c.dir) + "/";
        ASSERT_EQ(by_header.count(header), 1u) << r.out;
        // A directory holding a file is never reported as holding none.
        EXPECT_EQ(by_header[header]->kind, UNREADABLE);
        EXPECT_EQ(by_header.count(header + "below/"), 0u);
    }
    const directory_block &top = *by_header[path("d") + "/"];
    ASSERT_EQ(top.files.size(), 2u);
    EXPECT_EQ(name_of(top.files[0]), "ok");
    EXPECT_EQ(top.files[0].line.substr(top.files[0].line.size() - 8), crc_text("ok"));
    EXPECT_EQ(name_of(top.files[1]), "secret");
    EXPECT_FALSE(top.files[1].read);
}

// A tree whose report is far larger than a pipe and the program's buffer.
void make_wide_tree(const std::string &dir, int files)
{
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < files; i++)
        write_file(dir + "/file" + std::to_string(i), "");
}

TEST_F(system_faults, output_closed_after_the_first_line)
{
    make_wide_tree(path("d"), 6000);
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
        spawn_options o;
        o.pipe_first_line_only = true;
        o.ignore_sigpipe = ignored;
        o.time_limit_seconds = 120;
        spawn_result r = spawn(binary, {path("d")}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, "\n");   // the banner's first line
        EXPECT_NE(r.status, 0);
        if (ignored) {
            // A reader that went away is no error worth a message.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(r.status == 128 + SIGPIPE || r.status == 1) << r.status;
        }
    }
}

TEST_F(system_faults, output_to_a_full_device)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    for (int files : {1, 6000}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        std::string dir = path("d" + std::to_string(files));
        make_wide_tree(dir, files);
        spawn_options o;
        o.stdout_path = "/dev/full";
        o.time_limit_seconds = 120;
        spawn_result r = spawn(binary, {dir}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // One line on standard error, saying why.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.compare(0, 9, "folvane: "), 0) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

}  // namespace
