// The report's one way out: a printf subset that writes through a buffer to
// platform_write, turning LF into CR LF where the system writes that.
// The subset: %s, %c, %u and %lu (optional 0 flag and width), %lX and %lx
// (same), and %%. Once a write fails, everything after it is dropped and
// output_failed() stays true for the rest of the run.
#ifndef FOLVANE_OUTPUT_H
#define FOLVANE_OUTPUT_H

#include <stdarg.h>
#include <stddef.h>

void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void out_text(const char *text);
void out_char(char c);

// Writes what is buffered. Returns 1 when everything so far reached the
// system, 0 when some of the report was lost.
int out_flush(void);
int output_failed(void);

// Formats into `buffer` (`size` bytes, always terminated, cut short when
// full). Returns the length of the text written.
size_t format_text(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t format_text_v(char *buffer, size_t size, const char *format, va_list args);

// Sends the report to `write` (with `context`) in place of platform_write,
// in pieces of any size; null sends it to platform_write again. For a
// program that reads the report it makes, in the same process.
typedef int (*report_writer)(void *context, const char *data, size_t length);
void out_redirect(report_writer write, void *context);

// For a program that reads, in the same process, the report it makes:
// while on, print_shown writes names and directory texts with their own
// bytes, so that the reader can checksum them as the scan did. Each text
// ends with RAW_ESCAPE RAW_END; a control character (0x01-0x1F, 0x7F, the
// escape itself among them) is RAW_ESCAPE followed by the byte xor 0x40.
// Nothing else in the report changes; folvane never turns it on.
enum { RAW_ESCAPE = 0x10, RAW_END = '/' };
void out_raw_names(int on);
int out_names_raw(void);

// Forgets a failure and anything buffered: for tests that run the program
// more than once in one process.
void output_reset(void);

#endif
