// The option pass and the resolution of file arguments, on the in-memory
// DOS volume.
#include <gtest/gtest.h>

#include <string>

#include "app/front_end.h"
#include "app/resolve.h"
#include "platform/platform.h"
#include "support/report_reader.h"
#include "support/volume_fixture.h"

namespace {

using namespace support;

// Written with bare `\n`; the tests pass it through with_crlf before comparing, since the report
// ends its lines with `\r\n`.
const char usage[] =
    "\n\nUsage:  FOLVANE [/L] [/N] file [... file]\n\n"
    "    /L  -  Print the CRC numbers in lower case\n"
    "    /N  -  Do not parse subdirectories\n\n";

const char empty_summary[] =
    "\n\nTotal Files:                              0\n"
    "Total Bytes:                              0\n"
    "Total Files CRC:                   00000000\n\n";

using front_end = volume_test;

struct option_case {
    // The list doesn't own its elements. The arrays behind the braces live as long as the table
    // they initialize, so a case must not be kept beyond it.
    std::initializer_list<const char *> args;
    std::string report;   // after the banner; empty: a scan and a summary
};

// The flag is echoed as typed, and the two newlines that open `usage` end its line.
std::string unrecognised(const char *flag)
{
    return std::string("\n\nUnrecognized flag:  ") + flag + usage;
}

TEST_F(front_end, option_pass)
{
    // The first bad flag or help request from the left decides: `/l /h x` gives the usage alone,
    // while `/q /h x` reports `/q` and never gets to `/h`. Options without a file argument also
    // give the usage. `/LIST` and `/nothing` are accepted as flags, but a lone `/` is not, even
    // after a file argument.
    const option_case cases[] = {
        {{}, usage},
        {{"/l", "/n"}, usage},
        {{"/x", "a.txt"}, unrecognised("/x")},
        {{"/l", "/h", "x"}, usage},
        {{"/?", "x"}, usage},
        {{"/H"}, usage},
        {{"/q", "/h", "x"}, unrecognised("/q")},
        {{"x", "/"}, unrecognised("/")},
        {{"/LIST", "/nothing", "x"}, ""},
        {{"x", "/l"}, ""},
        // DOS knows no long options and no end of options: these are file
        // arguments, and an empty one is the current directory.
        {{"--help"}, ""},
        {{"--version"}, ""},
        {{""}, ""},
        {{"--", "/x"}, unrecognised("/x")},
    };
    for (const option_case &c : cases) {
        std::string args;
        for (const char *a : c.args)
            args += std::string(a) + " ";
        // Starts at a value the check below rejects, so a status that is never set fails too.
        int status = -1;
        std::string report = report_of(c.args, &status);
        EXPECT_EQ(status, 0) << args;   // on DOS, whatever the command line
        if (!c.report.empty()) {
            EXPECT_EQ(report, with_crlf(c.report)) << args;
        } else {
            // None of these arguments matches a file, so the scan still names the root directory
            // and ends with a zero total.
            EXPECT_EQ(report.find("Usage:"), std::string::npos) << args;
            EXPECT_NE(report.find("\r\n\r\nC:\\\r\n\r\n"), std::string::npos) << report;
            EXPECT_NE(report.find("\r\nTotal Files CRC:                   00000000\r\n"), std::string::npos);
        }
    }
}

TEST_F(front_end, options_after_file_arguments_apply_to_the_whole_run)
{
    // Each expected CRC holds a hex letter, so upper case would not match. The option comes last,
    // yet both the directory's lines and the summary must follow it.
    make_example_tree();
    std::string report = report_of({"a.txt", "/l"});
    EXPECT_NE(report.find("    Total CRC for the directory:   352441c2\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Total Files CRC:                   352441c2\r\n"), std::string::npos);
    EXPECT_NE(report.find("    CRC unique to the directory:   44d64fcc\r\n"), std::string::npos);
}

TEST_F(front_end, two_arguments_add_up_in_one_summary)
{
    make_example_tree();
    // The searched label has its colon right after "directory", so the "directory tree:" line is
    // not counted among the two values.
    std::string report = report_of({"/n", "a.txt", "s\\b.txt"});
    EXPECT_EQ(listing_lines(report).size(), 2u);
    std::vector<std::string> identities = values_after(report, "    CRC unique to the directory:");
    ASSERT_EQ(identities.size(), 2u);
    char tree[9];
    // The tree's value is the sum of the directories' values modulo 2^32. The mask drops the carry
    // where unsigned long is wider: C0088D03 + 50000000 gives 10088D03.
    snprintf(tree, sizeof tree, "%08lX",
             (strtoul(identities[0].c_str(), nullptr, 16) + strtoul(identities[1].c_str(), nullptr, 16)) &
                 0xFFFFFFFFul);
    std::string summary = report.substr(report.find("\r\n\r\nTotal Files:"));
    EXPECT_EQ(summary, with_crlf("\n\nTotal Files:                              2\n"
                                 "Total Bytes:                             12\n"
                                 "Total Files CRC:                   01187AE8\n\n"
                                 "CRC unique to the directory tree:  " + std::string(tree) + "\n\n"));
}

TEST_F(front_end, run_matching_nothing_still_ends_with_the_summary)
{
    make_example_tree();
    std::string report = report_of({"*.exe", "/n"});
    // A directory without matches still has a nonzero value of its own, and as the only one walked
    // it is also the tree's value.
    EXPECT_EQ(report, with_crlf(std::string("\n\nC:\\T\\\n\n    No matching files found.\n\n"
                                            "    CRC unique to the directory:   C0088D03\n") +
                                empty_summary + "CRC unique to the directory tree:  C0088D03\n\n"));
}

struct resolve_case {
    const char *arg;
    const char *dir;
    const char *mask;
};

// C is current with C:\WORK its directory, holding the file README and the
// subdirectory SUB; D:\ is the current directory of drive D.
class resolve : public volume_test {
protected:
    // This override replaces the fixture's own SetUp, so that one has to be called here, before
    // anything is added to the volume.
    void SetUp() override
    {
        volume_test::SetUp();
        mv::add_drive('D');
        mv::make_directory("C:\\WORK");
        mv::make_directory("C:\\WORK\\SUB");
        mv::add_file("C:\\WORK\\README", "text");
        mv::make_directory("D:\\SUB");
        mv::add_file("D:\\A.TXT", "a");
        mv::set_current_directory("C:\\WORK");
    }
};

TEST_F(resolve, arguments_become_a_directory_and_a_mask)
{
    // A last part naming an existing directory joins the directory and the mask becomes `*.*`, as
    // with `sub`; otherwise it stays the mask, as with `readme`. A missing directory is passed on
    // unchecked, and `..` is kept as written.
    const resolve_case cases[] = {
        {"*.txt", "C:\\WORK\\", "*.TXT"},
        {"readme", "C:\\WORK\\", "README"},
        {"sub", "C:\\WORK\\SUB\\", "*.*"},
        {"sub\\", "C:\\WORK\\SUB\\", "*.*"},
        {"\\", "C:\\", "*.*"},
        {"d:", "D:\\", "*.*"},
        {"d:*.exe", "D:\\", "*.EXE"},
        {"c:\\work\\sub\\*.c", "C:\\WORK\\SUB\\", "*.C"},
        {".", "C:\\WORK\\", "."},
        {"", "C:\\WORK\\", "*.*"},
        {"c:\\work\\..\\work", "C:\\WORK\\..\\", "WORK"},
        {"nosuch\\*.*", "C:\\WORK\\NOSUCH\\", "*.*"},
        {"q:x.txt", "Q:\\", "X.TXT"},   // a drive that does not exist: its root
        {"d:sub", "D:\\SUB\\", "*.*"},
    };
    for (const resolve_case &c : cases) {
        char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
        // A refusal ends the test, because the buffers start uninitialized and would hold nothing
        // fit to compare.
        ASSERT_EQ(resolve_file_spec(c.arg, dir, mask), 1) << c.arg;
        EXPECT_STREQ(dir, c.dir) << c.arg;
        EXPECT_STREQ(mask, c.mask) << c.arg;
        // Drives count from 1 for A, so 3 is C. Resolving must leave the current drive and both
        // current directories untouched, also for arguments on D.
        EXPECT_EQ(current_drive(), 3) << c.arg;
        EXPECT_EQ(mv::current_directory('C'), "C:\\WORK") << c.arg;
        EXPECT_EQ(mv::current_directory('D'), "D:\\") << c.arg;
    }
}

TEST_F(resolve, directory_test_leaves_other_drive_as_it_was)
{
    // The second argument is relative to D's current directory. Had resolving `d:sub` left D in
    // `D:\SUB`, `*.txt` would be looked up there and A.TXT would not be listed.
    std::string report = report_of({"/n", "d:sub", "d:*.txt"});
    EXPECT_NE(report.find("\r\n\r\nD:\\SUB\\\r\n\r\n    No matching files found.\r\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\n\r\nD:\\\r\n\r\n    A.TXT "), std::string::npos) << report;
}

TEST_F(resolve, texts_past_the_limit_are_refused)
{
    char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
    // The limit on the mask lies between these two: 13 characters pass, 14 are refused.
    std::string long_mask = "c:\\work\\" + std::string(14, 'M');
    EXPECT_EQ(resolve_file_spec(long_mask.c_str(), dir, mask), 0);
    std::string thirteen = "c:\\work\\" + std::string(13, 'M');
    EXPECT_EQ(resolve_file_spec(thirteen.c_str(), dir, mask), 1);
    // Here the mask is short and the directory part is 3 + 250 + 1 = 254 characters, so it is the
    // directory that is refused.
    std::string long_dir = "c:\\" + std::string(250, 'D') + "\\*.*";
    EXPECT_EQ(resolve_file_spec(long_dir.c_str(), dir, mask), 0);
}

}  // namespace
