// The progress line: when the report goes to a file or a pipe and standard
// error is a terminal, one line on standard error, rewritten in place four
// times a second, says how far the run has come (files and bytes
// checksummed, the rate, the directory being read), and is cleared at the
// end. Nothing is written otherwise. A thread of its own writes it, so that
// it goes on while the scan waits for a slow read.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix_internal.h"

namespace {

struct progress_state {
    bool on = false;
    bool shown = false;   // a line is on the terminal
    bool stopping = false;
    bool thread_started = false;
    pthread_t thread;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;   // dir, stopping, shown
    pthread_cond_t stop = PTHREAD_COND_INITIALIZER;
    double started = 0;
    std::atomic<uint64_t> files{0}, bytes{0};
    char dir[TEXT_BUFFER] = "";
};

progress_state progress;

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

// Writes the line; called with the lock held.
void show_locked()
{
    char done[32], rate[32];
    uint64_t bytes = progress.bytes.load();
    human_bytes(done, sizeof done, (double)bytes);
    double seconds = now() - progress.started;
    human_bytes(rate, sizeof rate, seconds > 0 ? (double)bytes / seconds : 0);
    char line[TEXT_BUFFER + 128];
    int n = snprintf(line, sizeof line, "folvane: %llu files, %s, %s/s, %s",
                     (unsigned long long)progress.files.load(), done, rate, progress.dir);
    if (n < 0)
        return;
    // One line that fits: the end of the directory is cut off, and control
    // characters in it are shown as '?'.
    size_t length = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    size_t width = terminal_width() - 1;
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
}

void *ticker(void *)
{
    pthread_mutex_lock(&progress.lock);
    while (!progress.stopping) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 250 * 1000 * 1000;
        if (until.tv_nsec >= 1000 * 1000 * 1000) {
            until.tv_sec++;
            until.tv_nsec -= 1000 * 1000 * 1000;
        }
        pthread_cond_timedwait(&progress.stop, &progress.lock, &until);
        if (!progress.stopping)
            show_locked();
    }
    pthread_mutex_unlock(&progress.lock);
    return nullptr;
}

}  // namespace

namespace posix {

void progress_start()
{
    progress.on = !isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    progress.started = now();
    if (!progress.on)
        return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setstacksize(&attr, 128u << 10);
    progress.thread_started = pthread_create(&progress.thread, &attr, ticker, nullptr) == 0;
    pthread_attr_destroy(&attr);
}

void progress_directory(const char *dir)
{
    if (!progress.thread_started)
        return;
    pthread_mutex_lock(&progress.lock);
    snprintf(progress.dir, sizeof progress.dir, "%s", dir);
    pthread_mutex_unlock(&progress.lock);
}

void progress_file(file_size_t bytes)
{
    progress.files.fetch_add(1, std::memory_order_relaxed);
    progress.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void progress_end()
{
    if (!progress.thread_started)
        return;
    pthread_mutex_lock(&progress.lock);
    progress.stopping = true;
    pthread_cond_signal(&progress.stop);
    pthread_mutex_unlock(&progress.lock);
    pthread_join(progress.thread, nullptr);
    progress.thread_started = false;
    if (progress.shown) {
        fputs("\r\x1b[K", stderr);
        fflush(stderr);
        progress.shown = false;
    }
}

}  // namespace posix
