#include "app/front_end.h"

#include "platform/output.h"
#include "platform/platform.h"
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

char fold(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

unsigned text_length(const char *text)
{
    unsigned n = 0;
    while (text[n])
        n++;
    return n;
}

bool equal_ignoring_case(const char *a, const char *b)
{
    for (; *a && fold(*a) == fold(*b); a++, b++) {
    }
    return fold(*a) == fold(*b);
}

bool is_separator(char c)
{
    return c == platform.separator || (c != '\0' && c == platform.alt_separator);
}

bool has_wildcard(const char *text)
{
    for (; *text; text++)
        if (*text == '*' || *text == '?')
            return true;
    return false;
}

// A text under construction in a TEXT_BUFFER-byte buffer; once it would grow
// past the system's limit it is marked too long and stops growing.
struct text_builder {
    char *text;
    unsigned length;
    bool too_long;

    void clear() { length = 0; text[0] = '\0'; }
    void add(char c)
    {
        if (length + 1 > platform.text_limit || length + 1 >= TEXT_BUFFER) {
            too_long = true;
            return;
        }
        text[length++] = c;
        text[length] = '\0';
    }
    void add(const char *s)
    {
        while (*s)
            add(*s++);
    }
    bool ends_with_separator() const
    {
        return length > 0 && text[length - 1] == platform.separator;
    }
};

// Tells whether the composed text `text` (on drive `drive`) names a
// directory exactly as the system reports that directory: make its drive
// current, change to it, read the current directory back. Everything is put
// back as it was, on both drives.
bool names_directory(const char *text, int drive)
{
    char saved[TEXT_BUFFER], saved_target[TEXT_BUFFER], now[TEXT_BUFFER];
    if (!drive_directory(0, saved))
        return false;
    int saved_drive = current_drive();
    bool have_target = drive_directory(drive, saved_target);
    select_drive(drive);
    change_directory(text);
    bool result = drive_directory(0, now) && equal_ignoring_case(now, text);
    if (have_target)
        change_directory(saved_target);
    select_drive(saved_drive);
    change_directory(saved);
    return result;
}

// Appends the separator and "*.*" to the full text of a directory.
void add_all_files(text_builder *b)
{
    if (!b->ends_with_separator())
        b->add(platform.separator);
    b->add("*.*");
}

struct option_result {
    int option_count;
    bool help;
    const char *unrecognised;
};

option_result option_pass(int argc, char **argv)
{
    option_result r = {0, false, nullptr};
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != platform.switch_char)
            continue;
        r.option_count++;
        char c = fold(arg[1]);
        if (c == 'L') {
            lower_case_hex = true;
        } else if (c == 'N') {
            no_descent = true;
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

void print_summary(void)
{
    out_text("\n\nTotal Files:                    ");
    print_grouped(run_totals.files);
    out_text("\nTotal Bytes:                    ");
    print_grouped(run_totals.bytes);
    out_printf(lower_case_hex ? "\nTotal Files CRC:                   %08lx\n\n"
                              : "\nTotal Files CRC:                   %08lX\n\n",
               (unsigned long)run_totals.files_crc);
    out_printf(lower_case_hex ? "CRC unique to the directory tree:  %08lx\n\n"
                              : "CRC unique to the directory tree:  %08lX\n\n",
               (unsigned long)run_totals.tree_crc);
}

// What a file argument is joined to.
struct argument_base {
    char text[TEXT_BUFFER];   // the drive (letter and colon) and, for a
                              // relative argument, its current directory
    bool add_separator;       // a separator goes between `text` and `rest`
    const char *rest;         // the argument after its drive prefix
    int drive;                // 1 for A; 0 where there are no drives
};

// Fills `base` for `arg`. A relative argument starts from the current
// directory of its drive; a drive whose directory cannot be read is taken
// at its root. Returns 1, or 0 when `arg` is relative and the current
// directory cannot be read on a system without drives: nothing tells
// where such an argument is.
int find_base(const char *arg, argument_base *base)
{
    base->rest = arg;
    base->drive = 0;
    base->add_separator = false;
    base->text[0] = '\0';
    if (platform.drive_prefix) {
        char letter;
        if (arg[0] != '\0' && arg[1] == ':') {
            letter = fold(arg[0]);
            base->rest = arg + 2;
            base->drive = (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 1 : -1;
        } else {
            base->drive = current_drive();
            letter = (char)('A' + base->drive - 1);
        }
        base->text[0] = letter;
        base->text[1] = ':';
        base->text[2] = '\0';
    }
    if (is_separator(base->rest[0]))
        return 1;
    char current[TEXT_BUFFER];
    if (drive_directory(base->drive, current)) {
        for (unsigned i = 0; i <= text_length(current); i++)
            base->text[i] = current[i];
    } else if (!platform.drive_prefix) {
        return 0;
    }
    unsigned length = text_length(base->text);
    base->add_separator = length == 0 || base->text[length - 1] != platform.separator;
    return 1;
}

// The block of an argument whose directory text or mask would pass the
// system's limit: headed by the argument joined to its base, printed piece
// by piece so that no length is too long, and so beginning as every
// directory text does.
void report_unresolved(const char *arg)
{
    argument_base base;
    find_base(arg, &base);
    out_text("\n\n");
    print_shown(base.text);
    if (base.add_separator)
        out_char(platform.separator);
    print_shown(base.rest);
    out_text("\n\n");
    report_unreadable(0);
}

// Resolves and scans one file argument. Returns false when it was not
// scanned because nothing tells where it is.
bool scan_file_argument(const char *arg)
{
    char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
    int resolved = resolve_file_spec(arg, dir, mask);
    if (resolved == SPEC_RESOLVED)
        scan_directory(dir, mask, text_length(dir));
    else if (resolved == SPEC_TOO_LONG)
        report_unresolved(arg);
    else
        platform_error(arg, "the current directory cannot be read");
    return resolved != SPEC_NO_BASE;
}

}  // namespace

int resolve_file_spec(const char *arg, char *dir_out, char *mask_out)
{
    argument_base base;
    if (!find_base(arg, &base))
        return SPEC_NO_BASE;
    char buffer[TEXT_BUFFER];
    text_builder b = {buffer, 0, false};
    b.clear();
    const char sep = platform.separator;
    const char *rest = base.rest;
    const int drive = base.drive;
    b.add(base.text);
    if (base.add_separator)
        b.add(sep);
    b.add(rest);
    // DOS takes '/' as a separator in paths too: the text is given one kind
    // of separator, so that the split below finds the real directory and
    // the mask holds a name only.
    for (unsigned i = 0; i < b.length; i++) {
        if (is_separator(buffer[i]))
            buffer[i] = sep;
        if (platform.fold_case)
            buffer[i] = fold(buffer[i]);
    }

    if (b.ends_with_separator()) {
        b.add("*.*");
    } else if (!has_wildcard(buffer) && !b.too_long) {
        if (platform.canonical_texts) {
            char full[TEXT_BUFFER];
            if (canonical_directory(buffer, full)) {
                b.clear();
                b.add(full);
                add_all_files(&b);
            }
        } else if (names_directory(buffer, drive)) {
            add_all_files(&b);
        }
    }
    if (b.too_long)
        return SPEC_TOO_LONG;

    // Split at the last separator.
    unsigned split = 0;
    for (unsigned i = 0; i < b.length; i++)
        if (buffer[i] == sep)
            split = i + 1;
    unsigned mask_length = b.length - split;
    if (mask_length > platform.mask_limit)
        return SPEC_TOO_LONG;
    for (unsigned i = 0; i <= mask_length; i++)
        mask_out[i] = buffer[split + i];
    buffer[split] = '\0';

    // Where directories are shown by their canonical text, show this one so.
    if (platform.canonical_texts) {
        char full[TEXT_BUFFER];
        if (canonical_directory(buffer, full)) {
            b.clear();
            b.add(full);
            if (!b.ends_with_separator())
                b.add(sep);
            if (b.too_long)
                return SPEC_TOO_LONG;
        }
    }
    for (unsigned i = 0; i <= text_length(buffer); i++)
        dir_out[i] = buffer[i];
    return SPEC_RESOLVED;
}

int run_folvane(int argc, char **argv)
{
    run_totals = run_totals_t();
    lower_case_hex = false;
    no_descent = false;

    bool not_scanned = false;
    out_text(banner);
    option_result options = option_pass(argc, argv);
    if (argc - options.option_count < 2 || options.help || options.unrecognised) {
        print_usage(options.unrecognised);
    } else {
        for (int i = 1; i < argc && !output_failed(); i++)
            if (argv[i][0] != platform.switch_char && !scan_file_argument(argv[i]))
                not_scanned = true;
        print_summary();
    }
    if (!out_flush())
        return 1;
    return not_scanned ? 2 : 0;
}
