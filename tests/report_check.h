// Helpers shared by the tests that read whole reports.
#ifndef FOLVANE_TESTS_REPORT_CHECK_H
#define FOLVANE_TESTS_REPORT_CHECK_H

#include <string>
#include <vector>

// The text with every LF turned into CR LF.
std::string with_crlf(const std::string &text);

// The report's lines (split at LF, a CR before it dropped).
std::vector<std::string> report_lines(const std::string &report);

// The part of the report after the banner: everything from the first
// directory header or usage message on. `banner` is the program's banner
// exactly as it printed it.
std::string after_banner(const std::string &report, const std::string &banner);

// The hexadecimal value that ends each line beginning with `label`.
std::vector<std::string> values_after(const std::string &report, const std::string &label);

// The listing lines of the report: lines of four spaces and a name whose
// last field is eight hex digits or ERROR.
std::vector<std::string> listing_lines(const std::string &report);

#endif
