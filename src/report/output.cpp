#include "report/output.h"

#include "platform/platform.h"

namespace {

// Where formatted characters go: a report sink, or a text buffer.
struct destination {
    report_sink *report;   // null: the text buffer
    char *buffer;
    size_t size;
    size_t length;
};

// Makes room in a full buffer by writing its whole lines and keeping the
// last line's beginning, so that the report as written so far always ends
// with a whole line (a run stopped by Ctrl-C shows where it stopped). A
// buffer without a line end is written whole.
void flush_whole_lines(report_sink *s)
{
    size_t end = s->used;
    while (end > 0 && s->buffer[end - 1] != '\n')
        end--;
    if (end == 0) {
        out_flush(s);
        return;
    }
    size_t rest = s->used - end;
    s->used = end;
    if (!out_flush(s))
        return;
    for (size_t i = 0; i < rest; i++)
        s->buffer[i] = s->buffer[end + i];
    s->used = rest;
}

// On a terminal each line is written as soon as it is complete, so that a
// person sees the walk go on; files, pipes and writers take the whole
// buffer, which saves a system call a line.
void report_put(report_sink *s, char c)
{
    if (s->failed)
        return;
    if (s->used + 2 > REPORT_BUFFER)
        flush_whole_lines(s);
    if (c == '\n' && platform.crlf)
        s->buffer[s->used++] = '\r';
    s->buffer[s->used++] = c;
    if (c == '\n') {
        if (s->line_at_a_time < 0)
            s->line_at_a_time = !s->write && platform_output_interactive() ? 1 : 0;
        if (s->line_at_a_time)
            out_flush(s);
    }
}

void put(destination *d, char c)
{
    if (d->report) {
        report_put(d->report, c);
    } else if (d->length + 1 < d->size) {
        d->buffer[d->length] = c;
    } else {
        return;
    }
    d->length++;
}

void put_text(destination *d, const char *text)
{
    while (*text)
        put(d, *text++);
}

// Writes `value` in base 10 or 16 into at least `width` columns.
void put_number(destination *d, unsigned long value, unsigned base, bool upper,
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
        put(d, zero_fill ? '0' : ' ');
    while (n > 0)
        put(d, text[--n]);
}

void format_to(destination *d, const char *format, va_list args)
{
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            put(d, *f);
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
            put_text(d, va_arg(args, const char *));
            break;
        case 'c':
            put(d, (char)va_arg(args, int));
            break;
        case 'u':
        case 'X':
        case 'x': {
            unsigned long value = is_long ? va_arg(args, unsigned long)
                                          : va_arg(args, unsigned);
            put_number(d, value, *f == 'u' ? 10 : 16, *f == 'X', width, zero_fill);
            break;
        }
        case '%':
            put(d, '%');
            break;
        default:   // not part of the subset: nothing the program writes
            return;
        }
    }
}

}  // namespace

void sink_open(report_sink *sink, report_writer write, void *context)
{
    sink->write = write;
    sink->context = context;
    sink->raw_names = false;
    sink->failed = false;
    sink->line_at_a_time = -1;
    sink->used = 0;
}

void out_printf(report_sink *sink, const char *format, ...)
{
    destination d = {sink, nullptr, 0, 0};
    va_list args;
    va_start(args, format);
    format_to(&d, format, args);
    va_end(args);
}

void out_text(report_sink *sink, const char *text)
{
    while (*text)
        report_put(sink, *text++);
}

void out_char(report_sink *sink, char c)
{
    report_put(sink, c);
}

int out_flush(report_sink *sink)
{
    if (!sink->failed && sink->used > 0 &&
        !(sink->write ? sink->write(sink->context, sink->buffer, sink->used)
                      : platform_write(sink->buffer, sink->used)))
        sink->failed = true;
    sink->used = 0;
    return !sink->failed;
}

size_t format_text_v(char *buffer, size_t size, const char *format, va_list args)
{
    destination d = {nullptr, buffer, size, 0};
    format_to(&d, format, args);
    size_t end = d.length < size ? d.length : size - 1;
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
