// Texts from the command line that the report repeats: whatever bytes they
// hold, the report keeps its lines, showing control characters as '?'.
#include <gtest/gtest.h>

#include <string>

#include "platform/memory_volume.h"
#include "report_parse.h"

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
        mv::run({});
        const std::string banner = mv::output().substr(0, mv::output().find("\r\n\r\nUsage:"));
        mv::clear_output();
        mv::run({c.flag, "C:\\"});
        const std::string report = mv::output().substr(banner.size());
        EXPECT_EQ(reliability::check_report(report, true), "") << report;
        EXPECT_EQ(report.compare(0, 24 + std::string(c.shown).size() + 4,
                                 "\r\n\r\nUnrecognized flag:  " + std::string(c.shown) + "\r\n\r\n"),
                  0)
            << report;
    }
    mv::reset();
}

}  // namespace
