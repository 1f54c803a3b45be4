// folvane-compare: the report reader on reports of every shape, the classes
// and patterns of differences on report pairs made here (on the in-memory
// DOS volume and on real directories), the damage check, and the program
// itself: live trees, its output for people, JSON Lines, exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "checksum/checksum.h"
#include "checksum/crc32.h"
#include "compare/difference_output.h"
#include "compare/report_reader.h"
#include "compare/tree_compare.h"
#include "report/labels.h"
#include "support/contents.h"
#include "support/memory_volume.h"
#include "support/report_reader.h"
#include "support/spawn.h"

namespace {

namespace mv = memory_volume;

// Reads `text` in pieces of `piece` bytes (0: whole).
report_tree read_text(const std::string &text, size_t piece = 0)
{
    report_tree tree;
    report_reader r;
    reader_begin(&r, &tree);
    if (piece == 0)
        piece = text.size() + 1;
    for (size_t at = 0; at < text.size(); at += piece)
        reader_feed(&r, text.data() + at, std::min(piece, text.size() - at));
    reader_end(&r);
    return tree;
}

size_t line_of(const std::string &text, size_t at)
{
    return 1 + (size_t)std::count(text.begin(), text.begin() + (long)at, '\n');
}

std::string problems_of(const report_tree &t)
{
    std::string s;
    for (const report_problem &p : t.problems)
        s += "line " + std::to_string(p.line) + ": " + p.text + "\n";
    return s;
}

// ------------------------------------------------------------ volume trees

struct file_entry {
    std::string path;   // below C:\T, with backslashes
    std::string contents;
    uint8_t attrib;
    int64_t minute;     // minutes from 1 January 1980
};

struct tree_plan {
    std::vector<file_entry> files;
    std::vector<std::string> directories;   // below C:\T, parents first
};

const int64_t BASE_MINUTE = 11'000'000;   // in 2000

// The tree every case starts from: files in the top directory and in two
// subdirectories, one with a subdirectory of its own, two read-only.
tree_plan base_tree()
{
    return {{{"A.TXT", "alpha", 0x21, BASE_MINUTE},
             {"B.TXT", "bravo", 0x20, BASE_MINUTE + 7},
             {"C.DAT", "charlie!", 0x20, BASE_MINUTE + 60 * 24},
             {"S\\D.TXT", "delta", 0x21, BASE_MINUTE + 3},
             {"S\\E.TXT", "echo echo", 0x20, BASE_MINUTE + 5},
             {"S\\DEEP\\F.TXT", "foxtrot", 0x20, BASE_MINUTE + 11},
             {"Q\\G.TXT", "golf", 0x20, BASE_MINUTE + 13},
             {"Q\\H.TXT", "hotel hotel", 0x20, BASE_MINUTE + 17}},
            {"S", "S\\DEEP", "Q"}};
}

void pack(int64_t minute, uint16_t *date, uint16_t *time)
{
    time_t t = (time_t)(minute * 60 + 315532800);   // 1980-01-01 as seconds
    struct tm tm;
    gmtime_r(&t, &tm);
    *date = mv::pack_date((unsigned)tm.tm_year + 1900, (unsigned)tm.tm_mon + 1, (unsigned)tm.tm_mday);
    *time = mv::pack_time((unsigned)tm.tm_hour, (unsigned)tm.tm_min);
}

// The report of C:\T holding `plan` on a fresh volume, as FOLVANE.COM
// writes it (CR LF, upper case, the volume's own order). `fail_open`: the
// nth file opened cannot be read.
std::string volume_report(const tree_plan &plan, unsigned fail_open = 0)
{
    mv::reset();
    mv::add_drive('C');
    mv::make_directory("C:\\T");
    for (const std::string &d : plan.directories)
        EXPECT_TRUE(mv::make_directory(("C:\\T\\" + d).c_str())) << d;
    for (const file_entry &f : plan.files) {
        uint16_t date, time;
        pack(f.minute, &date, &time);
        EXPECT_TRUE(mv::add_file(("C:\\T\\" + f.path).c_str(), f.contents, f.attrib, date, time))
            << f.path;
    }
    mv::set_current_directory("C:\\T");
    mv::fail_open(fail_open);
    mv::clear_output();
    mv::run({"C:\\T"});
    std::string out = mv::output();
    mv::reset();
    return out;
}

file_entry *find(tree_plan &t, const std::string &path)
{
    for (file_entry &f : t.files)
        if (f.path == path)
            return &f;
    ADD_FAILURE() << "no " << path;
    return &t.files[0];
}

void remove_file(tree_plan &t, const std::string &path)
{
    for (size_t i = 0; i < t.files.size(); i++)
        if (t.files[i].path == path) {
            t.files.erase(t.files.begin() + (long)i);
            return;
        }
    ADD_FAILURE() << "no " << path;
}

// Replaces the listing of the block headed `header` with `status_line`.
std::string with_block_status(const std::string &report, const std::string &header,
                              const std::string &status_line)
{
    size_t h = report.find("\r\n" + header + "\r\n");
    size_t body = report.find("\r\n\r\n", h + 2) + 4;
    size_t identity = report.find("\r\n\r\n    CRC unique", body);
    return report.substr(0, body) + status_line + report.substr(identity + 2);
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct class_case {
    const char *name;
    std::function<void(tree_plan &)> change;          // the tree NEW scans
    std::function<std::string(std::string)> edit;     // NEW's report text, or null
    unsigned fail_open;                               // in NEW's run
    compare_options ignore;
    std::map<difference_class, uint32_t> expected;    // every other class 0
    const char *pattern;                              // the one pattern, or null
    uint32_t listed;                                  // shown without --all
    std::function<void(tree_plan &)> old_change = nullptr;   // the tree OLD scans
};

// A case is shown by its name (in test lists too), never by its bytes.
void PrintTo(const class_case &c, std::ostream *os)
{
    *os << c.name;
}

void shift_all(tree_plan &t, int64_t minutes)
{
    for (file_entry &f : t.files)
        f.minute += minutes;
}

// Q renamed Q2 with its two files.
void rename_q(tree_plan &t)
{
    t.directories.back() = "Q2";
    find(t, "Q\\G.TXT")->path = "Q2\\G.TXT";
    find(t, "Q\\H.TXT")->path = "Q2\\H.TXT";
}

// A directory without files, E1 or E2.
std::function<void(tree_plan &)> add_empty(const char *name)
{
    return [name](tree_plan &t) { t.directories.push_back(name); };
}

// Two files of the same contents and time in S (in OLD) that move to Q (in
// NEW), one of them keeping its name.
void add_s_b_c(tree_plan &t)
{
    t.files.push_back({"S\\B.BIN", "the same", 0x20, BASE_MINUTE});
    t.files.push_back({"S\\C.BIN", "the same", 0x20, BASE_MINUTE});
}
void add_q_a_b(tree_plan &t)
{
    t.files.push_back({"Q\\A.BIN", "the same", 0x20, BASE_MINUTE});
    t.files.push_back({"Q\\B.BIN", "the same", 0x20, BASE_MINUTE});
}

const compare_options none = {false, false, false};

const class_case class_cases[] = {
    {"identical", [](tree_plan &) {}, nullptr, 0, none, {}, nullptr, 0},
    {"file_only_in_old", [](tree_plan &t) { remove_file(t, "C.DAT"); }, nullptr, 0, none,
     {{ONLY_OLD, 1}}, nullptr, 1},
    {"file_only_in_new",
     [](tree_plan &t) { t.files.push_back({"S\\NEW.TXT", "new", 0x20, BASE_MINUTE}); }, nullptr,
     0, none, {{ONLY_NEW, 1}}, nullptr, 1},
    {"contents_changed_same_size", [](tree_plan &t) { find(t, "B.TXT")->contents = "BRAVO"; },
     nullptr, 0, none, {{CONTENTS_CHANGED, 1}}, nullptr, 1},
    {"contents_and_size_changed", [](tree_plan &t) { find(t, "B.TXT")->contents = "bravo!!"; },
     nullptr, 0, none, {{CONTENTS_CHANGED, 1}}, nullptr, 1},
    {"size_only", [](tree_plan &) {},
     [](std::string r) { return replaced(r, "B.TXT                   5", "B.TXT                   6"); },
     0, none, {{SIZE_ONLY, 1}}, nullptr, 1},
    {"time_of_one_file", [](tree_plan &t) { find(t, "S\\E.TXT")->minute += 5; }, nullptr, 0,
     none, {{SAME_CONTENTS, 1}}, nullptr, 1},
    {"read_only_letter_new", [](tree_plan &t) { find(t, "B.TXT")->attrib |= 1; }, nullptr, 0,
     none, {{SAME_CONTENTS, 1}}, nullptr, 1},
    {"became_unreadable", [](tree_plan &) {}, nullptr, 1, none, {{BECAME_UNREADABLE, 1}},
     nullptr, 1},
    {"moved_to_another_directory",
     [](tree_plan &t) { find(t, "C.DAT")->path = "Q\\C.DAT"; }, nullptr, 0, none, {{MOVED, 1}},
     nullptr, 1},
    {"renamed", [](tree_plan &t) { find(t, "C.DAT")->path = "C2.DAT"; }, nullptr, 0, none,
     {{MOVED, 1}}, nullptr, 1},
    {"directory_only_in_old",
     [](tree_plan &t) {
         remove_file(t, "Q\\G.TXT");
         remove_file(t, "Q\\H.TXT");
         t.directories.pop_back();
     },
     nullptr, 0, none, {{DIRECTORY_ONLY_OLD, 1}}, nullptr, 1},
    {"directory_only_in_new",
     [](tree_plan &t) {
         t.directories.push_back("R");
         t.directories.push_back("R\\R2");
         t.files.push_back({"R\\I.TXT", "india", 0x20, BASE_MINUTE});
         t.files.push_back({"R\\R2\\J.TXT", "juliett", 0x20, BASE_MINUTE});
     },
     nullptr, 0, none, {{DIRECTORY_ONLY_NEW, 1}}, nullptr, 1},
    {"directory_renamed",
     [](tree_plan &t) {
         t.directories.back() = "Q2";
         find(t, "Q\\G.TXT")->path = "Q2\\G.TXT";
         find(t, "Q\\H.TXT")->path = "Q2\\H.TXT";
     },
     nullptr, 0, none, {{DIRECTORY_MOVED, 1}}, nullptr, 1},
    {"directory_unreadable", [](tree_plan &) {},
     [](std::string r) {
         return with_block_status(r, "C:\\T\\S\\DEEP\\", "    Directory cannot be read.\r\n");
     },
     0, none, {{DIRECTORY_NOT_READ, 1}}, nullptr, 1},
    {"every_time_one_hour_later", [](tree_plan &t) { shift_all(t, 60); }, nullptr, 0, none,
     {{SAME_CONTENTS, 8}}, "time +1:00", 0},
    {"every_time_one_hour_earlier", [](tree_plan &t) { shift_all(t, -60); }, nullptr, 0, none,
     {{SAME_CONTENTS, 8}}, "time -1:00", 0},
    {"every_time_one_minute_later", [](tree_plan &t) { shift_all(t, 1); }, nullptr, 0, none,
     {{SAME_CONTENTS, 8}}, "time +0:01", 0},
    {"every_time_later_by_any_amount",
     [](tree_plan &t) {
         for (size_t i = 0; i < t.files.size(); i++)
             t.files[i].minute += 500000 + 37 * (int64_t)i;
     },
     nullptr, 0, none, {{SAME_CONTENTS, 8}}, "time changed", 0},
    {"every_read_only_letter_gone",
     [](tree_plan &t) {
         for (file_entry &f : t.files)
             f.attrib &= (uint8_t)~1;
     },
     nullptr, 0, none, {{SAME_CONTENTS, 2}}, "attributes R gone", 0},
    {"names_in_another_case", [](tree_plan &) {},
     [](std::string r) {
         return replaced(replaced(r, "    A.TXT ", "    a.txt "), "    B.TXT ", "    b.Txt ");
     },
     0, none, {{SAME_CONTENTS, 2}}, "name case only", 0},
    {"time_ignored", [](tree_plan &t) { shift_all(t, 60); }, nullptr, 0, {true, false, false},
     {}, nullptr, 0},
    {"attributes_ignored",
     [](tree_plan &t) {
         for (file_entry &f : t.files)
             f.attrib &= (uint8_t)~1;
     },
     nullptr, 0, {false, true, false}, {}, nullptr, 0},
    {"case_ignored", [](tree_plan &) {},
     [](std::string r) { return replaced(r, "    A.TXT ", "    a.txt "); }, 0,
     {false, false, true}, {}, nullptr, 0},
    {"moved_in_a_copy_that_did_not_keep_times",
     [](tree_plan &t) {
         shift_all(t, 500000);
         find(t, "C.DAT")->path = "Q\\C.DAT";
     },
     nullptr, 0, none, {{SAME_CONTENTS, 7}, {MOVED, 1}}, "time changed", 1},
    {"one_hour_but_one_file_changed",
     [](tree_plan &t) {
         shift_all(t, 60);
         find(t, "S\\E.TXT")->contents = "echo ECHO";
     },
     nullptr, 0, none, {{SAME_CONTENTS, 7}, {CONTENTS_CHANGED, 1}}, "time +1:00", 1},
    // A moved directory is paired only by everything its report shows; what
    // differs inside it is listed.
    {"directory_renamed_one_file_made_read_only",
     [](tree_plan &t) {
         rename_q(t);
         find(t, "Q2\\G.TXT")->attrib |= 1;
     },
     nullptr, 0, none, {{DIRECTORY_MOVED, 1}, {SAME_CONTENTS, 1}}, nullptr, 2},
    // The seventh file opened is G.TXT: the root's three, S's two, DEEP's.
    {"directory_renamed_one_file_unreadable", rename_q, nullptr, 7, none,
     {{DIRECTORY_MOVED, 1}, {BECAME_UNREADABLE, 1}}, nullptr, 2},
    {"directory_renamed_with_half_its_files_changed",
     [](tree_plan &t) {
         rename_q(t);
         find(t, "Q2\\H.TXT")->contents = "HOTEL hotel";
     },
     nullptr, 0, none, {{DIRECTORY_MOVED, 1}, {CONTENTS_CHANGED, 1}}, nullptr, 2},
    // One of three files in Q2 was in Q: not the same directory; G.TXT moved.
    {"directory_renamed_with_most_files_new_is_not_moved",
     [](tree_plan &t) {
         rename_q(t);
         find(t, "Q2\\H.TXT")->contents = "HOTEL hotel";
         t.files.push_back({"Q2\\I.TXT", "india", 0x20, BASE_MINUTE});
     },
     nullptr, 0, none, {{DIRECTORY_ONLY_OLD, 1}, {DIRECTORY_ONLY_NEW, 1}, {MOVED, 1}}, nullptr,
     3},
    {"two_empty_directories_are_not_a_move", add_empty("E2"), nullptr, 0, none,
     {{DIRECTORY_ONLY_OLD, 1}, {DIRECTORY_ONLY_NEW, 1}}, nullptr, 2, add_empty("E1")},
    {"an_unreadable_directory_and_an_empty_one_are_not_a_move", add_empty("E2"),
     [](std::string r) {
         return with_block_status(r, "C:\\T\\E2\\", "    Directory cannot be read.\r\n");
     },
     0, none, {{DIRECTORY_ONLY_OLD, 1}, {DIRECTORY_ONLY_NEW, 1}}, nullptr, 2, add_empty("E1")},
    // Files of the same size and CRC: the same name first, whatever the
    // order (S\B.BIN -> Q\B.BIN, S\C.BIN -> Q\A.BIN; compare_details checks
    // the pairs).
    {"moves_keep_names_where_they_can", add_q_a_b, nullptr, 0, none, {{MOVED, 2}}, nullptr, 2,
     add_s_b_c},
    // Every offset a time zone has used is a multiple of 15 minutes.
    {"every_time_five_and_a_half_hours_later", [](tree_plan &t) { shift_all(t, 330); }, nullptr,
     0, none, {{SAME_CONTENTS, 8}}, "time +5:30", 0},
    {"every_time_five_and_three_quarter_hours_later", [](tree_plan &t) { shift_all(t, 345); },
     nullptr, 0, none, {{SAME_CONTENTS, 8}}, "time +5:45", 0},
    {"every_time_nine_and_a_half_hours_earlier", [](tree_plan &t) { shift_all(t, -570); },
     nullptr, 0, none, {{SAME_CONTENTS, 8}}, "time -9:30", 0},
    {"every_time_twenty_six_hours_later", [](tree_plan &t) { shift_all(t, 26 * 60); }, nullptr,
     0, none, {{SAME_CONTENTS, 8}}, "time +1d 2:00", 0},
    {"every_time_ten_minutes_later_is_no_zone", [](tree_plan &t) { shift_all(t, 10); }, nullptr,
     0, none, {{SAME_CONTENTS, 8}}, "time changed", 0},
};

class compare_classes : public ::testing::TestWithParam<class_case> {};

TEST_P(compare_classes, each_class_and_pattern_is_found_and_counted)
{
    const class_case &c = GetParam();
    tree_plan old_plan = base_tree(), new_plan = base_tree();
    if (c.old_change)
        c.old_change(old_plan);
    c.change(new_plan);
    std::string old_text = volume_report(old_plan);
    std::string new_text = volume_report(new_plan, c.fail_open);
    if (c.edit)
        new_text = c.edit(new_text);
    report_tree old_tree = read_text(old_text), new_tree = read_text(new_text);
    ASSERT_EQ(problems_of(old_tree), "");
    if (!c.edit)
        ASSERT_EQ(problems_of(new_tree), "");

    comparison result;
    compare_trees(old_tree, new_tree, c.ignore, &result);
    for (int k = 0; k < CLASS_COUNT; k++) {
        auto it = c.expected.find((difference_class)k);
        EXPECT_EQ(result.counts[k], it == c.expected.end() ? 0u : it->second) << "class " << k;
    }
    uint32_t listed = 0;
    for (const difference &d : result.differences)
        listed += d.pattern < 0;
    EXPECT_EQ(listed, c.listed);
    std::string patterns;
    for (const pattern &p : result.patterns)
        if (p.count >= 2)
            patterns += pattern_what(p) + ";";
    EXPECT_EQ(patterns, c.pattern ? std::string(c.pattern) + ";" : "");
}

INSTANTIATE_TEST_SUITE_P(volume, compare_classes, ::testing::ValuesIn(class_cases),
                         [](const ::testing::TestParamInfo<class_case> &i) {
                             return std::string(i.param.name);
                         });

TEST(compare_details, a_directory_on_one_side_counts_the_files_below_it)
{
    tree_plan old_plan = base_tree(), new_plan = base_tree();
    remove_file(new_plan, "S\\D.TXT");
    remove_file(new_plan, "S\\E.TXT");
    remove_file(new_plan, "S\\DEEP\\F.TXT");
    new_plan.directories = {"Q"};
    report_tree o = read_text(volume_report(old_plan)), n = read_text(volume_report(new_plan));
    comparison result;
    compare_trees(o, n, none, &result);
    ASSERT_EQ(result.differences.size(), 1u);
    const difference &d = result.differences[0];
    EXPECT_EQ(d.kind, DIRECTORY_ONLY_OLD);
    EXPECT_EQ(std::string(directory_path(o, o.directories[(size_t)d.old_index])), "S/");
    EXPECT_EQ(d.files, 3u);
    EXPECT_EQ(d.bytes, 5u + 9u + 7u);
}

TEST(compare_details, a_move_names_both_places)
{
    tree_plan old_plan = base_tree(), new_plan = base_tree();
    find(new_plan, "S\\DEEP\\F.TXT")->path = "Q\\F2.TXT";
    report_tree o = read_text(volume_report(old_plan)), n = read_text(volume_report(new_plan));
    comparison result;
    compare_trees(o, n, none, &result);
    ASSERT_EQ(result.differences.size(), 1u);
    const difference &d = result.differences[0];
    ASSERT_EQ(d.kind, MOVED);
    EXPECT_EQ(file_path(o, o.files[(size_t)d.old_index]), "S/DEEP/F.TXT");
    EXPECT_EQ(file_path(n, n.files[(size_t)d.new_index]), "Q/F2.TXT");
}

// What differs inside a moved directory follows its line, under the new
// path; the directory is not called "the same files".
struct inside_case {
    const char *name;
    std::function<void(tree_plan &)> change;   // after Q is renamed Q2
    unsigned fail_open;
    difference_class kind;
};

const inside_case inside_cases[] = {
    {"made_read_only", [](tree_plan &t) { find(t, "Q2\\G.TXT")->attrib |= 1; }, 0,
     SAME_CONTENTS},
    // The seventh file opened is G.TXT: the root's three, S's two, DEEP's.
    {"unreadable", [](tree_plan &) {}, 7, BECAME_UNREADABLE},
    {"removed", [](tree_plan &t) { remove_file(t, "Q2\\G.TXT"); }, 0, ONLY_OLD},
    {"added",
     [](tree_plan &t) { t.files.push_back({"Q2\\G2.TXT", "golf 2", 0x20, BASE_MINUTE}); }, 0,
     ONLY_NEW},
};

TEST(compare_details, a_moved_directory_lists_what_differs_inside_it)
{
    for (const inside_case &c : inside_cases) {
        SCOPED_TRACE(c.name);
        tree_plan old_plan = base_tree(), new_plan = base_tree();
        rename_q(new_plan);
        c.change(new_plan);
        report_tree o = read_text(volume_report(old_plan));
        report_tree n = read_text(volume_report(new_plan, c.fail_open));
        comparison result;
        compare_trees(o, n, none, &result);
        ASSERT_EQ(result.differences.size(), 2u);
        const difference &moved = result.differences[0], &inside = result.differences[1];
        ASSERT_EQ(moved.kind, DIRECTORY_MOVED);
        EXPECT_EQ(directory_display(o, o.directories[(size_t)moved.old_index]), "Q/");
        EXPECT_EQ(directory_display(n, n.directories[(size_t)moved.new_index]), "Q2/");
        EXPECT_EQ(moved.inside, 1u);
        EXPECT_EQ(inside.kind, c.kind);
        std::string where = inside.new_index >= 0 ? file_path(n, n.files[(size_t)inside.new_index])
                                                  : file_path(o, o.files[(size_t)inside.old_index]);
        EXPECT_EQ(where.substr(0, 2), inside.new_index >= 0 ? "Q2" : "Q/") << where;
    }
}

// Files alike move under their own names first, whatever comes first in
// the report: new files of the same contents do not take their places.
TEST(compare_details, files_alike_move_under_their_own_names)
{
    tree_plan old_plan = base_tree(), new_plan = base_tree();
    add_s_b_c(old_plan);
    add_q_a_b(new_plan);
    for (tree_plan *t : {&old_plan, &new_plan})
        for (int i = 0; i < 40; i++) {
            char name[16];
            snprintf(name, sizeof name, "S\\F%03d.BIN", i);
            t->files.push_back({name, "the same", 0x20, BASE_MINUTE});
        }
    // Ten of the forty to Q, after ten new copies there (the volume lists
    // files in the order they were made).
    for (int i = 0; i < 10; i++) {
        char name[16];
        snprintf(name, sizeof name, "Q\\A%03d.BIN", i);
        new_plan.files.push_back({name, "the same", 0x20, BASE_MINUTE});
    }
    for (int i = 0; i < 40; i += 4)
        find(new_plan, "S\\F0" + std::to_string(i / 10) + std::to_string(i % 10) + ".BIN")->path =
            "Q\\F0" + std::to_string(i / 10) + std::to_string(i % 10) + ".BIN";
    report_tree o = read_text(volume_report(old_plan)), n = read_text(volume_report(new_plan));
    comparison result;
    compare_trees(o, n, none, &result);
    std::vector<std::string> moves;
    for (const difference &d : result.differences)
        if (d.kind == MOVED)
            moves.push_back(file_path(o, o.files[(size_t)d.old_index]) + " -> " +
                            file_path(n, n.files[(size_t)d.new_index]));
    std::vector<std::string> expected = {"S/B.BIN -> Q/B.BIN", "S/C.BIN -> Q/A.BIN"};
    for (int i = 0; i < 40; i += 4) {
        char pair[64];
        snprintf(pair, sizeof pair, "S/F%03d.BIN -> Q/F%03d.BIN", i, i);
        expected.push_back(pair);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(moves, expected);
    EXPECT_EQ(result.counts[ONLY_NEW], 10u);
}

// ------------------------------------------------------------ the reader

// A report whose every shape the reader must take: names with spaces and
// longer than their column, sizes past 4 GiB, ERROR lines, a directory that
// cannot be read, one without matching files, two arguments, -L.
const char posix_report[] =
    "\nFolvane\nsome banner lines\n\n"
    "\n\n/data/top/\n\n"
    "    a name with spaces.txt          4  12-16-2026   7:00p         288EA166\n"
    "    averyveryverylongfilename2024.txt          5  01-02-2003  12:05a    R    71857850\n"
    "    big                4294,967,297  02-03-2004  11:59p  SHR    ERROR\n"
    "\n"
    "    Files in the directory:               3\n"
    "    Bytes in the directory:     4294,967,306\n"
    "    Total CRC for the directory:   9A1419B6\n"
    "\n"
    "    CRC unique to the directory:   00000000\n"
    "\n\n/data/top/sub/\n\n"
    "    No matching files found.\n"
    "\n"
    "    CRC unique to the directory:   00000000\n"
    "\n\n/data/top/locked/\n\n"
    "    Directory cannot be read.\n"
    "\n"
    "    CRC unique to the directory:   00000000\n"
    "\n\n/other/\n\n"
    "    x.c                     1  06-15-2001  10:20a         e8b7be43\n"
    "\n"
    "    Files in the directory:               1\n"
    "    Bytes in the directory:               1\n"
    "    Total CRC for the directory:   e8b7be43\n"
    "\n"
    "    CRC unique to the directory:   00000000\n"
    "\n\n"
    "Total Files:                              4\n"
    "Total Bytes:                    4294,967,307\n"
    "Total Files CRC:                   82cbd7f9\n"
    "\n"
    "CRC unique to the directory tree:  00000000\n"
    "\n";

// The suites' check of a report (tests/support) takes its figures from this
// reader: a directory value changed together with the run's tree value, so
// that every sum of the report still adds up, is found at its line.
TEST(report_reader, the_suites_report_check_finds_a_directory_value_the_lines_do_not_give)
{
    std::string report = volume_report(base_tree()).substr(mv::banner().size());
    ASSERT_EQ(support::check_report(report, true), "");
    // The value of C:\\T\\S\\ and the tree value, each one more.
    std::vector<std::string> lines = support::report_lines(report);
    size_t identity = (size_t)(std::find(lines.begin(), lines.end(), "C:\\T\\S\\") - lines.begin());
    while (identity < lines.size() && lines[identity].rfind(report_labels::IDENTITY_LABEL, 0) != 0)
        identity++;
    ASSERT_LT(identity, lines.size());
    auto one_more = [&report](size_t at) {
        uint32_t value = (uint32_t)std::stoul(report.substr(at, 8), nullptr, 16);
        report.replace(at, 8, crc_text(value + 1));
    };
    size_t at = 0;
    for (size_t i = 0; i < identity; i++)
        at = report.find('\n', at) + 1;
    one_more(at + strlen(report_labels::IDENTITY_LABEL));
    one_more(report.find(report_labels::SUMMARY_TREE) + strlen(report_labels::SUMMARY_TREE));
    std::string error = support::check_report(report, true);
    EXPECT_EQ(error.substr(0, error.find(':')), "line " + std::to_string(identity + 1)) << error;
}

TEST(report_reader, reads_every_kind_of_line)
{
    report_tree t = read_text(posix_report);
    ASSERT_EQ(t.files.size(), 4u);
    ASSERT_EQ(t.directories.size(), 4u);
    const char *names[] = {"a name with spaces.txt", "averyveryverylongfilename2024.txt", "big",
                           "x.c"};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(std::string(file_name(t, t.files[i])), names[i]);
    EXPECT_EQ(t.files[1].size, 5u);
    EXPECT_EQ(t.files[1].letters, LETTER_R);
    EXPECT_EQ(t.files[2].size, 4294967297ull);
    EXPECT_FALSE(t.files[2].read);
    EXPECT_EQ(t.files[2].letters, LETTER_S | LETTER_H | LETTER_R);
    EXPECT_EQ(t.files[3].crc, 0xE8B7BE43u);
    EXPECT_EQ(t.files[0].line, 9u);
    EXPECT_EQ(t.directories[1].state, DIRECTORY_NO_MATCH);
    EXPECT_EQ(t.directories[2].state, DIRECTORY_UNREADABLE);
    EXPECT_EQ(std::string(directory_path(t, t.directories[2])), "locked/");
    EXPECT_FALSE(t.drive_texts);
    // The identity values here are not the real ones: every block is
    // reported damaged, by the line of its identity value, and nothing else.
    for (const report_problem &p : t.problems)
        EXPECT_EQ(p.kind, PROBLEM_DAMAGE) << p.text;
    EXPECT_EQ(t.problems.size(), 4u) << problems_of(t);
    EXPECT_EQ(t.problems[0].line, 17u) << problems_of(t);
}

// A name that ends in digits is followed by a size of 100,000,000 or more
// with no space between them; the footer's byte count tells where the name
// ends, and the directory value agrees whatever the reading.
TEST(report_reader, sizes_glued_to_names_that_end_in_digits)
{
    struct glued {
        const char *name;
        uint64_t size;
    } cases[] = {{"holiday-video-2019.mp4", 1500000000ull},
                 {"backup-2024-01-01", 500000000ull},
                 {"12345678901234567", 123456789012ull},
                 {"scan-0001.tif", 999999999ull}};
    for (const glued &g : cases) {
        std::string name = g.name, size = support::grouped_text(g.size);
        while (size[0] == ' ')
            size.erase(0, 1);
        identity_entry e = {g.name, (file_size_t)g.size, "06-15-2001", "10:20a", "   ", 1,
                            0x12345678};
        char identity[9], bytes[32];
        snprintf(identity, sizeof identity, "%08X", identity_fold(identity_add(0, &e)));
        snprintf(bytes, sizeof bytes, "%s", support::grouped_text(g.size).c_str());
        std::string pad(name.size() < 14 ? 14 - name.size() : 0, ' ');
        std::string text = "\n\n/x/\n\n    " + name + pad + (pad.empty() ? size : support::grouped_text(g.size)) +
                           "  06-15-2001  10:20a         12345678\n\n"
                           "    Files in the directory:               1\n"
                           "    Bytes in the directory:     " + std::string(bytes) + "\n"
                           "    Total CRC for the directory:   12345678\n\n"
                           "    CRC unique to the directory:   " + identity + "\n";
        report_tree t = read_text(text);
        ASSERT_EQ(t.files.size(), 1u) << text;
        EXPECT_EQ(std::string(file_name(t, t.files[0])), name) << text;
        EXPECT_EQ(t.files[0].size, g.size) << text;
        ASSERT_EQ(t.problems.size(), 1u) << problems_of(t);   // no run summary
        EXPECT_NE(t.problems[0].text.find("summary"), std::string::npos) << problems_of(t);
    }
}

// A report of /x/ as folvane writes it: the top directory without files,
// then /x/BELOW/ (or the top itself when `below` is empty) listing `files`,
// names shown with '?' for control characters and padded to 14 columns,
// the values made from the real names; then the run summary.
struct listed_file {
    std::string name;
    uint64_t size;
};

std::string shown(const std::string &name)
{
    std::string s = name;
    for (char &c : s)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    return s;
}

std::string report_of(const std::string &below, const std::vector<listed_file> &files)
{
    std::string text = "\n\n/x/\n\n";
    uint32_t tree = 0;
    if (!below.empty()) {
        tree += identity_fold(0);
        text += "    No matching files found.\n\n    CRC unique to the directory:   " +
                support::hex8(identity_fold(0)) + "\n\n\n/x/" + shown(below) + "/\n\n";
    }
    std::string relative = below.empty() ? "" : below + "\\";
    uint32_t sum = crc32_update(relative.data(), relative.size(), 0), crcs = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const listed_file &f = files[i];
        uint32_t crc = 0x01020304u * (uint32_t)(i + 1);
        std::string pad(f.name.size() < 14 ? 14 - f.name.size() : 0, ' ');
        text += "    " + shown(f.name) + pad + support::grouped_text(f.size) +
                "  06-15-2001  10:20a         " + support::hex8(crc) + "\n";
        identity_entry e = {f.name.c_str(), (file_size_t)f.size, "06-15-2001", "10:20a", "   ",
                            1, crc};
        sum = identity_add(sum, &e);
        crcs += crc;
        bytes += f.size;
    }
    tree += identity_fold(sum);
    text += "\n    Files in the directory:     " + support::grouped_text(files.size()) +
            "\n    Bytes in the directory:     " + support::grouped_text(bytes) +
            "\n    Total CRC for the directory:   " + support::hex8(crcs) +
            "\n\n    CRC unique to the directory:   " + support::hex8(identity_fold(sum)) + "\n\n\n" +
            "Total Files:                    " + support::grouped_text(files.size()) +
            "\nTotal Bytes:                    " + support::grouped_text(bytes) +
            "\nTotal Files CRC:                   " + support::hex8(crcs) +
            "\n\nCRC unique to the directory tree:  " + support::hex8(tree) + "\n\n";
    return text;
}

// Names that the report cannot show as they are: spaces at the start or
// the end (the end looks like the padding), '?' for a control character
// (a literal '?' looks the same), digits glued to a size of 100,000,000 or
// more. The directory value and the footer's byte count tell the names
// back; a block whose '?'s are too many to try is not checked, never
// called intact or damaged.
TEST(report_reader, names_the_report_cannot_show_are_read_back)
{
    struct case_ {
        const char *what;
        std::string below;
        std::vector<listed_file> files;
        bool checked;
    } cases[] = {
        {"spaces", "", {{" notes.txt", 3}, {"trail ", 4}, {" lead", 5}, {" ", 6}, {"x", 7}}, true},
        {"two trailing", "", {{"a  ", 3}, {"b ", 4}, {"c", 5}}, true},
        {"long, ending in spaces", "", {{"a-long-name-with-space  ", 3}}, true},
        {"literal ?", "", {{"what?.txt", 3}, {"notes.txt", 4}}, true},
        {"control character", "", {{"x\x01y", 3}, {"Icon\r", 4}}, true},
        {"two in one name", "", {{"\x1b[31m", 3}}, true},
        {"in the directory", "a\x02" "b", {{"f", 3}}, true},
        {"in both", "a\x7f", {{"f\x03", 3}}, true},
        {"too many", "", {{"\x01\x02\x03", 3}}, false},
        {"too many in the path", "\x01\x02\x03", {{"f", 3}}, false},
        {"glued", "", {{"holiday-video-2019.mp4", 1500000000}, {"holiday-video-2020.mp4", 1600000000}}, true},
        {"glued, three readings each", "", {{"clip-0000000001", 123456789012ull}, {"clip-0000000002", 100000000}, {"clip-0000000003", 9999999999ull}}, true},
    };
    // Many short names beside those to read back: too many readings to
    // fold one by one, so they are looked up among the sums of the value.
    std::vector<case_> all(std::begin(cases), std::end(cases));
    case_ crowded = {"? and spaces among many names", "", {{"x\x05y", 3}}, true};
    case_ pair = {"two trailing among many names", "", {}, true};
    for (int i = 0; i < 20; i++) {
        std::string name = "n" + std::to_string(100 + i);
        crowded.files.push_back({i == 7 ? name + " " : name, (uint64_t)i});
        pair.files.push_back({i == 3 || i == 11 ? name + "  " : name, (uint64_t)i});
    }
    all.push_back(crowded);
    all.push_back(pair);
    for (const case_ &c : all) {
        std::string text = report_of(c.below, c.files);
        report_tree t = read_text(text);
        if (!c.checked) {
            ASSERT_EQ(t.problems.size(), 1u) << c.what << "\n" << problems_of(t);
            EXPECT_EQ(t.problems[0].kind, PROBLEM_UNCHECKED) << c.what;
            EXPECT_TRUE(t.directories.back().unchecked) << c.what;
            continue;
        }
        EXPECT_EQ(problems_of(t), "") << c.what << "\n" << text;
        ASSERT_EQ(t.files.size(), c.files.size()) << c.what;
        for (size_t i = 0; i < c.files.size(); i++) {
            EXPECT_EQ(std::string(file_name(t, t.files[i]), t.files[i].name_length),
                      c.files[i].name) << c.what;
            EXPECT_EQ(t.files[i].size, c.files[i].size) << c.what;
        }
        if (!c.below.empty())
            EXPECT_EQ(std::string(directory_path(t, t.directories.back())), c.below + "/")
                << c.what;
    }
}

// Reports the program writes on the DOS volume, each read back whole: the
// listing shows names folded to upper case while a directory value holds
// them as the volume gave them, a name may hold control characters shown
// as '?' and end in spaces, and a drive may be named by any byte. A block
// whose names have more readings than the reader tries is unchecked, never
// called damaged, except for the case of its letters: past a few readings
// a name is taken as shown (DOS gives names in upper case), so that an
// edited directory value never passes unchecked.
struct volume_entry {
    const char *path;    // a directory when it ends in a backslash
    size_t size;
    uint8_t attrib;
    uint16_t date;
};

struct volume_report_case {
    const char *what;
    std::vector<volume_entry> entries;
    std::vector<const char *> args;
    std::vector<std::string> names;   // every listing line's name, read back
    size_t unchecked;                 // blocks that cannot be checked
    size_t damaged = 0;               // directory values not given back
};

std::string run_on_volume(const volume_report_case &c)
{
    mv::reset();
    mv::add_drive('C');
    mv::add_drive('D');
    for (const volume_entry &e : c.entries) {
        std::string path = e.path;
        bool made = path.back() == '\\'
                        ? mv::make_directory(path.substr(0, path.size() - 1).c_str())
                        : mv::add_file(path.c_str(), support::pattern_bytes(e.size, 7),
                                       e.attrib, e.date);
        EXPECT_TRUE(made) << c.what << ": " << path;
    }
    mv::set_current_directory("C:\\T");
    mv::clear_output();
    std::vector<const char *> a = c.args;
    a.resize(3, nullptr);
    if (!a[1])
        mv::run({a[0]});
    else if (!a[2])
        mv::run({a[0], a[1]});
    else
        mv::run({a[0], a[1], a[2]});
    std::string out = mv::output();
    mv::reset();
    return out;
}

const uint16_t LEAP_DAY = mv::pack_date(2000, 2, 29);
const std::string LONG_ARGUMENT = "..\\..\\T\\S\\" + std::string(40, 'M');

const volume_report_case volume_report_cases[] = {
    {"a lower-case name beside control characters",
     {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\\x01\x7f\xe9 x.", 10, 0x20, 0}, {"C:\\T\\lower.txt", 1, 0x20, 0}},
     {"C:\\T"}, {"??\xe9 X.", "LOWER.TXT"}, 1},
    {"lower-case names below a lower-case directory",
     {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\hid\\", 0, 0, 0}, {"C:\\T\\hid\\H&b.t", 5535, 0x01, LEAP_DAY},
      {"C:\\T\\hid\\UPPER", 3, 0x20, 0}},
     {"C:\\T"}, {"H&b.t", "UPPER"}, 0},
    {"a name with control characters that ends in a space",
     {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\F02", 200, 0x20, 0}, {"C:\\T\\12\x03\x0c ", 0, 0x04, 0}},
     {"C:\\T"}, {"F02", "12\x03\x0c "}, 0},
    {"too many lower-case names to try",
     {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\alpha.txt", 1, 0x20, 0}, {"C:\\T\\bravo.txt", 2, 0x20, 0},
      {"C:\\T\\charlie.txt", 3, 0x20, 0}, {"C:\\T\\delta.txt", 4, 0x20, 0}},
     {"C:\\T"}, {"ALPHA.TXT", "BRAVO.TXT", "CHARLIE.TXT", "DELTA.TXT"}, 0, 1},
    {"a drive named by a backslash", {{"C:\\T\\", 0, 0, 0}}, {"\\:"}, {}, 0},
    {"drives named by a space and a control character",
     {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\A.TXT", 5, 0x20, 0}}, {" :", "\x03:\\T\\", "C:\\T"}, {"A.TXT"}, 0},
    {"..\\ kept in a text too long to resolve",
     {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\S\\", 0, 0, 0}, {"C:\\T\\S\\B.TXT", 9, 0x01, 0}},
     {"C:\\T", LONG_ARGUMENT.c_str(), "\xb5:\\EMPTY"}, {"B.TXT"}, 0},
};

TEST(report_reader, takes_every_report_the_program_writes)
{
    for (const volume_report_case &c : volume_report_cases) {
        std::string text = run_on_volume(c);
        report_tree t = read_text(text);
        size_t unchecked = 0, damaged = 0;
        for (const report_problem &p : t.problems) {
            EXPECT_NE(p.kind, PROBLEM_UNREADABLE) << c.what << "\n" << problems_of(t) << text;
            unchecked += p.kind == PROBLEM_UNCHECKED;
            damaged += p.kind == PROBLEM_DAMAGE &&
                       p.text.find("\"CRC unique to the directory\" says") != std::string::npos;
        }
        EXPECT_EQ(unchecked, c.unchecked) << c.what << "\n" << problems_of(t);
        EXPECT_EQ(damaged, c.damaged) << c.what << "\n" << problems_of(t);
        EXPECT_EQ(t.problems.size(), unchecked + damaged) << c.what << "\n" << problems_of(t);
        EXPECT_TRUE(t.summary) << c.what;
        ASSERT_EQ(t.files.size(), c.names.size()) << c.what << "\n" << text;
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_EQ(std::string(file_name(t, t.files[i]), t.files[i].name_length), c.names[i])
                << c.what;
        // What the suites' check holds every report to.
        support::parsed_report parsed;
        std::string after = text.substr(mv::banner().size());
        ASSERT_EQ(support::parse_report(after, true, &parsed), "") << c.what;
        std::vector<bool> inexact(parsed.blocks.size(), c.unchecked > 0);
        std::vector<bool> folded(parsed.blocks.size(), c.damaged > 0);
        EXPECT_EQ(support::check_figures(after, parsed, &inexact, &folded), "") << c.what;
        std::vector<bool> exact(parsed.blocks.size(), false);
        EXPECT_EQ(support::check_figures(after, parsed, &exact, &exact).empty(),
                  c.unchecked == 0 && c.damaged == 0) << c.what;
    }
}

// A DOS report's names are shown in upper case and may have been lower
// case; trying their case must not let an edited directory value pass as
// one the reader could not check.
TEST(report_reader, an_edited_directory_value_of_a_dos_report_is_damaged)
{
    const volume_report_case c = {
        "upper-case names",
        {{"C:\\T\\", 0, 0, 0}, {"C:\\T\\ALPHA.TXT", 1, 0x20, 0}, {"C:\\T\\BRAVO.TXT", 2, 0x20, 0},
         {"C:\\T\\CHARLIE.TXT", 3, 0x20, 0}, {"C:\\T\\DELTA.TXT", 4, 0x20, 0}},
        {"C:\\T"}, {}, 0};
    std::string text = run_on_volume(c);
    ASSERT_TRUE(read_text(text).problems.empty()) << problems_of(read_text(text));
    const std::string label = "CRC unique to the directory:   ";
    size_t at = text.find(label);
    ASSERT_NE(at, std::string::npos) << text;
    at += label.size();
    text[at] = text[at] == '0' ? '1' : '0';
    report_tree t = read_text(text);
    ASSERT_FALSE(t.problems.empty()) << text;
    EXPECT_EQ(t.problems[0].kind, PROBLEM_DAMAGE) << problems_of(t);
    EXPECT_NE(t.problems[0].text.find("\"CRC unique to the directory\" says"), std::string::npos)
        << problems_of(t);
}

// Every sum whose directory value is the one printed is found again: the
// fold is undone exactly, so names are read back by their values.
TEST(report_reader, damage_that_names_could_hide_is_still_found)
{
    struct case_ {
        const char *what;
        std::vector<listed_file> files;
        std::string from, to;   // the edit, in the text
    } cases[] = {
        {"a literal ? beside an edited line", {{"what?.txt", 3}, {"notes.txt", 4}},
         "    notes.txt       ", "    NOTES.TXT       "},
        {"a control character beside an edited time", {{"x\x01y", 3}, {"notes.txt", 4}},
         "10:20a         02040608", "10:21a         02040608"},
        {"a name with spaces beside an edited name", {{"trail ", 3}, {"notes.txt", 4}},
         "    notes.txt", "    notes.txu"},
    };
    for (const case_ &c : cases) {
        std::string text = report_of("", c.files);
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        report_tree t = read_text(text);
        ASSERT_FALSE(t.problems.empty()) << c.what;
        EXPECT_EQ(t.problems[0].kind, PROBLEM_DAMAGE) << c.what << "\n" << problems_of(t);
        EXPECT_EQ(t.problems[0].line, line_of(text, text.find("    CRC unique", at)))
            << c.what << "\n" << problems_of(t);
    }
}

TEST(report_reader, pieces_of_any_size_read_alike)
{
    std::string dos = volume_report(base_tree());
    report_tree whole = read_text(dos);
    ASSERT_EQ(problems_of(whole), "");
    EXPECT_TRUE(whole.drive_texts);
    EXPECT_TRUE(whole.folded);
    for (size_t piece : {1, 2, 3, 7, 64, 4096}) {
        report_tree t = read_text(dos, piece);
        EXPECT_EQ(problems_of(t), "") << piece;
        ASSERT_EQ(t.files.size(), whole.files.size()) << piece;
        EXPECT_EQ(t.names, whole.names) << piece;
        for (size_t i = 0; i < t.files.size(); i++)
            EXPECT_EQ(t.files[i].crc, whole.files[i].crc);
    }
}

TEST(report_reader, a_line_that_is_not_a_report_line_is_named_by_its_number)
{
    std::string dos = volume_report(base_tree());
    // The line of B.TXT with its date torn.
    size_t at = dos.find("    B.TXT");
    size_t line = 1 + (size_t)std::count(dos.begin(), dos.begin() + (long)at, '\n');
    std::string torn = dos;
    torn.replace(dos.find("-", at), 1, "/");
    report_tree t = read_text(torn);
    ASSERT_FALSE(t.problems.empty());
    EXPECT_EQ(t.problems[0].line, line) << problems_of(t);
    EXPECT_EQ(t.problems[0].kind, PROBLEM_UNREADABLE);
}

// Two reports saved into one file: the lines after the first summary are
// one problem, from the first of them to the last.
TEST(report_reader, a_run_of_unreadable_lines_is_one_problem)
{
    std::string one = volume_report(base_tree());
    report_tree t = read_text(one + one);
    size_t lines = (size_t)std::count(one.begin(), one.end(), '\n');
    ASSERT_EQ(t.problems.size(), 1u) << problems_of(t);
    EXPECT_EQ(t.problems[0].kind, PROBLEM_UNREADABLE);
    EXPECT_EQ(t.problems[0].through, t.lines - 1);   // the last line is empty
    EXPECT_GT(t.problems[0].line, lines);
}

TEST(report_reader, bytes_that_are_no_report_say_so)
{
    for (const char *text : {"", "hello\n", "\n\n\n", "Usage:  folvane [-L]\n", "\x01\x02\xff"}) {
        report_tree t = read_text(text);
        ASSERT_FALSE(t.problems.empty()) << text;
        EXPECT_TRUE(t.directories.empty());
    }
}

// Two arguments, the second the subdirectory of the first, with /N: each
// block's identity value tells which argument it opens.
TEST(report_reader, arguments_are_told_apart_by_their_identity_values)
{
    tree_plan plan = base_tree();
    mv::reset();
    mv::add_drive('C');
    mv::make_directory("C:\\T");
    for (const std::string &d : plan.directories)
        mv::make_directory(("C:\\T\\" + d).c_str());
    for (const file_entry &f : plan.files)
        mv::add_file(("C:\\T\\" + f.path).c_str(), f.contents, f.attrib);
    mv::clear_output();
    mv::run({"/N", "C:\\T", "C:\\T\\S"});
    report_tree t = read_text(mv::output());
    mv::reset();
    ASSERT_EQ(problems_of(t), "");
    ASSERT_EQ(t.tops.size(), 2u);
    EXPECT_EQ(t.tops[1], "C:\\T\\S\\");
    ASSERT_EQ(t.directories.size(), 2u);
    EXPECT_EQ(t.directories[1].argument, 1u);
    EXPECT_EQ(t.directories[1].path_length, 0u);
}

// ------------------------------------------------------------ the damage check

struct damage_case {
    const char *name;
    std::function<std::string(const std::string &, size_t *line)> damage;
};

void PrintTo(const damage_case &c, std::ostream *os)
{
    *os << c.name;
}

const damage_case damage_cases[] = {
    {"one_crc_digit",
     [](const std::string &r, size_t *line) {
         size_t at = r.find("    E.TXT");
         std::string d = r;
         size_t end = d.find("\r\n", at);
         d[end - 1] = d[end - 1] == '0' ? '1' : '0';
         *line = line_of(r, at);
         return d;
     }},
    {"one_line_deleted",
     [](const std::string &r, size_t *line) {
         size_t at = r.find("    D.TXT");
         size_t end = r.find("\r\n", at) + 2;
         // The block's footer: the first line found wrong.
         *line = line_of(r, r.find("    Files in the directory", at)) - 1;
         return r.substr(0, at) + r.substr(end);
     }},
    {"footer_edited",
     [](const std::string &r, size_t *line) {
         size_t at = r.find("    Bytes in the directory", r.find("    D.TXT"));
         std::string d = r;
         size_t end = d.find("\r\n", at);
         d[end - 1] = (char)(d[end - 1] == '9' ? '8' : d[end - 1] + 1);
         *line = line_of(r, at);
         return d;
     }},
    {"identity_value_edited",
     [](const std::string &r, size_t *line) {
         size_t at = r.find("    CRC unique to the directory", r.find("    F.TXT"));
         std::string d = r;
         size_t end = d.find("\r\n", at);
         d[end - 2] = d[end - 2] == 'A' ? 'B' : 'A';
         *line = line_of(r, at);
         return d;
     }},
};

class damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(damage, is_found_at_its_line)
{
    std::string report = volume_report(base_tree());
    ASSERT_EQ(problems_of(read_text(report)), "");
    size_t line = 0;
    std::string damaged = GetParam().damage(report, &line);
    report_tree t = read_text(damaged);
    ASSERT_FALSE(t.problems.empty());
    EXPECT_EQ(t.problems[0].line, line) << problems_of(t);
    EXPECT_EQ(t.problems[0].kind, PROBLEM_DAMAGE) << problems_of(t);
}

INSTANTIATE_TEST_SUITE_P(volume, damage, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<damage_case> &i) {
                             return std::string(i.param.name);
                         });

// ------------------------------------------------------------ the program

struct run_result {
    int status;
    std::string out, err;
};

run_result compare_program(const std::vector<std::string> &args, const std::string &cwd)
{
    support::spawn_options o;
    o.cwd = cwd;
    o.time_limit_seconds = 60;
    support::spawn_result r = support::spawn(COMPARE_BINARY, args, o);
    return {r.status, r.out, r.err};
}

uint32_t crc_of(const std::string &text)
{
    return crc32_update(text.data(), text.size(), 0);
}

void set_time(const std::string &path, int64_t minute)
{
    time_t when = (time_t)(minute * 60 + 315532800);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The lines of the output before its summary that name a difference.
std::vector<std::string> difference_lines(const std::string &out)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.empty())
            break;
        lines.push_back(line);
    }
    return lines;
}

class program : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override { root = support::make_temp_root("compare"); }
    void TearDown() override { support::remove_tree(root); }
    std::string path(const std::string &relative) const { return root + "/" + relative; }

    // A small tree at `top`, every time set: A.TXT, a long name, a name
    // with spaces, and sub/ with two files.
    void make_tree(const std::string &top)
    {
        mkdir(path(top).c_str(), 0755);
        mkdir(path(top + "/sub").c_str(), 0755);
        const char *files[][2] = {{"A.TXT", "alpha"},
                                  {"a name with spaces.txt", "spaces"},
                                  {"averyveryverylongfilename2024.txt", "long"},
                                  {"sub/b.txt", "bravo"},
                                  {"sub/c.txt", "charlie"}};
        int i = 0;
        for (auto &f : files) {
            support::write_file(path(top + "/" + f[0]), f[1]);
            set_time(path(top + "/" + f[0]), BASE_MINUTE + 10 * i++);
        }
    }

    // folvane's report of `args` saved in `name`.
    void save_report(const std::vector<std::string> &args, const std::string &name)
    {
        support::spawn_options o;
        o.cwd = root;
        std::string out = path(name);
        support::write_file(out, "");
        o.stdout_path = out.c_str();
        support::spawn_result r = support::spawn(FOLVANE_BINARY, args, o);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(program, a_copy_that_did_not_keep_times_is_one_line)
{
    make_tree("src");
    support::spawn_options o;
    o.cwd = root;
    ASSERT_EQ(support::spawn("/bin/cp", {"-r", "src", "copy"}, o).status, 0);
    run_result r = compare_program({"src", "copy"}, root);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_NE(lines[0].find("5 files: time changed, contents identical"), std::string::npos)
        << lines[0];
    r = compare_program({"--all", "src", "copy"}, root);
    EXPECT_EQ(difference_lines(r.out).size(), 5u) << r.out;
    EXPECT_EQ(compare_program({"--ignore", "time", "src", "copy"}, root).status, 0);
}

TEST_F(program, one_changed_one_moved_one_deleted_are_exactly_three_lines)
{
    make_tree("src");
    save_report({"src"}, "old.txt");
    support::write_file(path("src/A.TXT"), "ALPHA");
    set_time(path("src/A.TXT"), BASE_MINUTE);
    ASSERT_EQ(rename(path("src/sub/b.txt").c_str(), path("src/b-moved.txt").c_str()), 0);
    ASSERT_EQ(unlink(path("src/a name with spaces.txt").c_str()), 0);
    run_result r = compare_program({"old.txt", "src"}, root);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "changed      A.TXT  CRC " + support::hex8(crc_of("alpha")) + " -> " +
                            support::hex8(crc_of("ALPHA")));
    std::string gone = "only in OLD  a name with spaces.txt  (6 bytes, ";
    EXPECT_EQ(lines[1].substr(0, gone.size()), gone);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 13), "CRC " + support::hex8(crc_of("spaces")) + ")");
    EXPECT_EQ(lines[2], "moved        sub/b.txt -> b-moved.txt");
}

TEST_F(program, a_tree_matches_its_report_with_and_without_lower_case_digits)
{
    make_tree("src");
    save_report({"src"}, "old.txt");
    save_report({"-L", "src"}, "lower.txt");
    for (const char *old_operand : {"old.txt", "lower.txt"}) {
        run_result r = compare_program({old_operand, "src"}, root);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("The trees match."), std::string::npos) << r.out;
    }
    EXPECT_EQ(compare_program({"old.txt", "lower.txt"}, root).status, 0);
    EXPECT_EQ(compare_program({"lower.txt"}, root).status, 0);
}

TEST_F(program, two_arguments_compare_argument_by_argument)
{
    make_tree("one");
    make_tree("two");
    save_report({"one", "two/sub"}, "old.txt");
    support::write_file(path("two/sub/c.txt"), "CHARLIE");
    set_time(path("two/sub/c.txt"), BASE_MINUTE + 40);
    save_report({"one", "two/sub"}, "new.txt");
    run_result r = compare_program({"old.txt", "new.txt"}, root);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 23), "changed      #2 c.txt  ") << lines[0];
}

TEST_F(program, what_differs_is_said_whole)
{
    // A file whose contents and size changed: JSON names both, and the
    // time; a match with time ignored closes its bracket.
    make_tree("src");
    save_report({"src"}, "old.txt");
    support::write_file(path("src/sub/c.txt"), "CHARLIE, LONGER");
    set_time(path("src/sub/c.txt"), BASE_MINUTE + 90);
    run_result r = compare_program({"--json", "old.txt", "src"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"differs\":[\"crc\",\"size\",\"time\"]"), std::string::npos) << r.out;

    set_time(path("src/A.TXT"), BASE_MINUTE + 5);
    save_report({"src"}, "new.txt");
    set_time(path("src/A.TXT"), BASE_MINUTE + 6);
    r = compare_program({"--ignore", "time", "new.txt", "src"}, root);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("The trees match (time ignored).\n"), std::string::npos) << r.out;
}

TEST_F(program, a_damaged_report_is_named_first)
{
    make_tree("src");
    save_report({"src"}, "old.txt");
    std::string report = support::read_file(path("old.txt"));
    size_t at = report.find("    averyvery");
    size_t end = report.find('\n', at);
    report[end - 1] = report[end - 1] == '0' ? '1' : '0';
    support::write_file(path("bad.txt"), report);
    std::string line = std::to_string(line_of(report, at));

    run_result r = compare_program({"bad.txt"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 22 + line.size()), "REPORT bad.txt, line " + line + ":") << r.out;
    r = compare_program({"bad.txt", "src"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 19 + line.size()), "OLD bad.txt, line " + line + ":") << r.out;
    EXPECT_EQ(r.out.find("The trees match"), std::string::npos);
}

// Names that a report shows otherwise than they are: spaces at either
// end, control characters (shown as '?'), in files and in directories. A
// tree compares with itself and with its saved report; a saved report
// checks intact; trees whose names differ only where '?' is shown differ,
// live or saved.
TEST_F(program, names_are_compared_by_their_bytes)
{
    struct tree_case {
        const char *top;
        std::vector<std::string> files;
    } trees[] = {
        {"one", {" notes.txt", "trail ", " ", " lead", "x\x01y", "d\x02r/f", "q?/g"}},
        {"two", {" notes.txt", "trail ", " ", " lead", "x\x02y", "d\x02r/f", "q?/g"}},
        {"three", {" notes.txt", "trail ", " ", " lead", "x\x01y", "d\x03r/f", "q?/g"}},
    };
    for (const tree_case &t : trees) {
        mkdir(path(t.top).c_str(), 0755);
        int i = 0;
        for (const std::string &f : t.files) {
            size_t slash = f.find('/');
            if (slash != std::string::npos)
                mkdir(path(std::string(t.top) + "/" + f.substr(0, slash)).c_str(), 0755);
            support::write_file(path(std::string(t.top) + "/" + f), "same");
            set_time(path(std::string(t.top) + "/" + f), BASE_MINUTE + i++);
        }
        save_report({t.top}, std::string(t.top) + ".txt");
    }
    struct run_case {
        std::vector<std::string> args;
        int status;
        const char *said;
    } runs[] = {
        {{"one", "one"}, 0, "The trees match."},
        {{"one.txt"}, 0, "every footer, directory value and run value agrees"},
        {{"one.txt", "one"}, 0, "The trees match."},
        {{"one", "one.txt"}, 0, "The trees match."},
        {{"one", "two"}, 1, "moved        x?y -> x?y  (the names differ in control characters"},
        {{"one.txt", "two.txt"}, 1, "The trees differ"},
        {{"one.txt", "two"}, 1, "The trees differ"},
        {{"one", "three"}, 1,
         "moved        d?r/ -> d?r/  (directory, the same files)  (the names differ in control"},
        {{"one.txt", "three.txt"}, 1, "The trees differ"},
    };
    for (const run_case &c : runs) {
        run_result r = compare_program(c.args, root);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args[0] << "\n" << r.out;
        // Control characters reach the terminal as '?', as folvane shows them.
        for (char ch : r.out)
            EXPECT_FALSE((unsigned char)ch < 0x20 && ch != '\n') << r.out;
    }
}

// Where the names hide what differs (two reports whose '?' stand for
// different characters, too many to be told back), the directory values
// still do: the trees are never said to match.
TEST_F(program, directory_values_that_differ_are_never_a_match)
{
    // Two reports of one file shown as "???", whose values are those of two
    // names of control characters.
    struct variant {
        const char *file, *name;
    } variants[] = {{"a.txt", "\x01\x02\x03"}, {"b.txt", "\x01\x02\x04"}};
    for (const variant &v : variants) {
        std::string text = "\n\n/s/\n\n";
        identity_entry e = {v.name, 1, "06-15-2001", "10:20a", "   ", 1, 0x0A0B0C0D};
        uint32_t value = identity_fold(identity_add(0, &e));
        text += "    ???                     1  06-15-2001  10:20a         0A0B0C0D\n\n"
                "    Files in the directory:               1\n"
                "    Bytes in the directory:               1\n"
                "    Total CRC for the directory:   0A0B0C0D\n\n"
                "    CRC unique to the directory:   " + support::hex8(value) + "\n\n\n"
                "Total Files:                              1\n"
                "Total Bytes:                              1\n"
                "Total Files CRC:                   0A0B0C0D\n\n"
                "CRC unique to the directory tree:  " + support::hex8(value) + "\n\n";
        support::write_file(path(v.file), text);
    }
    run_result r = compare_program({"a.txt", "b.txt"}, root);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("The trees match"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not checked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nvalues       /s/  CRC unique to the directory"), std::string::npos)
        << r.out;
    r = compare_program({"a.txt"}, root);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("1 block not checked"), std::string::npos) << r.out;
}

// Terminal control sequences in a report reach the output as '?'.
TEST_F(program, control_sequences_from_a_report_are_not_echoed)
{
    support::write_file(path("esc.txt"), "\n\n/x/\n\n    \x1b[31mred\x1b[0m line\n"
                                         "    \x1b]0;title\x07\n");
    run_result r = compare_program({"esc.txt"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("?[31mred?[0m line"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
}

TEST_F(program, operands_that_cannot_be_read_end_with_status_2)
{
    make_tree("src");
    support::write_file(path("notes.txt"), "not a report\n");
    EXPECT_EQ(compare_program({"missing.txt", "src"}, root).status, 2);
    EXPECT_EQ(compare_program({"notes.txt", "src"}, root).status, 2);
    EXPECT_EQ(compare_program({"src"}, root).status, 2);
    EXPECT_EQ(compare_program({"--ignore", "colour", "src", "src"}, root).status, 2);
    EXPECT_EQ(compare_program({"src", "src"}, root).status, 0);
}

// Operands and options, each run by the shell in a directory holding the
// tree src, its report old.txt and notes.txt; $C is folvane-compare, $F
// folvane.
struct command_case {
    const char *name;
    const char *command;
    int status;
    const char *out;    // standard output begins so ("": is empty); null: the
                        // trees match
    int error_lines;    // lines on standard error
};

const command_case command_cases[] = {
    // Anything that is not a directory is read as a report.
    {"standard_input", "$F src | $C - old.txt", 0, nullptr, 0},
    {"standard_input_checked", "$C - < old.txt", 0, "-: ", 0},
    {"dev_stdin", "$C /dev/stdin src < old.txt", 0, nullptr, 0},
    {"a_pipe_by_its_descriptor", "$F src | $C /dev/fd/0 src", 0, nullptr, 0},
    // A named pipe is opened once: opened and closed to see what it is, it
    // would leave the writer without a reader.
    {"a_named_pipe", "mkfifo fifo && { $F src > fifo & } && $C fifo src", 0, nullptr, 0},
    {"dev_null", "$C /dev/null src", 2, "", 1},
    {"standard_input_twice", "$C - - < old.txt", 2, "", 1},
    {"a_file_that_is_no_report", "$C notes.txt src", 2, "", 1},
    {"a_file_that_is_no_report_from_a_pipe", "cat notes.txt | $C - src", 2, "", 1},
    // A mask is scanned only in a directory that exists.
    {"masks_in_missing_directories", "$C 'nosuch1/*.txt' 'nosuch2/*.txt'", 2, "", 1},
    {"masks_in_a_directory", "$C 'src/*.txt' 'src/*.txt'", 0, nullptr, 0},
    {"a_misspelt_report", "$C olt.txt src", 2, "", 1},
    // Options.
    {"version", "$C --version", 0, "folvane-compare (Folvane) 2.1.02\n", 0},
    {"help", "$C --help", 0, "Usage:  folvane-compare ", 0},
    {"an_unknown_option", "$C --colour src src", 2, "", 1},
    {"no_operand", "$C", 2, "", 1},
    {"three_operands", "$C src src src", 2, "", 1},
};

TEST_F(program, operands_and_options_end_with_their_status)
{
    make_tree("src");
    save_report({"src"}, "old.txt");
    support::write_file(path("notes.txt"), "not a report\n");
    for (const command_case &c : command_cases) {
        SCOPED_TRACE(c.name);
        support::spawn_options o;
        o.cwd = root;
        o.time_limit_seconds = 60;
        o.environment = {std::string("C=") + COMPARE_BINARY, std::string("F=") + FOLVANE_BINARY};
        support::spawn_result r = support::spawn("/bin/sh", {"-c", c.command}, o);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.out && !*c.out)
            EXPECT_EQ(r.out, "");
        else if (c.out)
            EXPECT_EQ(r.out.substr(0, strlen(c.out)), c.out) << r.out;
        else
            EXPECT_NE(r.out.find("The trees match."), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.error_lines) << r.err;
    }
}

// One of anything is counted in the singular; the match line closes what
// it opens.
TEST_F(program, counts_of_one_are_singular)
{
    mkdir(path("one").c_str(), 0755);
    support::write_file(path("one/x"), "x");
    set_time(path("one/x"), BASE_MINUTE);
    save_report({"one"}, "old.txt");
    run_result r = compare_program({"old.txt"}, root);
    EXPECT_NE(r.out.find("lines, 1 directory, 1 file: every footer"), std::string::npos) << r.out;
    set_time(path("one/x"), BASE_MINUTE + 60);
    r = compare_program({"--ignore", "time", "old.txt", "one"}, root);
    EXPECT_NE(r.out.find("NEW one (tree: 1 directory, 1 file)\nThe trees match (time ignored).\n"),
              std::string::npos)
        << r.out;
    ASSERT_EQ(unlink(path("one/x").c_str()), 0);
    r = compare_program({"old.txt", "one"}, root);
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 25), "only in OLD  x  (1 byte, ") << lines[0];
}

// With ten arguments and more, #11 comes after #2, not after #1.
TEST_F(program, arguments_keep_their_order_past_nine)
{
    std::vector<std::string> arguments;
    for (int i = 1; i <= 11; i++) {
        std::string d = "d" + std::to_string(i);
        mkdir(path(d).c_str(), 0755);
        support::write_file(path(d + "/x"), "x");
        set_time(path(d + "/x"), BASE_MINUTE);
        arguments.push_back(d);
    }
    save_report(arguments, "old.txt");
    for (const char *d : {"d11", "d2", "d1"})
        support::write_file(path(std::string(d) + "/x"), "y");
    save_report(arguments, "new.txt");
    run_result r = compare_program({"old.txt", "new.txt"}, root);
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 19), "changed      #1 x  ") << r.out;
    EXPECT_EQ(lines[1].substr(0, 19), "changed      #2 x  ") << r.out;
    EXPECT_EQ(lines[2].substr(0, 20), "changed      #11 x  ") << r.out;
}

// A directory on one side only that could not be read says so: it is not
// an empty directory.
TEST_F(program, a_directory_only_on_one_side_says_it_could_not_be_read)
{
    make_tree("src");
    support::spawn_options o;
    o.cwd = root;
    o.as_nobody = geteuid() == 0;
    support::spawn_result probe = support::spawn(COMPARE_BINARY, {"src", "src"}, o);
    if (probe.status == -2)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    make_tree("old");
    mkdir(path("old/closed").c_str(), 0755);
    support::write_file(path("old/closed/inside"), "never listed");
    chmod(path("old/closed").c_str(), 0000);
    support::spawn_result r = support::spawn(COMPARE_BINARY, {"old", "src"}, o);
    chmod(path("old/closed").c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0], "only in OLD  closed/  (directory: cannot be read, 0 files, 0 bytes)");
}

// A tree whose top directory cannot be listed is compared as its report
// shows it: a difference (status 1), never an operand that cannot be read.
TEST_F(program, an_unreadable_top_directory_is_a_difference)
{
    make_tree("src");
    mkdir(path("closed").c_str(), 0755);
    support::write_file(path("closed/inside"), "never listed");
    chmod(path("closed").c_str(), 0000);
    support::spawn_options o;
    o.cwd = root;
    o.as_nobody = geteuid() == 0;
    support::spawn_result r = support::spawn(COMPARE_BINARY, {"closed", "src"}, o);
    chmod(path("closed").c_str(), 0755);
    if (r.status == -2)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Standard error says only what the scan could not read.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(": 1 directory could not be read\n"), std::string::npos) << r.err;
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0], "unreadable   " + root + "/src/  directory cannot be read in OLD: not compared");
}

TEST_F(program, json_lines_read_back)
{
#ifndef PYTHON3_BINARY
    GTEST_SKIP() << "no python3";
#else
    make_tree("src");
    save_report({"src"}, "old.txt");
    support::write_file(path("src/A.TXT"), "ALPHA");
    ASSERT_EQ(unlink(path("src/sub/c.txt").c_str()), 0);
    support::spawn_options o;
    o.cwd = root;
    std::string out = path("out.json");
    support::write_file(out, "");
    o.stdout_path = out.c_str();
    ASSERT_EQ(support::spawn(COMPARE_BINARY, {"--json", "old.txt", "src"}, o).status, 1);
    // Every line an object; the classes in order, then the summary's counts.
    const char *script =
        "import json, sys\n"
        "objects = [json.loads(line) for line in open(sys.argv[1])]\n"
        "summary = objects[-1]\n"
        "assert summary['class'] == 'summary' and summary['match'] is False\n"
        "print(' '.join(o['class'] for o in objects[:-1]))\n"
        "print(summary['counts']['contents_changed'], summary['counts']['only_old'],\n"
        "      summary['differences'], objects[0]['new']['path'], objects[1]['old']['crc'],\n"
        "      objects[0]['differs'])\n";
    support::write_file(path("check.py"), script);
    support::spawn_options p;
    p.cwd = root;
    support::spawn_result r = support::spawn(PYTHON3_BINARY, {"check.py", out}, p);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "contents_changed only_old\n1 1 2 A.TXT " + support::hex8(crc_of("charlie")) +
                         " ['crc', 'time']\n");   // rewritten now: a later time
#endif
}

// Names that are not UTF-8 (overlong forms, surrogates, bytes F5-F7, a
// lone Latin-1 byte beside the same letter in UTF-8) and control
// characters: every line is UTF-8 and JSON, and no two names read alike.
TEST_F(program, json_names_are_utf8_and_distinct)
{
#ifndef PYTHON3_BINARY
    GTEST_SKIP() << "no python3";
#else
    mkdir(path("odd").c_str(), 0755);
    mkdir(path("empty").c_str(), 0755);
    const char *names[] = {"a\xC0\x80", "b\xED\xA0\x80", "c\xF5x", "d\xF7", "lat\xE9",
                           "lat\xC3\xA9", "e\x1b[31m", "plain", "\xFF\xFE"};
    for (const char *n : names)
        support::write_file(path(std::string("odd/") + n), n);
    support::spawn_options o;
    o.cwd = root;
    std::string out = path("out.json");
    support::write_file(out, "");
    o.stdout_path = out.c_str();
    ASSERT_EQ(support::spawn(COMPARE_BINARY, {"--json", "odd", "empty"}, o).status, 1);
    const char *script =
        "import json, sys\n"
        "seen = set()\n"
        "for raw in open(sys.argv[1], 'rb'):\n"
        "    o = json.loads(raw.decode('utf-8'))\n"
        "    if o['class'] != 'only_old':\n"
        "        continue\n"
        "    p = o['old']\n"
        "    name = bytes.fromhex(p['path_bytes']) if 'path_bytes' in p else p['path'].encode()\n"
        "    assert 'path_bytes' not in p or '\\ufffd' in p['path'], p\n"
        "    seen.add(name)\n"
        "print(len(seen), b'lat\\xe9' in seen, 'lat\\u00e9'.encode() in seen)\n";
    support::write_file(path("check.py"), script);
    support::spawn_options p;
    p.cwd = root;
    support::spawn_result r = support::spawn(PYTHON3_BINARY, {"check.py", out}, p);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "9 True True\n");
#endif
}

// The report folvane.exe writes of the same tree: CR LF, a drive and
// backslashes in its headers, names as stored. Its values are the POSIX
// program's (paths below the top directory are checksummed with
// backslashes everywhere), so it is that report in Windows' form.
std::string as_on_windows(const std::string &report, const std::string &top)
{
    std::string out;
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        std::string line = report.substr(at, end - at);
        at = end == std::string::npos ? report.size() : end + 1;
        if (line.compare(0, top.size(), top) == 0) {
            line = "C:\\Users\\Ann\\" + line.substr(top.size());
            for (char &c : line)
                c = c == '/' ? '\\' : c;
        }
        out += line + (end == std::string::npos ? "" : "\r\n");
    }
    return out;
}

TEST_F(program, a_windows_report_matches_the_same_files_on_posix)
{
    make_tree("src");
    save_report({"src"}, "posix.txt");
    support::write_file(path("windows.txt"),
                        as_on_windows(support::read_file(path("posix.txt")), root + "/"));
    run_result r = compare_program({"windows.txt"}, root);
    EXPECT_EQ(r.status, 0) << r.out;
    r = compare_program({"windows.txt", "src"}, root);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Windows names ignore case: a name spelt otherwise is the same file.
    ASSERT_EQ(rename(path("src/sub/c.txt").c_str(), path("src/sub/C.TXT").c_str()), 0);
    r = compare_program({"windows.txt", "src"}, root);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0], "case         sub/C.TXT  case sub/c.txt -> sub/C.TXT, contents identical");
    EXPECT_EQ(compare_program({"--ignore", "case", "windows.txt", "src"}, root).status, 0);
    // Between two POSIX trees case counts: another file.
    r = compare_program({"posix.txt", "src"}, root);
    EXPECT_EQ(difference_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(difference_lines(r.out)[0].substr(0, 30), "moved        sub/c.txt -> sub/") << r.out;
}

// A report of FOLVANE.COM (on the in-memory volume: CR LF, upper case, its
// own order) against the same files in a POSIX folder.
TEST_F(program, a_dos_report_matches_the_same_files_on_posix)
{
    tree_plan plan = base_tree();
    // Disk order: not sorted.
    std::swap(plan.files[0], plan.files[2]);
    support::write_file(path("dos.txt"), volume_report(plan));
    for (bool lower : {false, true}) {
        std::string top = lower ? "lower" : "upper";
        mkdir(path(top).c_str(), 0755);
        for (const std::string &d : plan.directories) {
            std::string p = d;
            for (char &c : p)
                c = c == '\\' ? '/' : lower ? (char)tolower(c) : c;
            mkdir(path(top + "/" + p).c_str(), 0755);
        }
        for (const file_entry &f : plan.files) {
            std::string p = f.path;
            for (char &c : p)
                c = c == '\\' ? '/' : lower ? (char)tolower(c) : c;
            support::write_file(path(top + "/" + p), f.contents);
            set_time(path(top + "/" + p), f.minute);
            if (f.attrib & 1)
                chmod(path(top + "/" + p).c_str(), 0444);
        }
    }
    run_result r = compare_program({"dos.txt", "upper"}, root);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = compare_program({"dos.txt", "lower"}, root);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> lines = difference_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0], "8 files: name case only, contents identical: MS-DOS shows names in upper "
                        "case (--all lists them)");
    r = compare_program({"--ignore", "case", "dos.txt", "lower"}, root);
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
