// resolve_file_spec, step by step: the drive and the base a relative
// argument starts from; the argument joined to it; whether the text names a
// directory (then every file in it) or ends in a mask; the split into the
// two; and the directory's canonical text where the system shows one.
#include "app/resolve.h"

#include "platform/text.h"

namespace {

bool equal_ignoring_case(const char *a, const char *b)
{
    for (; *a && fold_letter(*a) == fold_letter(*b); a++, b++) {
    }
    return fold_letter(*a) == fold_letter(*b);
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
    void add_separator_once()
    {
        if (length == 0 || text[length - 1] != platform.separator)
            add(platform.separator);
    }
};

// The argument joined to its base, with one kind of separator (DOS takes '/'
// in paths too: so the split finds the real directory and the mask holds a
// name only), in upper case where the system folds names.
void join_argument(text_builder *b, const argument_base &base)
{
    b->add(base.text);
    if (base.add_separator)
        b->add(platform.separator);
    b->add(base.rest);
    for (unsigned i = 0; i < b->length; i++) {
        if (is_separator(b->text[i]))
            b->text[i] = platform.separator;
        if (platform.fold_case)
            b->text[i] = fold_letter(b->text[i]);
    }
}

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

// Where the system shows directories by their canonical text: when `b`
// names a directory, replaces it by that text with a separator at its end.
bool to_canonical_directory(text_builder *b)
{
    char full[TEXT_BUFFER];
    if (!platform.canonical_texts || !canonical_directory(b->text, full))
        return false;
    b->clear();
    b->add(full);
    b->add_separator_once();
    return true;
}

// A text that names a directory, or ends with a separator, means every file
// in it: "*.*" is added. Anything else ends in a name or a mask.
void add_default_mask(text_builder *b, int drive)
{
    if (b->length > 0 && b->text[b->length - 1] == platform.separator) {
        b->add("*.*");
    } else if (!has_wildcard(b->text) && !b->too_long) {
        if (to_canonical_directory(b)) {
            b->add("*.*");
        } else if (!platform.canonical_texts && names_directory(b->text, drive)) {
            b->add_separator_once();
            b->add("*.*");
        }
    }
}

// Splits at the last separator: the mask goes to `mask_out`, the directory
// stays in `b`. Returns false when the mask would pass its limit.
bool split(text_builder *b, char *mask_out)
{
    unsigned at = 0;
    for (unsigned i = 0; i < b->length; i++)
        if (b->text[i] == platform.separator)
            at = i + 1;
    unsigned mask_length = b->length - at;
    if (mask_length > platform.mask_limit)
        return false;
    for (unsigned i = 0; i <= mask_length; i++)
        mask_out[i] = b->text[at + i];
    b->text[at] = '\0';
    b->length = at;
    return true;
}

}  // namespace

int find_base(const char *arg, argument_base *base)
{
    base->rest = arg;
    base->drive = 0;
    base->add_separator = false;
    base->text[0] = '\0';
    // A network share (\\server\share\dir) is on no drive: the argument
    // is the whole text.
    if (platform.unc_paths && is_separator(arg[0]) && is_separator(arg[1]))
        return 1;
    if (platform.drive_prefix) {
        char letter;
        if (arg[0] != '\0' && arg[1] == ':') {
            letter = fold_letter(arg[0]);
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

int resolve_file_spec(const char *arg, char *dir_out, char *mask_out)
{
    argument_base base;
    if (!find_base(arg, &base))
        return SPEC_NO_BASE;
    char buffer[TEXT_BUFFER];
    text_builder b = {buffer, 0, false};
    b.clear();
    join_argument(&b, base);
    add_default_mask(&b, base.drive);
    if (b.too_long || !split(&b, mask_out))
        return SPEC_TOO_LONG;
    to_canonical_directory(&b);
    if (b.too_long)
        return SPEC_TOO_LONG;
    for (unsigned i = 0; i <= b.length; i++)
        dir_out[i] = buffer[i];
    return SPEC_RESOLVED;
}
