// The fields of report lines that more than one line shares: grouped
// numbers, CRC values in the case the run asked for, and texts from names
// and arguments shown so that they cannot break the report's lines; and
// the listing, footer and summary lines made of them. Each is printed to
// the run's report sink.
#ifndef FOLVANE_REPORT_FIELDS_H
#define FOLVANE_REPORT_FIELDS_H

#include <stdint.h>

#include "platform/platform.h"
#include "report/format.h"
#include "report/output.h"

// Prints `value` right-aligned in 11 columns with commas between groups of
// three digits; from 1,000,000,000 up the leading group holds four or more
// digits (4294,967,295).
void print_grouped(report_sink *sink, file_size_t value);

// Prints `crc` as eight hexadecimal digits, a-f when `lower_case`.
void print_crc(report_sink *sink, uint32_t crc, bool lower_case);

// Prints `text` with control characters (0x01-0x1F, 0x7F) shown as '?'
// (its own bytes while the sink's raw_names is set).
// Returns the number of columns it takes on a terminal: its bytes, or where
// names are UTF-8, its characters (a wide East Asian character counts two,
// a combining mark none, a byte outside a valid sequence one).
unsigned print_shown(report_sink *sink, const char *text);

// The columns `text` takes on a terminal, as print_shown counts them.
unsigned shown_columns(const char *text);

// Prints `text` and ends the line.
void print_line(report_sink *sink, const char *text);

// End the line before, then print `label` and `value` (see print_grouped)
// or `crc` (see print_crc): a footer's, an identity or a summary line, left
// for the caller to end.
void print_grouped_after(report_sink *sink, const char *label, file_size_t value);
void print_crc_after(report_sink *sink, const char *label, uint32_t crc, bool lower_case);

// Prints a listing line up to its CRC: the indent, `name` (shown as
// print_shown shows it) padded to NAME_COLUMNS, the size and `fields`, each
// in its column.
void print_listing_head(report_sink *sink, const char *name, file_size_t size,
                        const entry_fields *fields);

// Ends a listing line: `crc` (see print_crc) when the file was read, else
// LISTING_ERROR.
void print_listing_end(report_sink *sink, bool read, uint32_t crc, bool lower_case);

// Writes `value` in decimal without grouping; `out` holds 21 bytes.
void format_decimal(char *out, file_size_t value);

#endif
