// The command-line front end: the banner, the option pass, each file
// argument resolved and scanned, and the run summary.
#include "app/front_end.h"

#include "app/resolve.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/fields.h"
#include "report/labels.h"
#include "report/output.h"
#include "scan/scan.h"

namespace {

const char banner[] =
    "\n"
    "Folvane\n"
    "Version " FOLVANE_VERSION "  (" FOLVANE_RELEASED ")\n"
    "Written by the Folvane developers; free to use, copy and share.\n"
    "\n"
    "\n"
    "Calculates the 32-bit CRC checksum for all matching files in the specified\n"
    "directory tree.  Each file specified on the command-line can be a mask,\n"
    "pathname, or a standard filename.\n"
    "\n"
    "There are two CRCs returned at the end of the program:\n"
    "\n"
    "     \"Total files CRC\" is the total of the CRCs shown to the right of each\n"
    "     file name, each computed from the contents of the file alone.  It takes\n"
    "     no account of a file's name, attributes or location.  It changes when\n"
    "     the contents of any file change, or when a matching file is added to\n"
    "     or deleted from the tree.\n"
    "\n"
    "     \"CRC unique to the directory tree\" accounts for each matching file's\n"
    "     name, attributes, location and contents.  It changes when a file's time\n"
    "     is modified, when a file gets another name, is made read-only or is\n"
    "     moved from one subdirectory to another, when a subdirectory's name\n"
    "     changes and when an empty subdirectory is deleted, but not when the\n"
    "     files of a subdirectory, or the subdirectories themselves, change\n"
    "     their order.\n";

// Exit statuses. DOS ends with STATUS_OK but where the report could not be
// written; the others tell what standard error says.
enum {
    STATUS_OK = 0,
    STATUS_FAILED = 1,   // an entry not read, an argument that matched nothing,
                         // or the report not written in full
    STATUS_USAGE = 2     // wrong usage, or a relative argument where the
                         // current directory cannot be read
};

struct option_result {
    int end_of_options;        // the index of `--`, or argc
    int file_arguments;
    bool help, version;
    const char *unrecognised;  // the first unrecognised flag, or null
};

bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// Tells whether argument `i` is a file argument rather than an option.
bool is_file_argument(char **argv, int i, const option_result *r)
{
    return i > r->end_of_options || (i < r->end_of_options && argv[i][0] != platform.switch_char);
}

// Reads the options wherever they stand into `options`. The first one that
// is neither L nor N ends the pass: a help request, or an unrecognised flag.
// Where the system has a standard error (not DOS), `--help` and `--version`
// are understood as well, and `--` ends the options: every argument after
// it is a file argument.
option_result option_pass(int argc, char **argv, run_options *options)
{
    option_result r = {argc, 0, false, false, nullptr};
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (platform.error_output && same_text(arg, "--")) {
            r.end_of_options = i;
            break;
        }
        if (platform.error_output && (same_text(arg, "--help") || same_text(arg, "--version"))) {
            r.help = arg[2] == 'h';
            r.version = !r.help;
            break;
        }
        if (arg[0] != platform.switch_char)
            continue;
        char c = fold_letter(arg[1]);
        if (c == 'L') {
            options->lower_case_hex = true;
        } else if (c == 'N') {
            options->no_descent = true;
        } else {
            if (c == 'H' || arg[1] == '?')
                r.help = true;
            else
                r.unrecognised = arg;
            break;
        }
    }
    for (int i = 1; i < argc; i++)
        if (is_file_argument(argv, i, &r))
            r.file_arguments++;
    return r;
}

// Writes one line on standard error: the program's name, `what`, and, when
// `arg` is not null, the argument (control characters shown as '?') before
// it. Nothing where the system has no standard error apart from the report.
void say(const char *arg, const char *what)
{
    if (!platform.error_output)
        return;
    char line[TEXT_BUFFER + 128];
    unsigned n = 0;
    if (arg) {
        for (; *arg && n + 3 < TEXT_BUFFER; arg++)
            line[n++] = shown_char(*arg);
        line[n++] = ':';
        line[n++] = ' ';
    }
    format_text(line + n, sizeof line - n, "%s", what);
    platform_message(line);
}

void print_usage(report_sink *report, const char *unrecognised)
{
    char s = platform.switch_char;
    if (unrecognised) {
        out_text(report, "\n\nUnrecognized flag:  ");
        print_shown(report, unrecognised);
    }
    out_printf(report, "\n\nUsage:  %s [%cL] [%cN] file [... file]\n\n"
               "    %cL  -  Print the CRC numbers in lower case\n"
               "    %cN  -  Do not parse subdirectories\n\n",
               platform.program_name, s, s, s, s);
}

void print_summary(const run_state *run)
{
    using namespace report_labels;
    report_sink *report = run->report;
    bool lower = run->options.lower_case_hex;
    out_char(report, '\n');
    print_grouped_after(report, SUMMARY_FILES, run->totals.files);
    print_grouped_after(report, SUMMARY_BYTES, run->totals.bytes);
    print_crc_after(report, SUMMARY_CRC, run->totals.files_crc, lower);
    out_char(report, '\n');
    print_crc_after(report, SUMMARY_TREE, run->totals.tree_crc, lower);
    out_text(report, "\n\n");
}

// The block of an argument whose directory text or mask would pass the
// system's limit: headed by the argument joined to its base, printed piece
// by piece so that no length is too long, and so beginning as every
// directory text does.
void report_unresolved(run_state *run, const char *arg)
{
    argument_base base;
    find_base(arg, &base);
    out_text(run->report, "\n\n");
    print_shown(run->report, base.text);
    if (base.add_separator)
        out_char(run->report, platform.separator);
    print_shown(run->report, base.rest);
    out_text(run->report, "\n\n");
    report_unreadable(run, arg, nullptr, text_length(arg), 0);
}

// Resolves and scans one file argument. Returns false when it was not
// scanned because nothing tells where it is.
bool scan_file_argument(run_state *run, const char *arg)
{
    char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
    int resolved = resolve_file_spec(arg, dir, mask);
    if (resolved == SPEC_NO_BASE) {
        platform_error(arg, "the current directory cannot be read");
        return false;
    }
    uint32_t files_before = run->totals.files;
    run->top_unread = false;
    if (resolved == SPEC_RESOLVED)
        scan_directory(run, dir, mask, text_length(dir), nullptr);
    else
        report_unresolved(run, arg);
    // An argument that matched nothing is most often a mistyped name: the
    // report says so in its block, standard error says so once more. (One
    // past the system's limit has been counted as a directory not read, and
    // so is one whose own directory could not be listed: whether it matched
    // is not known.)
    if (resolved == SPEC_RESOLVED && run->totals.files == files_before && !run->top_unread &&
        !output_failed(run->report)) {
        char canonical[TEXT_BUFFER];
        bool exists = !platform.canonical_texts || canonical_directory(dir, canonical);
        say(arg, exists ? "no matching file found" : "no such directory");
        run->arguments_unmatched++;
    }
    return true;
}

// The line on standard error after a run in which files or directories
// could not be read (ERROR, "Directory cannot be read." in the report).
void say_unread(const run_state *run)
{
    unsigned long files = run->unread.files, directories = run->unread.directories;
    if (files == 0 && directories == 0)
        return;
    char line[128];
    size_t n = 0;
    if (files > 0)
        n += format_text(line, sizeof line, "%lu file%s%s", files, files == 1 ? "" : "s",
                         directories > 0 ? " and " : "");
    if (directories > 0)
        n += format_text(line + n, sizeof line - n, "%lu director%s", directories,
                         directories == 1 ? "y" : "ies");
    format_text(line + n, sizeof line - n, " could not be read");
    say(nullptr, line);
}

// Tells whether the command line holds an empty file argument (an unset
// variable in a script).
bool has_empty_argument(int argc, char **argv, const option_result *options)
{
    for (int i = 1; i < argc; i++)
        if (is_file_argument(argv, i, options) && argv[i][0] == '\0')
            return true;
    return false;
}

// What is wrong with a command line that cannot be run, or null. An empty
// argument is refused where the system can say why, never taken as the
// current directory's whole tree; DOS takes it as its design says.
const char *usage_error(int argc, char **argv, const option_result *options)
{
    if (options->unrecognised)
        return "unrecognized flag";
    if (options->file_arguments == 0)
        return "no file argument given";
    if (platform.error_output && has_empty_argument(argc, argv, options))
        return "an empty file argument names no file";
    return nullptr;
}

}  // namespace

int run_folvane(int argc, char **argv)
{
    return run_folvane_listened(nullptr, argc, argv);
}

int run_folvane_listened(const block_listener *listener, int argc, char **argv)
{
    // One per process, as the standard output is; kept off the stack, whose
    // depth bounds how deep a tree the walk enters.
    static report_sink standard_output;
    sink_open(&standard_output, nullptr, nullptr);
    return run_folvane_into(&standard_output, argc, argv, listener);
}

int run_folvane_into(report_sink *report, int argc, char **argv, const block_listener *listener)
{
    run_state run = {};
    run.report = report;
    run.listener = listener;
    run.options.figures_only = listener != nullptr;
    option_result options = option_pass(argc, argv, &run.options);
    if (options.version) {
        out_printf(report, "%s " FOLVANE_VERSION " (" FOLVANE_RELEASED ")\n", platform.program_name);
        return out_flush(report) ? STATUS_OK : STATUS_FAILED;
    }
    out_text(report, banner);
    const char *wrong = options.help ? nullptr : usage_error(argc, argv, &options);
    if (options.help || wrong) {
        print_usage(report, options.unrecognised);
        if (!out_flush(report))
            return STATUS_FAILED;
        if (!wrong)
            return STATUS_OK;
        say(options.unrecognised, wrong);
        return platform.error_output ? STATUS_USAGE : STATUS_OK;
    }

    bool not_scanned = false;
    for (int i = 1; i < argc && !output_failed(report); i++)
        if (is_file_argument(argv, i, &options) && !scan_file_argument(&run, argv[i]))
            not_scanned = true;
    find_end();
    if (listener && !output_failed(report))
        listener->end(listener->context, &run);
    print_summary(&run);
    if (!out_flush(report))
        return STATUS_FAILED;
    if (not_scanned)
        return STATUS_USAGE;
    if (!platform.error_output)
        return STATUS_OK;
    say_unread(&run);
    bool missed = run.unread.files || run.unread.directories || run.arguments_unmatched;
    return missed ? STATUS_FAILED : STATUS_OK;
}
