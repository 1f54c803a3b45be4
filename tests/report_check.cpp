/*
 * Takes a finished report apart so that tests can compare pieces of it instead of the whole text.
 * values_after and listing_lines both split the report with report_lines first, so they work alike
 * on LF and CR LF reports. with_crlf goes the other way, for expected texts written with plain LF.
 */
#include "report_check.h"

std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::vector<std::string> report_lines(const std::string &report)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : report) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line that has no LF; a text that ends in LF gives no empty line after it.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string after_banner(const std::string &report, const std::string &banner)
{
    if (report.compare(0, banner.size(), banner) != 0)
        return "<report does not begin with the banner>";
    return report.substr(banner.size());
}

std::vector<std::string> values_after(const std::string &report, const std::string &label)
{
    std::vector<std::string> values;
    for (const std::string &line : report_lines(report))
        if (line.compare(0, label.size(), label) == 0) {
            size_t space = line.find_last_of(' ');
            values.push_back(line.substr(space + 1));
        }
    return values;
}

std::vector<std::string> listing_lines(const std::string &report)
{
    std::vector<std::string> lines;
    for (const std::string &line : report_lines(report)) {
        // A line ending in an eight-digit CRC is at least 66 characters, so 63 leaves room for
        // ERROR in its place. The directory's CRC lines also end in hex digits but are 43
        // characters long.
        if (line.size() < 63 || line.compare(0, 4, "    ") != 0 || line[4] == ' ')
            continue;
        std::string last = line.substr(line.find_last_of(' ') + 1);
        bool hex = last.size() == 8 && last.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
        if (hex || last == "ERROR")
            lines.push_back(line);
    }
    return lines;
}
