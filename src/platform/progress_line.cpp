// The progress line's part that is the same on every system: what the run
// has done so far, as the engine tells it (progress.h), and the text of the
// line. The back end draws it where it shows one (posix_progress.cpp).
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "platform/progress.h"

namespace {

std::atomic<uint64_t> files_done{0}, bytes_done{0};
std::atomic<bool> following{false};   // the directory is shown: kept as it changes
std::mutex directory_lock;            // `directory`
char directory[TEXT_BUFFER];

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

// `value` with commas between groups of three digits: 12,345,678.
void grouped(char *out, uint64_t value)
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

}  // namespace

void progress_directory(const char *dir)
{
    if (!following.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> hold(directory_lock);
    snprintf(directory, sizeof directory, "%s", dir);
}

void progress_file(file_size_t bytes)
{
    files_done.fetch_add(1, std::memory_order_relaxed);
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
}

void progress_bytes(file_size_t bytes)
{
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
}

void progress_follow_directories(bool on)
{
    following.store(on, std::memory_order_relaxed);
}

void progress_text(const char *label, double seconds, char *out, size_t size)
{
    char dir[TEXT_BUFFER];
    {
        std::lock_guard<std::mutex> hold(directory_lock);
        memcpy(dir, directory, sizeof dir);
    }
    uint64_t files = files_done.load(), bytes = bytes_done.load();
    char count[32], done[32], rate[32];
    grouped(count, files);
    human_bytes(done, sizeof done, (double)bytes);
    human_bytes(rate, sizeof rate, seconds > 0 ? (double)bytes / seconds : 0);
    snprintf(out, size, "%s: %s file%s, %s, %s/s, %s", label, count, files == 1 ? "" : "s", done,
             rate, dir);
}
