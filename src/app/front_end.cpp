// The command-line front end: the banner, the option pass, each file
// argument resolved and scanned, and the run summary.
#include "app/front_end.h"

#include "app/resolve.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/fields.h"
#include "report/output.h"
#include "scan/scan.h"

namespace {

const char banner[] =
    "\n"
    "Folvane\n"
    "Version 2.1.02  (October 13, 1997)\n"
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

struct option_result {
    int option_count;
    bool help;
    const char *unrecognised;
};

// Reads the options wherever they stand into `options`. The first one that
// is neither L nor N ends the pass: a help request, or an unrecognised flag.
option_result option_pass(int argc, char **argv, run_options *options)
{
    option_result r = {0, false, nullptr};
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != platform.switch_char)
            continue;
        r.option_count++;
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
    return r;
}

void print_usage(const char *unrecognised)
{
    char s = platform.switch_char;
    if (unrecognised) {
        out_text("\n\nUnrecognized flag:  ");
        print_shown(unrecognised);
    }
    out_printf("\n\nUsage:  %s [%cL] [%cN] file [... file]\n\n"
               "    %cL  -  Print the CRC numbers in lower case\n"
               "    %cN  -  Do not parse subdirectories\n\n",
               platform.program_name, s, s, s, s);
}

void print_summary(const run_state *run)
{
    out_text("\n\nTotal Files:                    ");
    print_grouped(run->totals.files);
    out_text("\nTotal Bytes:                    ");
    print_grouped(run->totals.bytes);
    out_text("\nTotal Files CRC:                   ");
    print_crc(run->totals.files_crc, run->options.lower_case_hex);
    out_text("\n\nCRC unique to the directory tree:  ");
    print_crc(run->totals.tree_crc, run->options.lower_case_hex);
    out_text("\n\n");
}

// The block of an argument whose directory text or mask would pass the
// system's limit: headed by the argument joined to its base, printed piece
// by piece so that no length is too long, and so beginning as every
// directory text does.
void report_unresolved(run_state *run, const char *arg)
{
    argument_base base;
    find_base(arg, &base);
    out_text("\n\n");
    print_shown(base.text);
    if (base.add_separator)
        out_char(platform.separator);
    print_shown(base.rest);
    out_text("\n\n");
    report_unreadable(run, 0);
}

// Resolves and scans one file argument. Returns false when it was not
// scanned because nothing tells where it is.
bool scan_file_argument(run_state *run, const char *arg)
{
    char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
    int resolved = resolve_file_spec(arg, dir, mask);
    if (resolved == SPEC_RESOLVED)
        scan_directory(run, dir, mask, text_length(dir), nullptr);
    else if (resolved == SPEC_TOO_LONG)
        report_unresolved(run, arg);
    else
        platform_error(arg, "the current directory cannot be read");
    return resolved != SPEC_NO_BASE;
}

}  // namespace

int run_folvane(int argc, char **argv)
{
    run_state run = {};
    bool not_scanned = false;
    out_text(banner);
    option_result options = option_pass(argc, argv, &run.options);
    if (argc - options.option_count < 2 || options.help || options.unrecognised) {
        print_usage(options.unrecognised);
    } else {
        for (int i = 1; i < argc && !output_failed(); i++)
            if (argv[i][0] != platform.switch_char && !scan_file_argument(&run, argv[i]))
                not_scanned = true;
        print_summary(&run);
    }
    if (!out_flush())
        return 1;
    return not_scanned ? 2 : 0;
}
