// Faults injected into the in-memory DOS volume, at every position a fixed
// tree offers: each open, each read, each step of a search, each byte of
// the report. Whatever fails, the report stays well formed, the failure
// shows exactly where it happened, and every figure still follows from the
// lines above it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/contents.h"
#include "support/memory_volume.h"
#include "support/report_reader.h"

namespace {

namespace mv = memory_volume;
using namespace support;

// The files of the tree, in the order the walk lists them.
struct tree_file {
    const char *path;
    size_t size;
    uint8_t attrib;
};
const tree_file tree_files[] = {
    {"C:\\R\\A.TXT", 3, 0x20},
    {"C:\\R\\B.DAT", 5000, 0x21},
    {"C:\\R\\EMPTY.TXT", 0, 0x20},
    {"C:\\R\\H.SYS", 2048, 0x26},
    {"C:\\R\\SUB1\\X.TXT", 100, 0x20},
    {"C:\\R\\SUB1\\DEEP\\Y.BIN", 4097, 0x20},
    {"C:\\R\\SUB3\\Z.TXT", 1, 0x01},
};
const char *const tree_directories[] = {"C:\\R", "C:\\R\\SUB1", "C:\\R\\SUB1\\DEEP",
                                        "C:\\R\\SUB2", "C:\\R\\SUB3"};
const size_t file_count = sizeof tree_files / sizeof tree_files[0];

// A fresh volume holding the tree; fault counters start again from zero.
void build_tree()
{
    mv::reset();
    mv::add_drive('C');
    mv::make_directory("C:\\R");
    // Directories first where the walk needs them, files in listing order.
    mv::make_directory("C:\\R\\SUB1");
    mv::make_directory("C:\\R\\SUB1\\DEEP");
    mv::make_directory("C:\\R\\SUB2");
    mv::make_directory("C:\\R\\SUB3");
    for (size_t i = 0; i < file_count; i++)
        mv::add_file(tree_files[i].path, pattern_bytes(tree_files[i].size, (unsigned)i),
                     tree_files[i].attrib, mv::pack_date(1997, 10, (unsigned)(i + 1)),
                     mv::pack_time((unsigned)(i * 3), (unsigned)(i * 7)));
}

std::string banner_text()
{
    mv::reset();
    mv::add_drive('C');
    return mv::banner();
}

struct run_result {
    int status;
    std::string full;     // everything written
    std::string report;   // after the banner
    parsed_report parsed;
    std::string error;    // what check_report found wrong
};

// Runs over the tree with `fault` set up on the fresh volume.
run_result run_with(const std::string &banner, const std::function<void()> &fault)
{
    build_tree();
    fault();
    run_result r;
    r.status = mv::run({"C:\\R"});
    r.full = mv::output();
    if (r.full.compare(0, banner.size(), banner) != 0) {
        r.error = "report does not begin with the banner";
        return r;
    }
    r.report = r.full.substr(banner.size());
    r.error = check_report(r.report, true, &r.parsed);
    return r;
}

std::vector<listed_file> all_lines(const parsed_report &p)
{
    std::vector<listed_file> lines;
    for (const directory_block &b : p.blocks)
        lines.insert(lines.end(), b.files.begin(), b.files.end());
    return lines;
}

// The line as it reads when the file could not be read.
std::string error_form(const listed_file &f)
{
    return f.line.substr(0, f.line.size() - 8) + "ERROR";
}

// Which block holds the nth listing line (0-based).
size_t block_of_line(const parsed_report &p, size_t n)
{
    for (size_t b = 0; b < p.blocks.size(); b++) {
        if (n < p.blocks[b].files.size())
            return b;
        n -= p.blocks[b].files.size();
    }
    return p.blocks.size();
}

class faults : public ::testing::Test {
protected:
    std::string banner;
    run_result clean;
    unsigned clean_opens = 0, clean_reads = 0, clean_find_nexts = 0;

    void SetUp() override
    {
        banner = banner_text();
        unsigned *finds = &clean_find_nexts;
        clean = run_with(banner, [finds] {
            mv::on_find_next([finds](const std::string &) { ++*finds; });
        });
        clean_opens = mv::opens();
        clean_reads = mv::reads();
        ASSERT_EQ(clean.status, 0);
        ASSERT_EQ(clean.error, "") << clean.report;
        ASSERT_EQ(all_lines(clean.parsed).size(), file_count) << clean.report;
        for (const listed_file &f : all_lines(clean.parsed))
            ASSERT_TRUE(f.read) << f.line;
    }
    void TearDown() override { mv::reset(); }

    // A run in which the file of listing line `bad` (0-based) could not be
    // read: only that line, its directory's figures and the summary change.
    void expect_only_line_unread(const run_result &r, size_t bad, const std::string &what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(r.error, "") << r.report;
        EXPECT_EQ(r.status, 0);
        std::vector<listed_file> before = all_lines(clean.parsed), after = all_lines(r.parsed);
        ASSERT_EQ(after.size(), before.size()) << r.report;
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(after[i].line, i == bad ? error_form(before[i]) : before[i].line);
        ASSERT_EQ(r.parsed.blocks.size(), clean.parsed.blocks.size());
        size_t changed = bad < before.size() ? block_of_line(clean.parsed, bad) : SIZE_MAX;
        for (size_t b = 0; b < clean.parsed.blocks.size(); b++) {
            EXPECT_EQ(r.parsed.blocks[b].header, clean.parsed.blocks[b].header);
            if (b == changed)
                EXPECT_NE(r.parsed.blocks[b].identity, clean.parsed.blocks[b].identity);
            else
                EXPECT_EQ(r.parsed.blocks[b].identity, clean.parsed.blocks[b].identity);
        }
        EXPECT_EQ(r.parsed.files, clean.parsed.files);
        EXPECT_EQ(r.parsed.bytes, clean.parsed.bytes);
        uint32_t lost = bad < before.size() ? before[bad].crc : 0;
        EXPECT_EQ(r.parsed.files_crc, (uint32_t)(clean.parsed.files_crc - lost));
    }
};

TEST_F(faults, every_open_that_fails_shows_error_on_its_own_line)
{
    ASSERT_EQ(clean_opens, file_count);
    for (unsigned n = 1; n <= clean_opens + 1; n++) {
        run_result r = run_with(banner, [n] { mv::fail_open(n); });
        expect_only_line_unread(r, n - 1, "open " + std::to_string(n));
    }
    printf("[ figures  ] %u opens failed, one run each\n", clean_opens + 1);
}

TEST_F(faults, every_read_that_fails_part_way_voids_its_whole_file)
{
    // Files are read in 2,048-byte pieces, then once more to find the end.
    std::vector<size_t> owner;   // read position -> listing line
    for (size_t i = 0; i < file_count; i++)
        for (size_t k = 0; k < (tree_files[i].size + 2047) / 2048 + 1; k++)
            owner.push_back(i);
    ASSERT_EQ(clean_reads, owner.size());
    for (unsigned handed_out : {0u, 1u, 100u, 2047u, 2048u, 5000u})
        for (unsigned n = 1; n <= clean_reads + 1; n++) {
            run_result r = run_with(banner, [n, handed_out] { mv::fail_read(n, handed_out); });
            size_t bad = n <= owner.size() ? owner[n - 1] : SIZE_MAX;
            expect_only_line_unread(r, bad, "read " + std::to_string(n) + " after " +
                                                std::to_string(handed_out) + " bytes");
        }
    printf("[ figures  ] %u reads failed (%u positions, 6 amounts handed out first)\n",
           6 * (clean_reads + 1), clean_reads + 1);
}

// What a fault that loses entries may do to the report: blocks and lines
// may go missing, but whatever is shown is shown as in the clean run, in
// the same order, and a directory whose listing is whole keeps its value.
void expect_only_entries_lost(const parsed_report &clean, const parsed_report &r)
{
    size_t c = 0;
    for (const directory_block &b : r.blocks) {
        while (c < clean.blocks.size() && clean.blocks[c].header != b.header)
            c++;
        ASSERT_LT(c, clean.blocks.size()) << "block not in the clean run, or out of order: "
                                          << b.header;
        const directory_block &cb = clean.blocks[c];
        ASSERT_LE(b.files.size(), cb.files.size()) << b.header;
        for (size_t i = 0; i < b.files.size(); i++)
            EXPECT_EQ(b.files[i].line, cb.files[i].line);
        if (b.files.size() == cb.files.size() && b.kind == cb.kind)
            EXPECT_EQ(b.identity, cb.identity) << b.header;
        c++;
    }
}

TEST_F(faults, every_search_step_that_fails_loses_entries_but_nothing_else)
{
    ASSERT_GT(clean_find_nexts, 0u);
    unsigned lost_something = 0;
    for (unsigned n = 1; n <= clean_find_nexts + 1; n++) {
        SCOPED_TRACE("find_next " + std::to_string(n));
        run_result r = run_with(banner, [n] { mv::fail_find_next(n); });
        ASSERT_EQ(r.error, "") << r.report;
        EXPECT_EQ(r.status, 0);
        expect_only_entries_lost(clean.parsed, r.parsed);
        if (r.report != clean.report)
            lost_something++;
    }
    // Each listing line after the first of its directory is delivered by a
    // step of the search: failing that step must lose it.
    unsigned delivered_by_a_step = 0;
    for (const directory_block &b : clean.parsed.blocks)
        delivered_by_a_step += b.files.empty() ? 0 : (unsigned)b.files.size() - 1;
    EXPECT_GE(lost_something, delivered_by_a_step);
    printf("[ figures  ] %u search steps failed, %u of them lost entries\n",
           clean_find_nexts + 1, lost_something);
}

bool under(const std::string &path, const std::string &removed)
{
    return path == removed || path.compare(0, removed.size() + 1, removed + "\\") == 0;
}

TEST_F(faults, entries_removed_while_the_walk_runs)
{
    std::vector<std::string> paths;
    for (const tree_file &f : tree_files)
        paths.push_back(f.path);
    for (const char *d : tree_directories)
        if (std::string(d) != "C:\\R")
            paths.push_back(d);
    for (const std::string &removed : paths)
        for (unsigned n = 1; n <= clean_find_nexts; n++) {
            SCOPED_TRACE(removed + " removed at find_next " + std::to_string(n));
            run_result r = run_with(banner, [n, removed] {
                auto calls = std::make_shared<unsigned>(0);
                mv::on_find_next([n, removed, calls](const std::string &) {
                    if (++*calls == n)
                        mv::remove(removed.c_str());
                });
            });
            ASSERT_EQ(r.error, "") << r.report;
            EXPECT_EQ(r.status, 0);
            // Headers end with a separator; files by their full paths. A
            // file removed before its directory was listed is not shown; one
            // removed after is shown with ERROR; nothing else changes.
            size_t c = 0;
            for (const directory_block &b : r.parsed.blocks) {
                while (c < clean.parsed.blocks.size() && clean.parsed.blocks[c].header != b.header)
                    c++;
                ASSERT_LT(c, clean.parsed.blocks.size()) << b.header;
                const directory_block &cb = clean.parsed.blocks[c++];
                size_t i = 0;
                for (const listed_file &f : cb.files) {
                    std::string name = f.name_field.substr(0, f.name_field.find(' '));
                    bool gone = under(cb.header + name, removed);
                    if (i < b.files.size() && b.files[i].line == f.line) {
                        i++;
                    } else if (gone && i < b.files.size() && b.files[i].line == error_form(f)) {
                        i++;
                    } else {
                        EXPECT_TRUE(gone) << "line lost: " << f.line;
                    }
                }
                EXPECT_EQ(i, b.files.size()) << "line not in the clean run in " << b.header;
                if (b.kind != cb.kind)
                    EXPECT_TRUE(b.kind == NO_MATCH && b.files.empty()) << b.header;
            }
            // Every directory outside what was removed is still reported.
            std::set<std::string> shown;
            for (const directory_block &b : r.parsed.blocks)
                shown.insert(b.header);
            for (const directory_block &cb : clean.parsed.blocks)
                if (!under(cb.header.substr(0, cb.header.size() - 1), removed))
                    EXPECT_EQ(shown.count(cb.header), 1u) << cb.header;
        }
    printf("[ figures  ] %zu removals (%zu entries at %u search steps)\n",
           paths.size() * clean_find_nexts, paths.size(), clean_find_nexts);
}

TEST_F(faults, write_failing_at_every_byte_ends_the_run_with_failure)
{
    const std::string &full = clean.full;
    for (unsigned long k = 1; k <= full.size() + 1; k++) {
        run_result r = run_with(banner, [k] { mv::fail_write_after(k); });
        size_t kept = k < full.size() ? k : full.size();
        ASSERT_EQ(r.full, full.substr(0, kept)) << "write limit " << k;
        ASSERT_EQ(r.status != 0, k < full.size()) << "write limit " << k;
    }
    printf("[ figures  ] %zu write limits, every byte of a %zu-byte report\n", full.size() + 1,
           full.size());
}

TEST_F(faults, write_failing_in_a_long_report_stops_the_walk)
{
    // Some 140 KiB of report: more than two buffers' worth.
    auto build = [] {
        mv::reset();
        mv::add_drive('C');
        mv::make_directory("C:\\M");
        for (int d = 0; d < 4; d++) {
            char dir[32];
            snprintf(dir, sizeof dir, "C:\\M\\D%d", d);
            mv::make_directory(dir);
            for (int i = 0; i < 500; i++) {
                char path[48];
                snprintf(path, sizeof path, "%s\\F%04d.TXT", dir, i);
                mv::add_file(path, std::string((size_t)(i % 7), 'x'));
            }
        }
    };
    build();
    ASSERT_EQ(mv::run({"C:\\M"}), 0);
    const std::string full = mv::output();
    ASSERT_EQ(check_report(full.substr(banner.size()), true), "");
    ASSERT_GT(full.size(), 2u * 65536u);
    // Where each listing line starts in the full output.
    std::vector<size_t> line_starts;
    for (size_t at = full.find("\r\n    F0"); at != std::string::npos; at = full.find("\r\n    F0", at + 1))
        line_starts.push_back(at + 2);
    ASSERT_EQ(line_starts.size(), 2000u);

    std::vector<unsigned long> limits;
    for (unsigned long k = 1; k < full.size(); k += 4093)
        limits.push_back(k);
    for (unsigned long edge = 65536; edge < full.size(); edge += 65536)
        for (unsigned long k : {edge - 2, edge - 1, edge, edge + 1, edge + 2})
            limits.push_back(k);
    limits.push_back(full.size() - 1);
    for (unsigned long k : limits) {
        SCOPED_TRACE("write limit " + std::to_string(k));
        build();
        mv::fail_write_after(k);
        EXPECT_NE(mv::run({"C:\\M"}), 0);
        EXPECT_EQ(mv::output(), full.substr(0, k));
        // No file is read whose line would start past the write that failed
        // and the buffer behind it.
        size_t could_start = 0;
        for (size_t s : line_starts)
            if (s <= k + 65536)
                could_start++;
        EXPECT_LE(mv::opens(), could_start + 1);
    }
    printf("[ figures  ] %zu write limits in a %zu-byte report\n", limits.size(), full.size());
}

}  // namespace
