#include "scan/scan.h"

#include "checksum/checksum.h"
#include "platform/output.h"

run_totals_t run_totals;
bool lower_case_hex;
bool no_descent;

namespace {

const unsigned FILE_MASK = ATTR_HIDDEN | ATTR_SYSTEM;
const unsigned DIRECTORY_MASK = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

unsigned text_length(const char *text)
{
    unsigned n = 0;
    while (text[n])
        n++;
    return n;
}

// Writes `a` followed by `b` (and `c` when not 0) into `out`, which holds
// TEXT_BUFFER bytes. Returns 0, leaving `out` unspecified, when the result
// would be longer than platform.text_limit.
int compose(char *out, const char *a, const char *b, char c = 0)
{
    unsigned la = text_length(a), lb = text_length(b);
    unsigned total = la + lb + (c ? 1 : 0);
    if (total > platform.text_limit || total >= TEXT_BUFFER)
        return 0;
    for (unsigned i = 0; i < la; i++)
        out[i] = a[i];
    for (unsigned i = 0; i < lb; i++)
        out[la + i] = b[i];
    if (c)
        out[la + lb] = c;
    out[total] = '\0';
    return 1;
}

void print_crc(uint32_t crc, const char *upper, const char *lower)
{
    out_printf(lower_case_hex ? lower : upper, (unsigned long)crc);
}

void print_header(const char *text_a, const char *text_b, char separator)
{
    out_text("\n\n");
    print_shown(text_a);
    print_shown(text_b);
    if (separator)
        out_char(separator);
    out_text("\n\n");
}

// Prints the directory's identity line and adds it to the tree value.
void finish_identity(uint32_t sum)
{
    uint32_t identity = identity_fold(sum);
    print_crc(identity, "\n    CRC unique to the directory:   %08lX\n",
              "\n    CRC unique to the directory:   %08lx\n");
    run_totals.tree_crc += identity;
}

// The per-directory figures of the listing.
struct directory_sums {
    uint32_t files;
    file_size_t bytes;
    uint32_t crc;
    uint32_t identity;
};

// Prints one listing line for the entry in `record` and adds it to `sums`.
// Kept out of line so that its texts are not part of every level of the
// recursion.
__attribute__((noinline)) void list_file(const char *dir, const find_record *record,
                                         directory_sums *sums)
{
    char shown[NAME_BUFFER];
    unsigned i = 0;
    for (; record->name[i] && i + 1 < NAME_BUFFER; i++) {
        char c = record->name[i];
        shown[i] = (platform.fold_case && c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    shown[i] = '\0';
    out_text("    ");
    for (unsigned width = print_shown(shown); width < 14; width++)
        out_char(' ');

    sums->bytes += record->size;
    print_grouped(record->size);
    out_text("  ");

    char date_text[16], time_text[16], letters[4];
    unsigned date = record->date, time = record->time;
    format_text(date_text, sizeof date_text, "%02u-%02u-%04u",
                (date >> 5) & 0x0F, date & 0x1F, (date >> 9) + 1980);
    unsigned hour = time >> 11;
    format_text(time_text, sizeof time_text, "%2u:%02u%c",
                hour % 12 == 0 ? 12 : hour % 12, (time >> 5) & 0x3F, hour < 12 ? 'a' : 'p');
    letters[0] = (record->attrib & ATTR_SYSTEM) ? 'S' : ' ';
    letters[1] = (record->attrib & ATTR_HIDDEN) ? 'H' : ' ';
    letters[2] = (record->attrib & ATTR_READ_ONLY) ? 'R' : ' ';
    letters[3] = '\0';
    out_printf("%s  %s  %s    ", date_text, time_text, letters);

    char path[TEXT_BUFFER];
    uint32_t crc = 0;
    int read = compose(path, dir, record->name) && file_crc(path, record, &crc);
    if (read) {
        print_crc(crc, "%08lX\n", "%08lx\n");
        sums->crc += crc;
    } else {
        out_text("ERROR\n");
    }
    sums->files++;

    identity_entry entry = {record->name, record->size, date_text, time_text,
                            letters, read, crc};
    sums->identity = identity_add(sums->identity, &entry);
}

void print_footer(const directory_sums *sums)
{
    out_text("\n    Files in the directory:     ");
    print_grouped(sums->files);
    out_text("\n    Bytes in the directory:     ");
    print_grouped(sums->bytes);
    print_crc(sums->crc, "\n    Total CRC for the directory:   %08lX\n",
              "\n    Total CRC for the directory:   %08lx\n");
    run_totals.bytes += sums->bytes;
    run_totals.files_crc += sums->crc;
    run_totals.files += sums->files;
}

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

bool is_dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Scans every subdirectory of `dir`, in the order the system lists them.
// `work` and `record` are the calling level's own; `listed` is how `dir`
// itself was listed (see find_first).
void descend(const char *dir, const char *mask, unsigned base_length, const find_record *listed,
             char *work, find_record *record)
{
    if (!compose(work, dir, "*.*"))
        return;
    if (find_first(work, DIRECTORY_MASK, listed, record) == FIND_OK) {
        do {
            if (output_failed())
                break;
            if (!(record->attrib & ATTR_DIRECTORY) || is_dot_entry(record->name))
                continue;
            // A level the stack has no room for is reported, never entered.
            if (platform_room_for_level() && compose(work, dir, record->name, platform.separator))
                scan_directory(work, mask, base_length, record);
            else
                report_unlisted_directory(dir, record->name, platform.separator,
                                          identity_seed(dir, base_length, record->name));
        } while (find_next(record) == FIND_OK);
    }
    find_close(record);
}

}  // namespace

unsigned print_shown(const char *text)
{
    unsigned n = 0;
    for (; text[n]; n++) {
        unsigned char c = (unsigned char)text[n];
        out_char(c < 0x20 || c == 0x7F ? '?' : (char)c);
    }
    return platform.utf8_names ? utf8_columns(text) : n;
}

void report_unreadable(uint32_t seed)
{
    out_text("    Directory cannot be read.\n");
    finish_identity(seed);
}

void report_unlisted_directory(const char *text_a, const char *text_b,
                               char separator, uint32_t seed)
{
    print_header(text_a, text_b, separator);
    report_unreadable(seed);
}

void scan_directory(const char *dir, const char *mask, unsigned base_length,
                    const find_record *listed)
{
    if (output_failed())
        return;
    directory_sums sums = {0, 0, 0, identity_seed(dir, base_length, nullptr)};
    char work[TEXT_BUFFER];
    find_record record;

    if (!compose(work, dir, mask)) {
        report_unlisted_directory(dir, "", 0, sums.identity);
        return;
    }
    print_header(dir, "", 0);
    int status = find_first(work, FILE_MASK, listed, &record);
    if (status == FIND_OK) {
        do {
            list_file(dir, &record, &sums);
        } while (!output_failed() && find_next(&record) == FIND_OK);
    }
    find_close(&record);

    if (status == FIND_UNREADABLE) {
        report_unreadable(sums.identity);
        return;
    }
    if (status == FIND_OK)
        print_footer(&sums);
    else
        out_text("    No matching files found.\n");
    finish_identity(sums.identity);

    if (!no_descent)
        descend(dir, mask, base_length, listed, work, &record);
}
