// The text of the progress line, the same on every system that shows one
// (posix_progress.cpp, windows_progress.cpp): how far the run has come,
// then the directory being read.
#ifndef FOLVANE_PROGRESS_TEXT_H
#define FOLVANE_PROGRESS_TEXT_H

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"

// The longest text progress_text writes: the counts and a directory.
enum { PROGRESS_TEXT = TEXT_BUFFER + 192 };

namespace progress_text_parts {

// `bytes` as a person reads it: 1.2 GiB, 340.0 MiB, 12.0 KiB, 512 B.
inline void human_bytes(char *out, size_t size, double bytes)
{
    static const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    unsigned u = 0;
    while (bytes >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        u++;
    }
    snprintf(out, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
}

// `value` with commas between groups of three digits: 12,345,678.
inline void grouped(char *out, uint64_t value)
{
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%llu", (unsigned long long)value);
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0)
            out[at++] = ',';
        out[at++] = digits[i];
    }
    out[at] = '\0';
}

}  // namespace progress_text_parts

// Writes into `out` (PROGRESS_TEXT bytes) "LABEL: 1,234 files, 1.2 MiB,
// 340.0 KiB/s, DIR": `files` and `bytes` checksummed in `seconds`, and
// the directory `dir`.
inline void progress_text(char *out, const char *label, uint64_t files, uint64_t bytes,
                          double seconds, const char *dir)
{
    using namespace progress_text_parts;
    char count[32], done[32], rate[32];
    grouped(count, files);
    human_bytes(done, sizeof done, (double)bytes);
    human_bytes(rate, sizeof rate, seconds > 0 ? (double)bytes / seconds : 0);
    snprintf(out, PROGRESS_TEXT, "%s: %s file%s, %s, %s/s, %s", label, count,
             files == 1 ? "" : "s", done, rate, dir);
}

#endif
