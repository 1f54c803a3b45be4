/*
 * Writes the fields of a report through a report_sink: sizes grouped by thousands, CRCs, names and
 * whole listing lines. A listing line takes two calls in order: print_listing_head writes the
 * name, size, date, time and letters and leaves the line open, and print_listing_end adds the CRC
 * or the error text and the line break. Names are padded by the columns a terminal gives them, not
 * by their bytes, which is why the UTF-8 decoding and the width tables are here.
 */
#include "report/fields.h"

#include "platform/text.h"
#include "report/labels.h"

using namespace report_labels;

namespace {

#if !defined(FOLVANE_DOS)
// Code points in [first, last] and the columns a terminal gives each.
struct column_range {
    uint32_t first, last;
};

// East Asian wide and fullwidth characters, emoji included.
const column_range wide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
// Combining marks, zero-width spaces and joiners, variation selectors.
const column_range zero_width[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

bool in_ranges(uint32_t c, const column_range *ranges, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        if (c >= ranges[i].first && c <= ranges[i].last)
            return true;
    return false;
}

// Decodes the UTF-8 sequence at `s` into `*c`. Returns its length, or 0
// when `s` does not start a valid sequence (overlong forms and surrogates
// are not valid).
unsigned decode_utf8(const unsigned char *s, uint32_t *c)
{
    // `lowest` is the smallest code point that needs this length, so that a longer form of a
    // smaller one is refused: E0 80 80 decodes to 0, below 0x800, and returns 0.
    unsigned length;
    uint32_t lowest;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        length = 2, lowest = 0x80, *c = s[0] & 0x1F;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3, lowest = 0x800, *c = s[0] & 0x0F;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4, lowest = 0x10000, *c = s[0] & 0x07;
    } else {
        return 0;
    }
    for (unsigned i = 1; i < length; i++) {
        // The text's terminating NUL fails this test too, so a sequence cut off by the end of the
        // text is never read past it.
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        *c = (*c << 6) | (s[i] & 0x3F);
    }
    bool surrogate = *c >= 0xD800 && *c <= 0xDFFF;
    return (*c < lowest || *c > 0x10FFFF || surrogate) ? 0 : length;
}

// The columns `text` takes on a UTF-8 terminal.
unsigned utf8_columns(const char *text)
{
    const unsigned char *s = (const unsigned char *)text;
    unsigned columns = 0;
    while (*s) {
        uint32_t c;
        // ASCII and bytes that start no valid sequence both give 0 here: each takes one column and
        // one byte, and decoding resumes at the very next byte.
        unsigned length = *s < 0x80 ? 0 : decode_utf8(s, &c);
        if (length == 0) {
            columns++;
            s++;
            continue;
        }
        if (in_ranges(c, wide, sizeof wide / sizeof wide[0]))
            columns += 2;
        else if (!in_ranges(c, zero_width, sizeof zero_width / sizeof zero_width[0]))
            columns++;
        s += length;
    }
    return columns;
}
#endif

// The columns a terminal gives `text`. DOS names are bytes of a code page,
// one column each; elsewhere names are UTF-8 where the system says so.
unsigned columns_of(const char *text)
{
#if defined(FOLVANE_DOS)
    return text_length(text);
#else
    return platform.utf8_names ? utf8_columns(text) : text_length(text);
#endif
}


// Prints `value` right-aligned in at least three columns.
void print_leading_group(report_sink *sink, file_size_t value)
{
    char digits[21];
    format_decimal(digits, value);
    // A longer group is printed whole and widens the field: 1234 gets no spaces.
    for (unsigned length = text_length(digits); length < 3; length++)
        out_char(sink, ' ');
    out_text(sink, digits);
}

}  // namespace

// Below 1000 million the result is always 11 columns wide, so that sizes line up: 1234567 gives "
// 1,234,567", and 5 gives ten spaces and the digit.
void print_grouped(report_sink *sink, file_size_t value)
{
    bool started = false;
    file_size_t millions = value / 1000000;
    if (millions != 0) {
        print_leading_group(sink, millions);
        out_char(sink, ',');
        value %= 1000000;
        // Once a group is out, the later ones need their leading zeros: 1000005 must end in
        // "000,005".
        started = true;
    } else {
        // Stands for three digits and the comma.
        out_text(sink, "    ");
    }

    unsigned thousands = (unsigned)(value / 1000);
    if (started) {
        out_printf(sink, "%03u,", thousands);
        value %= 1000;
    } else if (thousands != 0) {
        out_printf(sink, "%3u,", thousands);
        value %= 1000;
        started = true;
    } else {
        out_text(sink, "    ");
    }

    out_printf(sink, started ? "%03u" : "%3u", (unsigned)value);
}

void print_crc(report_sink *sink, uint32_t crc, bool lower_case)
{
    out_printf(sink, lower_case ? "%08lx" : "%08lX", (unsigned long)crc);
}

// Returns the columns of `text` itself, without the escape bytes, so callers can pad by it in
// either mode.
unsigned print_shown(report_sink *sink, const char *text)
{
    if (sink->raw_names) {
        for (const char *c = text; *c; c++) {
            if (is_control_char(*c)) {
                out_char(sink, (char)RAW_ESCAPE);
                // Flipping one bit is undone by flipping it again: 0x01 goes out as 0x41.
                out_char(sink, (char)((unsigned char)*c ^ 0x40));
            } else {
                out_char(sink, *c);
            }
        }
        out_char(sink, (char)RAW_ESCAPE);
        out_char(sink, (char)RAW_END);
        return columns_of(text);
    }
    for (const char *c = text; *c; c++)
        out_char(sink, shown_char(*c));
    return columns_of(text);
}

void print_line(report_sink *sink, const char *text)
{
    out_text(sink, text);
    out_char(sink, '\n');
}

// The break comes before the label and none follows the value, so the line stays open until the
// next output ends it.
void print_grouped_after(report_sink *sink, const char *label, file_size_t value)
{
    out_char(sink, '\n');
    out_text(sink, label);
    print_grouped(sink, value);
}

void print_crc_after(report_sink *sink, const char *label, uint32_t crc, bool lower_case)
{
    out_char(sink, '\n');
    out_text(sink, label);
    print_crc(sink, crc, lower_case);
}

void print_listing_head(report_sink *sink, const char *name, file_size_t size,
                        const entry_fields *fields)
{
    out_text(sink, LISTING_INDENT);
    // A name of NAME_COLUMNS or more is not cut; it gets no padding and pushes the size to the
    // right.
    for (unsigned width = print_shown(sink, name); width < NAME_COLUMNS; width++)
        out_char(sink, ' ');
    print_grouped(sink, size);
    const char *const pieces[] = {FIELD_GAP, fields->date,    FIELD_GAP, fields->time,
                                  FIELD_GAP, fields->letters, CRC_GAP};
    for (const char *piece : pieces)
        out_text(sink, piece);
}

// `crc` is ignored when `read` is false.
void print_listing_end(report_sink *sink, bool read, uint32_t crc, bool lower_case)
{
    if (read) {
        print_crc(sink, crc, lower_case);
        out_char(sink, '\n');
    } else {
        print_line(sink, LISTING_ERROR);
    }
}

unsigned shown_columns(const char *text)
{
    return columns_of(text);
}

// `out` needs room for 20 digits and the terminator, enough for any unsigned 64-bit value.
void format_decimal(char *out, file_size_t value)
{
    char digits[21];
    unsigned n = 0;
    // Digits come out lowest first and are reversed below; testing at the end lets 0 give "0".
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
}
