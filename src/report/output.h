// The report's way out: a report sink, made for each run and passed down
// to everything that writes the report, and a printf subset that writes
// through the sink's buffer to platform_write (or to a writer of the
// caller's), turning LF into CR LF where the system writes that.
// The subset: %s, %c, %u and %lu (optional 0 flag and width), %lX and %lx
// (same), and %%. Once a write fails, everything after it is dropped and
// output_failed() stays true for the rest of the sink's run.
#ifndef FOLVANE_OUTPUT_H
#define FOLVANE_OUTPUT_H

#include <stdarg.h>
#include <stddef.h>

#if defined(FOLVANE_DOS)
enum { REPORT_BUFFER = 512 };
#else
enum { REPORT_BUFFER = 64 * 1024 };
#endif

// Takes the report in pieces of any size, with the `context` it was given.
// Returns 1 when the piece was taken, 0 when the report cannot go on.
typedef int (*report_writer)(void *context, const char *data, size_t length);

// Where one run's report goes. Nothing here is shared between sinks: runs
// with sinks of their own can write side by side in one process.
struct report_sink {
    report_writer write;   // null: platform_write
    void *context;
    // For a program that reads, in the same process, the report it makes:
    // while set, print_shown writes names and directory texts with their
    // own bytes, so that the reader can checksum them as the scan did. Each
    // text ends with RAW_ESCAPE RAW_END; a control character (0x01-0x1F,
    // 0x7F, the escape itself among them) is RAW_ESCAPE followed by the
    // byte xor 0x40. Nothing else in the report changes; folvane never sets
    // it.
    bool raw_names;
    bool failed;                 // a write failed: the rest is dropped
    signed char line_at_a_time;  // 1: on a terminal; -1: not asked yet
    size_t used;                 // bytes waiting in `buffer`
    char buffer[REPORT_BUFFER];
};
enum { RAW_ESCAPE = 0x10, RAW_END = '/' };

// Makes `sink` ready for a run: empty, not failed, names shown, the report
// going to `write` with `context`, or to platform_write when `write` is
// null.
void sink_open(report_sink *sink, report_writer write, void *context);

void out_printf(report_sink *sink, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void out_text(report_sink *sink, const char *text);
void out_char(report_sink *sink, char c);

// Writes what `sink` holds. Returns 1 when everything so far reached the
// system (or the writer), 0 when some of the report was lost.
int out_flush(report_sink *sink);
inline int output_failed(const report_sink *sink) { return sink->failed; }

// Formats into `buffer` (`size` bytes, always terminated, cut short when
// full). Returns the length of the text written.
size_t format_text(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t format_text_v(char *buffer, size_t size, const char *format, va_list args);

#endif
