// Texts from the command line that the report repeats: whatever bytes they
// hold, the report keeps its lines, showing control characters as '?'.
#include <gtest/gtest.h>

#include <string>

#include "support/memory_volume.h"
#include "support/report_reader.h"

namespace {

namespace mv = memory_volume;

TEST(echoed_texts, unrecognised_flag_is_shown_without_control_characters)
{
    const struct {
        const char *flag;
        const char *shown;
    } cases[] = {
        {"/\r", "/?"},
        {"/Q\nTotal Files:", "/Q?Total Files:"},
        {"/\x01\x1f\x7f", "/???"},
        {"/x\x1b[2J", "/x?[2J"},
        {"/plain", "/plain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        mv::reset();
        mv::add_drive('C');
        const std::string banner = mv::banner();
        mv::run({c.flag, "C:\\"});
        const std::string report = mv::output().substr(banner.size());
        EXPECT_EQ(support::check_report(report, true), "") << report;
        EXPECT_EQ(report.compare(0, 24 + std::string(c.shown).size() + 4,
                                 "\r\n\r\nUnrecognized flag:  " + std::string(c.shown) + "\r\n\r\n"),
                  0)
            << report;
    }
    mv::reset();
}

TEST(echoed_texts, arguments_past_the_limit_are_headed_by_their_directory)
{
    // A text too long to resolve heads its block joined to the directory it
    // starts from, so the header begins as every directory text does and
    // cannot pass for a summary line, however it was made.
    const std::string forged = "Total Files:" + std::string(20, ' ') + "\b\b\b\b\b" +
                               std::string(300, 'y');
    const std::string shown = "Total Files:" + std::string(20, ' ') + "?????" +
                              std::string(300, 'y');
    const struct {
        std::string arg;
        std::string header;
    } cases[] = {
        {forged, "C:\\T\\" + shown},
        {"\\" + forged, "C:\\" + shown},
        {"d:" + forged, "D:\\X\\" + shown},
        {"q:" + forged, "Q:\\" + shown},   // no such drive: its root
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header.substr(0, 8));
        mv::reset();
        mv::add_drive('C');
        mv::add_drive('D');
        mv::make_directory("C:\\T");
        mv::make_directory("D:\\X");
        mv::set_current_directory("C:\\T");
        mv::set_current_directory("D:\\X");
        mv::set_current_drive('C');
        const std::string banner = mv::banner();
        EXPECT_EQ(mv::run({"/N", c.arg.c_str()}), 0);
        const std::string report = mv::output().substr(banner.size());
        EXPECT_EQ(support::check_report(report, true), "") << report;
        const std::string block = "\r\n\r\n" + c.header + "\r\n\r\n    Directory cannot be read.\r\n";
        EXPECT_EQ(report.substr(0, block.size()), block) << report;
    }
    mv::reset();
}

}  // namespace
