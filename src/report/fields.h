// The fields of report lines that more than one line shares: grouped
// numbers, CRC values in the case the run asked for, and texts from names
// and arguments shown so that they cannot break the report's lines.
#ifndef FOLVANE_REPORT_FIELDS_H
#define FOLVANE_REPORT_FIELDS_H

#include <stdint.h>

#include "platform/platform.h"

// Prints `value` right-aligned in 11 columns with commas between groups of
// three digits; from 1,000,000,000 up the leading group holds four or more
// digits (4294,967,295).
void print_grouped(file_size_t value);

// Prints `crc` as eight hexadecimal digits, a-f when `lower_case`.
void print_crc(uint32_t crc, bool lower_case);

// Prints `text` with control characters (0x01-0x1F, 0x7F) shown as '?'
// (its own bytes while out_raw_names is on).
// Returns the number of columns it takes on a terminal: its bytes, or where
// names are UTF-8, its characters (a wide East Asian character counts two,
// a combining mark none, a byte outside a valid sequence one).
unsigned print_shown(const char *text);

// The columns `text` takes on a terminal, as print_shown counts them.
unsigned shown_columns(const char *text);

// Writes `value` in decimal without grouping; `out` holds 21 bytes.
void format_decimal(char *out, file_size_t value);

#endif
