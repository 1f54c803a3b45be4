// One directory's block (header, listing lines, footer, identity line) and
// the descent into its subdirectories, depth first.
#include "scan/scan.h"

#include "checksum/checksum.h"
#include "platform/text.h"
#include "report/fields.h"
#include "report/labels.h"
#include "report/output.h"

using namespace report_labels;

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

// Whether the run writes its directory blocks (not when it writes only
// the figures the listener makes of them).
inline bool writes_blocks(const run_state *run)
{
    return !run->options.figures_only;
}

void print_header(run_state *run, const char *text_a, const char *text_b, char separator)
{
    if (!writes_blocks(run))
        return;
    report_sink *report = run->report;
    out_text(report, "\n\n");
    print_shown(report, text_a);
    print_shown(report, text_b);
    if (separator)
        out_char(report, separator);
    out_text(report, "\n\n");
}

// The per-directory figures of the listing.
struct directory_sums {
    uint32_t files;
    file_size_t bytes;
    uint32_t crc;
    uint32_t identity;
};

// Ends the block of `dir` (followed by `child` and a separator when
// `child` is not null): prints its identity line, adds its figures to the
// totals and tells them to the listener.
void finish_block(run_state *run, const char *dir, const char *child, unsigned base_length,
                  const directory_sums *sums)
{
    uint32_t identity = identity_fold(sums->identity);
    if (writes_blocks(run)) {
        print_crc_after(run->report, IDENTITY_LABEL, identity, run->options.lower_case_hex);
        out_char(run->report, '\n');
    }
    block_figures figures = {sums->files, sums->bytes, sums->crc, identity};
    run->totals.files += figures.files;
    run->totals.bytes += figures.bytes;
    run->totals.files_crc += figures.files_crc;
    run->totals.tree_crc += figures.tree_crc;
    if (run->listener)
        run->listener->block(run->listener->context, run, dir, child, base_length,
                             &figures);
}

// The block of a directory that is not listed: header, line, identity.
void report_unlisted_directory(run_state *run, const char *dir, const char *name,
                               unsigned base_length)
{
    print_header(run, dir, name, platform.separator);
    report_unreadable(run, dir, name, base_length, identity_seed(dir, base_length, name));
}

// Prints one listing line for the entry in `record` (where the run writes
// its blocks) and adds it to `sums`.
// Kept out of line so that its texts are not part of every level of the
// recursion.
__attribute__((noinline)) void list_file(run_state *run, const char *dir,
                                         const find_record *record, directory_sums *sums)
{
    entry_fields fields;
    format_entry_fields(&fields, record->date, record->time, record->attrib);
    if (writes_blocks(run)) {
        char shown[NAME_BUFFER];
        unsigned i = 0;
        for (; record->name[i] && i + 1 < NAME_BUFFER; i++)
            shown[i] = platform.fold_case ? fold_letter(record->name[i]) : record->name[i];
        shown[i] = '\0';
        print_listing_head(run->report, shown, record->size, &fields);
    }
    sums->bytes += record->size;

    char path[TEXT_BUFFER];
    uint32_t crc = 0;
    int read = compose(path, dir, record->name) && file_crc(path, record, &crc);
    if (writes_blocks(run))
        print_listing_end(run->report, read, crc, run->options.lower_case_hex);
    if (read)
        sums->crc += crc;
    else
        run->unread.files++;
    sums->files++;

    identity_entry entry = {record->name, record->size, fields.date, fields.time,
                            fields.letters, read, crc};
    sums->identity = identity_add(sums->identity, &entry);
}

void print_footer(run_state *run, const directory_sums *sums)
{
    if (!writes_blocks(run))
        return;
    report_sink *report = run->report;
    print_grouped_after(report, FILES_LABEL, sums->files);
    print_grouped_after(report, BYTES_LABEL, sums->bytes);
    print_crc_after(report, TOTAL_LABEL, sums->crc, run->options.lower_case_hex);
    out_char(report, '\n');
}

// Scans every subdirectory of `dir`, in the order the system lists them.
// `work` and `record` are the calling level's own; `listed` is how `dir`
// itself was listed (see find_first).
void descend(run_state *run, const char *dir, const char *mask, unsigned base_length,
             const find_record *listed, char *work, find_record *record)
{
    if (find_first(dir, "*.*", DIRECTORY_MASK, listed, record) == FIND_OK) {
        do {
            if (output_failed(run->report))
                break;
            if (!(record->attrib & ATTR_DIRECTORY) || is_dot_entry(record->name))
                continue;
            // A level the stack has no room for is reported, never entered.
            if (platform_room_for_level() && compose(work, dir, record->name, platform.separator))
                scan_directory(run, work, mask, base_length, record);
            else
                report_unlisted_directory(run, dir, record->name, base_length);
        } while (find_next(record) == FIND_OK);
    }
    find_close(record);
}

}  // namespace

void report_unreadable(run_state *run, const char *dir, const char *child, unsigned base_length,
                       uint32_t seed)
{
    if (writes_blocks(run))
        print_line(run->report, UNREADABLE_LINE);
    run->unread.directories++;
    directory_sums sums = {0, 0, 0, seed};
    finish_block(run, dir, child, base_length, &sums);
}

void scan_directory(run_state *run, const char *dir, const char *mask, unsigned base_length,
                    const find_record *listed)
{
    if (output_failed(run->report))
        return;
    if (!listed) {
        // The top of a file argument's walk: the back end learns its plan.
        scan_plan plan = {mask, FILE_MASK, DIRECTORY_MASK, !run->options.no_descent};
        find_plan(&plan);
    }
    directory_sums sums = {0, 0, 0, identity_seed(dir, base_length, nullptr)};
    char work[TEXT_BUFFER];
    find_record record;

    print_header(run, dir, "", 0);
    // The system searches the directory text and the mask joined.
    if (text_length(dir) + text_length(mask) > platform.text_limit) {
        run->top_unread = run->top_unread || !listed;
        report_unreadable(run, dir, nullptr, base_length, sums.identity);
        return;
    }
    int status = find_first(dir, mask, FILE_MASK, listed, &record);
    if (status == FIND_OK) {
        do {
            list_file(run, dir, &record, &sums);
        } while (!output_failed(run->report) && find_next(&record) == FIND_OK);
    }
    find_close(&record);

    if (status == FIND_UNREADABLE) {
        run->top_unread = run->top_unread || !listed;
        report_unreadable(run, dir, nullptr, base_length, sums.identity);
        return;
    }
    if (status == FIND_OK)
        print_footer(run, &sums);
    else if (writes_blocks(run))
        print_line(run->report, NO_MATCH_LINE);
    finish_block(run, dir, nullptr, base_length, &sums);

    if (!run->options.no_descent)
        descend(run, dir, mask, base_length, listed, work, &record);
}
