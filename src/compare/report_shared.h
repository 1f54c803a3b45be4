// What the files of the report reader share: the field parsers
// (report_fields.cpp), the reading of lines (report_reader.cpp) and the
// damage check (report_damage.cpp).
#ifndef FOLVANE_COMPARE_REPORT_SHARED_H
#define FOLVANE_COMPARE_REPORT_SHARED_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "compare/report_reader.h"

namespace report_shared {

// report_fields.cpp

// Bytes of a line, not ending in a null.
struct text {
    const char *s;
    size_t n;
};

bool begins(text t, const char *prefix, size_t length);
#define BEGINS(t, literal) begins(t, literal, sizeof literal - 1)

// Eight hexadecimal digits, either case.
bool parse_hex8(const char *s, uint32_t *value);
// A whole field of a grouped number: spaces from `from`, then the number to
// the end.
bool parse_grouped_field(text t, size_t from, uint64_t *value);

// A listing line taken apart; texts point into the line.
struct listing {
    text name;
    uint64_t size;
    char digits[24];
    size_t digits_length;
    const char *date_text, *time_text, *letters_text;
    uint16_t date, time;
    uint8_t letters;
    bool read;
    uint32_t crc;
    // A name that ends in digits, glued to a size of 100,000,000 or more:
    // the digits can be read as part of the name or of the size. `readings`
    // has bit k set when a leading group of k digits is possible; the name
    // above is the longest (the fewest digits in the size, `fewest`), the
    // size the one of that reading.
    uint16_t readings;     // 0: one reading only
    unsigned fewest;
    const char *run;       // the digits and commas of every reading
    size_t run_length;
    size_t name_end;       // in the line
    // A name shorter than its 14 columns is padded with spaces: spaces at
    // its end cannot be told from the padding. `spaces`: how many more
    // spaces the name may hold than the shortest reading gives it.
    size_t spaces;
};

// Takes a listing line apart. `known_end`: where the name ends, when the
// line says so (a raw name), else 0. A name may begin with spaces: it
// always begins in column 5.
bool parse_listing(text t, listing *l, size_t known_end = 0);

// A directory header: "/...", "\\\\server..." or a drive text "C:...",
// its drive any byte.
bool is_header(text t);
bool has_lower(const char *s, size_t n);

// report_reader.cpp

// Where the reader is inside a block.
enum block_state {
    OUTSIDE,       // between blocks (or before the first)
    LISTING,       // after the header: listing lines, or a status line
    STATUS,        // after "No matching files found." or "cannot be read"
    FOOTER,        // after the first footer line
    SUMMARY,       // in the run summary
    FINISHED       // after the summary's last line
};

// Adds a problem at `line`.
void problem(report_reader *r, uint32_t line, problem_kind kind, const std::string &what);

// report_damage.cpp

// A listing line's addition to the identity sum, from its fields as the
// line prints them (`date_text` 10 characters, `time_text` 6, `letters` 3)
// and `name` (ending in a null).
uint32_t identity_of_line(const char *name, uint64_t size, const char *date_text,
                          const char *time_text, const char *letters, bool read, uint32_t crc);
// A footer's byte count against the listing's sum (MS-DOS sums in 32 bits).
bool footer_bytes_agree(uint64_t footer, uint64_t sum);
// Ends the block at its identity line (`have_identity` false: the line is
// missing), checks it and adds it to the run.
void finish_block(report_reader *r, bool have_identity, uint32_t printed, uint32_t line);

}  // namespace report_shared

#endif
