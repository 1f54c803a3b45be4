#include "compare/report_reader.h"

#include <stdio.h>
#include <string.h>

#include <unordered_map>

#include "checksum/checksum.h"
#include "checksum/crc32.h"
#include "report/fields.h"
#include "report/labels.h"
#include "report/output.h"

namespace {

using namespace report_labels;

// Where the reader is inside a block.
enum block_state {
    OUTSIDE,       // between blocks (or before the first)
    LISTING,       // after the header: listing lines, or a status line
    STATUS,        // after "No matching files found." or "cannot be read"
    FOOTER,        // after the first footer line
    SUMMARY,       // in the run summary
    FINISHED       // after the summary's last line
};

struct text {
    const char *s;
    size_t n;
};

bool begins(text t, const char *prefix, size_t length)
{
    return t.n >= length && memcmp(t.s, prefix, length) == 0;
}
#define BEGINS(t, literal) begins(t, literal, sizeof literal - 1)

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
    if (month > 15 || day > 31 || year < 1980 || year > 1980 + 127)
        return false;
    *date = (uint16_t)((year - 1980) << 9 | month << 5 | day);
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

// Continues `crc` over the eight hexadecimal digits at `hex` as upper case,
// one table lookup a byte (the call of an engine costs more for eight).
uint32_t crc_of_hex(const char *hex, uint32_t crc)
{
    uint32_t c = ~crc;
    for (int i = 0; i < 8; i++) {
        unsigned char b = (unsigned char)hex[i];
        if (b >= 'a' && b <= 'f')
            b = (unsigned char)(b - 'a' + 'A');
        c = (c >> 8) ^ crc32_table.entry[(c ^ b) & 0xFF];
    }
    return ~c;
}

// A listing line taken apart; texts point into the line.
struct listing {
    text name;
    uint64_t size;
    char digits[24];
    size_t digits_length;
    const char *date_text, *time_text, *letters_text, *crc_text;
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

// Takes a listing line apart. `known_end`: where the name ends, when the
// line says so (a raw name), else 0. A name may begin with spaces: it
// always begins in column 5.
bool parse_listing(text t, listing *l, size_t known_end = 0)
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
        l->crc_text = t.s + t.n - 8;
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
    char c = (char)(t.s[0] | 0x20);
    return t.n >= 2 && c >= 'a' && c <= 'z' && t.s[1] == ':';
}

bool has_lower(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] >= 'a' && s[i] <= 'z')
            return true;
    return false;
}

void problem(report_reader *r, uint32_t line, problem_kind kind, const std::string &what)
{
    r->tree->problems.push_back(report_problem{line, kind, what, line});
}

std::string shown(text t)
{
    return std::string(t.s, t.n);
}

// The CRC of a relative path as the identity seed checksums it: the
// report's separator counts as a backslash.
uint32_t seed_of(const std::string &relative, char separator)
{
    std::string t = relative;
    for (char &c : t)
        if (c == separator)
            c = '\\';
    return crc32_update(t.data(), t.size(), 0);
}

void start_block(report_reader *r, text t)
{
    r->header.assign(t.s, t.n);
    r->block_line = r->tree->lines;
    r->footer_line = 0;
    r->block_files = 0;
    r->block_bytes = 0;
    r->block_crc = 0;
    r->identity_sum = 0;
    r->block_question = false;
    r->footer_seen[0] = r->footer_seen[1] = r->footer_seen[2] = false;
    r->block_sums.clear();
    r->block_glued.clear();
    tree_directory d = {};
    d.line = r->block_line;
    d.state = DIRECTORY_LISTED;
    r->tree->directories.push_back(d);
    if (has_lower(t.s, t.n))
        r->tree->folded = false;
    r->state = LISTING;
}

bool footer_bytes_agree(uint64_t footer, uint64_t sum)
{
    // MS-DOS sums sizes in 32 bits.
    return footer == sum || (footer <= UINT32_MAX && footer == (sum & UINT32_MAX));
}

// The line whose CRC, changed by the difference between the footer's sum
// and the listing's, makes the identity value agree too: the CRC that was
// damaged. Returns its index in block_sums, or -1.
long find_damaged_crc(const report_reader *r, uint32_t printed_identity, uint32_t seed)
{
    uint32_t delta = r->footer_crc - r->block_crc;
    for (size_t i = 0; i < r->block_sums.size(); i++) {
        const report_reader::line_sum &s = r->block_sums[i];
        if (!s.read)
            continue;
        std::string was = crc_text(s.crc), now = crc_text(s.crc + delta);
        uint32_t old_add = crc_of_hex(was.data(), s.before_crc);
        uint32_t new_add = crc_of_hex(now.data(), s.before_crc);
        if (identity_fold(seed + r->identity_sum - old_add + new_add) == printed_identity)
            return (long)i;
    }
    return -1;
}

// A size glued to a name that ends in digits is read with the fewest
// digits; when the footer's byte count is another sum, the readings of the
// block's glued lines that make it are searched for, line by line in
// order, each line's readings from the fewest digits up: the first found
// is taken (the size gets more digits, the name fewer). The directory
// value cannot tell, since the name and the size are checksummed as one
// text. Returns false when the search was cut short.
bool settle_glued_sizes(report_reader *r)
{
    report_tree *t = r->tree;
    if (r->block_glued.empty() || !r->footer_seen[1] || r->footer_bytes == r->block_bytes)
        return true;
    struct choice {
        std::vector<uint64_t> sizes;   // by reading, the fewest digits first
        std::vector<unsigned> digits;  // the leading group's digits
    };
    std::vector<choice> lines;
    typedef unsigned __int128 wide;
    wide others = r->block_bytes;
    for (const report_reader::glued_size &g : r->block_glued) {
        choice c;
        for (unsigned k = g.fewest; k <= 13; k++) {
            if (!(g.readings & (1u << k)))
                continue;
            uint64_t size = 0;
            for (size_t i = g.digits.size() - 6 - k; i < g.digits.size(); i++)
                size = size * 10 + (uint64_t)(g.digits[i] - '0');
            c.sizes.push_back(size);
            c.digits.push_back(k);
        }
        others -= c.sizes[0];
        lines.push_back(c);
    }
    // The least and the most that the lines from i on can add.
    size_t n = lines.size();
    std::vector<wide> least(n + 1, 0), most(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        least[i] = least[i + 1] + lines[i].sizes.front();
        most[i] = most[i + 1] + lines[i].sizes.back();
    }
    wide target = r->footer_bytes;
    if (target < others)
        return true;
    target -= others;
    // Depth first, without recursion (a directory may hold any number of
    // such lines): pick[i] is line i's reading, need[i] what the lines from
    // i on must add.
    std::vector<size_t> pick(n + 1, 0);
    std::vector<wide> need(n + 1, 0);
    need[0] = target;
    long budget = 200000;
    size_t i = 0;
    bool found = false;
    pick[0] = 0;
    while (!found && budget-- > 0) {
        if (i == n) {
            found = need[n] == 0;
            if (found)
                break;
            i--;
            pick[i]++;
            continue;
        }
        bool fits = need[i] >= least[i] && need[i] <= most[i] &&
                    pick[i] < lines[i].sizes.size() && lines[i].sizes[pick[i]] <= need[i];
        if (fits) {
            need[i + 1] = need[i] - lines[i].sizes[pick[i]];
            i++;
            pick[i] = 0;
            continue;
        }
        // Line i has no more readings: back to the line before.
        if (i == 0)
            return true;   // no reading adds up: the footer is damaged
        i--;
        pick[i]++;
    }
    if (!found)
        return false;   // the search was cut short
    for (size_t k = 0; k < n; k++) {
        const report_reader::glued_size &g = r->block_glued[k];
        tree_file &f = t->files[g.file];
        unsigned more = lines[k].digits[pick[k]] - g.fewest;
        r->block_bytes = r->block_bytes - f.size + lines[k].sizes[pick[k]];
        f.size = lines[k].sizes[pick[k]];
        f.name_length = (uint16_t)(f.name_length - more);
        t->names[f.name_at + f.name_length] = '\0';
    }
    return true;
}

// ---- Names read again: '?' and spaces at the end of a name
//
// A report shows a control character in a name as '?', and a name shorter
// than its column may end in spaces that look like the padding. When a
// block's directory value does not agree with its lines as read, the
// readings that these allow are tried: those that make the value agree are
// the names.

// identity_fold is affine over GF(2) in the bits of the sum and of its
// eight hexadecimal digits, and each digit depends on one nibble of the
// sum: fold(s) = fold(0) ^ part[0][nibble 0] ^ ... ^ part[7][nibble 7].
// The sums that fold to a value are found by meeting in the middle: the
// values of the low four nibbles in a table ordered by their top 16 bits,
// those of the high four looked up.
struct unfold_table {
    uint32_t part[8][16];
    uint32_t fold0;
    std::vector<uint32_t> start;     // by top 16 bits of the value
    std::vector<uint32_t> value;     // of each low half, in that order
    std::vector<uint16_t> low;
};

const unfold_table &unfolding()
{
    static const unfold_table table = [] {
        unfold_table u;
        u.fold0 = identity_fold(0);
        for (int i = 0; i < 8; i++)
            for (uint32_t v = 0; v < 16; v++)
                u.part[i][v] = identity_fold(v << (4 * i)) ^ u.fold0;
        std::vector<uint32_t> values(65536);
        u.start.assign(65537, 0);
        for (uint32_t x = 0; x < 65536; x++) {
            values[x] = u.part[0][x & 15] ^ u.part[1][x >> 4 & 15] ^ u.part[2][x >> 8 & 15] ^
                        u.part[3][x >> 12];
            u.start[(values[x] >> 16) + 1]++;
        }
        for (size_t b = 1; b <= 65536; b++)
            u.start[b] += u.start[b - 1];
        u.value.resize(65536);
        u.low.resize(65536);
        std::vector<uint32_t> at(u.start.begin(), u.start.end() - 1);
        for (uint32_t x = 0; x < 65536; x++) {
            uint32_t k = at[values[x] >> 16]++;
            u.value[k] = values[x];
            u.low[k] = (uint16_t)x;
        }
        return u;
    }();
    return table;
}

// Every identity sum whose directory value is `printed`.
std::vector<uint32_t> unfold(uint32_t printed)
{
    const unfold_table &u = unfolding();
    std::vector<uint32_t> sums;
    for (uint32_t y = 0; y < 65536; y++) {
        uint32_t need = printed ^ u.fold0 ^ u.part[4][y & 15] ^ u.part[5][y >> 4 & 15] ^
                        u.part[6][y >> 8 & 15] ^ u.part[7][y >> 12];
        for (uint32_t k = u.start[need >> 16]; k < u.start[(need >> 16) + 1]; k++)
            if (u.value[k] == need)
                sums.push_back(y << 16 | u.low[k]);
    }
    return sums;
}

// What a '?' of a report's name may stand for: itself or a control character.
const unsigned UNKNOWN_VALUES = 33;
unsigned char unknown_value(unsigned i)
{
    return (unsigned char)(i == 0 ? '?' : i == 32 ? 0x7F : i);
}

// One name and the readings it allows: reading 0 is the name as read;
// reading v puts v % (spaces + 1) spaces after it and reads its '?'s by
// the digits of v / (spaces + 1) in base 33.
struct name_readings {
    std::string name;
    std::vector<size_t> unknown;   // where its '?'s are
    unsigned spaces;
    uint32_t count;
};

name_readings readings_of(const std::string &name, unsigned spaces, bool raw, unsigned most_unknown)
{
    name_readings n = {name, {}, spaces, 1};
    if (!raw)
        for (size_t i = 0; i < name.size(); i++)
            if (name[i] == '?')
                n.unknown.push_back(i);
    if (n.unknown.size() > most_unknown)
        n.unknown.clear();
    n.count = spaces + 1;
    for (size_t i = 0; i < n.unknown.size(); i++)
        n.count *= UNKNOWN_VALUES;
    return n;
}

std::string reading(const name_readings &n, uint32_t v)
{
    std::string s = n.name;
    uint32_t code = v / (n.spaces + 1);
    for (size_t at : n.unknown) {
        s[at] = (char)unknown_value(code % UNKNOWN_VALUES);
        code /= UNKNOWN_VALUES;
    }
    return s.append(v % (n.spaces + 1), ' ');
}

// A listing line's addition to the identity sum with `name` for its name.
uint32_t identity_of(const std::string &name, const tree_file &f)
{
    char rest[96];
    unsigned hour = f.time >> 11;
    int n = snprintf(rest, sizeof rest, "%llu%02u-%02u-%04u%2u:%02u%c%c%c%c",
                     (unsigned long long)f.size, (f.date >> 5) & 15u, f.date & 31u,
                     (f.date >> 9) + 1980u, hour % 12 == 0 ? 12 : hour % 12, (f.time >> 5) & 63u,
                     hour < 12 ? 'a' : 'p', f.letters & LETTER_S ? 'S' : ' ',
                     f.letters & LETTER_H ? 'H' : ' ', f.letters & LETTER_R ? 'R' : ' ');
    if (f.read)
        n += snprintf(rest + n, sizeof rest - (size_t)n, "%s", crc_text(f.crc).c_str());
    uint32_t crc = crc32_update(name.data(), name.size(), 0);
    return crc32_update(rest, (size_t)n, crc);
}

enum reading_result {
    NAMES_AGREE,       // a reading makes the directory value agree: taken
    NAMES_DISAGREE,    // none does: the block is damaged
    NAMES_UNCHECKED    // too many '?' to try them all
};

// Bounds of the search, so that a block's value is never taken from a
// chance agreement (about one in 10,000 at most) and a report of any size
// is read in time.
const unsigned MOST_UNKNOWN = 2;             // '?' tried in one name or path
const uint64_t MOST_COMBINATIONS = 40000;    // of '?' readings
const uint64_t MOST_TRIES = 400000;          // readings tried against a sum
const size_t MOST_SPACED = 200000;           // readings with spaces kept

// Tries the readings of the block's names and of its path below the top
// (`relative`, changed to the reading taken) that its '?'s and spaces
// allow. `seeded`: the block is below the top of its argument.
reading_result read_names_again(report_reader *r, std::string *relative, bool seeded,
                                uint32_t printed)
{
    report_tree *t = r->tree;
    bool questions = false, exhaustive = true;
    // The path.
    name_readings path = readings_of(seeded ? *relative : std::string(), 0, r->raw_names,
                                     MOST_UNKNOWN);
    questions |= !r->raw_names && relative->find('?') != std::string::npos && seeded;
    exhaustive &= !questions || !path.unknown.empty();
    std::vector<uint32_t> seeds(path.count);
    for (uint32_t v = 0; v < path.count; v++)
        seeds[v] = seeded ? seed_of(reading(path, v), r->separator) : 0;
    // Names with '?': every reading is tried; names with spaces only: one
    // of them may hold more.
    struct line {
        size_t sum;
        name_readings names;
        std::vector<uint32_t> delta;   // by reading
    };
    std::vector<line> unknown;
    size_t spaced_count = 0;
    for (const report_reader::line_sum &s : r->block_sums)
        spaced_count += s.spaces;
    bool spaced_kept = spaced_count <= MOST_SPACED;
    std::vector<std::pair<uint32_t, uint32_t>> spaced;   // (delta, sum << 4 | spaces)
    uint64_t combinations = path.count;
    for (size_t i = 0; i < r->block_sums.size(); i++) {
        const report_reader::line_sum &s = r->block_sums[i];
        const tree_file &f = t->files[s.file];
        std::string name(file_name(*t, f), f.name_length);
        bool question = !r->raw_names && name.find('?') != std::string::npos;
        questions |= question;
        if (!question && (!s.spaces || !spaced_kept))
            continue;
        // A name with '?' is read with as many spaces as the report shows.
        name_readings n = readings_of(name, question ? 0 : s.spaces, r->raw_names, MOST_UNKNOWN);
        if (question && n.unknown.empty())
            exhaustive = false;
        if (!question || n.unknown.empty()) {
            for (uint32_t v = 1; v <= n.spaces && v < 16; v++)
                spaced.push_back({identity_of(reading(n, v), f) - s.identity,
                                  (uint32_t)i << 4 | v});
            continue;
        }
        combinations *= n.count;
        if (combinations > MOST_COMBINATIONS)
            return NAMES_UNCHECKED;
        line l = {i, n, std::vector<uint32_t>(n.count)};
        for (uint32_t v = 0; v < n.count; v++)
            l.delta[v] = identity_of(reading(n, v), f) - s.identity;
        unknown.push_back(l);
    }
    if (unknown.empty() && spaced.empty() && path.count == 1)
        return questions && !exhaustive ? NAMES_UNCHECKED : NAMES_DISAGREE;
    bool single = combinations * spaced.size() <= MOST_TRIES;
    bool pairs = combinations == 1 && (uint64_t)spaced.size() * spaced.size() / 2 <= MOST_TRIES;
    // Few tries are folded one by one; many are looked up among the sums
    // that fold to the value printed (undoing the fold costs about as much
    // as folding 4,096 sums).
    uint64_t tries = combinations * (1 + (single ? spaced.size() : 0)) +
                     (pairs ? (uint64_t)spaced.size() * spaced.size() / 2 : 0);
    bool direct = tries <= 4096;
    std::vector<uint32_t> sums;
    std::unordered_multimap<uint32_t, uint32_t> by_delta;
    if (!direct) {
        sums = unfold(printed);
        if (single)
            for (const auto &e : spaced)
                by_delta.emplace(e.first, e.second);
    }
    // Every combination of the '?' readings, as an odometer.
    std::vector<uint32_t> at(unknown.size(), 0);
    uint32_t path_at = 0;
    std::vector<uint32_t> taken;   // spaced readings taken with it
    bool found = false;
    for (uint64_t c = 0; c < combinations && !found; c++) {
        uint32_t base = seeds[path_at] + r->identity_sum;
        for (size_t i = 0; i < unknown.size(); i++)
            base += unknown[i].delta[at[i]];
        if (direct) {
            found = identity_fold(base) == printed;
            for (size_t e = 0; single && !found && e < spaced.size(); e++)
                if (identity_fold(base + spaced[e].first) == printed) {
                    taken = {spaced[e].second};
                    found = true;
                }
            for (size_t e = 0; pairs && !found && e < spaced.size(); e++)
                for (size_t g = e + 1; !found && g < spaced.size(); g++)
                    if (spaced[e].second >> 4 != spaced[g].second >> 4 &&
                        identity_fold(base + spaced[e].first + spaced[g].first) == printed) {
                        taken = {spaced[e].second, spaced[g].second};
                        found = true;
                    }
        }
        for (uint32_t sum : sums) {
            uint32_t need = sum - base;
            if (need == 0) {
                found = true;
            } else if (single) {
                auto it = by_delta.find(need);
                if (it != by_delta.end()) {
                    taken = {it->second};
                    found = true;
                }
            }
            for (size_t e = 0; pairs && !found && e < spaced.size(); e++) {
                auto range = by_delta.equal_range(need - spaced[e].first);
                for (auto it = range.first; it != range.second && !found; ++it)
                    if (it->second >> 4 != spaced[e].second >> 4) {
                        taken = {spaced[e].second, it->second};
                        found = true;
                    }
            }
            if (found)
                break;
        }
        if (found)
            break;
        // The next combination.
        size_t i = 0;
        for (; i < unknown.size(); i++) {
            if (++at[i] < unknown[i].names.count)
                break;
            at[i] = 0;
        }
        if (i == unknown.size() && ++path_at == path.count)
            path_at = 0;
    }
    if (!found)
        return questions && !exhaustive ? NAMES_UNCHECKED : NAMES_DISAGREE;
    // Take the readings.
    auto rename = [&](size_t sum, const std::string &name) {
        tree_file &f = t->files[r->block_sums[sum].file];
        f.name_at = (uint32_t)t->names.size();
        f.name_length = (uint16_t)name.size();
        t->names.append(name);
        t->names.push_back('\0');
    };
    for (size_t i = 0; i < unknown.size(); i++)
        if (at[i])
            rename(unknown[i].sum, reading(unknown[i].names, at[i]));
    for (uint32_t e : taken) {
        size_t sum = e >> 4;
        const tree_file &f = t->files[r->block_sums[sum].file];
        rename(sum, std::string(file_name(*t, f), f.name_length).append(e & 15, ' '));
    }
    if (seeded)
        *relative = reading(path, path_at);
    return NAMES_AGREE;
}

// Checks the block's footer and identity value against its listing lines
// and says what is wrong in one problem, at the first line concerned. The
// run's figures take the block's values that the checks leave standing.
void check_block(report_reader *r, tree_directory *d, bool have_identity, uint32_t printed,
                 uint32_t line, uint32_t seed, bool agrees, const char *unchecked)
{
    d->unchecked = unchecked != nullptr;
    std::vector<std::string> findings;
    uint32_t at = 0;
    auto finding = [&](uint32_t where, const std::string &what) {
        if (!at || where < at)
            at = where;
        findings.push_back(what);
    };
    uint32_t files = r->block_files, crc = r->block_crc;
    uint64_t bytes = r->block_bytes;
    bool listed = d->state == DIRECTORY_LISTED;
    if (listed && r->block_files == 0)
        finding(r->block_line, "neither listing lines nor a status line");
    bool complete = r->footer_seen[0] && r->footer_seen[1] && r->footer_seen[2];
    if (listed && r->block_files > 0 && !complete)
        finding(r->footer_line ? r->footer_line : r->block_line, "its footer is incomplete");
    if (!listed && (r->footer_seen[0] || r->footer_seen[1] || r->footer_seen[2]))
        finding(r->footer_line, "a footer after its status line");
    if (listed && r->footer_seen[0] && r->footer_files != r->block_files)
        finding(r->footer_line, "the footer says " + std::to_string(r->footer_files) +
                                    " files; the block lists " + std::to_string(r->block_files));
    if (listed && r->footer_seen[1] && !footer_bytes_agree(r->footer_bytes, r->block_bytes) &&
        !unchecked)
        finding(r->footer_line + 1, "the footer says " + std::to_string(r->footer_bytes) +
                                        " bytes; the listing lines add up to " +
                                        std::to_string(r->block_bytes));
    bool crc_wrong = listed && r->footer_seen[2] && r->footer_crc != r->block_crc;
    if (crc_wrong && have_identity && !agrees && findings.empty()) {
        // One CRC digit damaged: the footer and the identity value agree
        // on what the CRC of one line was.
        long bad = find_damaged_crc(r, printed, seed);
        if (bad >= 0) {
            const report_reader::line_sum &s = r->block_sums[(size_t)bad];
            problem(r, s.line, PROBLEM_DAMAGE,
                    "the CRC " + crc_text(s.crc) + " is damaged: the footer and the directory "
                    "value of " + r->header + " agree on " +
                        crc_text(s.crc + r->footer_crc - r->block_crc));
            crc_wrong = false;
            agrees = true;
            crc = r->footer_crc;
        }
    }
    if (crc_wrong)
        finding(r->footer_line + 2, "the footer says Total CRC " + crc_text(r->footer_crc) +
                                        "; the listing lines add up to " + crc_text(r->block_crc));
    if (!have_identity)
        finding(line, "it ends without its \"CRC unique to the directory\" line");
    else if (!agrees && unchecked)
        ;   // said below
    else if (!agrees)
        finding(line, "\"CRC unique to the directory\" says " + crc_text(printed) +
                          "; its path and listing lines give " + crc_text(identity_fold(seed + r->identity_sum)));
    if (!findings.empty()) {
        std::string text = "the block of " + r->header + " (line " +
                           std::to_string(r->block_line) + "): ";
        for (size_t i = 0; i < findings.size(); i++)
            text += (i ? "; " : "") + findings[i];
        if (listed && r->footer_seen[0] && r->footer_files != r->block_files)
            text += ": a listing line missing or added";
        else if (agrees && complete)
            text += ": the footer was changed (the listing lines agree with the directory value)";
        problem(r, at, PROBLEM_DAMAGE, text);
        findings.clear();
        // The footer stands when the listing does not agree with the
        // directory value: a listing line was lost or changed.
        if (listed && complete && !agrees) {
            files = (uint32_t)r->footer_files;
            bytes = r->footer_bytes;
            crc = r->footer_crc;
        }
    }
    if (unchecked)
        problem(r, r->block_line, PROBLEM_UNCHECKED,
                "the block of " + r->header + " (line " + std::to_string(r->block_line) +
                    "): its figures cannot be recomputed: " + unchecked);
    r->run_files += files;
    r->run_bytes += bytes;
    r->run_crc += crc;
}

// Ends the block at its identity line (`have_identity` false: the line is
// missing). Decides which argument the block belongs to: the top directory
// of a new argument has an empty relative path, which the identity value
// tells apart from a subdirectory of the argument before.
void finish_block(report_reader *r, bool have_identity, uint32_t printed, uint32_t line)
{
    report_tree *t = r->tree;
    tree_directory *d = &t->directories.back();
    bool settled = settle_glued_sizes(r);
    d->files = r->block_files;
    d->bytes = r->block_bytes;
    d->identity = printed;
    d->has_identity = have_identity;
    const std::string *top = t->tops.empty() ? nullptr : &t->tops.back();
    bool below = top && r->header.size() > top->size() &&
                 r->header.compare(0, top->size(), *top) == 0;
    std::string relative = below ? r->header.substr(top->size()) : std::string();
    uint32_t seed = below ? seed_of(relative, r->separator) : 0;

    bool same_argument = below;
    bool agrees = false;
    if (have_identity) {
        if (below && identity_fold(seed + r->identity_sum) == printed) {
            agrees = true;
        } else if (identity_fold(r->identity_sum) == printed) {
            agrees = true;
            same_argument = false;
            seed = 0;
        }
    }
    if (!same_argument) {
        t->tops.push_back(r->header);
        relative.clear();
    }
    // A value that does not agree: the names may say more than the report
    // shows ('?', spaces at their end). When the footer does not agree
    // either, the block is damaged whatever they say.
    reading_result names = NAMES_DISAGREE;
    if (have_identity && !agrees) {
        bool listed = d->state == DIRECTORY_LISTED;
        bool footer_agrees =
            !listed || (r->footer_seen[0] && r->footer_seen[1] && r->footer_seen[2] &&
                        r->footer_files == r->block_files &&
                        footer_bytes_agree(r->footer_bytes, r->block_bytes) &&
                        r->footer_crc == r->block_crc);
        bool question = !r->raw_names && (r->block_question ||
                                          relative.find('?') != std::string::npos);
        if (footer_agrees)
            names = read_names_again(r, &relative, same_argument, printed);
        else if (question)
            names = NAMES_UNCHECKED;
        if (names == NAMES_AGREE) {
            agrees = true;
            seed = same_argument ? seed_of(relative, r->separator) : 0;
        }
    }
    const char *unchecked = nullptr;
    if (!agrees && names == NAMES_UNCHECKED)
        unchecked = "names shown with '?' may hold control characters";
    if (!settled)
        unchecked = "the sizes glued to names that end in digits can be read too many ways";
    d->argument = (uint32_t)(t->tops.size() - 1);
    for (char &c : relative)
        if (c == r->separator)
            c = '/';
    d->path_at = (uint32_t)t->names.size();
    d->path_length = (uint32_t)relative.size();
    t->names.append(relative);
    t->names.push_back('\0');

    check_block(r, d, have_identity, printed, line, seed, agrees, unchecked);
    if (have_identity)
        r->run_tree += printed;
    r->state = OUTSIDE;
}

void take_listing(report_reader *r, const listing &l)
{
    report_tree *t = r->tree;
    tree_file f;
    f.directory = (uint32_t)(t->directories.size() - 1);
    f.name_at = (uint32_t)t->names.size();
    f.name_length = (uint16_t)l.name.n;
    f.line = t->lines;
    f.size = l.size;
    f.crc = l.crc;
    f.date = l.date;
    f.time = l.time;
    f.letters = l.letters;
    f.read = l.read;
    t->names.append(l.name.s, l.name.n);
    t->names.push_back('\0');
    t->files.push_back(f);
    if (l.readings) {
        std::string digits;
        for (size_t i = 0; i < l.run_length; i++)
            if (l.run[i] != ',')
                digits += l.run[i];
        r->block_glued.push_back(report_reader::glued_size{
            (uint32_t)(t->files.size() - 1), l.readings, l.fewest, digits});
    }

    // The file's identity: name, size, date, time, letters, CRC, checksummed
    // as one text where the name is not long; the CRC's eight digits
    // (always upper case) byte by byte, so that the CRC before them is kept
    // for find_damaged_crc.
    char identity[320];
    uint32_t crc;
    size_t n = 0;
    bool lower = false, question = false;
    if (l.name.n <= 256) {
        for (size_t i = 0; i < l.name.n; i++) {
            char c = l.name.s[i];
            identity[i] = c;
            lower |= (unsigned char)(c - 'a') < 26;
            question |= c == '?';
        }
        n = l.name.n;
        crc = 0;
    } else {
        lower = has_lower(l.name.s, l.name.n);
        question = memchr(l.name.s, '?', l.name.n) != nullptr;
        crc = crc32_update(l.name.s, l.name.n, 0);
    }
    if (lower)
        t->folded = false;
    if (question && !r->raw_names)
        r->block_question = true;
    memcpy(identity + n, l.digits, l.digits_length);
    n += l.digits_length;
    memcpy(identity + n, l.date_text, 10);
    memcpy(identity + n + 10, l.time_text, 6);
    memcpy(identity + n + 16, l.letters_text, 3);
    crc = crc32_update(identity, n + 19, crc);
    uint32_t before = crc;
    if (l.read)
        crc = crc_of_hex(l.crc_text, crc);
    r->identity_sum += crc;
    r->block_sums.push_back(report_reader::line_sum{
        f.line, l.crc, before, (uint32_t)(t->files.size() - 1), crc,
        (uint8_t)(l.spaces < 255 ? l.spaces : 255), l.read});
    r->block_files++;
    r->block_bytes += l.size;
    if (l.read)
        r->block_crc += l.crc;
}

// Names a line that is not a line of a report; a run of such lines in the
// same place is one problem, from its first line through its last.
void unreadable_line(report_reader *r, text t, const char *where)
{
    std::vector<report_problem> &problems = r->tree->problems;
    if (!problems.empty() && problems.back().kind == PROBLEM_UNREADABLE &&
        problems.back().through == r->previous_line &&
        problems.back().text.compare(0, strlen(where), where) == 0) {
        problems.back().through = r->tree->lines;
        return;
    }
    std::string s = shown(t);
    if (s.size() > 60)
        s = s.substr(0, 60) + "...";
    problem(r, r->tree->lines, PROBLEM_UNREADABLE, std::string(where) + ": \"" + s + "\"");
}

void check_summary(report_reader *r)
{
    uint32_t line = r->summary_line;
    if (r->summary_files != r->run_files)
        problem(r, line, PROBLEM_DAMAGE,
                "Total Files says " + std::to_string(r->summary_files) + "; the blocks list " +
                    std::to_string(r->run_files));
    if (!footer_bytes_agree(r->summary_bytes, r->run_bytes))
        problem(r, line + 1, PROBLEM_DAMAGE,
                "Total Bytes says " + std::to_string(r->summary_bytes) +
                    "; the blocks add up to " + std::to_string(r->run_bytes));
    if (r->summary_crc != r->run_crc)
        problem(r, line + 2, PROBLEM_DAMAGE,
                "Total Files CRC says " + crc_text(r->summary_crc) +
                    "; the blocks add up to " + crc_text(r->run_crc));
}

// The summary's lines, in order.
void take_summary_line(report_reader *r, text t)
{
    uint64_t v;
    uint32_t h;
    switch (r->summary_seen) {
    case 0:
        if (BEGINS(t, SUMMARY_FILES) && parse_grouped_field(t, sizeof SUMMARY_FILES - 1, &v)) {
            r->summary_files = v;
            r->summary_line = r->tree->lines;
            r->summary_seen = 1;
            return;
        }
        break;
    case 1:
        if (BEGINS(t, SUMMARY_BYTES) && parse_grouped_field(t, sizeof SUMMARY_BYTES - 1, &v)) {
            r->summary_bytes = v;
            r->summary_seen = 2;
            return;
        }
        break;
    case 2:
        if (BEGINS(t, SUMMARY_CRC) && t.n == sizeof SUMMARY_CRC - 1 + 8 &&
            parse_hex8(t.s + sizeof SUMMARY_CRC - 1, &h)) {
            r->summary_crc = h;
            r->summary_seen = 3;
            check_summary(r);
            return;
        }
        break;
    case 3:
        if (BEGINS(t, SUMMARY_TREE) && t.n == sizeof SUMMARY_TREE - 1 + 8 &&
            parse_hex8(t.s + sizeof SUMMARY_TREE - 1, &h)) {
            if (h != r->run_tree)
                problem(r, r->tree->lines, PROBLEM_DAMAGE,
                        "\"CRC unique to the directory tree\" says " + crc_text(h) +
                            "; the directories' values add up to " + crc_text(r->run_tree));
            r->tree->summary = true;
            r->state = FINISHED;
            return;
        }
        break;
    }
    unreadable_line(r, t, "not a line of the run summary");
}

bool take_footer_line(report_reader *r, text t)
{
    uint64_t v;
    uint32_t h;
    if (BEGINS(t, FILES_LABEL) && parse_grouped_field(t, sizeof FILES_LABEL - 1, &v)) {
        r->footer_files = v;
        r->footer_seen[0] = true;
        r->footer_line = r->tree->lines;
    } else if (BEGINS(t, BYTES_LABEL) && parse_grouped_field(t, sizeof BYTES_LABEL - 1, &v)) {
        r->footer_bytes = v;
        r->footer_seen[1] = true;
        if (!r->footer_line)
            r->footer_line = r->tree->lines - 1;
    } else if (BEGINS(t, TOTAL_LABEL) && t.n == sizeof TOTAL_LABEL - 1 + 8 &&
               parse_hex8(t.s + sizeof TOTAL_LABEL - 1, &h)) {
        r->footer_crc = h;
        r->footer_seen[2] = true;
        if (!r->footer_line)
            r->footer_line = r->tree->lines - 2;
    } else {
        return false;
    }
    r->state = FOOTER;
    return true;
}

bool take_identity_line(report_reader *r, text t)
{
    uint32_t h;
    if (!(BEGINS(t, IDENTITY_LABEL) && t.n == sizeof IDENTITY_LABEL - 1 + 8 &&
          parse_hex8(t.s + sizeof IDENTITY_LABEL - 1, &h)))
        return false;
    finish_block(r, true, h, r->tree->lines);
    return true;
}

void take_header(report_reader *r, text t)
{
    if (r->state == LISTING || r->state == STATUS || r->state == FOOTER)
        finish_block(r, false, 0, r->tree->lines);
    if (r->tree->directories.empty()) {
        r->separator = t.s[0] == '/' ? '/' : '\\';
        r->tree->drive_texts = t.s[0] != '/';
    }
    start_block(r, t);
}

// A line of a raw report with its names decoded into r->decoded. Returns
// where the first name ends in it (the name of a listing line), or 0.
size_t decode_raw(report_reader *r, text t)
{
    std::string &d = r->decoded;
    d.clear();
    size_t first_end = 0;
    for (size_t i = 0; i < t.n; i++) {
        unsigned char c = (unsigned char)t.s[i];
        if (c != RAW_ESCAPE || i + 1 == t.n) {
            d += (char)c;
        } else if (t.s[++i] == RAW_END) {
            if (!first_end)
                first_end = d.size();
        } else {
            d += (char)(t.s[i] ^ 0x40);
        }
    }
    return first_end;
}

void take_line(report_reader *r, text t)
{
    report_tree *tree = r->tree;
    tree->lines++;
    if (t.n > 0 && t.s[t.n - 1] == '\r')
        t.n--;
    if (t.n == 0)
        return;   // empty lines only separate
    size_t name_end = 0;
    if (r->raw_names && memchr(t.s, RAW_ESCAPE, t.n)) {
        name_end = decode_raw(r, t);
        t = text{r->decoded.data(), r->decoded.size()};
    }
    r->previous_line = r->this_line;
    r->this_line = tree->lines;
    if (r->in_prelude) {
        if (!is_header(t))
            return;   // the banner
        r->in_prelude = false;
    }
    switch (r->state) {
    case LISTING: {
        listing l;
        if (parse_listing(t, &l, name_end)) {
            take_listing(r, l);
            return;
        }
        if (BEGINS(t, NO_MATCH_LINE) && t.n == sizeof NO_MATCH_LINE - 1 && r->block_files == 0) {
            tree->directories.back().state = DIRECTORY_NO_MATCH;
            r->state = STATUS;
            return;
        }
        if (BEGINS(t, UNREADABLE_LINE) && t.n == sizeof UNREADABLE_LINE - 1 &&
            r->block_files == 0) {
            tree->directories.back().state = DIRECTORY_UNREADABLE;
            r->state = STATUS;
            return;
        }
        if (take_footer_line(r, t) || take_identity_line(r, t))
            return;
        break;
    }
    case FOOTER:
        if (take_footer_line(r, t) || take_identity_line(r, t))
            return;
        break;
    case STATUS:
        if (take_identity_line(r, t))
            return;
        break;
    case SUMMARY:
        take_summary_line(r, t);
        return;
    case OUTSIDE:
        if (BEGINS(t, SUMMARY_FILES)) {
            r->state = SUMMARY;
            take_summary_line(r, t);
            return;
        }
        break;
    case FINISHED:
        unreadable_line(r, t, "a line after the run summary");
        return;
    }
    if (t.s[0] != ' ' && is_header(t) && r->state != SUMMARY) {
        take_header(r, t);
        return;
    }
    unreadable_line(r, t, r->state == OUTSIDE ? "not a directory header nor the run summary"
                                              : "not a line of a directory block");
}

}  // namespace

std::string crc_text(uint32_t crc)
{
    static const char digits[] = "0123456789ABCDEF";
    char s[9];
    for (int i = 7; i >= 0; i--, crc >>= 4)
        s[i] = digits[crc & 15];
    s[8] = '\0';
    return s;
}

std::string letters_text(uint8_t letters)
{
    std::string s;
    if (letters & LETTER_S)
        s += 'S';
    if (letters & LETTER_H)
        s += 'H';
    if (letters & LETTER_R)
        s += 'R';
    return s;
}

std::string shift_text(int32_t minutes)
{
    char s[32];
    char sign = minutes < 0 ? '-' : '+';
    unsigned m = (unsigned)(minutes < 0 ? -(int64_t)minutes : minutes);
    if (m >= 1440)
        snprintf(s, sizeof s, "%c%ud %u:%02u", sign, m / 1440, m % 1440 / 60, m % 60);
    else
        snprintf(s, sizeof s, "%c%u:%02u", sign, m / 60, m % 60);
    return s;
}

bool has_problems(const report_tree &tree, problem_kind kind)
{
    for (const report_problem &p : tree.problems)
        if (p.kind == kind)
            return true;
    return false;
}

void reader_begin(report_reader *r, report_tree *tree, bool raw_names)
{
    *tree = report_tree();
    tree->folded = true;
    tree->raw_names = raw_names;
    r->raw_names = raw_names;
    r->tree = tree;
    r->carry.clear();
    r->state = OUTSIDE;
    r->separator = '/';
    r->in_prelude = true;
    r->previous_line = r->this_line = 0;
    r->header.clear();
    r->block_sums.clear();
    r->run_files = r->run_crc = r->run_tree = 0;
    r->run_bytes = 0;
    r->summary_files = r->summary_bytes = 0;
    r->summary_crc = r->summary_line = 0;
    r->summary_seen = 0;
}

void reader_feed(report_reader *r, const char *data, size_t length)
{
    const char *end = data + length;
    if (!r->carry.empty()) {
        const char *nl = (const char *)memchr(data, '\n', length);
        if (!nl) {
            r->carry.append(data, length);
            return;
        }
        r->carry.append(data, (size_t)(nl - data));
        take_line(r, text{r->carry.data(), r->carry.size()});
        r->carry.clear();
        data = nl + 1;
    }
    while (data < end) {
        const char *nl = (const char *)memchr(data, '\n', (size_t)(end - data));
        if (!nl) {
            r->carry.assign(data, (size_t)(end - data));
            return;
        }
        take_line(r, text{data, (size_t)(nl - data)});
        data = nl + 1;
    }
}

void reader_end(report_reader *r)
{
    if (!r->carry.empty()) {
        take_line(r, text{r->carry.data(), r->carry.size()});
        r->carry.clear();
    }
    report_tree *t = r->tree;
    if (r->state == LISTING || r->state == STATUS || r->state == FOOTER)
        finish_block(r, false, 0, t->lines);
    if (t->directories.empty())
        problem(r, t->lines, PROBLEM_UNREADABLE, "no directory block: not a Folvane report");
    else if (!t->summary)
        problem(r, t->lines, PROBLEM_DAMAGE, "the report ends without its run summary");
}

bool looks_like_report(const char *data, size_t length)
{
    text t = {data, length};
    return BEGINS(t, "\nFolvane\n") || BEGINS(t, "\r\nFolvane\r\n") ||
           (length > 3 && ((data[0] == '\n' && data[1] == '\n' && is_header({data + 2, length - 2})) ||
                           (length > 5 && memcmp(data, "\r\n\r\n", 4) == 0 &&
                            is_header({data + 4, length - 4}))));
}
