// folvane-mpi --summary: the figures of the directory blocks added up by
// top directory, one line each, written as each top directory ends (its
// blocks come one after another in the walk, so nothing is kept but the
// line being added up).
//
// The lines, after the banner and a blank line:
//
//       Files        Bytes  Files CRC  Tree CRC  Holds  Directory
//           2           21  A084D066   B0164B11  files  /srv/data/
//           1       23,893  2EE1D798   7136AC86  tree   /srv/data/docs/
//           0            0  00000000   D4445C75  tree   /srv/data/empty/
//
// Files and bytes as the report's footers print them (print_grouped: 11
// columns or more), the sum of the files' CRCs, and the sum of the
// directories' identity CRCs (the subtree's share of "CRC unique to the
// directory tree"), in the run's case; then `files` for the start
// directory's own files or `tree` for a directory directly under it with
// everything below, and the directory's text as the report's block header
// shows it. The lines of every argument, in order, add up to the run
// values that follow, modulo 2^32 (bytes: modulo the width of a size).
#include "app/summary.h"

#include "app/front_end.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/fields.h"
#include "report/output.h"
#include "scan/scan.h"

namespace {

const char COLUMNS[] = "      Files        Bytes  Files CRC  Tree CRC  Holds  Directory\n";
const char OWN_FILES[] = "files";
const char SUBTREE[] = "tree ";

// The line being added up.
struct top_line {
    bool open;
    bool own_files;                              // the start directory's files
    char text[TEXT_BUFFER + NAME_BUFFER + 1];    // the directory, unshown
    block_figures sums;
};

// The listener's context: one run's summary.
struct summary {
    top_line line;
    bool columns_written;
};

void write_line(report_sink *report, const top_line &l, bool lower_case)
{
    print_grouped(report, l.sums.files);
    out_text(report, "  ");
    print_grouped(report, l.sums.bytes);
    out_text(report, "  ");
    print_crc(report, l.sums.files_crc, lower_case);
    out_text(report, "   ");
    print_crc(report, l.sums.tree_crc, lower_case);
    out_text(report, "  ");
    out_text(report, l.own_files ? OWN_FILES : SUBTREE);
    out_text(report, "  ");
    print_shown(report, l.text);
    out_char(report, '\n');
}

// Writes the line added up so far, if any, after the column header.
void flush_line(summary *m, const run_state *run)
{
    if (!m->columns_written) {
        out_text(run->report, "\n\n");
        out_text(run->report, COLUMNS);
        m->columns_written = true;
    }
    if (m->line.open)
        write_line(run->report, m->line, run->options.lower_case_hex);
    m->line.open = false;
}

// Copies `length` bytes of `from` to `out` at `*at`, within `out`'s room.
void append(char *out, unsigned room, unsigned *at, const char *from, unsigned length)
{
    for (unsigned i = 0; i < length && *at + 1 < room; i++)
        out[(*at)++] = from[i];
    out[*at] = '\0';
}

// The text of the top directory the block of `dir` (`child`) belongs to:
// the start directory followed by the first name below it.
void top_text(char *out, unsigned room, const char *dir, const char *child, unsigned base_length)
{
    unsigned at = 0;
    append(out, room, &at, dir, base_length);
    const char *relative = dir + base_length;
    if (*relative) {
        unsigned length = 0;
        while (relative[length] && relative[length] != platform.separator)
            length++;
        append(out, room, &at, relative, length + (relative[length] ? 1 : 0));
    } else {
        append(out, room, &at, child, text_length(child));
        append(out, room, &at, &platform.separator, 1);
    }
}

bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// Adds the figures of a block to the line of its top directory, writing
// the line before when the block begins another.
void add_block(void *context, const run_state *run, const char *dir, const char *child,
               unsigned base_length, const block_figures *figures)
{
    summary *m = (summary *)context;
    top_line &l = m->line;
    bool own = !child && dir[base_length] == '\0';
    char text[sizeof l.text];
    if (own) {
        unsigned at = 0;
        append(text, sizeof text, &at, dir, text_length(dir));
    } else {
        top_text(text, sizeof text, dir, child, base_length);
    }
    // A start directory's block opens its argument's lines.
    if (own || !l.open || l.own_files || !same_text(text, l.text)) {
        flush_line(m, run);
        l.open = true;
        l.own_files = own;
        for (unsigned i = 0; i < sizeof text; i++)
            l.text[i] = text[i];
        l.sums = block_figures{0, 0, 0, 0};
    }
    l.sums.files += figures->files;
    l.sums.bytes += figures->bytes;
    l.sums.files_crc += figures->files_crc;
    l.sums.tree_crc += figures->tree_crc;
}

void end_lines(void *context, const run_state *run)
{
    flush_line((summary *)context, run);
}

}  // namespace

int run_folvane_summary(int argc, char **argv)
{
    // Kept off the stack, whose depth bounds how deep a tree the walk enters.
    static summary run_summary;
    run_summary = summary{};
    const block_listener listener = {add_block, end_lines, &run_summary};
    return run_folvane_listened(&listener, argc, argv);
}

bool take_summary_option(int *argc, char **argv)
{
    bool found = false;
    int kept = 1;
    bool options_ended = false;
    for (int i = 1; i < *argc; i++) {
        if (!options_ended && same_text(argv[i], "--"))
            options_ended = true;
        if (!options_ended && same_text(argv[i], SUMMARY_OPTION)) {
            found = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    *argc = kept;
    return found;
}
