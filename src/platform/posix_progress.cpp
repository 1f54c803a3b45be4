// The progress line: when the report goes to a file or a pipe and standard
// error is a terminal, one line on standard error, rewritten in place at
// most four times a second, says how far the run has come (files and bytes
// checksummed, the rate, the directory being read), and is cleared at the
// end. Nothing is written otherwise. Only the scan's thread calls these.
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix_internal.h"

namespace {

struct progress_state {
    bool on;
    bool shown;                  // a line is on the terminal
    double started, last_shown;  // seconds
    uint64_t files, bytes;
    char dir[TEXT_BUFFER];
};

progress_state progress;

const double INTERVAL = 0.25;

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// `bytes` as a person reads it: 1.2 GiB, 340.0 MiB, 12.0 KiB, 512 B.
void human_bytes(char *out, size_t size, double bytes)
{
    static const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    unsigned u = 0;
    while (bytes >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        u++;
    }
    snprintf(out, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
}

unsigned terminal_width()
{
    struct winsize w;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20)
        return w.ws_col;
    return 80;
}

void show()
{
    double t = now();
    char done[32], rate[32];
    human_bytes(done, sizeof done, (double)progress.bytes);
    double seconds = t - progress.started;
    human_bytes(rate, sizeof rate, seconds > 0 ? (double)progress.bytes / seconds : 0);
    char line[TEXT_BUFFER + 128];
    int n = snprintf(line, sizeof line, "folvane: %llu files, %s, %s/s, %s",
                     (unsigned long long)progress.files, done, rate, progress.dir);
    if (n < 0)
        return;
    // One line that fits: the end of the directory is cut off, and control
    // characters in it are shown as '?'.
    size_t width = terminal_width() - 1;
    size_t length = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    if (length > width)
        length = width;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)line[i] < 0x20 || line[i] == 0x7F)
            line[i] = '?';
    fputs("\r", stderr);
    fwrite(line, 1, length, stderr);
    fputs("\x1b[K", stderr);   // the rest of the old line
    fflush(stderr);
    progress.shown = true;
    progress.last_shown = t;
}

}  // namespace

namespace posix {

void progress_start()
{
    progress.on = !isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    progress.started = progress.last_shown = now();
}

void progress_directory(const char *dir)
{
    if (!progress.on)
        return;
    snprintf(progress.dir, sizeof progress.dir, "%s", dir);
    progress_tick();
}

void progress_file(file_size_t bytes)
{
    progress.files++;
    progress.bytes += bytes;
    if (progress.on)
        progress_tick();
}

void progress_tick()
{
    if (progress.on && now() - progress.last_shown >= INTERVAL)
        show();
}

void progress_end()
{
    if (progress.shown) {
        fputs("\r\x1b[K", stderr);
        fflush(stderr);
        progress.shown = false;
    }
}

}  // namespace posix
