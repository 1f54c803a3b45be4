// The grouped number field, the printf subset the report is written with,
// the listing line's date, time and letters, and report sinks: one per run,
// so that runs write side by side.
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "app/front_end.h"
#include "report/fields.h"
#include "report/format.h"
#include "report/output.h"
#include "support/volume_fixture.h"

namespace {

using grouped = volume_test;

// Compares the report's text with exact expected strings, from single fields up to whole runs.
// Fields and lines go into a report_sink and are read back after a flush, either from the volume's
// captured output or from a writer the test supplies. The later tests interleave two sinks and
// nest one run inside another, to show that text, settings and failures stay with their own sink.
struct grouped_case {
    file_size_t value;
    const char *field;
};

TEST_F(grouped, numbers_are_grouped_in_threes)
{
    // The field is 11 wide and grows when a number needs more. Only the last two groups are set
    // off by commas, so 4294967296 gives "4294,967,296", with all higher digits together in front.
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
    std::unique_ptr<report_sink> report(new report_sink);
    for (const grouped_case &c : cases) {
        mv::clear_output();
        // With no writer given, the sink's text goes to the standard output, which the volume
        // captures. It can be read there only after the flush.
        sink_open(report.get(), nullptr, nullptr);
        print_grouped(report.get(), c.value);
        out_flush(report.get());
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
    // Each row formats into b and copies it at once into its string. The initializers run in
    // order, so b can be used again by the next row; a plain pointer in text would leave all rows
    // showing the last result.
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

struct fields_case {
    uint16_t date, time;
    unsigned attrib;
    const char *date_text, *time_text, *letters;
};

TEST(format, dates_times_and_letters_as_packed)
{
    EXPECT_EQ(DOS_LAST_YEAR, 2107);
    // A date packs years since 1980, month and day; a time packs hour, minute and seconds halved,
    // which are not shown. 17 << 9 | 10 << 5 | 13 is 10-13-1997. Hours are shown modulo 12 with 0
    // as 12, so 31 becomes 7, and 12 or more is marked p.
    const fields_case cases[] = {
        {0, 0, 0x00, "00-00-1980", "12:00a", "   "},
        {17 << 9 | 10 << 5 | 13, 9 << 11 | 5 << 5, 0x21, "10-13-1997", " 9:05a", "  R"},
        {127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29, 0x02, "12-31-2107", "11:59p", " H "},
        {1 << 5 | 1, 12 << 11, 0x04, "01-01-1980", "12:00p", "S  "},
        {20 << 9 | 2 << 5 | 29, 13 << 11 | 7 << 5, 0x07, "02-29-2000", " 1:07p", "SHR"},
        {11 << 5 | 9, 10 << 11 | 30 << 5, 0x38, "11-09-1980", "10:30a", "   "},
        // Fields no calendar has are shown as they are packed.
        {15 << 5, 31 << 11 | 63 << 5, 0x3F, "15-00-1980", " 7:63p", "SHR"},
        {0x0F << 5 | 0x1F, 24 << 11, 0x05, "15-31-1980", "12:00p", "S R"},
    };
    for (const fields_case &c : cases) {
        entry_fields f;
        format_entry_fields(&f, c.date, c.time, c.attrib);
        EXPECT_STREQ(f.date, c.date_text) << c.date;
        EXPECT_STREQ(f.time, c.time_text) << c.time;
        EXPECT_STREQ(f.letters, c.letters) << c.attrib;
    }
}

struct listing_case {
    const char *name;
    file_size_t size;
    unsigned attrib;
    bool read, lower_case;
    bool fits;   // name and size within their columns
    const char *line;
};

TEST_F(grouped, listing_lines_keep_their_columns)
{
    const uint16_t date = 17 << 9 | 10 << 5 | 13, time = 13 << 11 | 7 << 5;
    // The second row's name and the third row's size are too wide for their columns. They are
    // printed whole and push the rest of the line to the right.
    const listing_case cases[] = {
        {"A.TXT", 3, 0x20, true, false, true,
         "    A.TXT                   3  10-13-1997   1:07p         00ABCDEF\r\n"},
        {"LONGER-NAME.TEXT", 1048576, 0x07, true, true, false,
         "    LONGER-NAME.TEXT  1,048,576  10-13-1997   1:07p  SHR    00abcdef\r\n"},
        {"X", 4294967296ull, 0x01, false, false, false,
         "    X             4294,967,296  10-13-1997   1:07p    R    ERROR\r\n"},
    };
    std::unique_ptr<report_sink> report(new report_sink);
    for (const listing_case &c : cases) {
        mv::clear_output();
        sink_open(report.get(), nullptr, nullptr);
        entry_fields fields;
        format_entry_fields(&fields, date, time, c.attrib);
        print_listing_head(report.get(), c.name, c.size, &fields);
        // The value is padded to eight digits, 00ABCDEF. When the file was not read, ERROR takes
        // its place and the value is not shown.
        print_listing_end(report.get(), c.read, 0xABCDEF, c.lower_case);
        ASSERT_TRUE(out_flush(report.get()));
        const std::string &line = mv::output();
        EXPECT_EQ(line, c.line);
        // The columns the readers count on: the tail after the size, and
        // the name and size fields of a line whose name and size fit them.
        size_t ending = (c.read ? CRC_LENGTH : 5) + 2;
        // The sizes are unsigned, so a line too short would make the subtraction below wrap
        // around.
        ASSERT_GT(line.size(), LISTING_TAIL + ending);
        // The tail is found from the end of the line, because a wide name or size moves its start.
        // The ending is the value or the 5 letters of ERROR, plus CR LF.
        size_t tail = line.size() - ending - LISTING_TAIL;
        // The character before the tail is the last digit of the size, whatever the widths.
        EXPECT_NE(line[tail - 1], ' ') << c.name;
        EXPECT_EQ(line.compare(tail, 2, "  "), 0) << c.name;
        EXPECT_EQ(tail == 4u + NAME_COLUMNS + SIZE_COLUMNS, c.fits) << c.name;
    }
}

// What a writer was given; a writer that refuses takes nothing.
struct captured {
    std::string text;
    unsigned pieces = 0;
    bool refuse = false;
};

// The piece is counted before it is refused, so a test can tell that one was offered. The return
// of 0 reports the failure to the sink.
int capture(void *context, const char *data, size_t length)
{
    captured *c = (captured *)context;
    c->pieces++;
    if (c->refuse)
        return 0;
    c->text.append(data, length);
    return 1;
}

TEST(report_sink, sinks_written_in_turn_keep_their_own_text_and_state)
{
    ASSERT_TRUE(platform.crlf);   // the volume's lines end with CR LF
    std::unique_ptr<report_sink> a(new report_sink), b(new report_sink);
    captured to_a, to_b;
    sink_open(a.get(), capture, &to_a);
    sink_open(b.get(), capture, &to_b);
    // Set on one sink only: the other must go on showing the control character as '?'.
    b->raw_names = true;
    out_text(a.get(), "one\n");
    out_text(b.get(), "two\n");
    print_shown(a.get(), "X\x01Y");
    print_shown(b.get(), "X\x01Y");
    out_printf(a.get(), "%u\n", 1u);
    out_printf(b.get(), "%u\n", 2u);
    EXPECT_EQ(to_a.pieces + to_b.pieces, 0u);   // nothing written before a flush
    EXPECT_TRUE(out_flush(a.get()));
    EXPECT_EQ(to_a.text, "one\r\nX?Y1\r\n");
    EXPECT_EQ(to_b.text, "");

    to_b.refuse = true;
    // The failure comes to light at the flush and stays with the sink, so later text is dropped
    // and later flushes fail too.
    EXPECT_FALSE(out_flush(b.get()));
    EXPECT_TRUE(output_failed(b.get()));
    EXPECT_FALSE(output_failed(a.get()));
    out_text(a.get(), "three\n");
    out_text(b.get(), "lost\n");
    EXPECT_TRUE(out_flush(a.get()));
    EXPECT_FALSE(out_flush(b.get()));
    EXPECT_EQ(to_a.text, "one\r\nX?Y1\r\nthree\r\n");
    EXPECT_EQ(to_b.pieces, 1u);   // after the failure nothing more is offered
    EXPECT_EQ(mv::output(), "");  // and nothing went to the standard output

    // Opened again, the sink starts afresh.
    to_b = captured();
    // Opening clears the failure and raw_names alike, which is why the same name now shows as
    // "X?Y".
    sink_open(b.get(), capture, &to_b);
    out_text(b.get(), "again\n");
    print_shown(b.get(), "X\x01Y");
    EXPECT_TRUE(out_flush(b.get()));
    EXPECT_EQ(to_b.text, "again\r\nX?Y");
}

using report_sinks = volume_test;

struct side_by_side_case {
    bool second_refused;   // the second run's writer refuses its first piece
};

// The second run, started from the first run's writer when its first piece
// comes: the first run is then in the middle of its walk.
struct two_runs {
    // The initial status of -1 is kept if the second run is never started, and matches neither of
    // the expected results.
    captured first, second;
    report_sink *second_sink;
    int second_status = -1;
};

int write_and_start_second(void *context, const char *data, size_t length)
{
    two_runs *r = (two_runs *)context;
    // True only for the first piece, since capture raises the count at the end of this function.
    // It has to stay ahead of that call, or the second run would never start.
    if (r->first.pieces == 0) {
        char program[] = "FOLVANE.COM", argument[] = "C:\\T";
        char *argv[] = {program, argument, nullptr};
        // The second run starts and ends inside this call, on the same thread, while the first is
        // waiting for its writer to return.
        r->second_status = run_folvane_into(r->second_sink, 2, argv);
    }
    return capture(&r->first, data, length);
}

TEST_F(report_sinks, two_runs_write_side_by_side)
{
    make_example_tree();
    // More than one buffer of report, so that the first run writes before
    // it ends.
    mv::make_directory("C:\\BIG");
    for (unsigned i = 0; i < 1200; i++) {
        char path[32];
        snprintf(path, sizeof path, "C:\\BIG\\F%04u.TXT", i);
        ASSERT_TRUE(mv::add_file(path, std::string(i % 7, 'x')));
    }
    int status;
    // Each report is first made alone, to have a text that the nested runs must equal. The banner
    // is not part of it and is put in front for the comparison.
    const std::string big_alone = report_of({"C:\\BIG"}, &status);
    ASSERT_EQ(status, 0);
    const std::string small_alone = report_of({"C:\\T"}, &status);
    ASSERT_EQ(status, 0);
    const std::string banner_text = banner();

    for (side_by_side_case c : {side_by_side_case{false}, side_by_side_case{true}}) {
        std::unique_ptr<report_sink> first(new report_sink), second(new report_sink);
        two_runs runs;
        runs.second_sink = second.get();
        runs.second.refuse = c.second_refused;
        sink_open(first.get(), write_and_start_second, &runs);
        sink_open(second.get(), capture, &runs.second);
        char program[] = "FOLVANE.COM", argument[] = "C:\\BIG";
        char *argv[] = {program, argument, nullptr};
        mv::clear_output();
        EXPECT_EQ(run_folvane_into(first.get(), 2, argv), 0);
        // With a single piece the second run would have started only at the closing flush, and the
        // test would show nothing about runs that overlap.
        EXPECT_GE(runs.first.pieces, 2u);
        EXPECT_EQ(runs.first.text, banner_text + big_alone);
        if (c.second_refused) {
            // The refused writer ends the second run with status 1, while the first run, checked
            // above, still returns 0 with its full text.
            EXPECT_EQ(runs.second_status, 1);
            EXPECT_EQ(runs.second.text, "");
        } else {
            EXPECT_EQ(runs.second_status, 0);
            EXPECT_EQ(runs.second.text, banner_text + small_alone);
        }
        // Cleared before the runs, so text from either one that went past its sink would show
        // here.
        EXPECT_EQ(mv::output(), "");
    }
}

}  // namespace
