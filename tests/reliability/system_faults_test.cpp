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
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "checksum/crc32.h"
#include "support/contents.h"
#include "support/report_reader.h"
#include "support/spawn.h"

namespace {

using namespace support;

const std::string binary = FOLVANE_BINARY;

// The listed name, without the padding to 14 columns.
std::string name_of(const listed_file &f)
{
    std::string n = f.name_field;
    while (n.size() > 1 && n.back() == ' ')
        n.pop_back();
    return n;
}

// Options that preload the shim (fault_shim.c) with `settings`, its
// "NAME=value" variables.
spawn_options with_shim(const std::vector<std::string> &settings)
{
    spawn_options o;
    o.environment = {"LD_PRELOAD=" + std::string(FOLVANE_FAULT_SHIM),
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    o.environment.insert(o.environment.end(), settings.begin(), settings.end());
    // Faults of reading come from the C library's read calls, which reads
    // through io_uring do not pass: the workers then read with those calls.
    for (const std::string &s : settings)
        if (s.rfind("FOLVANE_EIO_", 0) == 0 || s.rfind("FOLVANE_BLOCK_", 0) == 0 ||
            s.rfind("FOLVANE_GATE_", 0) == 0) {
            o.environment.push_back("FOLVANE_IO_URING=0");
            break;
        }
    return o;
}

// Checks that the report lists each file of `contents` (by name, the names
// unique in the tree) once, with its size there, and shows ERROR for the
// names in `failing`, the CRC of its contents for every other.
void expect_files(const parsed_report &p, const std::map<std::string, std::string> &contents,
                  const std::set<std::string> &failing)
{
    std::map<std::string, int> seen;
    for (const directory_block &b : p.blocks)
        for (const listed_file &f : b.files) {
            std::string name = name_of(f);
            auto c = contents.find(name);
            ASSERT_NE(c, contents.end()) << b.header << f.line;
            seen[name]++;
            EXPECT_EQ(f.size, c->second.size()) << f.line;
            if (failing.count(name))
                EXPECT_FALSE(f.read) << f.line;
            else
                EXPECT_EQ(f.line.substr(f.line.size() - 8), crc_hex(c->second)) << f.line;
        }
    for (const auto &c : contents)
        EXPECT_EQ(seen[c.first], 1) << c.first;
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
            contents[cases[i].name] = pattern_bytes(cases[i].size, i);
            write_file(path(dir) + cases[i].name, contents[cases[i].name]);
        }
    // One run per failure offset: the shim reads it from the environment.
    for (const eio_case &failing : cases) {
        if (failing.fails_after < 0)
            continue;
        SCOPED_TRACE(failing.name);
        spawn_options o = with_shim({"FOLVANE_EIO_MARKER=" + std::string(failing.name),
                                     "FOLVANE_EIO_AFTER=" + std::to_string(failing.fails_after)});
        spawn_result r = spawn(binary, {path("d")}, o);
        // What was not read is shown, and counted: status 1.
        bool reached = failing.fails_after < (long)contents[failing.name].size();
        ASSERT_EQ(r.status, reached ? 1 : 0) << r.err;
        parsed_report p = checked(r);
        ASSERT_EQ(p.blocks.size(), 2u);
        for (const directory_block &b : p.blocks) {
            ASSERT_EQ(b.files.size(), sizeof cases / sizeof cases[0]) << b.header;
            for (const listed_file &f : b.files) {
                std::string name = name_of(f);
                bool fails = name == failing.name && failing.fails_after < (long)contents[name].size();
                EXPECT_EQ(f.line.substr(f.line.size() - (fails ? 5 : 8)),
                          fails ? "ERROR" : crc_hex(contents[name]))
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
    std::string start = pattern_bytes(8 << 20, 1);
    write_file(grows, start);
    const int small = 3000;
    for (int i = 0; i < small; i++) {
        char name[32];
        snprintf(name, sizeof name, "d/s%04d/f", i / 10);
        if (i % 10 == 0)
            mkdir(path(std::string(name).substr(0, 7)).c_str(), 0755);
        write_file(path(name) + std::to_string(i % 10), pattern_bytes((size_t)(i % 97), (unsigned)i));
    }
    std::atomic<bool> stop(false);
    std::string appended;   // what the writer added, in order
    std::thread writer([&] {
        int fd = open(grows.c_str(), O_WRONLY | O_APPEND);
        for (unsigned piece = 0; !stop && piece < 8192; piece++) {
            std::string block = pattern_bytes(4096, 1000 + piece);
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
    parsed_report p = checked(r);
    // What vanished between its listing and its reading shows ERROR or
    // "Directory cannot be read.": then, and only then, the status is 1.
    bool missed = false;
    for (const directory_block &b : p.blocks) {
        missed = missed || b.kind == UNREADABLE;
        for (const listed_file &f : b.files)
            missed = missed || !f.read;
    }
    ASSERT_EQ(r.status, missed ? 1 : 0) << r.err;

    // The growing file: exactly the CRC of its first listed-size bytes,
    // however much it had grown by the time it was read. Bytes once
    // written stay: the file only grows.
    const std::string final_contents = start + appended;
    bool found = false;
    for (const directory_block &b : p.blocks)
        for (const listed_file &f : b.files) {
            std::string name = name_of(f);
            if (b.header == root + "/d/" && name == "grows") {
                found = true;
                ASSERT_TRUE(f.read) << f.line;
                ASSERT_GE(f.size, start.size()) << f.line;
                ASSERT_LE(f.size, final_contents.size()) << f.line;
                EXPECT_EQ(f.crc, crc32_update(final_contents.data(), (size_t)f.size, 0))
                    << "not the CRC of the listed bytes: " << f.line;
            } else if (f.read) {
                // A small file: shown only with its own contents' CRC.
                int i = std::stoi(b.header.substr(b.header.size() - 5, 4)) * 10 + (name[1] - '0');
                EXPECT_EQ(f.line.substr(f.line.size() - 8),
                          crc_hex(pattern_bytes((size_t)(i % 97), (unsigned)i)))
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
    ASSERT_EQ(r.status, 1) << r.err;   // what was not read is shown, and counted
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
    EXPECT_EQ(top.files[0].line.substr(top.files[0].line.size() - 8), crc_hex("ok"));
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

TEST_F(system_faults, reads_that_would_wait_show_error_at_once)
{
    // A file whose reads would wait for data that never comes: on a
    // non-blocking descriptor they fail with EAGAIN, on a blocking one they
    // hang until the time limit.
    const std::map<std::string, std::string> contents = {
        {"a.txt", "first"},
        {"BLOCKMARK-held", pattern_bytes(4096, 1)},
        {"b.txt", pattern_bytes(5000, 2)},
        {"z.txt", "last"},
    };
    mkdir(path("d").c_str(), 0755);
    mkdir(path("d/sub").c_str(), 0755);
    for (const auto &c : contents)
        write_file(path(c.first == "b.txt" ? "d/sub/" : "d/") + c.first, c.second);
    spawn_options o = with_shim({"FOLVANE_BLOCK_MARKER=BLOCKMARK"});
    o.time_limit_seconds = 60;
    spawn_result r = spawn(binary, {path("d")}, o);
    ASSERT_FALSE(r.timed_out) << "the program waited on a read";
    ASSERT_EQ(r.status, 1) << r.err;   // what was not read is shown, and counted
    parsed_report p = checked(r);
    ASSERT_EQ(p.blocks.size(), 2u);
    expect_files(p, contents, {"BLOCKMARK-held"});
}

TEST_F(system_faults, report_lines_reach_a_terminal_as_soon_as_complete)
{
    // The walk lists d/a/ and is then held at a gate, reading a file of
    // d/b/: on a terminal the listing line of d/a/small is there to read
    // while the program waits; only then does the gate open.
    const std::string small = "small contents";
    mkdir(path("d").c_str(), 0755);
    mkdir(path("d/a").c_str(), 0755);
    mkdir(path("d/b").c_str(), 0755);
    write_file(path("d/a/small"), small);
    write_file(path("d/b/GATEMARK-held"), pattern_bytes(3000, 1));
    const std::string gate = path("gate");
    spawn_options o = with_shim({"FOLVANE_GATE_MARKER=GATEMARK", "FOLVANE_GATE_FILE=" + gate});
    o.time_limit_seconds = 120;
    o.output = TO_TERMINAL;
    bool appeared = false, held = false;
    o.while_running = [&](output_reader &terminal) {
        // Well within the minute the gate holds the program.
        appeared = terminal.read_until("  " + crc_hex(small) + "\n", 20);
        held = terminal.output().find("Total Files:") == std::string::npos;
        write_file(gate, "");
    };
    spawn_result on_terminal = spawn(binary, {path("d")}, o);
    EXPECT_TRUE(appeared) << "the line was not written while the run went on:\n" << on_terminal.out;
    EXPECT_TRUE(held) << "the run was not held at the gate";
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.err;
    parsed_report p = checked(on_terminal);
    ASSERT_EQ(p.blocks.size(), 3u);
    ASSERT_EQ(p.blocks[1].header, path("d/a/"));
    ASSERT_EQ(p.blocks[1].files.size(), 1u);
    EXPECT_EQ(p.blocks[1].files[0].line.substr(p.blocks[1].files[0].line.size() - 8),
              crc_hex(small));

    // The same report, byte for byte, to a file and to a pipe (the gate
    // stands open now).
    for (output_kind kind : {TO_FILE, TO_PIPE}) {
        SCOPED_TRACE(kind == TO_FILE ? "file" : "pipe");
        o.output = kind;
        o.while_running = nullptr;
        spawn_result r = spawn(binary, {path("d")}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, on_terminal.out);
    }
}

TEST_F(system_faults, a_directory_swapped_for_a_link_is_not_entered_through_it)
{
    // Opening t/a/b0/SWAPMARK-big, the walk's first file, swaps t/a for a
    // link to `elsewhere`, which holds the same names with other contents:
    // every path below t/a now leads there.
    for (const char *dir : {"t", "t/a", "t/a/b0", "t/a/b1", "elsewhere", "elsewhere/b0",
                            "elsewhere/b1"})
        mkdir(path(dir).c_str(), 0755);
    const std::map<std::string, std::string> tree = {
        {"t/a/b0/SWAPMARK-big", pattern_bytes(20000, 1)},
        {"t/a/b0/zz", "zz of the tree"},
        {"t/a/b1/f", "f of the tree"},
    };
    const std::map<std::string, std::string> other = {
        {"elsewhere/b0/SWAPMARK-big", pattern_bytes(20000, 2)},
        {"elsewhere/b0/zz", "zz found elsewhere"},
        {"elsewhere/b1/f", "f found elsewhere"},
    };
    for (const auto *files : {&tree, &other})
        for (const auto &f : *files)
            write_file(path(f.first), f.second);
    spawn_options o = with_shim({"FOLVANE_SWAP_MARKER=SWAPMARK",
                                 "FOLVANE_SWAP_DIR=" + path("t/a"),
                                 "FOLVANE_SWAP_TARGET=" + path("elsewhere")});
    o.time_limit_seconds = 60;
    spawn_result r = spawn(binary, {path("t")}, o);
    struct stat st;
    ASSERT_EQ(lstat(path("t/a").c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the swap did not happen";
    ASSERT_EQ(r.status, 1) << r.err;   // what was not read is shown, and counted
    parsed_report p = checked(r);

    // The blocks keep the tree's paths; t/a/b1/ is reported, not listed.
    // Where a worker reads t/a/b0's first file early, ahead of the scan,
    // the swap can come before the scan opens t/a itself: then t/a is what
    // cannot be read, and nothing below it is reported. At one thread the
    // scan reads that file itself, and only the last outcome below holds.
    std::vector<std::string> headers;
    for (const directory_block &b : p.blocks)
        headers.push_back(b.header);
    if (headers.size() == 2) {
        ASSERT_EQ(headers, (std::vector<std::string>{path("t/"), path("t/a/")}));
        EXPECT_EQ(p.blocks[1].kind, UNREADABLE);
        for (const auto &f : other)
            EXPECT_EQ(r.out.find(crc_hex(f.second)), std::string::npos) << f.first;
        return;
    }
    ASSERT_EQ(headers, (std::vector<std::string>{path("t/"), path("t/a/"), path("t/a/b0/"),
                                                  path("t/a/b1/")}));
    EXPECT_EQ(p.blocks[3].kind, UNREADABLE);
    // Where the early read makes the swap after the scan opened t/a but
    // before it opened t/a/b0, that one cannot be read either.
    if (p.blocks[2].kind == UNREADABLE) {
        EXPECT_TRUE(p.blocks[2].files.empty());
        for (const auto &f : other)
            EXPECT_EQ(r.out.find(crc_hex(f.second)), std::string::npos) << f.first;
        return;
    }
    // Both files of t/a/b0/ were listed before the swap. They are opened in
    // the directory that was listed, never through the link: each shows
    // its own contents, whatever the number of threads.
    ASSERT_EQ(p.blocks[2].files.size(), 2u);
    for (const listed_file &f : p.blocks[2].files) {
        ASSERT_TRUE(f.read) << f.line;
        EXPECT_EQ(f.line.substr(f.line.size() - 8), crc_hex(tree.at("t/a/b0/" + name_of(f))))
            << f.line;
    }
    // Nothing of elsewhere's contents anywhere.
    for (const auto &f : other)
        EXPECT_EQ(r.out.find(crc_hex(f.second)), std::string::npos) << f.first;
}

// Each row: a file, its size, and what opening it does to its size.
enum resize { KEPT, HALVED, DOUBLED };
struct resize_case {
    const char *name;
    size_t size;
    resize change;
};

TEST_F(system_faults, files_resized_after_listing)
{
    // Read with read() below 1 MiB, mapped from 1 MiB up. A file cut short
    // no longer holds the bytes its listing shows: ERROR. One that grew
    // shows the CRC of the bytes listed, not of what it holds now.
    const resize_case cases[] = {
        {"a.txt", 10, KEPT},
        {"TRUNCMARK-small", 10000, HALVED},
        {"TRUNCMARK-over-buffer", 600000, HALVED},
        {"TRUNCMARK-mapped", 3 << 20, HALVED},
        {"GROWMARK-small", 10000, DOUBLED},
        {"GROWMARK-mapped", 3 << 20, DOUBLED},
        {"z-mapped.txt", 3 << 20, KEPT},
    };
    mkdir(path("d").c_str(), 0755);
    std::map<std::string, std::string> contents;
    std::set<std::string> failing;
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        contents[cases[i].name] = pattern_bytes(cases[i].size, i);
        write_file(path("d/") + cases[i].name, contents[cases[i].name]);
        if (cases[i].change == HALVED)
            failing.insert(cases[i].name);
    }
    spawn_options o =
        with_shim({"FOLVANE_TRUNCATE_MARKER=TRUNCMARK", "FOLVANE_GROW_MARKER=GROWMARK"});
    o.time_limit_seconds = 120;
    spawn_result r = spawn(binary, {path("d")}, o);
    ASSERT_EQ(r.status, 1) << r.err;   // what was not read is shown, and counted
    parsed_report p = checked(r);
    for (const resize_case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat((path("d/") + c.name).c_str(), &st), 0);
        size_t now = c.change == HALVED ? c.size / 2 : c.change == DOUBLED ? c.size * 2 : c.size;
        ASSERT_EQ((size_t)st.st_size, now) << c.name << ": the shim did not resize it";
    }
    // Listed with the sizes they had; a grown file with its listed bytes' CRC.
    expect_files(p, contents, failing);
}

TEST_F(system_faults, files_replaced_after_listing_are_not_read_in_their_place)
{
    // When each marked file is first opened, something else has taken its
    // place: a FIFO (no writer: a read gives nothing), or a link to a file
    // outside the tree with as many bytes. Neither is read as the file
    // that was listed; the files around them are.
    mkdir(path("d").c_str(), 0755);
    const std::string outside = path("outside");
    const std::map<std::string, std::string> contents = {
        {"a", "before"},
        {"FIFOMARK", pattern_bytes(5000, 1)},
        {"LINKMARK", pattern_bytes(5000, 2)},
        {"z", "after"},
    };
    for (const auto &f : contents)
        write_file(path("d/") + f.first, f.second);
    write_file(outside, pattern_bytes(5000, 3));
    spawn_options o = with_shim({"FOLVANE_FIFO_MARKER=FIFOMARK", "FOLVANE_LINK_MARKER=LINKMARK",
                                 "FOLVANE_LINK_TARGET=" + outside});
    o.time_limit_seconds = 60;
    spawn_result r = spawn(binary, {path("d")}, o);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 1) << r.err;   // what was not read is shown, and counted
    struct stat st;
    ASSERT_EQ(lstat(path("d/FIFOMARK").c_str(), &st), 0);
    ASSERT_TRUE(S_ISFIFO(st.st_mode)) << "the shim did not replace it";
    ASSERT_EQ(lstat(path("d/LINKMARK").c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the shim did not replace it";
    parsed_report p = checked(r);
    expect_files(p, contents, {"FIFOMARK", "LINKMARK"});
    EXPECT_EQ(r.out.find(crc_hex(pattern_bytes(5000, 3))), std::string::npos);
}

// Each row: a file, its size as listed, and the size of the file renamed
// over it after the listing.
struct replaced_case {
    const char *name;
    size_t listed, replaced_by;
};

TEST_F(system_faults, a_file_renamed_over_the_listed_one_is_not_read_as_it)
{
    // When each marked file is first opened, another file (other bytes,
    // another inode) has been renamed over it. Its line is either the
    // listed one with ERROR, or, where the walk listed the directory again
    // after the rename (threads read d/sub/'s files by their path before
    // the walk comes there), the new file whole: never the listed size
    // with the new bytes' CRC, or the old bytes' CRC with the new size.
    const replaced_case cases[] = {
        {"REPLACEMARK-grows", 100, 200},
        {"REPLACEMARK-same-size", 100, 100},
        {"REPLACEMARK-shrinks", 5000, 100},
        {"REPLACEMARK-ring-most", 16384, 16384},
        {"REPLACEMARK-over-buffer", 300000, 400000},
        {"REPLACEMARK-mapped", 3 << 20, (3 << 20) + 1},
    };
    const std::string replacements = path("new");
    for (const char *threads : {"FOLVANE_THREADS=1", "FOLVANE_THREADS=8"}) {
        SCOPED_TRACE(threads);
        remove_tree(path("d"));
        remove_tree(replacements);
        for (const char *dir : {"d", "d/sub", "new"})
            mkdir(path(dir).c_str(), 0755);
        const std::map<std::string, std::string> kept = {{"a", "before"}, {"z", "after"}};
        write_file(path("d/a"), kept.at("a"));
        write_file(path("d/sub/z"), kept.at("z"));
        std::map<std::string, std::pair<std::string, std::string>> replaced;   // listed, new
        for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
            for (const char *dir : {"d/", "d/sub/"}) {
                std::string name = std::string(cases[i].name) + (dir[2] ? "-below" : "");
                auto &c = replaced[name];
                c.first = pattern_bytes(cases[i].listed, i);
                c.second = pattern_bytes(cases[i].replaced_by, 100 + i);
                write_file(path(dir) + name, c.first);
                write_file(replacements + "/" + name, c.second);
            }
        spawn_options o = with_shim(
            {threads, "FOLVANE_REPLACE_MARKER=REPLACEMARK", "FOLVANE_REPLACE_DIR=" + replacements});
        o.time_limit_seconds = 120;
        spawn_result r = spawn(binary, {path("d")}, o);
        ASSERT_FALSE(r.timed_out);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        // Status 1, with its line, exactly when a file showed ERROR.
        EXPECT_EQ(r.status, r.out.find("ERROR") != std::string::npos ? 1 : 0) << r.err;
        DIR *left = opendir(replacements.c_str());
        ASSERT_NE(left, nullptr);
        int names = 0;
        while (dirent *e = readdir(left))
            names += e->d_name[0] != '.';
        closedir(left);
        ASSERT_EQ(names, 0) << "the shim did not replace every file";
        parsed_report p = checked(r);
        ASSERT_EQ(p.blocks.size(), 2u);
        std::map<std::string, int> seen;
        for (const directory_block &b : p.blocks)
            for (const listed_file &f : b.files) {
                std::string name = name_of(f);
                seen[name]++;
                if (kept.count(name)) {
                    EXPECT_EQ(f.line.substr(f.line.size() - 8), crc_hex(kept.at(name))) << f.line;
                    continue;
                }
                ASSERT_EQ(replaced.count(name), 1u) << f.line;
                const auto &c = replaced[name];
                if (f.read)
                    EXPECT_TRUE(f.size == c.second.size() &&
                                f.line.substr(f.line.size() - 8) == crc_hex(c.second))
                        << "neither file: " << f.line;
                else
                    EXPECT_EQ(f.size, c.first.size()) << f.line;
            }
        EXPECT_EQ(seen.size(), kept.size() + replaced.size());
        // The files the walk holds the directory of are listed once, before
        // any is opened: every one of them shows ERROR.
        for (const listed_file &f : p.blocks[0].files)
            EXPECT_TRUE(kept.count(name_of(f)) || !f.read) << f.line;
    }
}

// Each row: the limit on open files ("": as the test runs), the number of
// threads, whether the workers' rings are on, and a marker for paths whose
// first open fails for want of descriptors.
struct descriptors_case {
    const char *limit, *threads;
    bool ring;
    const char *emfile_marker;
};

TEST_F(system_faults, short_of_descriptors_the_report_is_the_one_of_one_thread)
{
    // Many small files a directory: a worker's ring opens a batch of them
    // at once. A lack of descriptors is the program's, not a file's: no
    // file shows ERROR and no directory "cannot be read" for it, at any
    // limit that lets one thread run.
    mkdir(path("t").c_str(), 0755);
    for (int d = 0; d < 10; d++) {
        std::string dir = path("t/d" + std::to_string(d) + (d == 3 ? "-EMFILEMARK" : ""));
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 300; f++)
            write_file(dir + "/f" + std::to_string(f) + (f % 50 == 7 ? "-EMFILEMARK" : ""),
                       pattern_bytes(1000, (unsigned)(d * 1000 + f)));
    }
    spawn_options plain;
    plain.environment = {"FOLVANE_THREADS=1"};
    spawn_result one = spawn(binary, {path("t")}, plain);
    ASSERT_EQ(one.status, 0) << one.err;
    parsed_report p = checked(one);
    ASSERT_EQ(p.blocks.size(), 11u);
    EXPECT_EQ(one.out.find("ERROR"), std::string::npos);

    const descriptors_case cases[] = {
        {"64", "4", true, ""},       {"64", "8", true, ""},    {"64", "64", true, ""},
        {"64", "8", false, ""},      {"16", "16", true, ""},   {"16", "64", false, ""},
        {"10", "8", true, ""},       {"10", "1", true, ""},    {"", "1", true, "EMFILEMARK"},
        {"", "8", true, "EMFILEMARK"}, {"", "8", false, "EMFILEMARK"},
    };
    for (const descriptors_case &c : cases) {
        SCOPED_TRACE(std::string("limit ") + c.limit + ", " + c.threads + " threads, ring " +
                     (c.ring ? "on" : "off") + ", marker " + c.emfile_marker);
        spawn_options o = with_shim({std::string("FOLVANE_THREADS=") + c.threads,
                                     std::string("FOLVANE_IO_URING=") + (c.ring ? "1" : "0"),
                                     std::string("FOLVANE_OPEN_FILES_LIMIT=") + c.limit,
                                     std::string("FOLVANE_EMFILE_MARKER=") + c.emfile_marker});
        o.time_limit_seconds = 120;
        spawn_result r = spawn(binary, {path("t")}, o);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
        EXPECT_EQ(r.out.find("cannot be read"), std::string::npos);
        EXPECT_TRUE(r.out == one.out) << "the report differs from the one of one thread";
    }
}

TEST_F(system_faults, with_no_thread_to_be_had_the_walk_goes_as_deep_on_the_main_stack)
{
    // Where no thread can be created (a limit on processes), the walk runs
    // on the main stack: as deep as it is allowed to grow (8 MiB holds far
    // more than 200 levels), the same report as with threads.
    std::string dir = path("chain");
    for (int level = 0; level < 200; level++) {
        mkdir(dir.c_str(), 0755);
        write_file(dir + "/f", pattern_bytes((size_t)level, (unsigned)level));
        dir += "/d";
    }
    spawn_result plain = spawn(binary, {path("chain")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    parsed_report p = checked(plain);
    ASSERT_EQ(p.blocks.size(), 200u);
    EXPECT_EQ(plain.out.find("cannot be read"), std::string::npos);
    for (const char *threads : {"FOLVANE_THREADS=1", "FOLVANE_THREADS=8"}) {
        SCOPED_TRACE(threads);
        spawn_options o = with_shim({threads, "FOLVANE_NO_THREADS=1"});
        o.time_limit_seconds = 120;
        spawn_result r = spawn(binary, {path("chain")}, o);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("cannot be read"), std::string::npos);
        EXPECT_TRUE(r.out == plain.out) << "not the report made with threads";
    }
}

TEST_F(system_faults, under_a_limit_on_memory_the_report_is_the_one_of_one_thread)
{
#if defined(FOLVANE_SANITIZED) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no limit holds them";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no limit holds them";
#endif
#endif
    // Many threads asked for, and too little address space for all of
    // them with their stacks and buffers: the run is never cut short and
    // no directory is lost, whatever the workers could get.
    mkdir(path("t").c_str(), 0755);
    for (int a = 0; a < 8; a++) {
        std::string top = path("t/a" + std::to_string(a));
        mkdir(top.c_str(), 0755);
        for (int b = 0; b < 12; b++) {
            std::string dir = top + "/b" + std::to_string(b);
            mkdir(dir.c_str(), 0755);
            for (int f = 0; f < 25; f++)
                write_file(dir + "/f" + std::to_string(f),
                           pattern_bytes((size_t)(f * 397 % 20000), (unsigned)(a * 1000 + b * 30 + f)));
        }
    }
    spawn_options plain;
    plain.environment = {"FOLVANE_THREADS=1"};
    spawn_result one = spawn(binary, {path("t")}, plain);
    ASSERT_EQ(one.status, 0) << one.err;
    parsed_report p = checked(one);
    ASSERT_EQ(p.blocks.size(), 1u + 8u + 96u);
    const struct {
        long kib;
        const char *threads;
    } cases[] = {{60000, "64"}, {60000, "8"}, {30000, "64"}, {30000, "8"}, {30000, "1"}};
    for (const auto &c : cases)
        for (int run = 0; run < 3; run++) {
            SCOPED_TRACE(std::to_string(c.kib) + " KiB, " + c.threads + " threads");
            spawn_options o;
            o.environment = {std::string("FOLVANE_THREADS=") + c.threads};
            o.address_space_kib = c.kib;
            o.time_limit_seconds = 120;
            spawn_result r = spawn(binary, {path("t")}, o);
            ASSERT_FALSE(r.timed_out);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.find("cannot be read"), std::string::npos);
            EXPECT_TRUE(r.out == one.out) << "the report differs from the one of one thread";
        }
}

TEST_F(system_faults, each_directory_is_opened_once_for_its_files_and_subdirectories)
{
    // The scan searches a directory for its files and then for its
    // subdirectories; on one thread (nothing listed ahead) the directory is
    // opened and listed once for both, whatever the mask and whether it
    // holds files, subdirectories or neither.
    for (const char *dir : {"t", "t/a", "t/a/x", "t/a/y", "t/b", "t/c"})
        mkdir(path(dir).c_str(), 0755);
    for (const char *file : {"t/f.txt", "t/a/g.txt", "t/a/x/h.dat", "t/b/i.txt"})
        write_file(path(file), file);
    for (const char *argument : {"t", "t/*.txt"}) {
        SCOPED_TRACE(argument);
        const std::string log = path("directories.log");
        unlink(log.c_str());
        spawn_options o = with_shim({"FOLVANE_THREADS=1", "FOLVANE_DIRECTORY_LOG=" + log});
        spawn_result r = spawn(binary, {path(argument)}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(checked(r).blocks.size(), 6u);
        std::map<std::string, int> opened;
        std::string text = read_file(log), line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            while (line.size() > 1 && line.back() == '/')
                line.pop_back();
            opened[line]++;
            line.clear();
        }
        for (const char *dir : {"t", "t/a", "t/a/x", "t/a/y", "t/b", "t/c"})
            EXPECT_EQ(opened[path(dir)], 1) << dir << " opened " << opened[path(dir)] << " times";
    }
}

TEST_F(system_faults, where_inode_numbers_are_not_kept_what_was_listed_is_still_read)
{
    // Under INODEMARK the file system does not keep inode numbers (as
    // FUSE, when the kernel forgets an inode): what is opened shows
    // another number than the listing did. There the walk checks what it
    // opens by its device, its type and by opening it with no link on the
    // way: the report is the one made where numbers are kept. A file
    // system that says it keeps them is held to them: its directories
    // "cannot be read".
    for (const char *dir : {"t", "t/INODEMARK", "t/INODEMARK/a", "t/INODEMARK/a/b"})
        mkdir(path(dir).c_str(), 0755);
    for (int i = 0; i < 30; i++)
        for (const char *dir : {"t/INODEMARK/", "t/INODEMARK/a/", "t/INODEMARK/a/b/"})
            write_file(path(dir) + "f" + std::to_string(i),
                       pattern_bytes((size_t)(i * 211), (unsigned)(i + strlen(dir))));
    spawn_options plain;
    plain.environment = {"FOLVANE_THREADS=1"};
    spawn_result kept = spawn(binary, {path("t")}, plain);
    ASSERT_EQ(kept.status, 0) << kept.err;
    parsed_report p = checked(kept);
    ASSERT_EQ(p.blocks.size(), 4u);
    for (const char *threads : {"FOLVANE_THREADS=1", "FOLVANE_THREADS=8"})
        for (bool says_kept : {false, true}) {
            SCOPED_TRACE(std::string(threads) + (says_kept ? ", said to be kept" : ", not kept"));
            spawn_options o = with_shim({threads, "FOLVANE_INODE_MARKER=INODEMARK",
                                         std::string("FOLVANE_INODE_FS_STABLE=") + (says_kept ? "1" : "")});
            o.time_limit_seconds = 120;
            spawn_result r = spawn(binary, {path("t")}, o);
            ASSERT_FALSE(r.timed_out);
            ASSERT_EQ(r.status, says_kept ? 1 : 0) << r.err;
            if (says_kept) {
                EXPECT_NE(r.out.find("cannot be read"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out.find("cannot be read"), std::string::npos);
                EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
                EXPECT_TRUE(r.out == kept.out) << "not the report where inode numbers are kept";
            }
        }

    // There too, a directory swapped for a link while the walk runs is not
    // entered through it: opening a/b0/SWAPMARK swaps a/ for a link to a
    // directory outside the tree on the same file system, with other
    // contents under the same names. a/b1/ is then not listed.
    for (const char *dir : {"t/INODEMARK/a/b0", "t/INODEMARK/a/b1", "elsewhere-INODEMARK",
                            "elsewhere-INODEMARK/b0", "elsewhere-INODEMARK/b1"})
        mkdir(path(dir).c_str(), 0755);
    write_file(path("t/INODEMARK/a/b0/SWAPMARK"), "the walk's first file of a/b0/");
    write_file(path("t/INODEMARK/a/b1/f"), "f of the tree");
    const std::string other = "f found elsewhere";
    write_file(path("elsewhere-INODEMARK/b1/f"), other);
    for (const char *threads : {"FOLVANE_THREADS=1", "FOLVANE_THREADS=8"}) {
        SCOPED_TRACE(std::string(threads) + ", a/ swapped for a link");
        struct stat st;
        if (lstat(path("t/INODEMARK/a.old").c_str(), &st) == 0) {
            ASSERT_EQ(unlink(path("t/INODEMARK/a").c_str()), 0);
            ASSERT_EQ(rename(path("t/INODEMARK/a.old").c_str(), path("t/INODEMARK/a").c_str()), 0);
        }
        spawn_options o = with_shim({threads, "FOLVANE_INODE_MARKER=INODEMARK",
                                     "FOLVANE_SWAP_MARKER=SWAPMARK",
                                     "FOLVANE_SWAP_DIR=" + path("t/INODEMARK/a"),
                                     "FOLVANE_SWAP_TARGET=" + path("elsewhere-INODEMARK")});
        o.time_limit_seconds = 120;
        spawn_result r = spawn(binary, {path("t/INODEMARK/a")}, o);
        ASSERT_EQ(lstat(path("t/INODEMARK/a").c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the swap did not happen";
        ASSERT_EQ(r.status, 1) << r.err;   // a/b1/ could not be read
        parsed_report swapped = checked(r);
        ASSERT_GE(swapped.blocks.size(), 3u) << r.out;
        const directory_block &b1 = swapped.blocks.back();
        EXPECT_EQ(b1.header, path("t/INODEMARK/a/b1/"));
        EXPECT_EQ(b1.kind, UNREADABLE) << r.out;
        EXPECT_EQ(r.out.find(crc_hex(other)), std::string::npos);
    }
}

TEST_F(system_faults, a_directory_changed_while_the_walk_waits_is_reported_as_it_is_then)
{
    // The walk is held at a gate while it reads t/a/GATEMARK-held. With
    // threads, t/b/ may meanwhile be listed and its file read ahead; then
    // x is replaced by a file of other contents and y is added, and the
    // gate opens. The report shows t/b/ as it is when the walk comes to it.
    for (const char *dir : {"t", "t/a", "t/b"})
        mkdir(path(dir).c_str(), 0755);
    std::map<std::string, std::string> contents = {
        {"first", "read before the gate"},
        {"GATEMARK-held", pattern_bytes(3000, 1)},
        {"x", pattern_bytes(2000, 2)},
    };
    write_file(path("t/first"), contents["first"]);
    write_file(path("t/a/GATEMARK-held"), contents["GATEMARK-held"]);
    write_file(path("t/b/x"), contents["x"]);
    contents["x"] = pattern_bytes(2500, 3);
    contents["y"] = "added while the walk waited";
    const std::string gate = path("gate");
    spawn_options o = with_shim({"FOLVANE_GATE_MARKER=GATEMARK", "FOLVANE_GATE_FILE=" + gate});
    o.time_limit_seconds = 120;
    o.output = TO_PIPE;
    o.while_running = [&](output_reader &) {
        std::this_thread::sleep_for(std::chrono::seconds(1));   // time for the reads ahead
        write_file(path("t/b/x.new"), contents["x"]);
        ASSERT_EQ(rename(path("t/b/x.new").c_str(), path("t/b/x").c_str()), 0);
        write_file(path("t/b/y"), contents["y"]);
        write_file(gate, "");
    };
    spawn_result r = spawn(binary, {path("t")}, o);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    parsed_report p = checked(r);
    ASSERT_EQ(p.blocks.size(), 3u);
    EXPECT_EQ(p.blocks[2].header, path("t/b/"));
    expect_files(p, contents, {});
}

TEST_F(system_faults, a_pseudo_file_is_read_to_its_listed_size)
{
    // /proc lists the host name file with size 0, and a read gives the
    // name: the CRC covers the listed nothing.
    const std::string file = "/proc/sys/kernel/hostname";
    const std::string read_back = read_file(file);
    if (read_back.empty())
        GTEST_SKIP() << "no " << file << " here";
    spawn_options o;
    o.time_limit_seconds = 60;
    spawn_result r = spawn(binary, {"-N", file}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    parsed_report p = checked(r);
    ASSERT_EQ(p.blocks.size(), 1u);
    ASSERT_EQ(p.blocks[0].files.size(), 1u) << r.out;
    const listed_file &f = p.blocks[0].files[0];
    EXPECT_EQ(name_of(f), "hostname");
    ASSERT_EQ(f.size, 0u) << f.line;
    ASSERT_TRUE(f.read) << f.line;
    EXPECT_EQ(f.crc, crc32_update("", 0, 0)) << f.line;
    EXPECT_NE(f.crc, crc32_update(read_back.data(), read_back.size(), 0));
}

TEST_F(system_faults, the_program_s_own_proc_directory_ends)
{
    // /proc/self holds files listed with size 0 whose reads give far more
    // (pagemap: 8 bytes for every page of the address space). The time
    // limit turns a read of all that into a failure.
    struct stat st;
    if (stat("/proc/self/pagemap", &st) != 0)
        GTEST_SKIP() << "no /proc/self/pagemap here";
    spawn_options o;
    o.time_limit_seconds = 60;
    spawn_result r = spawn(binary, {"-N", "/proc/self"}, o);
    ASSERT_FALSE(r.timed_out) << "still reading /proc/self after a minute";
    ASSERT_EQ(r.status, 0) << r.err;
    parsed_report p = checked(r);
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].header.compare(0, 6, "/proc/"), 0) << p.blocks[0].header;
    bool pagemap = false;
    for (const listed_file &f : p.blocks[0].files)
        if (name_of(f) == "pagemap") {
            pagemap = true;
            EXPECT_EQ(f.size, 0u) << f.line;
            EXPECT_TRUE(f.read) << f.line;
        }
    EXPECT_TRUE(pagemap) << r.out;
}

}  // namespace

TEST_F(system_faults, folvane_compare_scans_two_trees_at_once)
{
    // OLD holds a file whose read waits at a gate; NEW's subdirectory must
    // be opened meanwhile, so the two trees are scanned side by side, and
    // the comparison is then the one of two trees scanned alone.
    mkdir(path("old").c_str(), 0755);
    mkdir(path("new").c_str(), 0755);
    mkdir(path("new/sub").c_str(), 0755);
    write_file(path("old/GATEMARK-held"), pattern_bytes(3000, 1));
    write_file(path("old/same.txt"), "the same in both");
    write_file(path("new/same.txt"), "the same in both");
    write_file(path("new/sub/only-new.txt"), "new");
    const std::string gate = path("gate"), log = path("directories.log");
    spawn_options o = with_shim({"FOLVANE_GATE_MARKER=GATEMARK-held",
                                 "FOLVANE_GATE_FILE=" + gate, "FOLVANE_DIRECTORY_LOG=" + log});
    o.time_limit_seconds = 180;
    o.output = TO_PIPE;
    bool new_scanned_while_old_held = false;
    o.while_running = [&](output_reader &) {
        // The gate holds OLD's read for a minute at most; well within it,
        // NEW's subdirectory shows in the log only when NEW is scanned
        // beside OLD.
        for (int i = 0; i < 2000 && !new_scanned_while_old_held; i++) {
            new_scanned_while_old_held = read_file(log).find(path("new/sub")) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        write_file(gate, "");
    };
    spawn_result r = spawn(COMPARE_BINARY, {path("old"), path("new")}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(new_scanned_while_old_held) << "NEW was scanned only after OLD";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("only in NEW  sub/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GATEMARK-held"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("same.txt"), std::string::npos) << r.out;
}
