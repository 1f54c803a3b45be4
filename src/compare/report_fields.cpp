// The fields of a report's lines taken apart: hexadecimal CRCs, grouped
// numbers, dates, times, attribute letters, and a listing line whose name
// and size may run together.
#include "compare/report_shared.h"

#include <string.h>

#include "report/fields.h"
#include "report/format.h"

namespace report_shared {

bool begins(text t, const char *prefix, size_t length)
{
    return t.n >= length && memcmp(t.s, prefix, length) == 0;
}

}  // namespace report_shared

namespace {

using namespace report_shared;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of each hexadecimal digit, either case; -1 for other bytes.
struct hex_digits {
    signed char value[256];
};
constexpr hex_digits make_hex_digits()
{
    hex_digits h{};
    for (int c = 0; c < 256; c++)
        h.value[c] = (signed char)(c >= '0' && c <= '9'   ? c - '0'
                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                          : -1);
    return h;
}
constexpr hex_digits hex_value = make_hex_digits();

// The grouped number that ends at s + end: digit groups of three joined by
// commas after a leading group of one to three digits (four or more from
// 1,000,000,000 up, with exactly two commas after it). Returns where it
// begins, or -1.
long parse_grouped_back(const char *s, size_t end, uint64_t *value)
{
    size_t i = end, commas = 0;
    // Groups of three after a comma.
    while (i >= 4 && is_digit(s[i - 1]) && is_digit(s[i - 2]) && is_digit(s[i - 3]) &&
           s[i - 4] == ',' && commas < 2) {
        i -= 4;
        commas++;
    }
    size_t lead_end = i;
    while (i > 0 && is_digit(s[i - 1]) && lead_end - i < 17)
        i--;
    size_t lead = lead_end - i;
    if (lead == 0 || (lead > 3 && commas < 2) || (lead > 1 && s[i] == '0'))
        return -1;
    if (i > 0 && is_digit(s[i - 1]))
        return -1;
    uint64_t v = 0;
    for (size_t j = i; j < end; j++) {
        if (s[j] == ',')
            continue;
        if (v > (UINT64_MAX - 9) / 10)
            return -1;
        v = v * 10 + (uint64_t)(s[j] - '0');
    }
    *value = v;
    return (long)i;
}

bool two_digits(const char *s, unsigned *v)
{
    if (!is_digit(s[0]) || !is_digit(s[1]))
        return false;
    *v = (unsigned)(s[0] - '0') * 10 + (unsigned)(s[1] - '0');
    return true;
}

// "MM-DD-YYYY" as the listing prints a packed date.
bool parse_date(const char *s, uint16_t *date)
{
    unsigned month, day, hi, lo;
    if (!two_digits(s, &month) || s[2] != '-' || !two_digits(s + 3, &day) || s[5] != '-' ||
        !two_digits(s + 6, &hi) || !two_digits(s + 8, &lo))
        return false;
    unsigned year = hi * 100 + lo;
    if (month > 15 || day > 31 || year < DOS_FIRST_YEAR || year > DOS_LAST_YEAR)
        return false;
    *date = (uint16_t)((year - DOS_FIRST_YEAR) << 9 | month << 5 | day);
    return true;
}

// "hh:mmx" (the hour right-aligned in two columns, x a or p).
bool parse_time(const char *s, uint16_t *time)
{
    unsigned hour, minute;
    if (s[0] == ' ') {
        if (!is_digit(s[1]) || s[1] == '0')
            return false;
        hour = (unsigned)(s[1] - '0');
    } else if (!two_digits(s, &hour) || hour < 10) {
        return false;
    }
    if (hour > 12 || s[2] != ':' || !two_digits(s + 3, &minute) || minute > 63)
        return false;
    if (s[5] != 'a' && s[5] != 'p')
        return false;
    unsigned h24 = (hour == 12 ? 0 : hour) + (s[5] == 'p' ? 12 : 0);
    *time = (uint16_t)(h24 << 11 | minute << 5);
    return true;
}

bool parse_letters(const char *s, uint8_t *letters)
{
    if ((s[0] != 'S' && s[0] != ' ') || (s[1] != 'H' && s[1] != ' ') ||
        (s[2] != 'R' && s[2] != ' '))
        return false;
    *letters = (uint8_t)((s[0] == 'S' ? LETTER_S : 0) | (s[1] == 'H' ? LETTER_H : 0) |
                         (s[2] == 'R' ? LETTER_R : 0));
    return true;
}

// The columns that the `n` bytes at `s` take, as the scan pads names.
size_t columns_of(const char *s, size_t n)
{
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; i++)
        ascii = (unsigned char)s[i] < 0x80;
    if (ascii)
        return n;
    return shown_columns(std::string(s, n).c_str());
}

// Where the name ends when a space comes before the size, which begins at
// s + digits_from and ends at s + end. The size takes 11 columns (more, from
// 1,000,000,000 up), the name before it 14 (more when it is longer): a name
// of 14 columns or more ends where the size field begins, spaces and all;
// a shorter one may end in spaces that look like the padding.
void place_name(const char *s, size_t digits_from, size_t end, listing *l)
{
    size_t width = end - digits_from < 11 ? 11 : end - digits_from;
    size_t field = end >= width ? end - width : 0;
    bool aligned = field > 4 && field <= digits_from;
    for (size_t i = field; aligned && i < digits_from; i++)
        aligned = s[i] == ' ';
    if (!aligned)
        field = digits_from;
    size_t trimmed = field;
    while (trimmed > 5 && s[trimmed - 1] == ' ')
        trimmed--;
    l->name_end = trimmed;
    l->spaces = 0;
    if (!aligned || trimmed == field)
        return;
    if (trimmed - 4 >= 14 && columns_of(s + 4, trimmed - 4) >= 14)
        l->name_end = field;   // no padding after a name of 14 columns
    else
        l->spaces = field - trimmed;
}

// Reads the size field of a listing line, which ends at s + end, into `l`
// (size, digits, where the name ends; see `readings`). A size below
// 100,000,000 has a space before it; a bigger one may follow the name with
// none. Returns false when there is no size field.
bool parse_size_field(const char *s, size_t end, listing *l)
{
    size_t i = end, commas = 0;
    while (i >= 8 && commas < 2 && s[i - 4] == ',' && is_digit(s[i - 1]) && is_digit(s[i - 2]) &&
           is_digit(s[i - 3])) {
        i -= 4;
        commas++;
    }
    size_t lead_end = i;
    while (i > 4 && is_digit(s[i - 1]))
        i--;
    size_t lead = lead_end - i;
    l->run = s + i;
    l->run_length = end - i;
    l->readings = 0;
    size_t digits_from;
    l->spaces = 0;
    if (i > 4 && s[i - 1] == ' ') {
        if (lead == 0 || (lead > 3 && commas < 2) || (lead > 1 && s[i] == '0') || lead > 13)
            return false;
        digits_from = i;
        place_name(s, i, end, l);
    } else {
        // Glued to the name: a leading group of three digits or more.
        uint16_t readings = 0;
        if (commas < 2)
            return false;
        // The name takes 14 columns or more, or padding would follow it.
        for (size_t k = 3; k <= lead && k <= 13; k++)
            if (s[lead_end - k] != '0' && lead_end - k >= 4 + 14 &&
                columns_of(s + 4, lead_end - k - 4) >= 14)
                readings = (uint16_t)(readings | 1u << k);
        if (!readings)
            return false;
        unsigned fewest = 3;
        while (!(readings & (1u << fewest)))
            fewest++;
        l->fewest = fewest;
        if (readings & (readings - 1))
            l->readings = readings;
        digits_from = lead_end - fewest;
        l->name_end = digits_from;
    }
    uint64_t v = 0;
    size_t k = 0;
    for (size_t j = digits_from; j < end; j++) {
        if (s[j] == ',')
            continue;
        v = v * 10 + (uint64_t)(s[j] - '0');
        l->digits[k++] = s[j];
    }
    l->digits[k] = '\0';
    l->digits_length = k;
    l->size = v;
    return true;
}

// The part after the size: "  MM-DD-YYYY  hh:mmx  SHR    " then the CRC.
const size_t TAIL_BEFORE_CRC = 2 + 10 + 2 + 6 + 2 + 3 + 4;

// A size field after a name whose end is known (a raw name): spaces, then
// the number, to s + end.
bool parse_size_after(const char *s, size_t from, size_t end, listing *l)
{
    uint64_t v;
    if (end <= from || !parse_grouped_field(text{s + from, end - from}, 0, &v))
        return false;
    size_t k = 0;
    for (size_t j = from; j < end; j++)
        if (is_digit(s[j]))
            l->digits[k++] = s[j];
    l->digits[k] = '\0';
    l->digits_length = k;
    l->size = v;
    l->readings = 0;
    l->spaces = 0;
    l->name_end = from;
    return true;
}

}  // namespace

namespace report_shared {

// Eight hexadecimal digits, either case.
bool parse_hex8(const char *s, uint32_t *value)
{
    uint32_t v = 0;
    int bad = 0;
    for (int i = 0; i < 8; i++) {
        int d = hex_value.value[(unsigned char)s[i]];
        bad |= d;
        v = v << 4 | (uint32_t)(d & 15);
    }
    *value = v;
    return bad >= 0;
}

// A whole field of a grouped number: spaces, then the number to the end.
bool parse_grouped_field(text t, size_t from, uint64_t *value)
{
    if (t.n <= from)
        return false;
    long start = parse_grouped_back(t.s, t.n, value);
    if (start < (long)from)
        return false;
    for (size_t i = from; i < (size_t)start; i++)
        if (t.s[i] != ' ')
            return false;
    return true;
}

// Takes a listing line apart. `known_end`: where the name ends, when the
// line says so (a raw name), else 0. A name may begin with spaces: it
// always begins in column 5.
bool parse_listing(text t, listing *l, size_t known_end)
{
    if (t.n < 4 + 1 + 1 + TAIL_BEFORE_CRC + 5 || !BEGINS(t, "    "))
        return false;
    size_t crc_length;
    if (t.s[t.n - 1] == 'R' && t.n >= 5 && memcmp(t.s + t.n - 5, "ERROR", 5) == 0) {
        crc_length = 5;
        l->read = false;
        l->crc = 0;
    } else {
        crc_length = 8;
        if (t.n < 4 + 1 + 1 + TAIL_BEFORE_CRC + 8 || !parse_hex8(t.s + t.n - 8, &l->crc))
            return false;
        l->read = true;
    }
    const char *tail = t.s + t.n - crc_length - TAIL_BEFORE_CRC;
    if (memcmp(tail, "  ", 2) != 0 || memcmp(tail + 12, "  ", 2) != 0 ||
        memcmp(tail + 20, "  ", 2) != 0 || memcmp(tail + 25, "    ", 4) != 0)
        return false;
    l->date_text = tail + 2;
    l->time_text = tail + 14;
    l->letters_text = tail + 22;
    if (!parse_date(l->date_text, &l->date) || !parse_time(l->time_text, &l->time) ||
        !parse_letters(l->letters_text, &l->letters))
        return false;
    size_t size_end = (size_t)(tail - t.s);
    if (known_end ? !parse_size_after(t.s, known_end, size_end, l)
                  : !parse_size_field(t.s, size_end, l))
        return false;
    size_t name_end = l->name_end;
    if (name_end <= 4 || name_end - 4 > UINT16_MAX)
        return false;
    l->name.s = t.s + 4;
    l->name.n = name_end - 4;
    return true;
}

bool is_header(text t)
{
    if (t.n == 0)
        return false;
    if (t.s[0] == '/')
        return true;
    if (t.n >= 2 && t.s[0] == '\\' && t.s[1] == '\\')
        return true;
    // A drive text: its drive is the byte the argument named before its
    // ':', whatever it is ("C:\\", "\\:\\", " :\\", "?:\\"). No other line
    // of a report has a ':' second.
    return t.n >= 2 && t.s[1] == ':';
}

bool has_lower(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] >= 'a' && s[i] <= 'z')
            return true;
    return false;
}

}  // namespace report_shared
