// Whole runs and directory blocks on the in-memory DOS volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/report_reader.h"
#include "support/whole_run.h"
#include "support/volume_fixture.h"

namespace {

using namespace support;

using scan = volume_test;

TEST_F(scan, whole_run_is_exact_with_crlf_line_ends)
{
    make_example_tree();
    // Starts at -1 so that the check for 0 fails if the run's status is not stored.
    int status = -1;
    EXPECT_EQ(report_of({"*.txt"}, &status), with_crlf(whole_run_report("C:\\T\\", "C:\\T\\S\\")));
    EXPECT_EQ(status, 0);
}

TEST_F(scan, banner_has_its_fixed_lines_and_fits_the_screen)
{
    std::string b = banner();
    // 47 is the length of the expected text, CR LFs included. compare sets that many characters of
    // the banner against the whole literal, so a change to the literal needs a new count.
    ASSERT_EQ(b.compare(0, 47, "\r\nFolvane\r\nVersion 2.1.02  (October 13, 1997)\r\n"), 0) << b;
    std::vector<std::string> lines = report_lines(b);
    EXPECT_NE(b.find("\r\n\r\n\r\nCalculates the 32-bit CRC checksum for all matching files in the specified\r\n"
                     "directory tree.  Each file specified on the command-line can be a mask,\r\n"
                     "pathname, or a standard filename.\r\n\r\n"
                     "There are two CRCs returned at the end of the program:\r\n\r\n"
                     "     \"Total files CRC\""),
              std::string::npos);
    EXPECT_NE(b.find("\r\n\r\n     \"CRC unique to the directory tree\""), std::string::npos);
    // At most 79 characters, because a line that fills all 80 columns of the screen can wrap and
    // leave an empty row.
    for (const std::string &line : lines)
        EXPECT_LT(line.size(), 80u) << line;
    EXPECT_EQ(b.substr(b.size() - 2), "\r\n");
}

// One file per row: how its listing line looks.
struct listing_case {
    const char *name;
    // DOS attribute bits: 0x01 shows as R, 0x02 as H and 0x04 as S, while the archive bit 0x20 has
    // no letter. So 0x27 shows SHR and 0x20 alone leaves the column blank.
    uint8_t attrib;
    unsigned hour, minute;
    uint16_t date;
    const char *line;
};

TEST_F(scan, listing_line_shows_name_size_date_time_and_letters)
{
    // The hours cover both ends of the 12-hour clock: 0 shows as 12 with an a, 12 as 12 with a p,
    // and 13 as 1 with a p. A date of 0 is not refused but shown with month and day 00 in the base
    // year 1980.
    const listing_case cases[] = {
        {"ALL.TXT", 0x27, 9, 5, mv::pack_date(1997, 10, 13),
         "    ALL.TXT                 3  10-13-1997   9:05a  SHR    352441C2"},
        {"NONE.TXT", 0x00, 0, 0, 0,
         "    NONE.TXT                3  00-00-1980  12:00a         352441C2"},
        {"NOON.TXT", 0x01, 12, 0, mv::pack_date(2000, 2, 29),
         "    NOON.TXT                3  02-29-2000  12:00p    R    352441C2"},
        {"HALF.TXT", 0x02, 0, 30, mv::pack_date(2107, 12, 31),
         "    HALF.TXT                3  12-31-2107  12:30a   H     352441C2"},
        {"AUTOEXEC.BAT", 0x04, 13, 7, mv::pack_date(1980, 1, 1),
         "    AUTOEXEC.BAT            3  01-01-1980   1:07p  S      352441C2"},
        {"lower.txt", 0x20, 23, 59, mv::pack_date(1999, 12, 31),
         "    LOWER.TXT               3  12-31-1999  11:59p         352441C2"},
    };
    for (const listing_case &c : cases) {
        // Begins the row on a fresh volume. The rows share C:\D, so a file left from the row
        // before would give a second listing line and fail the count below.
        SetUp();
        mv::make_directory("C:\\D");
        // The 58 seconds show that the time is cut to the minute, not rounded: 9:05:58 is still
        // listed as 9:05a.
        mv::add_file((std::string("C:\\D\\") + c.name).c_str(), "abc", c.attrib, c.date,
                     mv::pack_time(c.hour, c.minute, 58));
        std::vector<std::string> lines = listing_lines(report_of({"C:\\D"}));
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0], c.line);
    }
}

TEST_F(scan, lower_case_option_changes_only_hex_digits)
{
    make_example_tree();
    std::string upper = report_of({"*.txt"});
    std::string lower = report_of({"*.txt", "/l"});
    std::string expected = upper;
    // These are the CRCs with letters that the example tree's report holds. If the tree changes,
    // the list must follow, or a value missing here stays in upper case in the expected text.
    for (const char *value : {"352441C2", "44D64FCC", "CBF43926", "BEEF5D6E", "01187AE8", "03C5AD3A"}) {
        std::string v = value, l = v;
        for (char &c : l)
            c = (char)tolower(c);
        // The search starts from the beginning each time and ends because the replaced text no
        // longer matches. That needs a letter in each value of the list: one of digits alone would
        // be replaced by itself for ever.
        for (size_t at; (at = expected.find(v)) != std::string::npos;)
            expected.replace(at, v.size(), l);
    }
    EXPECT_EQ(lower, expected);
}

TEST_F(scan, unreadable_files_show_error_and_still_count)
{
    // The first file cannot be opened; the second fails part-way through.
    mv::make_directory("C:\\D");
    mv::add_file("C:\\D\\ONE.TXT", "abc");
    mv::add_file("C:\\D\\TWO.TXT", std::string(5000, 'x'));
    std::string b = banner();
    mv::fail_open(1);
    mv::fail_read(2, 100);
    mv::run({"C:\\D"});
    std::string report = mv::output().substr(b.size());
    std::vector<std::string> lines = listing_lines(report);
    ASSERT_EQ(lines.size(), 2u) << report;
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), "ERROR");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "ERROR");
    // Both files count with the size in their directory entry, 3 + 5000 = 5,003, though neither
    // was read to its end. With no CRC to add, the total stays 0, as it is for no files at all.
    EXPECT_NE(report.find("    Files in the directory:               2\r\n"
                          "    Bytes in the directory:           5,003\r\n"
                          "    Total CRC for the directory:   00000000\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Total Files:                              2\r\n"
                          "Total Bytes:                          5,003\r\n"
                          "Total Files CRC:                   00000000\r\n"),
              std::string::npos);
}

TEST_F(scan, no_descent_gives_one_block_per_argument)
{
    make_example_tree();
    std::string report = report_of({"/n", "*.txt", "S"});
    // One block for C:\T and one for S. A descent from C:\T would reach S as well and give it a
    // second block, making three.
    EXPECT_EQ(values_after(report, "    CRC unique to the directory:").size(), 2u);
    EXPECT_NE(report.find("\r\n\r\nC:\\T\\\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\n\r\nC:\\T\\S\\\r\n"), std::string::npos);
}

TEST_F(scan, walk_is_depth_first_in_directory_order)
{
    mv::make_directory("C:\\TOP");
    mv::make_directory("C:\\TOP\\A");
    mv::make_directory("C:\\TOP\\B");
    // C is made after B, yet its block is expected before B's: all that lies below A comes before
    // A's sibling.
    mv::make_directory("C:\\TOP\\A\\C");
    mv::make_directory("C:\\TOP\\A\\C\\EMPTY", 0x16);   // hidden, system: walked too
    mv::add_file("C:\\TOP\\B\\README", "b");
    mv::add_file("C:\\TOP\\A\\C\\README", "c");
    // A mask without an extension must not match a name that has one, so A still counts as having
    // no match.
    mv::add_file("C:\\TOP\\A\\README.TXT", "not README");
    // Typed in lower case to show that names are matched without regard to case and that the
    // headers come out in upper case.
    std::string report = report_of({"c:\\top\\readme"});
    std::vector<std::string> headers;
    for (const std::string &line : report_lines(report))
        if (line.compare(0, 3, "C:\\") == 0)
            headers.push_back(line);
    EXPECT_EQ(headers, (std::vector<std::string>{"C:\\TOP\\", "C:\\TOP\\A\\", "C:\\TOP\\A\\C\\",
                                                 "C:\\TOP\\A\\C\\EMPTY\\", "C:\\TOP\\B\\"}));
    // README is looked for in every directory; the top, A and the empty
    // directory have none.
    EXPECT_EQ(listing_lines(report).size(), 2u);
    size_t no_match = 0;
    // at++ steps past the start of the text just found; without it find would return the same
    // place for ever.
    for (size_t at = 0; (at = report.find("    No matching files found.\r\n", at)) != std::string::npos; at++)
        no_match++;
    EXPECT_EQ(no_match, 3u);
    EXPECT_EQ(values_after(report, "    CRC unique to the directory:").size(), 5u);
}

TEST_F(scan, directory_of_subdirectories_only_has_no_matching_files)
{
    mv::make_directory("C:\\D");
    mv::make_directory("C:\\D\\SUB");
    std::string report = report_of({"C:\\D\\"});
    // Position 0 means that this block follows the banner directly. The too-long argument in the
    // next test expects the same CRC for its own top directory, so neither the path of the top nor
    // the presence of SUB enters into the value.
    EXPECT_EQ(report.find("\r\n\r\nC:\\D\\\r\n\r\n    No matching files found.\r\n\r\n"
                          "    CRC unique to the directory:   C0088D03\r\n"),
              0u)
        << report;
    EXPECT_NE(report.find("\r\n\r\nC:\\D\\SUB\\\r\n\r\n    No matching files found.\r\n\r\n"
                          "    CRC unique to the directory:   783D7321\r\n"),
              std::string::npos);
}

TEST_F(scan, texts_past_the_limit_are_reported_not_cut)
{
    // 8.3 names of 12 characters: C:\ + 20 levels of "DIRECTRY.NNN\" is 263.
    std::string path = "C:";
    for (int i = 0; i < 20; i++) {
        // Holds the 13 characters of one level, backslash included, and the terminating null.
        char part[16];
        snprintf(part, sizeof part, "\\DIRECTRY.%03d", i);
        path += part;
        // Stops at the first failure, since the deeper levels need this one as their parent.
        ASSERT_TRUE(mv::make_directory(path.c_str())) << path;
    }
    // A file whose full path is too long for the system's texts.
    std::string deep_dir = path.substr(0, 2 + 13 * 18);   // 18 levels, 236 characters
    mv::add_file((deep_dir + "\\LONGNAME.TXT").c_str(), "abc");   // 249: fits
    mv::add_file((deep_dir + "\\DIRECTRY.018\\LONGNAME.TXT").c_str(), "abc");   // 262: too long
    std::string report = report_of({"C:\\DIRECTRY.000"});
    std::vector<std::string> lines = listing_lines(report);
    // The second file is still listed because the text of its directory, 2 + 13 * 19 + 1 = 250
    // characters, is short enough to search. Its own path of 262 is not, so it shows ERROR in
    // place of a CRC.
    ASSERT_EQ(lines.size(), 2u) << report;
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "352441C2");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "ERROR");
    // The directory whose text would be 263 characters gets a block of its
    // own, with its full text, and nothing below it.
    std::string too_long = path + "\\";
    EXPECT_NE(report.find("\r\n\r\n" + too_long + "\r\n\r\n    Directory cannot be read.\r\n\r\n"
                          "    CRC unique to the directory:   "),
              std::string::npos)
        << report;
    // One block for each level from 000 to 019, counting the last, which cannot be read.
    EXPECT_EQ(values_after(report, "    CRC unique to the directory:").size(), 20u);

    // A file argument whose text is too long: one block headed by it as typed.
    std::string arg = path + "\\*.*";
    std::string r = report_of({arg.c_str()});
    // The header is the argument itself, mask included, with no backslash added. As this is the
    // one directory of the run, the tree's CRC equals the directory's.
    EXPECT_EQ(r, with_crlf("\n\n" + arg + "\n\n    Directory cannot be read.\n\n"
                           "    CRC unique to the directory:   C0088D03\n"
                           "\n\nTotal Files:                              0\n"
                           "Total Bytes:                              0\n"
                           "Total Files CRC:                   00000000\n\n"
                           "CRC unique to the directory tree:  C0088D03\n\n"));
}

TEST_F(scan, failed_write_stops_the_run_with_non_zero_status)
{
    // A report of some 200 KiB: far more than is held before writing.
    mv::make_directory("C:\\MANY");
    // A listing line takes 66 characters and CR LF, so 3000 files give 204,000 bytes of listing.
    for (int i = 0; i < 3000; i++) {
        char path[32];
        snprintf(path, sizeof path, "C:\\MANY\\F%04d.TXT", i);
        mv::add_file(path, "abc");
    }
    size_t banner_size = banner().size();
    // The limit counts the banner too, so the failure falls 100 bytes into the part that follows
    // it. What was written up to there must remain, which the size check below confirms.
    mv::fail_write_after(banner_size + 100);
    int status = mv::run({"C:\\MANY"});
    EXPECT_NE(status, 0);
    EXPECT_EQ(mv::output().size(), banner_size + 100);
    // The walk stopped soon after the write failed.
    EXPECT_LT(mv::opens(), 2000u);
}

TEST_F(scan, find_that_fails_mid_directory_ends_that_listing_only)
{
    mv::make_directory("C:\\D");
    for (const char *name : {"C:\\D\\A.TXT", "C:\\D\\B.TXT", "C:\\D\\C.TXT"})
        mv::add_file(name, "abc");
    // SUB comes after the three files, where the listing that breaks off at A.TXT does not get. It
    // must therefore be found by a search other than the one that failed.
    mv::make_directory("C:\\D\\SUB");
    mv::add_file("C:\\D\\SUB\\E.TXT", "abc");
    mv::fail_find_next(1);
    std::string report = report_of({"C:\\D"});
    // A.TXT, then the failed find ends the listing; the subdirectory is
    // still walked and the report still ends with its summary.
    EXPECT_EQ(listing_lines(report).size(), 2u) << report;
    // The two are A.TXT and SUB\E.TXT; B.TXT and C.TXT lie beyond the failed find and are not
    // counted.
    EXPECT_NE(report.find("Total Files:                              2\r\n"), std::string::npos);
}

TEST_F(scan, directory_removed_between_listing_and_descent)
{
    make_example_tree();
    // The hook is told the pattern of the search. Testing for *.* picks the one that finds
    // subdirectories and leaves the *.txt search for files alone.
    mv::on_find_next([](const std::string &pattern) {
        if (pattern == "C:\\T\\*.*")
            mv::remove("C:\\T\\S");
    });
    // A sibling after S, whose block shows that the walk goes on past the directory that has gone.
    mv::make_directory("C:\\T\\Z");
    std::string report = report_of({"*.txt"});
    // S was already noted when it was removed, so it keeps its block. It is reported as having no
    // matching files, not as a directory that cannot be read.
    EXPECT_NE(report.find("\r\n\r\nC:\\T\\S\\\r\n\r\n    No matching files found.\r\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\n\r\nC:\\T\\Z\\\r\n"), std::string::npos);
    EXPECT_NE(report.find("CRC unique to the directory tree:"), std::string::npos);
}

}  // namespace
