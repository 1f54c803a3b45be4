#include "report/output.h"

#include "platform/platform.h"

namespace {

#if defined(FOLVANE_DOS)
enum { OUTPUT_BUFFER = 512 };
#else
enum { OUTPUT_BUFFER = 64 * 1024 };
#endif

char out_buffer[OUTPUT_BUFFER];
size_t out_used;
bool out_failed;
// On a terminal each line is written as soon as it is complete, so that a
// person sees the walk go on; files and pipes take the whole buffer, which
// saves a system call a line. -1: not asked yet.
int line_at_a_time = -1;
// Names written with their own bytes (see out_raw_names).
bool raw_names;
// Where the report goes instead of platform_write, or null.
report_writer redirected;
void *redirected_context;

// A sink is where formatted characters go: the report, or a text buffer.
struct sink {
    char *buffer;   // null: the report
    size_t size;
    size_t length;
};

// Makes room in a full buffer by writing its whole lines and keeping the
// last line's beginning, so that the report as written so far always ends
// with a whole line (a run stopped by Ctrl-C shows where it stopped). A
// buffer without a line end is written whole.
void flush_whole_lines()
{
    size_t end = out_used;
    while (end > 0 && out_buffer[end - 1] != '\n')
        end--;
    if (end == 0) {
        out_flush();
        return;
    }
    size_t rest = out_used - end;
    out_used = end;
    if (!out_flush())
        return;
    for (size_t i = 0; i < rest; i++)
        out_buffer[i] = out_buffer[end + i];
    out_used = rest;
}

void report_put(char c)
{
    if (out_failed)
        return;
    if (out_used + 2 > OUTPUT_BUFFER)
        flush_whole_lines();
    if (c == '\n' && platform.crlf)
        out_buffer[out_used++] = '\r';
    out_buffer[out_used++] = c;
    if (c == '\n') {
        if (line_at_a_time < 0)
            line_at_a_time = !redirected && platform_output_interactive() ? 1 : 0;
        if (line_at_a_time)
            out_flush();
    }
}

void put(sink *s, char c)
{
    if (!s->buffer) {
        report_put(c);
    } else if (s->length + 1 < s->size) {
        s->buffer[s->length] = c;
    } else {
        return;
    }
    s->length++;
}

void put_text(sink *s, const char *text)
{
    while (*text)
        put(s, *text++);
}

// Writes `value` in base 10 or 16 into at least `width` columns.
void put_number(sink *s, unsigned long value, unsigned base, bool upper,
                unsigned width, bool zero_fill)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[24];
    unsigned n = 0;
    do {
        text[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    for (unsigned i = n; i < width; i++)
        put(s, zero_fill ? '0' : ' ');
    while (n > 0)
        put(s, text[--n]);
}

void format_to(sink *s, const char *format, va_list args)
{
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            put(s, *f);
            continue;
        }
        f++;
        bool zero_fill = false;
        unsigned width = 0;
        bool is_long = false;
        if (*f == '0') {
            zero_fill = true;
            f++;
        }
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (unsigned)(*f++ - '0');
        if (*f == 'l') {
            is_long = true;
            f++;
        }
        switch (*f) {
        case 's':
            put_text(s, va_arg(args, const char *));
            break;
        case 'c':
            put(s, (char)va_arg(args, int));
            break;
        case 'u':
        case 'X':
        case 'x': {
            unsigned long value = is_long ? va_arg(args, unsigned long)
                                          : va_arg(args, unsigned);
            put_number(s, value, *f == 'u' ? 10 : 16, *f == 'X', width, zero_fill);
            break;
        }
        case '%':
            put(s, '%');
            break;
        default:   // not part of the subset: nothing the program writes
            return;
        }
    }
}

}  // namespace

void out_printf(const char *format, ...)
{
    sink s = {nullptr, 0, 0};
    va_list args;
    va_start(args, format);
    format_to(&s, format, args);
    va_end(args);
}

void out_text(const char *text)
{
    while (*text)
        report_put(*text++);
}

void out_char(char c)
{
    report_put(c);
}

int out_flush(void)
{
    if (!out_failed && out_used > 0 &&
        !(redirected ? redirected(redirected_context, out_buffer, out_used)
                     : platform_write(out_buffer, out_used)))
        out_failed = true;
    out_used = 0;
    return !out_failed;
}

int output_failed(void)
{
    return out_failed;
}

void out_redirect(report_writer write, void *context)
{
    redirected = write;
    redirected_context = context;
    line_at_a_time = -1;
}

void out_raw_names(int on)
{
    raw_names = on != 0;
}

int out_names_raw(void)
{
    return raw_names;
}

void output_reset(void)
{
    out_used = 0;
    out_failed = false;
    line_at_a_time = -1;
}

size_t format_text_v(char *buffer, size_t size, const char *format, va_list args)
{
    sink s = {buffer, size, 0};
    format_to(&s, format, args);
    size_t end = s.length < size ? s.length : size - 1;
    buffer[end] = '\0';
    return end;
}

size_t format_text(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = format_text_v(buffer, size, format, args);
    va_end(args);
    return length;
}
