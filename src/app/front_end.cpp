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

void scan_file_argument(const char *arg)
{
    char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
    if (resolve_file_spec(arg, dir, mask))
        scan_directory(dir, mask, text_length(dir));
    else
        report_unlisted_directory(arg, "", 0, 0);
}

}  // namespace

int resolve_file_spec(const char *arg, char *dir_out, char *mask_out)
{
    char buffer[TEXT_BUFFER];
    text_builder b = {buffer, 0, false};
    b.clear();
    const char sep = platform.separator;

    // Drive.
    const char *rest = arg;
    int drive = 0;
    char letter = 0;
    if (platform.drive_prefix) {
        if (arg[0] != '\0' && arg[1] == ':') {
            letter = fold(arg[0]);
            rest = arg + 2;
            drive = (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 1 : -1;
        } else {
            drive = current_drive();
            letter = (char)('A' + drive - 1);
        }
        b.add(letter);
        b.add(':');
    }

    // A relative rest starts from the drive's current directory; a drive
    // whose directory cannot be read is taken at its root.
    if (!is_separator(rest[0])) {
        char current[TEXT_BUFFER];
        if (drive_directory(drive, current)) {
            b.clear();
            b.add(current);
        }
        if (!b.ends_with_separator())
            b.add(sep);
    }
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
        return 0;

    // Split at the last separator.
    unsigned split = 0;
    for (unsigned i = 0; i < b.length; i++)
        if (buffer[i] == sep)
            split = i + 1;
    unsigned mask_length = b.length - split;
    if (mask_length > platform.mask_limit)
        return 0;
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
                return 0;
        }
    }
    for (unsigned i = 0; i <= text_length(buffer); i++)
        dir_out[i] = buffer[i];
    return 1;
}

int run_folvane(int argc, char **argv)
{
    run_totals = run_totals_t();
    lower_case_hex = false;
    no_descent = false;

    out_text(banner);
    option_result options = option_pass(argc, argv);
    if (argc - options.option_count < 2 || options.help || options.unrecognised) {
        print_usage(options.unrecognised);
    } else {
        for (int i = 1; i < argc && !output_failed(); i++)
            if (argv[i][0] != platform.switch_char)
                scan_file_argument(argv[i]);
        print_summary();
    }
    return out_flush() ? 0 : 1;
}
