// A listing line's fields made from an entry's packed date, time and
// attributes, and the columns of the line: made here alone, for the
// listing, the identity checksum and folvane-compare's output alike.
#ifndef FOLVANE_REPORT_FORMAT_H
#define FOLVANE_REPORT_FORMAT_H

#include <stdint.h>

#include "platform/platform.h"
#include "report/labels.h"

// A date as a directory entry packs it: bits 9-15 the year after
// DOS_FIRST_YEAR (seven bits, so up to DOS_LAST_YEAR), bits 5-8 the month,
// bits 0-4 the day. A time: bits 11-15 the hour, 5-10 the minute, 0-4 the
// seconds halved. The fields are shown as they are packed, even where no
// calendar has them (month 0 or 15, hour 24 to 31, minute 60 to 63).
// (DOS_FIRST_YEAR and DOS_LAST_YEAR are the system interface's, platform.h.)

inline unsigned date_year(uint16_t date) { return DOS_FIRST_YEAR + (date >> 9); }
inline unsigned date_month(uint16_t date) { return (date >> 5) & 0x0F; }
inline unsigned date_day(uint16_t date) { return date & 0x1F; }
inline unsigned time_hour(uint16_t time) { return time >> 11; }
inline unsigned time_minute(uint16_t time) { return (time >> 5) & 0x3F; }

// The columns of a listing line, left to right: LISTING_INDENT, the name
// padded with spaces to NAME_COLUMNS (a longer name pushes the rest right),
// the size in SIZE_COLUMNS or more (see print_grouped), FIELD_GAP, the
// date, FIELD_GAP, the time, FIELD_GAP, the letters, CRC_GAP, then the CRC
// or LISTING_ERROR when the file was not read (the texts in labels.h).
enum {
    NAME_COLUMNS = 14,
    SIZE_COLUMNS = 11,
    DATE_LENGTH = 10,     // MM-DD-YYYY
    TIME_LENGTH = 6,      // hh:mmx, the hour right-aligned, x a or p
    LETTERS_LENGTH = 3,   // S, H, R or a space each
    CRC_LENGTH = 8,
    // From the end of the size field to the CRC.
    LISTING_TAIL = 3 * (sizeof report_labels::FIELD_GAP - 1) + DATE_LENGTH + TIME_LENGTH +
                   LETTERS_LENGTH + sizeof report_labels::CRC_GAP - 1,
};

// The date, time and attribute letters of one entry, as the listing line
// shows them and the identity checksum takes them.
struct entry_fields {
    char date[DATE_LENGTH + 1];
    char time[TIME_LENGTH + 1];
    char letters[LETTERS_LENGTH + 1];
};

// Writes "MM-DD-YYYY" for a packed date into `out` (DATE_LENGTH + 1 bytes).
void format_date(char *out, uint16_t date);

// Writes "hh:mmx" for a packed time into `out` (TIME_LENGTH + 1 bytes):
// the hour from 1 to 12 in two columns, then 'a' before noon, 'p' after.
void format_time(char *out, uint16_t time);

// Writes the letters of the attributes `attrib` (ATTR_SYSTEM, ATTR_HIDDEN,
// ATTR_READ_ONLY; the others are not shown) into `out` (LETTERS_LENGTH + 1
// bytes): "SHR", each letter a space when its attribute is not set.
void format_letters(char *out, unsigned attrib);

// Fills `fields` with the three above.
void format_entry_fields(entry_fields *fields, uint16_t date, uint16_t time, unsigned attrib);

#endif
