/* The parallel floor for bench/trees.sh: what reading a tree costs with
 * several reads in flight and nothing computed over the bytes.
 *
 * The tree is listed first, in folvane's order: depth first, in each
 * directory its files, then its subdirectories, each sorted by name byte by
 * byte, every entry examined with fstatat (links never followed). Then N
 * threads take the regular files in that order, each opening, reading whole
 * (one buffer, 256 KiB by default) and closing one file at a time.
 *
 *     parallel_reader [-t THREADS] [-b BYTES] [-o] TREE...
 *
 * -o overlaps the two steps: the threads start at once and read each file
 * as soon as the listing has published it (folvane lists ahead of its
 * reads too). Prints one line to standard output:
 *
 *     threads N files F bytes B seconds S list L
 *
 * where S is the whole time, from the start of the listing to the last
 * close, and L the time the listing took (without -o it ends before the
 * first read). Exits 1 when a file or directory could not be read.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { MOST_THREADS = 256 };

/* The regular files of the trees, in order; `published` of them may be read. */
static char **paths;
static size_t count, capacity;
static size_t published;
static int listing_done;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;

static size_t block = 256 * 1024;
static atomic_size_t next_file;
static atomic_ullong bytes_read;
static atomic_ulong failures;

static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void *need(void *p)
{
    if (!p) {
        fprintf(stderr, "parallel_reader: out of memory\n");
        exit(2);
    }
    return p;
}

/* Adds a path to the list and publishes it to the readers. */
static void add_file(char *path)
{
    pthread_mutex_lock(&lock);
    if (count == capacity) {
        capacity = capacity ? capacity * 2 : 4096;
        paths = need(realloc(paths, capacity * sizeof *paths));
    }
    paths[count++] = path;
    published = count;
    pthread_cond_broadcast(&more);
    pthread_mutex_unlock(&lock);
}

static int by_name(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static char *joined(const char *dir, const char *name)
{
    size_t a = strlen(dir), b = strlen(name);
    char *p = need(malloc(a + b + 2));
    memcpy(p, dir, a);
    p[a] = '/';
    memcpy(p + a + 1, name, b + 1);
    return p;
}

/* Lists `dir`: its regular files, sorted, then each subdirectory in turn. */
static void list_tree(const char *dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (!d) {
        if (fd >= 0)
            close(fd);
        atomic_fetch_add(&failures, 1);
        return;
    }
    char **names = NULL;
    size_t n = 0, room = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (n == room) {
            room = room ? room * 2 : 64;
            names = need(realloc(names, room * sizeof *names));
        }
        names[n++] = need(strdup(e->d_name));
    }
    qsort(names, n, sizeof *names, by_name);
    /* 1: a regular file, 2: a directory, 0: anything else. */
    unsigned char *kind = need(calloc(n ? n : 1, 1));
    for (size_t i = 0; i < n; i++) {
        struct stat st;
        if (fstatat(dirfd(d), names[i], &st, AT_SYMLINK_NOFOLLOW) != 0) {
            atomic_fetch_add(&failures, 1);
            continue;
        }
        kind[i] = S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : 0;
        if (kind[i] == 1)
            add_file(joined(dir, names[i]));
    }
    closedir(d);
    for (size_t i = 0; i < n; i++) {
        if (kind[i] == 2) {
            char *sub = joined(dir, names[i]);
            list_tree(sub);
            free(sub);
        }
        free(names[i]);
    }
    free(kind);
    free(names);
}

/* The next file to read, waiting for the listing if need be; null at the end. */
static const char *next_path(void)
{
    size_t i = atomic_fetch_add(&next_file, 1);
    pthread_mutex_lock(&lock);
    while (i >= published && !listing_done)
        pthread_cond_wait(&more, &lock);
    const char *p = i < published ? paths[i] : NULL;
    pthread_mutex_unlock(&lock);
    return p;
}

static void read_file(const char *path, unsigned char *buffer)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(path, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = open(path, flags);
    if (fd < 0) {
        atomic_fetch_add(&failures, 1);
        return;
    }
    unsigned long long total = 0;
    for (;;) {
        ssize_t got = read(fd, buffer, block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            atomic_fetch_add(&failures, 1);
        if (got <= 0)
            break;
        total += (unsigned long long)got;
    }
    close(fd);
    atomic_fetch_add(&bytes_read, total);
}

static void *reader(void *unused)
{
    (void)unused;
    unsigned char *buffer = need(aligned_alloc(4096, (block + 4095) / 4096 * 4096));
    const char *path;
    while ((path = next_path()) != NULL)
        read_file(path, buffer);
    free(buffer);
    return NULL;
}

static void finish_listing(void)
{
    pthread_mutex_lock(&lock);
    listing_done = 1;
    pthread_cond_broadcast(&more);
    pthread_mutex_unlock(&lock);
}

static void start_readers(pthread_t *t, int threads)
{
    for (int i = 0; i < threads; i++) {
        if (pthread_create(&t[i], NULL, reader, NULL) != 0) {
            fprintf(stderr, "parallel_reader: cannot start thread %d\n", i + 1);
            exit(2);
        }
    }
}

static void usage(void)
{
    fprintf(stderr, "usage: parallel_reader [-t THREADS] [-b BYTES] [-o] TREE...\n");
    exit(2);
}

int main(int argc, char **argv)
{
    int threads = 1, overlap = 0, c;
    while ((c = getopt(argc, argv, "t:b:o")) != -1) {
        switch (c) {
        case 't': threads = atoi(optarg); break;
        case 'b': block = (size_t)strtoul(optarg, NULL, 0); break;
        case 'o': overlap = 1; break;
        default: usage();
        }
    }
    if (optind >= argc || threads < 1 || threads > MOST_THREADS || block == 0)
        usage();
    pthread_t t[MOST_THREADS];
    double start = seconds_now();
    if (overlap)
        start_readers(t, threads);
    for (int i = optind; i < argc; i++)
        list_tree(argv[i]);
    finish_listing();
    double listed = seconds_now();
    if (!overlap)
        start_readers(t, threads);
    for (int i = 0; i < threads; i++)
        pthread_join(t[i], NULL);
    double end = seconds_now();
    printf("threads %d files %zu bytes %llu seconds %.6f list %.6f\n", threads, count,
           (unsigned long long)bytes_read, end - start, listed - start);
    if (failures)
        fprintf(stderr, "parallel_reader: %lu failures\n", (unsigned long)failures);
    return failures ? 1 : 0;
}
