// One directory's block (header, listing lines, footer, identity line) and
// the descent into its subdirectories, depth first.
#include "scan/scan.h"

#include "checksum/checksum.h"
#include "platform/text.h"
#include "report/fields.h"
#include "report/output.h"

namespace {

const unsigned FILE_MASK = ATTR_HIDDEN | ATTR_SYSTEM;
const unsigned DIRECTORY_MASK = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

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
void finish_identity(run_state *run, uint32_t sum)
{
    uint32_t identity = identity_fold(sum);
    out_text("\n    CRC unique to the directory:   ");
    print_crc(identity, run->options.lower_case_hex);
    out_char('\n');
    run->totals.tree_crc += identity;
}

// The block of a directory that is not listed: header, line, identity.
void report_unlisted_directory(run_state *run, const char *dir, const char *name,
                               uint32_t seed)
{
    print_header(dir, name, platform.separator);
    report_unreadable(run, seed);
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
__attribute__((noinline)) void list_file(run_state *run, const char *dir,
                                         const find_record *record, directory_sums *sums)
{
    char shown[NAME_BUFFER];
    unsigned i = 0;
    for (; record->name[i] && i + 1 < NAME_BUFFER; i++)
        shown[i] = platform.fold_case ? fold_letter(record->name[i]) : record->name[i];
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
        print_crc(crc, run->options.lower_case_hex);
        out_char('\n');
        sums->crc += crc;
    } else {
        out_text("ERROR\n");
        run->unread.files++;
    }
    sums->files++;

    identity_entry entry = {record->name, record->size, date_text, time_text,
                            letters, read, crc};
    sums->identity = identity_add(sums->identity, &entry);
}

void print_footer(run_state *run, const directory_sums *sums)
{
    out_text("\n    Files in the directory:     ");
    print_grouped(sums->files);
    out_text("\n    Bytes in the directory:     ");
    print_grouped(sums->bytes);
    out_text("\n    Total CRC for the directory:   ");
    print_crc(sums->crc, run->options.lower_case_hex);
    out_char('\n');
    run->totals.bytes += sums->bytes;
    run->totals.files_crc += sums->crc;
    run->totals.files += sums->files;
}

// Scans every subdirectory of `dir`, in the order the system lists them.
// `work` and `record` are the calling level's own; `listed` is how `dir`
// itself was listed (see find_first).
void descend(run_state *run, const char *dir, const char *mask, unsigned base_length,
             const find_record *listed, char *work, find_record *record)
{
    if (find_first(dir, "*.*", DIRECTORY_MASK, listed, record) == FIND_OK) {
        do {
            if (output_failed())
                break;
            if (!(record->attrib & ATTR_DIRECTORY) || is_dot_entry(record->name))
                continue;
            // A level the stack has no room for is reported, never entered.
            if (platform_room_for_level() && compose(work, dir, record->name, platform.separator))
                scan_directory(run, work, mask, base_length, record);
            else
                report_unlisted_directory(run, dir, record->name,
                                          identity_seed(dir, base_length, record->name));
        } while (find_next(record) == FIND_OK);
    }
    find_close(record);
}

}  // namespace

void report_unreadable(run_state *run, uint32_t seed)
{
    out_text("    Directory cannot be read.\n");
    run->unread.directories++;
    finish_identity(run, seed);
}

void scan_directory(run_state *run, const char *dir, const char *mask, unsigned base_length,
                    const find_record *listed)
{
    if (output_failed())
        return;
    if (!listed) {
        // The top of a file argument's walk: the back end learns its plan.
        scan_plan plan = {mask, FILE_MASK, DIRECTORY_MASK, !run->options.no_descent};
        find_plan(&plan);
    }
    directory_sums sums = {0, 0, 0, identity_seed(dir, base_length, nullptr)};
    char work[TEXT_BUFFER];
    find_record record;

    print_header(dir, "", 0);
    // The system searches the directory text and the mask joined.
    if (text_length(dir) + text_length(mask) > platform.text_limit) {
        run->top_unread = run->top_unread || !listed;
        report_unreadable(run, sums.identity);
        return;
    }
    int status = find_first(dir, mask, FILE_MASK, listed, &record);
    if (status == FIND_OK) {
        do {
            list_file(run, dir, &record, &sums);
        } while (!output_failed() && find_next(&record) == FIND_OK);
    }
    find_close(&record);

    if (status == FIND_UNREADABLE) {
        run->top_unread = run->top_unread || !listed;
        report_unreadable(run, sums.identity);
        return;
    }
    if (status == FIND_OK)
        print_footer(run, &sums);
    else
        out_text("    No matching files found.\n");
    finish_identity(run, sums.identity);

    if (!run->options.no_descent)
        descend(run, dir, mask, base_length, listed, work, &record);
}
