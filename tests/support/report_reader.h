// Reading reports back: the lines, the banner, the listing lines, and a
// whole report parsed and checked to be well formed (its layout, here) with
// figures that agree with each other (check_figures, by the program's own
// reader). Shared by every suite and the fuzz targets; it has no test
// framework of its own.
#ifndef FOLVANE_TESTS_SUPPORT_REPORT_READER_H
#define FOLVANE_TESTS_SUPPORT_REPORT_READER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace support {

struct listed_file {
    std::string line;         // the whole line, without its line end
    std::string name_field;   // from column 4 up to the size field
    uint64_t size = 0;
    std::string date, time, letters;
    bool read = false;        // false: ERROR
    uint32_t crc = 0;
};

enum block_kind { LISTED, NO_MATCH, UNREADABLE };

struct directory_block {
    std::string header;
    std::vector<listed_file> files;
    block_kind kind = LISTED;
    uint64_t files_count = 0, bytes = 0;   // from the footer (LISTED only)
    uint32_t total_crc = 0;                 // from the footer (LISTED only)
    uint32_t identity = 0;
};

struct parsed_report {
    bool usage = false;   // the run printed its usage message instead
    std::vector<directory_block> blocks;
    uint64_t files = 0, bytes = 0;
    uint32_t files_crc = 0, tree = 0;
};

// Parses `text`, the report after the banner. `crlf`: every line ends with
// CR LF (and no CR appears elsewhere). Returns "" or what is wrong with it.
std::string parse_report(const std::string &text, bool crlf, parsed_report *out);

// Checks the figures of a report that parse_report read well formed, with
// folvane-compare's reader (src/compare/): each footer, each directory's
// "CRC unique to the directory" and the run summary recomputed from the
// listing lines, and the blocks and lines it read the same as `report`'s.
// Returns "" or the first problem it names.
// A block the reader cannot check (names shown with '?' or folded to upper
// case, with more readings than it tries) is let pass; with `inexact`, only
// where it marks the block, by its index in report.blocks, as one whose
// names the report cannot show exactly: every other block's directory
// value must agree. With `folded`, a block it marks (names holding
// lower-case letters, which a DOS listing shows in upper case) may have its
// directory value called damaged: the reader tries few readings of such
// names, then takes them as shown.
std::string check_figures(const std::string &text, const parsed_report &report,
                          const std::vector<bool> *inexact = nullptr,
                          const std::vector<bool> *folded = nullptr);

// Both: the layout, then the figures.
std::string check_report(const std::string &text, bool crlf, parsed_report *out = nullptr);

// A value printed by print_grouped, read back: the field must be exactly
// as the grouping rules lay it out. Returns false when it is not.
bool parse_grouped(const std::string &field, uint64_t *value);

// The grouped form of `value`, laid out from its decimal digits.
std::string grouped_text(uint64_t value);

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

// The banner in the output of a run that printed its usage message: all of
// it before the usage message (LF or CR LF line ends).
std::string banner_before_usage(const std::string &output);

}  // namespace support

#endif
