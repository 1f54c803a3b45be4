/*
 * Reads a report's text strictly into blocks and a summary, and offers looser helpers that pick
 * lines out of a report by their shape. parse_report checks the line ends and splits the text; the
 * parser then walks the lines with one index that moves forward only past what it has accepted.
 * Its methods return false after recording a message, so the callers stop at once and an empty
 * message means success. Only layout and ranges are checked here; no sum is compared with the
 * lines it covers.
 */
#include "report_reader.h"

#include <stdio.h>

#include "report/labels.h"

namespace support {

namespace {

using namespace report_labels;

bool starts_with(const std::string &s, const char *prefix)
{
    // A string shorter than the prefix compares unequal, so no length check is needed first.
    return s.compare(0, std::string(prefix).size(), prefix) == 0;
}

bool all_digits(const std::string &s)
{
    // An empty field is not a number. The date and time checks rely on this before std::stoi,
    // which throws on text without digits.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// State of one parse: `at` is the next line to read, and `hex_case` carries over from value to
// value through the whole report.
struct parser {
    std::vector<std::string> lines;
    size_t at = 0;
    int hex_case = 0;   // 0 not yet known, 1 upper, 2 lower
    std::string error;

    bool fail(const std::string &what)
    {
        // Only the first failure is kept. `at` still points at the line being read, so the message
        // quotes that line and counts it from 1.
        if (error.empty()) {
            char where[64];
            snprintf(where, sizeof where, "line %zu after the banner: ", at + 1);
            error = where + what + (at < lines.size() ? " [" + lines[at] + "]" : " [end]");
        }
        return false;
    }
    bool more() const { return at < lines.size(); }
    const std::string &line() const
    {
        // Past the end the callers get this text, which is neither empty nor a label, so their
        // comparisons fail without a separate bounds check.
        static const std::string none = "<end of report>";
        return at < lines.size() ? lines[at] : none;
    }
    bool expect_empty()
    {
        if (!more() || !lines[at].empty())
            return fail("expected an empty line");
        at++;
        return true;
    }
    bool hex(const std::string &text, uint32_t *value)
    {
        // Exactly eight digits are taken, which fill 32 bits, so the shifting below cannot
        // overflow.
        if (text.size() != 8)
            return false;
        uint32_t v = 0;
        for (char c : text) {
            int digit, kind = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10, kind = 1;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10, kind = 2;
            else
                return false;
            // Digits alone settle nothing: 00001234 fits either case. After 0000ABCD, though,
            // 0000abcd is refused, even in a later block.
            if (kind && hex_case && kind != hex_case)
                return false;   // both cases in one report
            if (kind)
                hex_case = kind;
            v = v * 16 + (uint32_t)digit;
        }
        *value = v;
        return true;
    }
    bool labelled_hex(const char *label, uint32_t *value)
    {
        // The whole rest of the line goes to hex(), so trailing text fails as surely as a missing
        // label does.
        if (!more() || !starts_with(line(), label) ||
            !hex(line().substr(std::string(label).size()), value))
            return fail(std::string("expected ") + label + "XXXXXXXX");
        at++;
        return true;
    }
    bool labelled_grouped(const char *label, uint64_t *value)
    {
        // The padding after the label is part of the field: parse_grouped refuses a number that is
        // not set in its columns.
        if (!more() || !starts_with(line(), label) ||
            !parse_grouped(line().substr(std::string(label).size()), value))
            return fail(std::string("expected ") + label + "and a grouped number");
        at++;
        return true;
    }

    bool listing(listed_file *f)
    {
        // The name and the size can both vary in width, so the line is taken apart from its right
        // end, where the fields have fixed widths.
        const std::string &l = line();
        f->line = l;
        size_t n = l.size();
        size_t crc_length;
        if (n > 5 && l.compare(n - 5, 5, "ERROR") == 0) {
            crc_length = 5;
            f->read = false;
        } else {
            crc_length = 8;
            if (n < 8 || !hex(l.substr(n - 8), &f->crc))
                return fail("listing line does not end with a CRC or ERROR");
            f->read = true;
        }
        // "  MM-DD-YYYY  HH:MMa  SHR    " before the CRC, 11 columns of size
        // before that, at least 14 of name and 4 of indent before that.
        const size_t tail = 29 + crc_length;
        // The shortest line has 66 columns with a CRC and 63 with ERROR. Without this check the
        // subtraction below could wrap and the fixed offsets could lie outside the line.
        if (n < 4 + 14 + 11 + tail || l.compare(0, 4, "    ") != 0)
            return fail("listing line too short");
        size_t t = n - tail;
        if (l.compare(t, 2, "  ") != 0 || l.compare(t + 12, 2, "  ") != 0 ||
            l.compare(t + 20, 2, "  ") != 0 || l.compare(t + 25, 4, "    ") != 0)
            return fail("listing line fields out of place");
        f->date = l.substr(t + 2, 10);
        f->time = l.substr(t + 14, 6);
        f->letters = l.substr(t + 22, 3);
        const std::string &d = f->date, &h = f->time, &s = f->letters;
        if (!all_digits(d.substr(0, 2)) || d[2] != '-' || !all_digits(d.substr(3, 2)) ||
            d[5] != '-' || !all_digits(d.substr(6, 4)))
            return fail("bad date");
        int year = std::stoi(d.substr(6, 4)), month = std::stoi(d.substr(0, 2)),
            day = std::stoi(d.substr(3, 2));
        // A DOS date holds the month in four bits, the day in five and the years since 1980 in
        // seven. So month 15 and day 0 pass, and 2107 is the last year.
        if (year < 1980 || year > 2107 || month > 15 || day > 31)
            return fail("date out of what a directory entry can hold");
        std::string hour = h.substr(0, 2);
        // An hour below 10 is padded with a space, as in " 9:05a"; a leading zero is refused
        // below. Minutes may reach 63, the most that six bits hold.
        if (hour[0] == ' ')
            hour = hour.substr(1);
        if (!all_digits(hour) || std::stoi(hour) < 1 || std::stoi(hour) > 12 ||
            (h[0] == '0') || h[2] != ':' || !all_digits(h.substr(3, 2)) ||
            std::stoi(h.substr(3, 2)) > 63 || (h[5] != 'a' && h[5] != 'p'))
            return fail("bad time");
        if ((s[0] != 'S' && s[0] != ' ') || (s[1] != 'H' && s[1] != ' ') ||
            (s[2] != 'R' && s[2] != ' '))
            return fail("bad attribute letters");
        // The size field: 11 columns, or more when its leading group is long.
        size_t start = t - 11;
        // A space in the first of the 11 columns means the number fits. Otherwise its leading
        // digits may reach further left: 4294967295 is laid out as 4294,967,295, 12 columns, so
        // start moves back by one. The walk stops where it would cut into the 14 columns of the
        // name.
        if (l[start] != ' ')
            while (start > 4 + 14 && l[start - 1] >= '0' && l[start - 1] <= '9')
                start--;
        if (!parse_grouped(l.substr(start, t - start), &f->size))
            return fail("bad size field");
        f->name_field = l.substr(4, start - 4);
        if (f->name_field.size() < 14)
            return fail("name not padded to 14 columns");
        // Taken as unsigned so that bytes from 0x80 up, as in DOS names, are not mistaken for
        // control characters.
        for (unsigned char c : f->name_field)
            if (c < 0x20 || c == 0x7F)
                return fail("control character in a name");
        at++;
        return true;
    }

    bool block(directory_block *b)
    {
        // The caller has also made sure that a line follows the two empty ones.
        at += 2;   // the two empty lines, checked by the caller
        if (!more())
            return fail("missing directory header");
        b->header = line();
        if (b->header.empty())
            return fail("empty directory header");
        for (unsigned char c : b->header)
            if (c < 0x20 || c == 0x7F)
                return fail("control character in a header");
        at++;
        if (!expect_empty())
            return false;
        // The two fixed lines have to be recognised here, before listing() would refuse them as
        // malformed listing lines.
        while (more() && !line().empty() && line() != NO_MATCH_LINE && line() != UNREADABLE_LINE) {
            listed_file f;
            if (!listing(&f))
                return false;
            b->files.push_back(f);
        }
        if (!more())
            return fail("block ends early");
        // An empty line after the listing announces a footer; a block without files has one of the
        // fixed lines in its place.
        if (line().empty()) {
            b->kind = LISTED;
            if (b->files.empty())
                return fail("footer without listing lines");
            at++;
            if (!labelled_grouped(FILES_LABEL, &b->files_count) ||
                !labelled_grouped(BYTES_LABEL, &b->bytes) ||
                !labelled_hex(TOTAL_LABEL, &b->total_crc))
                return false;
        } else {
            b->kind = line() == NO_MATCH_LINE ? NO_MATCH : UNREADABLE;
            if (!b->files.empty())
                return fail("listing lines before a no-files line");
            at++;
        }
        // Every kind of block ends this way. What follows is left to report(), which wants two
        // empty lines before the next block or the summary.
        return expect_empty() && labelled_hex(IDENTITY_LABEL, &b->identity);
    }

    bool report(parsed_report *r)
    {
        // A usage message is accepted by its first words alone; the rest of it is not examined.
        if (lines.size() >= 3 && lines[0].empty() && lines[1].empty() &&
            (starts_with(lines[2], "Usage:  ") || starts_with(lines[2], "Unrecognized flag:  "))) {
            r->usage = true;
            return true;
        }
        for (;;) {
            // Blocks and the summary both begin after two empty lines, so the third line is looked
            // at ahead of time to tell them apart, without moving `at`.
            if (!(more() && line().empty() && at + 2 < lines.size() && lines[at + 1].empty()))
                return fail("expected a directory block or the summary");
            if (starts_with(lines[at + 2], SUMMARY_FILES))
                break;
            directory_block b;
            if (!block(&b))
                return false;
            r->blocks.push_back(b);
        }
        at += 2;
        // The calls consume lines as they succeed, so their order is the order of the report.
        if (!labelled_grouped(SUMMARY_FILES, &r->files) ||
            !labelled_grouped(SUMMARY_BYTES, &r->bytes) ||
            !labelled_hex(SUMMARY_CRC, &r->files_crc) || !expect_empty() ||
            !labelled_hex(SUMMARY_TREE, &r->tree) || !expect_empty())
            return false;
        if (more())
            return fail("text after the summary");
        return true;
    }
};

}  // namespace

std::string grouped_text(uint64_t value)
{
    std::string s = std::to_string(value);
    // At most two commas are set, so from 1,000,000,000 on the leading group grows instead:
    // 1234567890 becomes 1234,567,890.
    if (value >= 1000000)
        s = s.substr(0, s.size() - 6) + "," + s.substr(s.size() - 6, 3) + "," + s.substr(s.size() - 3);
    else if (value >= 1000)
        s = s.substr(0, s.size() - 3) + "," + s.substr(s.size() - 3);
    // 1234567 gives 1,234,567, nine characters, and gets two spaces in front. Longer numbers are
    // never cut.
    if (s.size() < 11)
        s = std::string(11 - s.size(), ' ') + s;
    return s;
}

bool parse_grouped(const std::string &field, uint64_t *value)
{
    uint64_t v = 0;
    bool any = false;
    for (char c : field) {
        if (c >= '0' && c <= '9') {
            // Tests whether v * 10 plus the digit would pass UINT64_MAX before computing it: after
            // 1844674407370955161 a 5 is accepted and a 6 refused.
            if (v > (UINT64_MAX - (uint64_t)(c - '0')) / 10)
                return false;
            v = v * 10 + (uint64_t)(c - '0');
            any = true;
        } else if (c != ' ' && c != ',') {
            return false;
        }
    }
    // The loop lets spaces and commas stand anywhere; laying the value out again is what checks
    // them. "1,2" reads as 12, whose field is ten columns wider than that, and fails.
    if (!any || grouped_text(v) != field)
        return false;
    *value = v;
    return true;
}

std::string parse_report(const std::string &text, bool crlf, parsed_report *out)
{
    parser p;
    // Lines are stored only at their LF, so a last line without one would be lost.
    if (text.empty() || text.back() != '\n')
        return "report does not end with a line end";
    std::string line;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r') {
            if (!crlf || i + 1 >= text.size() || text[i + 1] != '\n')
                return "stray carriage return at byte " + std::to_string(i);
            continue;
        }
        if (c == '\n') {
            // With `crlf` a bare LF is an error, and without it any CR is, so mixed line ends do
            // not pass.
            if (crlf && (i == 0 || text[i - 1] != '\r'))
                return "line end without carriage return at byte " + std::to_string(i);
            p.lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    parsed_report r;
    p.report(&r);
    // Filled in even when the layout is wrong, with the blocks completed before the fault. The
    // line-end errors above return earlier and leave `out` untouched.
    if (out)
        *out = r;
    return p.error;
}

std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // Meant for text with LF ends only: an existing CR LF would become CR CR LF.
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
    // Unlike parse_report, this keeps a last line that has no line end.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string after_banner(const std::string &report, const std::string &banner)
{
    // The text returned on a mismatch has no line end, so parse_report refuses it too.
    if (report.compare(0, banner.size(), banner) != 0)
        return "<report does not begin with the banner>";
    return report.substr(banner.size());
}

std::vector<std::string> values_after(const std::string &report, const std::string &label)
{
    std::vector<std::string> values;
    for (const std::string &line : report_lines(report))
        if (line.compare(0, label.size(), label) == 0) {
            // The value is what follows the last space; a line without a space is returned whole,
            // since npos + 1 is 0.
            size_t space = line.find_last_of(' ');
            values.push_back(line.substr(space + 1));
        }
    return values;
}

std::vector<std::string> listing_lines(const std::string &report)
{
    std::vector<std::string> lines;
    for (const std::string &line : report_lines(report)) {
        // 63 is the length of the shortest ERROR line: 4 of indent, 14 of name, 11 of size and 34
        // for the rest. Dates and sizes are not checked here.
        if (line.size() < 63 || line.compare(0, 4, "    ") != 0 || line[4] == ' ')
            continue;
        std::string last = line.substr(line.find_last_of(' ') + 1);
        bool hex = last.size() == 8 && last.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
        if (hex || last == "ERROR")
            lines.push_back(line);
    }
    return lines;
}

std::string banner_before_usage(const std::string &output)
{
    // The cut falls before both line ends, so what after_banner leaves of such output starts with
    // the two empty lines that the parser expects before "Usage:".
    size_t usage = output.find("\r\n\r\nUsage:");
    if (usage == std::string::npos)
        usage = output.find("\n\nUsage:");
    return usage == std::string::npos ? "<no usage message>" : output.substr(0, usage);
}

}  // namespace support
