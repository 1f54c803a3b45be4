// What the Windows back end tells the engine about reads, checked on files
// it has just written (so in the system's cache): every range of them is
// cached (fs::range_cached), and reading them whole, on the program's
// thread and on another, counts no wait on the device (fs::thread_waits),
// while the bytes read are the ones written. Under Wine every read of a
// file is reported pending and done at once: a back end that took that
// for a wait would count one here. Built by the Windows build and run
// under Wine (tests/windows/run.sh):
//
//   fs_check.exe FOLDER
//
// FOLDER (a full path, ending with a separator) must exist; the files are
// made in it. Prints one line per problem; exit status 0 when there is
// none, 1 otherwise.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fs.h"

namespace {

// The files: sizes around the probes' and the reads' lengths.
const uint64_t sizes[] = {1, 4095, 4096, 4097, 65536, (1u << 20) + 3, (3u << 20) + 4096};

// Ranges of a file, as fractions of its size in 1/8s.
struct part {
    unsigned from, to;
};
const part parts[] = {{0, 8}, {0, 1}, {3, 5}, {7, 8}, {4, 4}};

unsigned char byte_at(uint64_t i)
{
    return (unsigned char)(i * 131 + (i >> 8) * 7 + 1);
}

unsigned problems = 0;

void problem(const char *what, uint64_t size, long detail)
{
    printf("file of %llu bytes: %s (%ld)\n", (unsigned long long)size, what, detail);
    problems++;
}

bool write_file(const char *path, uint64_t size)
{
    FILE *out = fopen(path, "wb");
    if (!out)
        return false;
    for (uint64_t i = 0; i < size; i++)
        fputc(byte_at(i), out);
    return fclose(out) == 0;
}

void path_of(char *path, size_t room, const char *folder, uint64_t size)
{
    snprintf(path, room, "%sfs_check_%llu.bin", folder, (unsigned long long)size);
}

// Checks the file of `size` bytes in `folder`: its ranges cached, its
// bytes as written, and no wait counted on this thread for any of it.
void check_file(const char *folder, uint64_t size, unsigned char *buffer)
{
    char path[1024];
    path_of(path, sizeof path, folder, size);
    fs::file_handle f;
    file_size_t found = 0;
    fs::outcome o = fs::open_file_path(path, nullptr, &f, &found);
    if (o != fs::outcome::ok || found != size) {
        problem("not opened, or of another size", size, (long)o);
        return;
    }
    long before = 0, after = 0;
    if (!fs::thread_waits(&before))
        problem("the thread's waits are not counted", size, 0);
    for (const part &p : parts) {
        uint64_t from = size * p.from / 8, to = size * p.to / 8;
        fs::cache_state c = fs::range_cached(f, from, to - from);
        if (c != fs::cache_state::cached)
            problem("a range just written is not found cached", size, (long)c);
    }
    if (fs::read_range(f, 0, buffer, (size_t)size) != fs::outcome::ok)
        problem("not read", size, 0);
    for (uint64_t i = 0; i < size; i++)
        if (buffer[i] != byte_at(i)) {
            problem("a byte read is not the one written", size, (long)i);
            break;
        }
    if (fs::read_range(f, size - 1, buffer, 2) != fs::outcome::failed)
        problem("a read past the end is not failed", size, 0);
    fs::thread_waits(&after);
    if (after != before)
        problem("reads of cached bytes counted as waits on the device", size, after - before);
    fs::close_file(f);
}

struct run {
    const char *folder;
};

void *check_all(void *argument)
{
    const char *folder = ((run *)argument)->folder;
    unsigned char *buffer = (unsigned char *)malloc(sizes[sizeof sizes / sizeof *sizes - 1] + 2);
    if (!buffer) {
        problem("no memory", 0, 0);
        return nullptr;
    }
    for (uint64_t size : sizes)
        check_file(folder, size, buffer);
    free(buffer);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fs_check FOLDER\n");
        return 2;
    }
    run r = {argv[1]};
    for (uint64_t size : sizes) {
        char path[1024];
        path_of(path, sizeof path, r.folder, size);
        if (!write_file(path, size)) {
            problem("cannot be written", size, 0);
            return 1;
        }
    }
    check_all(&r);
    // The count is the calling thread's own: another thread's starts anew
    // and counts its own reads.
    pthread_t other;
    if (pthread_create(&other, nullptr, check_all, &r) != 0 || pthread_join(other, nullptr) != 0)
        problem("no second thread", 0, 0);
    printf("%u problems\n", problems);
    return problems == 0 ? 0 : 1;
}
