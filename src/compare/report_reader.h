// Reading a report back, from every build: LF or CR LF, names in upper case
// or as stored, `/` or `C:\` headers (the drive any byte the argument named:
// `\:\`, ` :\`; a text too long to resolve kept as the argument gave it),
// sorted or disk order, -L (lower-case hexadecimal), -N, several file
// arguments, "No matching files found.", "Directory cannot be read.", ERROR
// lines, names longer than their column and names with spaces. The banner
// (or none) before the first header is skipped.
//
// While it reads, the reader checks every figure that can be recomputed
// from the listing lines: each footer's file count, byte count and CRC sum,
// each directory's "CRC unique to the directory" (from its path below the
// argument's top directory and its listing lines), and the run summary.
// Whatever does not add up, and every line that is not a line of a report,
// becomes a report_problem with its line number; nothing is guessed. A
// directory value is computed from names as the volume gave them, which a
// report may not show exactly (control characters as '?', spaces at the
// end, lower case folded to upper case by FOLVANE.COM): the readings the
// line allows are tried, and a block with more of them than can be tried
// without a chance agreement is unchecked (PROBLEM_UNCHECKED), never
// damaged.
#ifndef FOLVANE_COMPARE_REPORT_READER_H
#define FOLVANE_COMPARE_REPORT_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "compare/report_tree.h"

// What the reader remembers between lines; its fields are the reader's own.
struct report_reader {
    report_tree *tree;
    std::string carry;             // a line cut by the end of a piece
    int state;
    char separator;                // of the headers: '/' or '\\'
    bool in_prelude;
    bool raw_names;                // the report of a scan made with
                                   // out_raw_names: names are their own bytes
    std::string decoded;           // such a line with its names decoded
    bool case_unknown;             // names may have been shown in upper case
                                   // (folded, as FOLVANE.COM shows them): a
                                   // report with drive texts and no listing
                                   // line with a lower-case letter so far
    uint32_t previous_line;        // the line before this one, empty lines
    uint32_t this_line;            // not counted
    // The block being read.
    std::string header;
    uint32_t block_line, footer_line;
    uint32_t block_files;
    uint64_t block_bytes;
    uint32_t block_crc, identity_sum;
    bool block_question;           // a name holds '?' (a report's '?' may
                                   // stand for a control character)
    uint64_t footer_files, footer_bytes;
    uint32_t footer_crc;
    bool footer_seen[3];
    struct line_sum {              // one listing line, for finding a bad CRC
        uint32_t line, crc;        // or reading its name again
        uint32_t file;             // in tree->files
        uint32_t identity;         // its addition to the identity sum
        uint8_t spaces;            // trailing spaces its name may also hold
        bool read;
    };
    std::vector<line_sum> block_sums;
    struct glued_size {            // a size that follows its name with no
        uint32_t file;             // space, readable more than one way
        uint16_t readings;         // bit k: a leading group of k digits
        unsigned fewest;           // the reading taken so far
        std::string digits;        // every digit of the name's end and size
    };
    std::vector<glued_size> block_glued;
    // The run so far.
    uint32_t run_files, run_crc, run_tree;
    uint64_t run_bytes;
    uint64_t summary_files, summary_bytes;
    uint32_t summary_crc, summary_line;
    int summary_seen;
};

// Starts reading into `tree` (emptied first). `raw_names`: the report
// comes from a scan with out_raw_names on (a tree scanned now).
void reader_begin(report_reader *r, report_tree *tree, bool raw_names = false);
// Reads the next `length` bytes of the report; lines may be cut anywhere.
void reader_feed(report_reader *r, const char *data, size_t length);
// Ends the report: a last line without its line end is read, an unfinished
// block or a missing summary is a problem.
void reader_end(report_reader *r);

// Tells whether `data` (the first bytes of a file) begins as a report does:
// the banner, or a directory header after two empty lines.
bool looks_like_report(const char *data, size_t length);

#endif
