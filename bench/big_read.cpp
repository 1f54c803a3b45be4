// How to checksum one big cached file fastest: read() into a buffer or map
// the file, on one thread or several checksumming pieces joined with
// crc32_combine, against `cat FILE > /dev/null`. The CRC is folvane's own
// (crc32_update), so the figures are the program's.
//
//     big_read [-r RUNS] [-t MOST_THREADS] [-p MIB,...] [-w WORD,...] FILE...
//
// Each FILE is read once first, so that it is cached (the share of its pages
// in memory is shown), then every way of reading it runs RUNS times (default
// 5), the ways taking turns run by run so that a noisy machine slows them
// alike. Every way must give the CRC of the plain read, or the program stops.
// Shown for each: the median time, the ratio to cat's median, GiB/s, and the
// medians of the processor time it used, user and system (on a shared
// machine the wall clock also counts the time other work held the cores).
//
// -p gives the sizes of the pieces tried with pread 256K on several threads
// (default 8,32, beside halves); -w keeps only the ways whose name holds one
// of the words (cat is always kept).
//
// The ways, each on 1 thread and on 2, 4 ... up to MOST_THREADS (default 2),
// named as shown; the threads take the pieces (of 32 MiB unless named) in
// order, and `halves` is one piece a thread:
//   read 256K (no CRC):  pread() 256 KiB at a time, nothing computed (the copy)
//   pread B + CRC:       pread() B bytes at a time into the thread's buffer
//   map W populate:      mapped W bytes at a time, MADV_POPULATE_READ, then
//                        the CRC (folvane's way today, with W = 4 MiB)
//   map 4M fault:        mapped 4 MiB at a time, pages faulted by the CRC
//   map seq, map willneed: the piece mapped whole, MADV_SEQUENTIAL or
//                        MADV_WILLNEED, pages faulted by the CRC
//   map MAP_POPULATE:    the piece mapped whole with MAP_POPULATE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/crc32_combine.h"

#if !defined(MADV_POPULATE_READ)
#define MADV_POPULATE_READ 22
#endif

extern char **environ;

namespace {

const uint64_t MiB = 1u << 20;

enum class way { read, pread, map_populate, map_fault, map_sequential, map_willneed, map_flag, cat };

struct variant {
    std::string name;
    way how;
    int threads;
    uint64_t piece;    // bytes; 0: one piece a thread
    size_t block;      // read size, or map window
};

struct file_under_test {
    const char *path;
    int fd;
    uint64_t size;
};

double seconds_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

[[noreturn]] void fail(const char *what, const char *path)
{
    fprintf(stderr, "big_read: %s: %s: %s\n", path, what, strerror(errno));
    exit(1);
}

// Reads [at, end) with pread, `block` bytes a call; CRC unless `crc` is null.
bool read_range(int fd, uint64_t at, uint64_t end, size_t block, unsigned char *buffer,
                uint32_t *crc)
{
    uint32_t c = 0;
    while (at < end) {
        size_t want = end - at < block ? (size_t)(end - at) : block;
        ssize_t n = pread(fd, buffer, want, (off_t)at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (crc)
            c = crc32_update(buffer, (size_t)n, c);
        at += (uint64_t)n;
    }
    if (crc)
        *crc = c;
    return true;
}

// Maps [at, end) `window` bytes at a time (the whole range when window is 0)
// with the advice of `how`, and checksums it.
bool map_range(int fd, uint64_t at, uint64_t end, way how, size_t window, uint32_t *crc)
{
    uint32_t c = 0;
    while (at < end) {
        size_t span = window && end - at > window ? window : (size_t)(end - at);
        int flags = MAP_SHARED | (how == way::map_flag ? MAP_POPULATE : 0);
        void *p = mmap(nullptr, span, PROT_READ, flags, fd, (off_t)at);
        if (p == MAP_FAILED)
            return false;
        int advice = how == way::map_populate     ? MADV_POPULATE_READ
                     : how == way::map_sequential ? MADV_SEQUENTIAL
                     : how == way::map_willneed   ? MADV_WILLNEED
                                                  : -1;
        if (advice >= 0 && madvise(p, span, advice) != 0) {
            munmap(p, span);
            return false;
        }
        c = crc32_update(p, span, c);
        munmap(p, span);
        at += span;
    }
    *crc = c;
    return true;
}

// One run of a variant: the pieces, taken in order by the threads.
struct run_state {
    const variant *v;
    const file_under_test *f;
    uint64_t piece;
    size_t pieces;
    std::atomic<size_t> next{0};
    std::vector<uint32_t> crcs;
    std::atomic<bool> ok{true};
};

void *worker(void *argument)
{
    run_state *r = (run_state *)argument;
    unsigned char *buffer = nullptr;
    if (r->v->how == way::read || r->v->how == way::pread)
        buffer = (unsigned char *)aligned_alloc(4096, (r->v->block + 4095) / 4096 * 4096);
    for (;;) {
        size_t i = r->next.fetch_add(1);
        if (i >= r->pieces)
            break;
        uint64_t at = i * r->piece, end = std::min(r->f->size, at + r->piece);
        bool ok;
        if (r->v->how == way::read)
            ok = read_range(r->f->fd, at, end, r->v->block, buffer, nullptr);
        else if (r->v->how == way::pread)
            ok = read_range(r->f->fd, at, end, r->v->block, buffer, &r->crcs[i]);
        else
            ok = map_range(r->f->fd, at, end, r->v->how, r->v->block, &r->crcs[i]);
        if (!ok)
            r->ok = false;
    }
    free(buffer);
    return nullptr;
}

// `cat PATH > /dev/null`, as a shell would start it.
void run_cat(const char *path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *args[] = {(char *)"cat", (char *)path, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, args, environ) != 0)
        fail("cannot start cat", path);
    int status;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = 0;
        fail("cat failed", path);
    }
}

// The processor time used so far by this process (`who`: RUSAGE_SELF) or by
// its children that ended (RUSAGE_CHILDREN), user and system, in seconds.
struct cpu_time {
    double user, system;
};
cpu_time cpu_used(int who)
{
    struct rusage u;
    getrusage(who, &u);
    return {(double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6,
            (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec / 1e6};
}

struct timing {
    double wall, user, system;
};

double run_once(const variant &v, const file_under_test &f, uint32_t *crc);

// Times one run, wall clock and processor time; stores the file's CRC
// (joined from the pieces) in *crc.
timing time_run(const variant &v, const file_under_test &f, uint32_t *crc)
{
    int who = v.how == way::cat ? RUSAGE_CHILDREN : RUSAGE_SELF;
    cpu_time c0 = cpu_used(who);
    double wall = run_once(v, f, crc);
    cpu_time c1 = cpu_used(who);
    return {wall, c1.user - c0.user, c1.system - c0.system};
}

double run_once(const variant &v, const file_under_test &f, uint32_t *crc)
{
    double t0 = seconds_now();
    if (v.how == way::cat) {
        run_cat(f.path);
        return seconds_now() - t0;
    }
    run_state r;
    r.v = &v;
    r.f = &f;
    r.piece = v.piece ? v.piece : (f.size + v.threads - 1) / v.threads;
    r.piece = (r.piece + 4095) / 4096 * 4096;
    r.pieces = (size_t)((f.size + r.piece - 1) / r.piece);
    r.crcs.assign(r.pieces, 0);
    std::vector<pthread_t> t((size_t)v.threads - 1);
    for (pthread_t &each : t)
        pthread_create(&each, nullptr, worker, &r);
    worker(&r);   // this thread is one of them
    for (pthread_t &each : t)
        pthread_join(each, nullptr);
    uint32_t c = 0;
    for (size_t i = 0; i < r.pieces; i++) {
        uint64_t length = std::min(f.size - i * r.piece, r.piece);
        c = crc32_combine(c, r.crcs[i], length);
    }
    double elapsed = seconds_now() - t0;
    if (!r.ok) {
        errno = 0;
        fail(v.name.c_str(), f.path);
    }
    *crc = c;
    return elapsed;
}

// The share of the file's pages in the page cache, in per cent.
double cached_share(const file_under_test &f)
{
    void *p = mmap(nullptr, f.size, PROT_READ, MAP_SHARED, f.fd, 0);
    if (p == MAP_FAILED)
        return -1;
    size_t pages = (f.size + 4095) / 4096, in = 0;
    std::vector<unsigned char> v(pages);
    if (mincore(p, f.size, v.data()) == 0)
        for (unsigned char b : v)
            in += b & 1;
    munmap(p, f.size);
    return 100.0 * (double)in / (double)pages;
}

std::vector<variant> variants_for(int most_threads, const std::vector<int> &pieces_mib)
{
    std::vector<variant> v;
    v.push_back({"cat FILE > /dev/null", way::cat, 1, 0, 0});
    for (int t = 1; t <= most_threads; t *= 2) {
        bool one = t == 1;
        v.push_back({"read 256K (no CRC)", way::read, t, 0, 256 << 10});
        v.push_back({"pread 256K + CRC, halves", way::pread, t, 0, 256 << 10});
        if (!one) {
            for (int m : pieces_mib)
                v.push_back({"pread 256K + CRC, pieces " + std::to_string(m) + "M", way::pread, t,
                             (uint64_t)m * MiB, 256 << 10});
        }
        v.push_back({"pread 64K + CRC, pieces 32M", way::pread, t, 32 * MiB, 64 << 10});
        v.push_back({"pread 1M + CRC, pieces 32M", way::pread, t, 32 * MiB, 1 << 20});
        v.push_back({"map 4M populate + CRC, pieces 32M", way::map_populate, t, 32 * MiB, 4 << 20});
        if (!one)
            v.push_back({"map 4M populate + CRC, halves", way::map_populate, t, 0, 4 << 20});
        v.push_back({"map 32M populate + CRC, pieces 32M", way::map_populate, t, 32 * MiB, 32 << 20});
        v.push_back({"map 4M fault + CRC, pieces 32M", way::map_fault, t, 32 * MiB, 4 << 20});
        v.push_back({"map seq + CRC, pieces 32M", way::map_sequential, t, 32 * MiB, 0});
        v.push_back({"map willneed + CRC, pieces 32M", way::map_willneed, t, 32 * MiB, 0});
        v.push_back({"map MAP_POPULATE + CRC, pieces 32M", way::map_flag, t, 32 * MiB, 0});
    }
    return v;
}

double median(std::vector<double> x)
{
    std::sort(x.begin(), x.end());
    size_t n = x.size();
    return n % 2 ? x[n / 2] : (x[n / 2 - 1] + x[n / 2]) / 2;
}

void measure(file_under_test &f, const std::vector<variant> &vs, int runs)
{
    uint32_t reference = 0, crc = 0;
    // Into the page cache, and the reference CRC.
    time_run({"pread", way::pread, 1, 0, 256 << 10}, f, &reference);
    std::vector<std::vector<double>> times(vs.size()), users(vs.size()), systems(vs.size());
    for (size_t i = 0; i < vs.size(); i++)
        time_run(vs[i], f, &crc);   // a warm-up of each
    for (int r = 0; r < runs; r++) {
        for (size_t i = 0; i < vs.size(); i++) {
            crc = reference;
            timing t = time_run(vs[i], f, &crc);
            times[i].push_back(t.wall);
            users[i].push_back(t.user);
            systems[i].push_back(t.system);
            if (vs[i].how != way::read && vs[i].how != way::cat && crc != reference) {
                fprintf(stderr, "big_read: %s: %s gave %08X, not %08X\n", f.path, vs[i].name.c_str(),
                        (unsigned)crc, (unsigned)reference);
                exit(1);
            }
        }
    }
    double gib = (double)f.size / (1024.0 * MiB);
    double cat = median(times[0]);
    printf("\n%s: %.0f MiB, %.1f %% cached, CRC %08X, median of %d\n", f.path,
           (double)f.size / MiB, cached_share(f), (unsigned)reference, runs);
    printf("| way | threads | median ms | / cat | GiB/s | user ms | system ms |\n"
           "| --- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    for (size_t i = 0; i < vs.size(); i++) {
        double m = median(times[i]);
        printf("| %s | %d | %.1f | %.2f | %.2f | %.1f | %.1f |\n", vs[i].name.c_str(), vs[i].threads,
               m * 1000, m / cat, gib / m, median(users[i]) * 1000, median(systems[i]) * 1000);
    }
    fflush(stdout);
}

// The comma-separated words of `text`.
std::vector<std::string> words_of(const char *text)
{
    std::vector<std::string> words;
    std::string w;
    for (const char *p = text;; p++) {
        if (*p == ',' || *p == '\0') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
            if (*p == '\0')
                return words;
        } else {
            w += *p;
        }
    }
}

// Keeps cat and the ways whose name holds one of `words` (all when empty).
std::vector<variant> kept(const std::vector<variant> &all, const std::vector<std::string> &words)
{
    std::vector<variant> v;
    for (const variant &each : all) {
        bool keep = words.empty() || each.how == way::cat;
        for (const std::string &w : words)
            keep = keep || each.name.find(w) != std::string::npos;
        if (keep)
            v.push_back(each);
    }
    return v;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 5, most_threads = 2, c;
    std::vector<int> pieces_mib = {8, 32};
    std::vector<std::string> words;
    while ((c = getopt(argc, argv, "r:t:p:w:")) != -1) {
        if (c == 'r') {
            runs = atoi(optarg);
        } else if (c == 't') {
            most_threads = atoi(optarg);
        } else if (c == 'p') {
            pieces_mib.clear();
            for (const std::string &w : words_of(optarg))
                if (atoi(w.c_str()) > 0)
                    pieces_mib.push_back(atoi(w.c_str()));
        } else if (c == 'w') {
            words = words_of(optarg);
        } else {
            runs = 0;
        }
    }
    if (optind >= argc || runs < 1 || most_threads < 1) {
        fprintf(stderr, "usage: big_read [-r RUNS] [-t MOST_THREADS] [-p MIB,...] [-w WORD,...] FILE...\n");
        return 2;
    }
    std::vector<variant> vs = kept(variants_for(most_threads, pieces_mib), words);
    for (int i = optind; i < argc; i++) {
        file_under_test f;
        f.path = argv[i];
        f.fd = open(f.path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (f.fd < 0 || fstat(f.fd, &st) != 0)
            fail("cannot open", f.path);
        f.size = (uint64_t)st.st_size;
        if (f.size == 0) {
            errno = EINVAL;
            fail("empty", f.path);
        }
        measure(f, vs, runs);
        close(f.fd);
    }
    return 0;
}
