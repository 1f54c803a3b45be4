// The back end for Linux, macOS and the BSDs.
//
// Directories are read whole and their entries sorted by name, byte by byte,
// so two copies of a tree list alike whatever order the file system keeps.
// A search for subdirectories holds no open descriptor once find_first has
// returned, so the depth of a walk never runs out of descriptors; one search
// for files at a time keeps its directory open while its files are read.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define FOLVANE_OPENAT2 1
#endif
#endif

#include "platform/listing.h"
#include "platform/mask_match.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/text.h"

const platform_properties platform = {
    .switch_char = '-',
    .separator = '/',
    .drive_prefix = false,
    .fold_case = false,
    .canonical_texts = true,
    .crlf = false,
    .program_name = "folvane",
    .text_limit = (PATH_MAX < TEXT_BUFFER ? PATH_MAX : TEXT_BUFFER) - 1,
    // a mask may be as long as a path: "*" three hundred times is a mask
    .mask_limit = (PATH_MAX < TEXT_BUFFER ? PATH_MAX : TEXT_BUFFER) - 1,
    .alt_separator = 0,
    .utf8_names = true,
    .unc_paths = false,
    .error_output = true,
};

using posix::entry;
using posix::search;

namespace {

using listing::grow;
using listing::wanted;

int write_error;   // errno of the first failed write to standard output

// The search whose subdirectories are being listed ahead of the scan, and
// the next of them to hand out: the scan's thread alone uses these.
const search *ahead_search;
size_t ahead_next;

// The search for files whose directory's subdirectories were handed to the
// workers while its files were read.
const search *listed_early;

// Whether the scan has searched a directory for subdirectories: until it
// does, it may never enter one (a run that does not descend), and nothing
// below a directory is listed before its files are reported.
bool descends;

// The one search that keeps its directory open for its files to be opened
// relative to it: the scan reads the files of one directory at a time.
search *holding_directory;

void release_directory(search *s)
{
    if (s->dir_fd >= 0) {
        posix::ahead_forget(s);   // no worker opens its files any more
        close(s->dir_fd);
        s->dir_fd = -1;
    }
    if (holding_directory == s)
        holding_directory = nullptr;
}

void forget_listings_below(const char *dir);

void free_search(search *s)
{
    if (s && s == ahead_search)
        ahead_search = nullptr;
    if (s && s == listed_early)
        listed_early = nullptr;
    if (s) {
        if (s->directories)
            forget_listings_below(s->dir);   // the scan is done with that tree
        release_directory(s);
        posix::ahead_forget(s);
        free(s->entries);
        free(s->names);
        free(s->dir);
        free(s);
    }
}

// DOS packs local time from 1980 to 2107; outside that range the nearest
// end is shown, however far outside: a time the C library cannot convert
// (tmpfs keeps times of 2^62 seconds) is past the end or before the start
// by its sign.
// Files of a tree often share their times: the last conversion is kept.
void pack_time(time_t when, uint16_t *date, uint16_t *time)
{
    static thread_local bool known;   // listings are also read ahead, on other threads
    static thread_local time_t known_when;
    static thread_local uint16_t known_date, known_time;
    if (known && when == known_when) {
        *date = known_date;
        *time = known_time;
        return;
    }
    struct tm t;
    bool converted = localtime_r(&when, &t) != nullptr;
    if (converted ? t.tm_year < 80 : when < 0) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time = 0;
    } else if (!converted || t.tm_year > 207) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        *date = (uint16_t)(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
        *time = (uint16_t)((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    }
    known = true;
    known_when = when;
    known_date = *date;
    known_time = *time;
}

// What describe() found.
enum { NOT_LISTED = -1, DESCRIBED = 1, CANNOT_EXAMINE = 2 };

// Fills `e` for the entry `name` of the open directory `dir_fd`. Returns
// DESCRIBED; NOT_LISTED for what is never listed: FIFOs, sockets, devices,
// links to directories, and entries that vanished; CANNOT_EXAMINE when the
// system refuses to say what the entry is (a directory that may be read but
// not searched), which makes the whole directory unreadable: its files
// would otherwise go missing from the report unseen.
int describe(int dir_fd, const char *name, entry *e)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? NOT_LISTED : CANNOT_EXAMINE;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (fstatat(dir_fd, name, &target, 0) == 0) {
            if (!S_ISREG(target.st_mode))
                return NOT_LISTED;   // a directory behind a link is never entered
            st = target;
        }
        // A link whose target is missing is listed as itself; it cannot be read.
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return NOT_LISTED;
    }
    e->attrib = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    if (name[0] == '.')
        e->attrib |= ATTR_HIDDEN;
    if (!(st.st_mode & S_IWUSR))
        e->attrib |= ATTR_READ_ONLY;
    e->size = S_ISDIR(st.st_mode) ? 0 : (file_size_t)st.st_size;
    e->device = (uint64_t)st.st_dev;
    e->inode = (uint64_t)st.st_ino;
    pack_time(st.st_mtime, &e->date, &e->time);
    return DESCRIBED;
}

bool add_entry(search *s, const char *name, const entry &e)
{
    size_t length = strlen(name) + 1;
    if (!grow(&s->entries, &s->capacity, s->count + 1) ||
        !grow(&s->names, &s->names_capacity, s->names_used + length))
        return false;
    s->entries[s->count] = e;
    s->entries[s->count].name = s->names_used;
    memcpy(s->names + s->names_used, name, length);
    s->names_used += length;
    s->count++;
    return true;
}


// The last directory read whole. The scan searches each directory twice in
// a row, for its files and then for its subdirectories; the second search
// takes the names, and what describe() found out about them, from the
// first instead of reading and examining the directory again, when it is
// the same directory, unchanged since (same modification and change times).
// A listing serves one search after the one that read it.
struct raw_entry {
    size_t name;          // offset in the listing's names
    signed char state;    // 0 not described yet, 1 described into `e`, -1 never listed
    entry e;
};

struct listing {
    bool valid;
    dev_t dev;
    ino_t ino;
    struct timespec modified, changed;
    raw_entry *entries;
    size_t count, capacity;
    char *names;
    size_t names_used, names_capacity;
};

listing last;

// The names of the listing being sorted, on this thread.
thread_local const char *sorting_names;

int by_name(const void *a, const void *b)
{
    return strcmp(sorting_names + ((const raw_entry *)a)->name,
                  sorting_names + ((const raw_entry *)b)->name);
}

#if defined(__APPLE__)
#define FOLVANE_MTIME st_mtimespec
#define FOLVANE_CTIME st_ctimespec
#else
#define FOLVANE_MTIME st_mtim
#define FOLVANE_CTIME st_ctim
#endif

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool is_last_listing(const struct stat &st)
{
    return last.valid && last.dev == st.st_dev && last.ino == st.st_ino &&
           same_time(last.modified, st.FOLVANE_MTIME) &&
           same_time(last.changed, st.FOLVANE_CTIME);
}

bool add_raw(listing *l, const char *name)
{
    size_t length = strlen(name) + 1;
    if (!grow(&l->entries, &l->capacity, l->count + 1) ||
        !grow(&l->names, &l->names_capacity, l->names_used + length))
        return false;
    raw_entry &r = l->entries[l->count++];
    r.name = l->names_used;
    r.state = 0;
    memcpy(l->names + l->names_used, name, length);
    l->names_used += length;
    return true;
}

// Opens the directory `path` to read it, never through a link.
int open_directory(const char *path)
{
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// Why the latest directory the scan read was unreadable (errno's value).
int unreadable_reason;

// Reads the names of the open directory `fd` into `l`, sorted. Returns
// FIND_OK or FIND_UNREADABLE, with errno saying why; `fd` stays open.
int read_names(listing *l, int fd)
{
    l->count = 0;
    l->names_used = 0;
    int copy = dup(fd);
    if (copy < 0)
        return FIND_UNREADABLE;
    DIR *dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return FIND_UNREADABLE;
    }
    int status = FIND_OK;
    for (;;) {
        errno = 0;
        struct dirent *d = readdir(dir);
        if (!d) {
            if (errno != 0)
                status = FIND_UNREADABLE;
            break;
        }
        if (is_dot_entry(d->d_name))
            continue;
        if (!add_raw(l, d->d_name)) {
            errno = ENOMEM;
            status = FIND_UNREADABLE;
            break;
        }
    }
    int reason = errno;
    closedir(dir);
    errno = reason;
    if (status == FIND_OK && l->count > 1) {   // an empty listing has no arrays yet
        sorting_names = l->names;
        qsort(l->entries, l->count, sizeof(raw_entry), by_name);
    }
    return status;
}

// Directories listed ahead of the scan by the workers: when the scan's
// search lists subdirectories, each is read and every entry examined on
// another thread, and the scan takes the result when it comes there, if the
// directory is the same and unchanged (as the `last` listing is checked).
// At most AHEAD_LISTINGS wait at a time, and AHEAD_ENTRIES entries in all.
// Once every file is read ahead, a worker that lists a directory also
// hands out its subdirectories, first in the queue: the walk then runs
// ahead depth first, as the scan goes, with up to DEEP_LISTINGS waiting.
// (A copy of /usr/include, cold: with 64 waiting in all, the siblings the
// scan hands out held the room, and the scan listed a third to a half of
// the directories itself.)
enum { AHEAD_LISTINGS = 64, DEEP_LISTINGS = 256, AHEAD_ENTRIES = 200000 };

struct listed_ahead {
    char *path;
    char *mask;             // of the scan's search for files, when the listing began
    unsigned attributes;
    uint64_t dev, ino;      // as the parent's search listed it
    enum { QUEUED, RUNNING, READY, FAILED } state;
    bool abandoned;         // the scan went past it: the worker frees it
    bool awaited;           // the scan waits for it (ahead_ready)
    listing l;              // every entry described
    posix::early_files *files;   // its first files, read ahead while every file is
    listed_ahead *next;
};

pthread_mutex_t ahead_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t ahead_ready = PTHREAD_COND_INITIALIZER;
listed_ahead *ahead_listings;
size_t ahead_waiting, ahead_entries;

void free_listed_ahead(listed_ahead *a)
{
    posix::ahead_drop(a->files);
    free(a->l.entries);
    free(a->l.names);
    free(a->path);
    free(a->mask);
    free(a);
}

// The mask and attributes of the scan's latest search for files: its next
// directories are searched alike.
char *files_mask;
unsigned files_attributes;

int queue_listing(const char *dir, bool separator, const char *name, uint64_t dev, uint64_t ino,
                  const char *mask, unsigned attributes, bool first);

// Starts reading the files that the scan's search of the listed directory
// will find first, in its order, as room allows.
void start_files(listed_ahead *a)
{
    size_t length = strlen(a->path);
    char *dir = (char *)malloc(length + 2);
    if (!dir)
        return;
    memcpy(dir, a->path, length);
    memcpy(dir + length, "/", 2);
    for (size_t i = 0; i < a->l.count; i++) {
        const raw_entry &r = a->l.entries[i];
        const char *name = a->l.names + r.name;
        if (r.state > 0 && mask_matches(a->mask, name) && wanted(r.e.attrib, a->attributes) &&
            !posix::ahead_start_file(&a->files, dir, name, r.e))
            break;
    }
    free(dir);
}

// Hands the listings of the subdirectories in listing `l` of directory
// `dir` (`separator` as queue_listing takes it) to the workers, in order,
// while there is room. With `first` they go first in the queue, the last
// one queued first, so that they still come out in order.
void queue_subdirectories(const listing &l, const char *dir, bool separator, const char *mask,
                          unsigned attributes, bool first)
{
    for (size_t k = 0; k < l.count; k++) {
        const raw_entry &r = l.entries[first ? l.count - 1 - k : k];
        if (r.state > 0 && (r.e.attrib & ATTR_DIRECTORY) &&
            queue_listing(dir, separator, l.names + r.name, r.e.device, r.e.inode, mask, attributes,
                          first) <= 0)
            return;
    }
}

// Runs on a worker: reads and examines the directory, unless it is no longer
// the one listed.
void list_ahead(void *argument)
{
    listed_ahead *a = (listed_ahead *)argument;
    pthread_mutex_lock(&ahead_lock);
    bool skip = a->abandoned;
    a->state = listed_ahead::RUNNING;
    pthread_mutex_unlock(&ahead_lock);
    bool ok = false;
    int fd = skip ? -1 : open_directory(a->path);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (uint64_t)st.st_dev == a->dev &&
        (uint64_t)st.st_ino == a->ino && read_names(&a->l, fd) == FIND_OK) {
        a->l.modified = st.FOLVANE_MTIME;
        a->l.changed = st.FOLVANE_CTIME;
        ok = true;
        for (size_t i = 0; ok && i < a->l.count; i++) {
            raw_entry &r = a->l.entries[i];
            int found = describe(fd, a->l.names + r.name, &r.e);
            ok = found != CANNOT_EXAMINE;   // the scan finds out for itself
            r.state = found == DESCRIBED ? 1 : -1;
        }
        if (ok && posix::ahead_reads_all()) {
            // The scan enters the subdirectories next, in order, each with
            // its whole tree: they go first in the workers' queue.
            queue_subdirectories(a->l, a->path, true, a->mask, a->attributes, true);
            if (a->mask)
                start_files(a);
        }
    }
    if (fd >= 0)
        close(fd);
    pthread_mutex_lock(&ahead_lock);
    bool drop = a->abandoned;
    a->state = ok ? listed_ahead::READY : listed_ahead::FAILED;
    if (a->awaited)
        pthread_cond_signal(&ahead_ready);
    if (drop) {
        for (listed_ahead **link = &ahead_listings; *link; link = &(*link)->next)
            if (*link == a) {
                *link = a->next;
                break;
            }
    } else {
        ahead_entries += a->l.count;
    }
    pthread_mutex_unlock(&ahead_lock);
    if (drop)
        free_listed_ahead(a);   // with its files
}

// Hands the listing of directory `name` in `dir` (its device and inode as
// listed) to the workers, first in their queue when `first`; `separator`
// is put between the two. Returns 1 when queued or listed ahead already,
// 0 when there is no room or memory now, -1 when there are no workers.
int queue_listing(const char *dir, bool separator, const char *name, uint64_t dev, uint64_t ino,
                  const char *mask, unsigned attributes, bool first)
{
    size_t dir_length = strlen(dir), name_length = strlen(name);
    listed_ahead *a = (listed_ahead *)calloc(1, sizeof(listed_ahead));
    char *path = (char *)malloc(dir_length + separator + name_length + 1);
    char *mask_copy = mask ? strdup(mask) : nullptr;
    if (!a || !path || (mask && !mask_copy)) {
        free(a);
        free(path);
        free(mask_copy);
        return 0;
    }
    memcpy(path, dir, dir_length);
    if (separator)
        path[dir_length] = '/';
    memcpy(path + dir_length + separator, name, name_length + 1);
    a->path = path;
    a->mask = mask_copy;
    a->attributes = attributes;
    a->dev = dev;
    a->ino = ino;
    pthread_mutex_lock(&ahead_lock);
    bool room = ahead_waiting < (first ? DEEP_LISTINGS : AHEAD_LISTINGS) &&
                ahead_entries < AHEAD_ENTRIES;
    bool there = false;
    for (listed_ahead *o = ahead_listings; o && !there; o = o->next)
        there = !o->abandoned && o->dev == dev && o->ino == ino;
    if (room && !there) {
        a->next = ahead_listings;
        ahead_listings = a;
        ahead_waiting++;
    }
    pthread_mutex_unlock(&ahead_lock);
    if (!room || there) {
        free_listed_ahead(a);
        return there;
    }
    if (posix::ahead_call(list_ahead, a, first))
        return 1;
    pthread_mutex_lock(&ahead_lock);
    for (listed_ahead **link = &ahead_listings; *link; link = &(*link)->next)
        if (*link == a) {
            *link = a->next;
            break;
        }
    if (!a->abandoned)   // the scan, giving it up, counted it out already
        ahead_waiting--;
    pthread_mutex_unlock(&ahead_lock);
    free_listed_ahead(a);
    return -1;
}

// Hands the next subdirectories of ahead_search to the workers, in order,
// while there is room.
void list_ahead_more()
{
    const search *s = ahead_search;
    for (; s && ahead_next < s->count; ahead_next++) {
        const entry &e = s->entries[ahead_next];
        if (!(e.attrib & ATTR_DIRECTORY))
            continue;
        int queued = queue_listing(s->dir, false, s->names + e.name, e.device, e.inode,
                                   files_mask, files_attributes, false);
        if (queued == 0)
            return;
        if (queued < 0) {
            ahead_search = nullptr;
            return;   // no workers: the scan lists every directory itself
        }
    }
}

// The subdirectories of search `s` are the next directories the scan
// enters: they are listed ahead, as the window allows.
void list_subdirectories_ahead(const search *s)
{
    // A directory without subdirectories leaves the one before in place: a
    // scan of a wide tree goes on through its siblings.
    for (size_t i = 0; i < s->count; i++)
        if (s->entries[i].attrib & ATTR_DIRECTORY) {
            ahead_search = s;
            ahead_next = i;
            list_ahead_more();
            return;
        }
}

// Once reads wait on the device, the subdirectories of the directory whose
// files the scan reads are listed while it reads them (`last` is that
// directory's listing), and with them, on the workers, their trees.
void list_subdirectories_early(const search *s)
{
    if (listed_early == s || !descends || !posix::ahead_reads_all())
        return;
    listed_early = s;
    queue_subdirectories(last, s->dir, false, files_mask, files_attributes, false);
}

// Takes into `last` the listing made ahead of directory `st`, when it is
// ready (or being made: it is waited for) and the directory unchanged
// since, and into `files` the files read ahead of it, when they were
// chosen by `mask` and `attributes` under the directory's text `path`
// (ending with '/'). Returns whether it took the listing;
// one not started yet is left to its worker to drop, and the scan lists
// the directory itself.
bool take_listed_ahead(const struct stat &st, const char *path, const char *mask,
                       unsigned attributes, posix::early_files **files)
{
    pthread_mutex_lock(&ahead_lock);
    listed_ahead **link = &ahead_listings;
    for (; *link; link = &(*link)->next)
        if (!(*link)->abandoned && (*link)->dev == (uint64_t)st.st_dev &&
            (*link)->ino == (uint64_t)st.st_ino)
            break;
    listed_ahead *a = *link;
    if (!a) {
        pthread_mutex_unlock(&ahead_lock);
        return false;
    }
    ahead_waiting--;
    if (a->state == listed_ahead::RUNNING) {
        // Its worker is reading it: waiting for it costs less than reading
        // the directory again beside it.
        a->awaited = true;
        while (a->state == listed_ahead::RUNNING)
            pthread_cond_wait(&ahead_ready, &ahead_lock);
        for (link = &ahead_listings; *link != a; link = &(*link)->next) {
        }
    }
    bool finished = a->state == listed_ahead::READY || a->state == listed_ahead::FAILED;
    if (!finished) {
        // Its worker takes it off the list and drops it when done.
        a->abandoned = true;
        pthread_mutex_unlock(&ahead_lock);
        return false;
    }
    *link = a->next;
    ahead_entries -= a->l.count;
    pthread_mutex_unlock(&ahead_lock);
    list_ahead_more();   // room for the next one
    bool same = a->state == listed_ahead::READY && same_time(a->l.modified, st.FOLVANE_MTIME) &&
                same_time(a->l.changed, st.FOLVANE_CTIME);
    size_t length = strlen(a->path);
    if (same && a->mask && strcmp(a->mask, mask) == 0 && a->attributes == attributes &&
        strncmp(path, a->path, length) == 0 && strcmp(path + length, "/") == 0) {
        *files = a->files;   // the search finds these first
        a->files = nullptr;
    }
    if (same) {
        // The listing's arrays become last's; last's old ones go with `a`.
        listing mine = a->l;
        a->l.entries = last.entries;
        a->l.capacity = last.capacity;
        a->l.names = last.names;
        a->l.names_capacity = last.names_capacity;
        last.entries = mine.entries;
        last.count = mine.count;
        last.capacity = mine.capacity;
        last.names = mine.names;
        last.names_used = mine.names_used;
        last.names_capacity = mine.names_capacity;
    }
    free_listed_ahead(a);
    return same;
}


// Drops the listings made ahead of directories below `dir` (ending with
// '/'), when the scan has come back from that tree: it will not take them
// now, and they would keep the room for the listings it will. One a worker
// has not finished is left to that worker to drop.
void forget_listings_below(const char *dir)
{
    size_t length = strlen(dir);
    listed_ahead *done = nullptr;
    pthread_mutex_lock(&ahead_lock);
    for (listed_ahead **link = &ahead_listings; *link;) {
        listed_ahead *a = *link;
        if (a->abandoned || strncmp(a->path, dir, length) != 0) {
            link = &a->next;
            continue;
        }
        ahead_waiting--;
        if (a->state == listed_ahead::READY || a->state == listed_ahead::FAILED) {
            *link = a->next;
            ahead_entries -= a->l.count;
            a->next = done;
            done = a;
        } else {
            a->abandoned = true;
            link = &a->next;
        }
    }
    pthread_mutex_unlock(&ahead_lock);
    while (done) {
        listed_ahead *next = done->next;
        free_listed_ahead(done);
        done = next;
    }
}

// Whether `path` leads to the directory `st` with no symbolic link
// anywhere on the way (directory texts are canonical: none has one).
bool reached_without_links(const char *path, const struct stat &st)
{
#if defined(FOLVANE_OPENAT2) && defined(SYS_openat2)
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd < 0)
        return false;
    struct stat again;
    bool same = fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino;
    close(fd);
    return same;
#else
    (void)path;
    (void)st;
    return false;
#endif
}

// Tells whether the open directory `fd` (`st`, when `known`), opened by
// `path`, is the one its parent listed as `listed`. The path was followed
// link by link: a directory on the way swapped for a symbolic link during
// the run leads elsewhere, and what is found there is not what was listed.
// Where the file system does not keep inode numbers (FUSE), a directory
// of the listed device reached with no link on the way is the one listed.
bool is_listed_directory(int fd, bool known, const struct stat &st, const char *path,
                         const find_record *listed)
{
    if (!listed || listed->inode == 0)
        return true;
    if (!known || (uint64_t)st.st_dev != listed->device)
        return false;
    return (uint64_t)st.st_ino == listed->inode ||
           (!posix::keeps_inodes(fd, st.st_dev) && reached_without_links(path, st));
}

int read_directory_once(const char *path, const char *mask, unsigned attributes,
                        const find_record *listed, search *s);

// Reads the directory `path` whole, keeping the entries that match `mask`
// and `attributes`, sorted by name. Where that fails for want of
// descriptors or memory, which the workers may hold, it is read once more
// with the workers held still, and then without workers.
int read_directory(const char *path, const char *mask, unsigned attributes,
                   const find_record *listed, search *s)
{
    unreadable_reason = 0;
    int status = read_directory_once(path, mask, attributes, listed, s);
    if (status == FIND_UNREADABLE && posix::for_want_of_resources(unreadable_reason)) {
        s->count = 0;
        s->names_used = 0;
        posix::ahead_pause();
        unreadable_reason = 0;
        status = read_directory_once(path, mask, attributes, listed, s);
        posix::ahead_resume();
    }
    if (status == FIND_UNREADABLE && posix::for_want_of_resources(unreadable_reason)) {
        s->count = 0;
        s->names_used = 0;
        posix::ahead_retire();
        status = read_directory_once(path, mask, attributes, listed, s);
    }
    return status;
}

// Reads the directory `path` whole, keeping the entries that match `mask`
// and `attributes`, sorted by name: the listing is in that order already.
// An unreadable directory leaves unreadable_reason saying why.
int read_directory_once(const char *path, const char *mask, unsigned attributes,
                        const find_record *listed, search *s)
{
    int fd = open_directory(path);
    struct stat st;
    bool known = fd >= 0 && fstat(fd, &st) == 0;
    bool cached = known && is_last_listing(st);
    last.valid = false;   // a listing serves one search after its own
    if (fd < 0) {
        unreadable_reason = errno;
        return (errno == ENOENT || errno == ENOTDIR) ? FIND_NONE : FIND_UNREADABLE;
    }
    if (!is_listed_directory(fd, known, st, path, listed)) {
        close(fd);
        return FIND_UNREADABLE;
    }
    int status = FIND_OK;
    struct timespec began;
    clock_gettime(CLOCK_MONOTONIC, &began);
    long waits = posix::thread_waits(), throttled = posix::times_throttled();
    size_t examined = 0;
    posix::early_files *files = nullptr;
    if (!cached && known && take_listed_ahead(st, path, mask, attributes, &files)) {
        cached = true;
        last.valid = true;
        last.dev = st.st_dev;
        last.ino = st.st_ino;
        last.modified = st.FOLVANE_MTIME;
        last.changed = st.FOLVANE_CTIME;
    }
    if (!cached) {
        status = read_names(&last, fd);
        if (status != FIND_OK)
            unreadable_reason = errno;
        if (status == FIND_OK && known) {
            last.valid = true;
            last.dev = st.st_dev;
            last.ino = st.st_ino;
            last.modified = st.FOLVANE_MTIME;
            last.changed = st.FOLVANE_CTIME;
        }
    }
    for (size_t i = 0; status == FIND_OK && i < last.count; i++) {
        raw_entry &r = last.entries[i];
        const char *name = last.names + r.name;
        if (!mask_matches(mask, name))
            continue;
        if (r.state == 0) {
            examined++;
            int found = describe(fd, name, &r.e);
            if (found == CANNOT_EXAMINE) {
                unreadable_reason = errno;
                status = FIND_UNREADABLE;
                break;
            }
            r.state = found == DESCRIBED ? 1 : -1;
        }
        if (r.state > 0 && wanted(r.e.attrib, attributes) && !add_entry(s, name, r.e)) {
            unreadable_reason = ENOMEM;
            status = FIND_UNREADABLE;
        }
    }
    // A directory that may be listed but not searched refuses every entry
    // alike: when the mask chose none to look at, one is looked at anyway,
    // so that such a directory is never reported as holding no match.
    if (status == FIND_OK && last.count > 0 && last.entries[0].state == 0) {
        raw_entry &r = last.entries[0];
        int found = describe(fd, last.names + r.name, &r.e);
        if (found == CANNOT_EXAMINE) {
            unreadable_reason = errno;
            status = FIND_UNREADABLE;
        }
        else
            r.state = found == DESCRIBED ? 1 : -1;
    }
    if (status == FIND_OK && !(attributes & ATTR_DIRECTORY) && s->count > 0) {
        if (holding_directory)
            release_directory(holding_directory);
        s->dir_fd = fd;
        holding_directory = s;
        posix::ahead_adopt(s, files);
        files = nullptr;
    } else {
        close(fd);
    }
    posix::ahead_drop(files);
    if (status != FIND_OK)
        last.valid = false;
    // How long the entries took tells the read-ahead whether the disk is cold.
    struct timespec ended;
    clock_gettime(CLOCK_MONOTONIC, &ended);
    posix::ahead_note_listing((double)(ended.tv_sec - began.tv_sec) +
                                  (double)(ended.tv_nsec - began.tv_nsec) / 1e9,
                              examined, posix::thread_waits() - waits,
                              posix::times_throttled() != throttled);
    return status;
}

int deliver(find_record *record)
{
    search *s = (search *)record->search;
    if (!s || s->next >= s->count)
        return FIND_NONE;
    const entry &e = s->entries[s->next++];
    record->attrib = e.attrib;
    record->date = e.date;
    record->time = e.time;
    record->size = e.size;
    record->device = e.device;
    record->inode = e.inode;
    const char *name = s->names + e.name;
    size_t length = strnlen(name, sizeof record->name - 1);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    return FIND_OK;
}

struct run_arguments {
    int argc;
    char **argv;
    program_entry program;
    int status;
};

// The stack the walk runs on: where it starts and how much of it there is.
char *stack_start;
size_t stack_size;

// What one more level needs beyond its own frame: reading a file there
// (its path, a signal frame for a mapped read that fails) and the C
// library's calls; under the sanitizers frames are several times their
// size. A level itself takes about 4.5 KiB (its directory text and find
// record).
#if defined(__SANITIZE_ADDRESS__)
const size_t STACK_RESERVE = 256u << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const size_t STACK_RESERVE = 256u << 10;
#else
const size_t STACK_RESERVE = 64u << 10;
#endif
#else
const size_t STACK_RESERVE = 64u << 10;
#endif

void *run_program(void *p)
{
    char here;
    stack_start = &here;
    run_arguments *r = (run_arguments *)p;
    r->status = r->program(r->argc, r->argv);
    return nullptr;
}

// Where the probe of the main stack goes on after a touch that faulted.
sigjmp_buf probe_return;

void on_probe_fault(int)
{
    siglongjmp(probe_return, 1);
}

// How much of the main stack below `from` can be counted on, up to `most`
// bytes. The stack grows on demand, as far as its limit (RLIMIT_STACK),
// the mappings below it and a limit on memory (RLIMIT_AS) let it: its
// pages are touched one by one, from the top down, and the first touch
// that faults ends the probe. What was touched stays mapped.
__attribute__((no_sanitize("address", "thread"))) size_t probe_main_stack(char *from, size_t most)
{
    enum { PAGE = 4096 };
    static char alternate[64u << 10];   // the fault's handler runs there
    stack_t alt, old_alt;
    memset(&alt, 0, sizeof alt);
    alt.ss_sp = alternate;
    alt.ss_size = sizeof alternate;
    struct sigaction action, old_segv, old_bus;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_probe_fault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaltstack(&alt, &old_alt) != 0)
        return 0;
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    static volatile size_t reached;
    reached = 0;
    if (sigsetjmp(probe_return, 1) == 0)
        for (size_t depth = 2 * PAGE; depth <= most; depth += PAGE) {
            ((volatile char *)from)[-(ptrdiff_t)depth] = 0;
            reached = depth;
        }
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    sigaltstack(&old_alt, nullptr);
    return reached;
}

// Runs the program on a thread whose stack holds the deepest tree the path
// limit allows (64 MiB: over 10,000 levels). Where so much address space
// cannot be had (a limit on virtual memory), smaller stacks are tried in
// turn; the walk then reports the levels it has no room for as unreadable.
// A thread's stack is mapped whole when it starts, so all of it can be
// counted on.
void run_on_large_stack(run_arguments *r)
{
    static const size_t sizes[] = {64u << 20, 16u << 20, 4u << 20, 1u << 20, 256u << 10,
                                   2 * STACK_RESERVE};
    for (size_t size : sizes) {
        pthread_attr_t attr;
        pthread_t thread;
        if (pthread_attr_init(&attr) != 0)
            break;
        stack_size = size;   // before the thread can ask for it
        bool started = pthread_attr_setstacksize(&attr, size) == 0 &&
                       pthread_create(&thread, &attr, run_program, r) == 0;
        pthread_attr_destroy(&attr);
        if (started) {
            pthread_join(thread, nullptr);
            return;
        }
    }
    // No thread at all (a limit on processes, or on memory): the main
    // stack, as far as it is found to grow from here (8 MiB by default
    // holds well over a thousand levels), and at least a little of it.
    char here;
    size_t most = sizes[0];
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < most)
        most = (size_t)limit.rlim_cur;
    size_t probed = probe_main_stack(&here, most);
    stack_size = probed > 2 * STACK_RESERVE ? probed - STACK_RESERVE / 2 : STACK_RESERVE + (32u << 10);
    run_program(r);
}

}  // namespace

int current_drive(void)
{
    return 1;
}

void select_drive(int)
{
}

int drive_directory(int, char *out)
{
    if (getcwd(out, TEXT_BUFFER))
        return 1;
    if (errno == ERANGE)
        errno = ENAMETOOLONG;   // the reason a person would give
    return 0;
}

void change_directory(const char *)
{
}

int canonical_directory(const char *text, char *out)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (!realpath(text, resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode) ||
        strlen(resolved) >= TEXT_BUFFER)
        return 0;
    strcpy(out, resolved);
    return 1;
}

namespace {

// A search of directory `dir`, with nothing found yet; null when there is
// no memory for it.
search *new_search(const char *dir)
{
    search *s = (search *)calloc(1, sizeof(search));
    if (s && !(s->dir = strdup(dir))) {
        free(s);
        s = nullptr;
    }
    if (s)
        s->dir_fd = -1;
    return s;
}

}  // namespace

int find_first(const char *dir, const char *mask, unsigned attributes,
               const find_record *listed, find_record *record)
{
    search *s = new_search(dir);
    if (!s) {
        posix::ahead_retire();   // the workers' memory, given back
        s = new_search(dir);
    }
    record->search = s;
    if (!s)
        return FIND_UNREADABLE;
    posix::progress_directory(dir);
    if (!(attributes & ATTR_DIRECTORY)) {
        if (!files_mask || strcmp(files_mask, mask) != 0) {
            free(files_mask);
            files_mask = strdup(mask);
        }
        files_attributes = attributes;
    }
    s->directories = (attributes & ATTR_DIRECTORY) != 0;
    if (s->directories)
        descends = true;
    int status = read_directory(dir, mask, attributes, listed, s);
    if (status == FIND_OK && s->dir_fd >= 0)
        list_subdirectories_early(s);
    if (status == FIND_OK && (attributes & ATTR_DIRECTORY))
        list_subdirectories_ahead(s);
    return status == FIND_OK ? deliver(record) : status;
}

int find_next(find_record *record)
{
    search *s = (search *)record->search;
    if (s && s->dir_fd >= 0)
        list_subdirectories_early(s);
    return deliver(record);
}

void find_close(find_record *record)
{
    free_search((search *)record->search);
    record->search = nullptr;
}

int platform_write(const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            write_error = n < 0 ? errno : EIO;
            return 0;
        }
        data += n;
        length -= (size_t)n;
    }
    return 1;
}

int platform_room_for_level(void)
{
    char here;
    size_t used = (size_t)(stack_start - &here);
    return used + STACK_RESERVE <= stack_size;
}

void platform_error(const char *argument, const char *what)
{
    int reason = errno;
    posix::progress_clear();   // the progress line makes room for the message
    fputs("folvane: ", stderr);
    for (const char *c = argument; *c; c++)
        fputc(shown_char(*c), stderr);
    fprintf(stderr, ": not scanned, %s (%s)\n", what, strerror(reason));
}

int platform_output_interactive(void)
{
    return isatty(STDOUT_FILENO);
}

int platform_run(int argc, char **argv, program_entry program)
{
    run_arguments r = {argc, argv, program, 1};
    posix::progress_start(argv[0]);
    run_on_large_stack(&r);
    posix::ahead_stop();
    posix::progress_end();
    if (r.status == 1 && write_error != 0 && write_error != EPIPE)
        fprintf(stderr, "folvane: cannot write the report: %s\n", strerror(write_error));
    return r.status;
}
