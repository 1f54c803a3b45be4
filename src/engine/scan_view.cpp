// The scan's view of files on the hosted systems (platform.h: find_plan,
// find_first, find_next, find_close, file_crc_ahead, file_open), over fs.h:
// each directory listed once, its listing kept from the search for files to
// the search for subdirectories, and the directories the scan enters next
// listed ahead on the workers.
//
// Listings ahead: when the scan searches a directory for subdirectories,
// each is listed on a worker, every entry described, and the scan takes
// the result when it comes there, if the directory is the same and
// unchanged (same identity and stamp). At most AHEAD_LISTINGS wait at a
// time, and AHEAD_ENTRIES entries in all. Once every file is read ahead,
// a worker that lists a directory also hands out its subdirectories' listings,
// first in the queue: the walk then runs ahead depth first, as the scan
// goes, with up to DEEP_LISTINGS waiting. (A copy of /usr/include, cold:
// with 64 waiting in all, the siblings the scan hands out held the room,
// and the scan listed a third to a half of the directories itself.)
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "engine/state.h"
#include "platform/listing.h"
#include "platform/mask_match.h"
#include "platform/progress.h"

namespace engine {

enum { AHEAD_LISTINGS = 64, DEEP_LISTINGS = 256, AHEAD_ENTRIES = 200000 };

// --- Listings ------------------------------------------------------------------

listing *new_listing()
{
    return (listing *)calloc(1, sizeof(listing));
}

void free_listing(listing *l)
{
    if (l) {
        free(l->items);
        free(l->bytes);
        free(l);
    }
}

namespace {

bool keep_bytes(listing *l, const void *data, size_t length, size_t *at)
{
    if (!::listing::grow(&l->bytes, &l->bytes_capacity, l->used + length))
        return false;
    memcpy(l->bytes + l->used, data, length);
    *at = l->used;
    l->used += length;
    return true;
}

bool add_item(void *context, const fs::entry &e, const char *name, const void *system_name,
              size_t system_length)
{
    listing *l = (listing *)context;
    if (!::listing::grow(&l->items, &l->capacity, l->count + 1))
        return false;
    listing::item &i = l->items[l->count];
    size_t length = strnlen(name, NAME_BUFFER - 1), end;
    if (!keep_bytes(l, name, length, &i.name) || !keep_bytes(l, "", 1, &end))
        return false;
    i.system = SIZE_MAX;
    i.system_length = system_length;
    if (system_name && !keep_bytes(l, system_name, system_length, &i.system))
        return false;
    i.e = e;
    l->count++;
    return true;
}

}  // namespace

fs::outcome list_into(listing *l, fs::directory_handle d)
{
    l->count = 0;
    l->used = 0;
    fs::outcome o = fs::list_directory(d, add_item, l);
    if (o != fs::outcome::ok)
        return o;
    const char *names = l->bytes;
    std::sort(l->items, l->items + l->count, [names](const listing::item &a, const listing::item &b) {
        int order = strcmp(names + a.name, names + b.name);
        return order != 0 ? order < 0 : a.e.id.file < b.e.id.file;
    });
    return o;
}

// Where a listing ahead is.
enum class ahead_state : uint8_t { queued, running, ready, failed };

struct listed_ahead {
    engine *e;
    char *path;             // the directory's text, without a separator at the end
    char *mask;             // of the scan's searches for files, when the listing began
    unsigned attributes;
    fs::entry entry;        // as the parent's listing described it
    ahead_state state;      // under engine::lock
    bool abandoned;         // the scan went past it: the worker frees it (engine::lock)
    bool awaited;           // the scan waits for it (engine::lock)
    listing *l;             // every entry described; its state is the directory's
    early_files *files;     // its first files, read ahead while every file is
    listed_ahead *next;     // under engine::lock
};

namespace {

// --- The engine of the run on this thread ----------------------------------------

thread_local engine *current;

// The reader of files elsewhere, or null (set_remote_reader).
const remote_reader *remote;

engine *current_engine()
{
    if (!current)
        current = make_engine();
    return current;
}

// --- Listings ahead ----------------------------------------------------------------

void free_listed_ahead(listed_ahead *a)
{
    drop(a->e, a->files);
    free_listing(a->l);
    free(a->path);
    free(a->mask);
    free(a);
}

void unlink_locked(engine *e, listed_ahead *a)
{
    for (listed_ahead **link = &e->listings; *link; link = &(*link)->next)
        if (*link == a) {
            *link = a->next;
            return;
        }
}

// What queue_listing did.
enum class queued : uint8_t {
    yes,          // queued, or listed ahead already
    no_room,      // no room or memory now
    no_workers,   // nobody to list it
};

queued queue_listing(engine *e, const char *dir, bool separator, const char *name,
                     const fs::entry &entry, const char *mask, unsigned attributes, bool first);

// Starts reading the files that the scan's search of the listed directory
// will find first, in its order, as room allows.
void start_files(listed_ahead *a)
{
    if (remote)
        return;   // read elsewhere, in the scan's order
    size_t length = strlen(a->path);
    char *dir = (char *)malloc(length + 2);
    if (!dir)
        return;
    memcpy(dir, a->path, length);
    dir[length] = platform.separator;
    dir[length + 1] = '\0';
    const listing *l = a->l;
    for (size_t k = 0; k < l->count; k++) {
        const listing::item &i = l->items[k];
        const char *name = name_of(l, i);
        if (mask_matches(a->mask, name) && ::listing::wanted(i.e.attrib, a->attributes) &&
            !start_early_file(a->e, &a->files, dir, name, i.e))
            break;
    }
    free(dir);
}

// Hands the listings of the subdirectories in listing `l` of directory
// `dir` (`separator` as queue_listing takes it) to the workers, in order,
// while there is room. With `first` they go first in the queue, the last
// one queued first, so that they still come out in order.
void queue_subdirectories(engine *e, const listing *l, const char *dir, bool separator,
                          const char *mask, unsigned attributes, bool first)
{
    for (size_t k = 0; k < l->count; k++) {
        const listing::item &i = l->items[first ? l->count - 1 - k : k];
        if ((i.e.attrib & ATTR_DIRECTORY) &&
            queue_listing(e, dir, separator, name_of(l, i), i.e, mask, attributes, first) !=
                queued::yes)
            return;
    }
}

// Runs on a worker: lists the directory, unless it is no longer the one
// listed.
void list_ahead(void *argument)
{
    listed_ahead *a = (listed_ahead *)argument;
    engine *e = a->e;
    bool skip;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        skip = a->abandoned;
        a->state = ahead_state::running;
    }
    bool ok = false;
    fs::directory_handle d;
    fs::directory_state state;
    if (!skip && fs::open_directory(a->path, &a->entry, &d, &state) == fs::outcome::ok) {
        a->l = new_listing();
        ok = a->l && list_into(a->l, d) == fs::outcome::ok;
        fs::close_directory(d);
        if (ok) {
            a->l->state = state;
            if (reads_all(e)) {
                // The scan enters the subdirectories next, in order, each
                // with its whole tree: they go first in the workers' queue.
                queue_subdirectories(e, a->l, a->path, true, a->mask, a->attributes, true);
                if (a->mask)
                    start_files(a);
            }
        }
    }
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        abandoned = a->abandoned;
        a->state = ok ? ahead_state::ready : ahead_state::failed;
        if (a->awaited)
            e->listed.notify_all();
        if (abandoned)
            unlink_locked(e, a);
        else if (ok)
            e->listed_entries += a->l->count;
    }
    if (abandoned)
        free_listed_ahead(a);   // with its files
}

// Hands the listing of directory `name` in `dir` (as its parent listed it)
// to the workers, first in their queue when `first`; `separator` is put
// between the two.
queued queue_listing(engine *e, const char *dir, bool separator, const char *name,
                     const fs::entry &entry, const char *mask, unsigned attributes, bool first)
{
    size_t dir_length = strlen(dir), name_length = strlen(name);
    listed_ahead *a = (listed_ahead *)calloc(1, sizeof(listed_ahead));
    char *path = (char *)malloc(dir_length + separator + name_length + 1);
    char *mask_copy = mask ? strdup(mask) : nullptr;
    if (!a || !path || (mask && !mask_copy)) {
        free(a);
        free(path);
        free(mask_copy);
        return queued::no_room;
    }
    memcpy(path, dir, dir_length);
    if (separator)
        path[dir_length] = platform.separator;
    memcpy(path + dir_length + separator, name, name_length + 1);
    a->e = e;
    a->path = path;
    a->mask = mask_copy;
    a->attributes = attributes;
    a->entry = entry;
    a->state = ahead_state::queued;
    bool room, there = false;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        room = e->listings_waiting < (size_t)(first ? DEEP_LISTINGS : AHEAD_LISTINGS) &&
               e->listed_entries < AHEAD_ENTRIES;
        for (listed_ahead *o = e->listings; o && !there; o = o->next)
            there = !o->abandoned && fs::same_identity(o->entry.id, entry.id);
        if (room && !there) {
            a->next = e->listings;
            e->listings = a;
            e->listings_waiting++;
        }
    }
    if (!room || there) {
        free_listed_ahead(a);
        return there ? queued::yes : queued::no_room;
    }
    if (call(e, list_ahead, a, first))
        return queued::yes;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        unlink_locked(e, a);
        if (!a->abandoned)   // the scan, giving it up, counted it out already
            e->listings_waiting--;
    }
    free_listed_ahead(a);
    return queued::no_workers;
}

// Hands the next subdirectories of the search whose subdirectories are
// listed ahead to the workers, in order, while there is room.
void list_ahead_more(engine *e)
{
    const search *s = e->ahead_search;
    for (; s && e->ahead_next < s->count; e->ahead_next++) {
        const listing::item &i = match(s, e->ahead_next);
        if (!(i.e.attrib & ATTR_DIRECTORY))
            continue;
        queued q = queue_listing(e, s->dir, false, name_of(s->l, i), i.e, e->files_mask,
                                 e->files_attributes, false);
        if (q == queued::no_room)
            return;
        if (q == queued::no_workers) {
            e->ahead_search = nullptr;
            return;   // no workers: the scan lists every directory itself
        }
    }
}

// The subdirectories of search `s` are the next directories the scan
// enters: they are listed ahead, as the room allows.
void list_subdirectories_ahead(engine *e, const search *s)
{
    // A directory without subdirectories leaves the one before in place: a
    // scan of a wide tree goes on through its siblings.
    for (size_t k = 0; k < s->count; k++)
        if (match(s, k).e.attrib & ATTR_DIRECTORY) {
            e->ahead_search = s;
            e->ahead_next = k;
            list_ahead_more(e);
            return;
        }
}

// Once reads wait on the device, the subdirectories of the directory whose
// files the scan reads are listed while it reads them, and with them, on
// the workers, their trees.
void list_subdirectories_early(engine *e, const search *s)
{
    if (e->listed_early == s || !e->descends || !reads_all(e))
        return;
    e->listed_early = s;
    queue_subdirectories(e, s->l, s->dir, false, e->files_mask, e->files_attributes, false);
}

// Takes the listing made ahead of the directory `state` (text `path`),
// when it is ready (or being made: it is waited for) and the directory
// unchanged since, and into `files` the files read ahead of it, when they
// were chosen by the plan of the scan now. Returns the listing, or null;
// one not started yet is left to its worker to drop, and the scan lists
// the directory itself.
listing *take_listed_ahead(engine *e, const fs::directory_state &state, const char *path,
                           early_files **files)
{
    listed_ahead *a;
    {
        std::unique_lock<std::mutex> hold(e->lock);
        a = e->listings;
        while (a && (a->abandoned || !fs::same_identity(a->entry.id, state.id)))
            a = a->next;
        if (!a)
            return nullptr;
        e->listings_waiting--;
        if (a->state == ahead_state::running) {
            // Its worker is reading it: waiting for it costs less than
            // reading the directory again beside it.
            a->awaited = true;
            while (a->state == ahead_state::running)
                e->listed.wait(hold);
        }
        if (a->state == ahead_state::queued) {
            // Its worker takes it off the list and drops it when it comes.
            a->abandoned = true;
            return nullptr;
        }
        unlink_locked(e, a);
        if (a->state == ahead_state::ready)
            e->listed_entries -= a->l->count;
    }
    list_ahead_more(e);   // room for the next one
    listing *l = nullptr;
    const fs::directory_state &then = a->state == ahead_state::ready ? a->l->state : state;
    bool same = a->state == ahead_state::ready && state.stamped && then.stamped &&
                then.stamp[0] == state.stamp[0] && then.stamp[1] == state.stamp[1];
    size_t length = strlen(a->path);
    if (same && a->mask && e->files_mask && strcmp(a->mask, e->files_mask) == 0 &&
        a->attributes == e->files_attributes && strncmp(path, a->path, length) == 0 &&
        path[length] == platform.separator && path[length + 1] == '\0') {
        *files = a->files;   // the search finds these first
        a->files = nullptr;
    }
    if (same) {
        l = a->l;
        a->l = nullptr;
    }
    free_listed_ahead(a);
    return l;
}

// Drops the listings made ahead of directories below `dir` (ending with a
// separator), when the scan has come back from that tree: it will not take
// them now, and they would keep the room for the listings it will. One a
// worker has not finished is left to that worker to drop.
void forget_listings_below(engine *e, const char *dir)
{
    size_t length = strlen(dir);
    listed_ahead *done = nullptr;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        for (listed_ahead **link = &e->listings; *link;) {
            listed_ahead *a = *link;
            if (a->abandoned || strncmp(a->path, dir, length) != 0) {
                link = &a->next;
                continue;
            }
            e->listings_waiting--;
            if (a->state == ahead_state::ready || a->state == ahead_state::failed) {
                *link = a->next;
                if (a->state == ahead_state::ready)
                    e->listed_entries -= a->l->count;
                a->next = done;
                done = a;
            } else {
                a->abandoned = true;
                link = &a->next;
            }
        }
    }
    while (done) {
        listed_ahead *next = done->next;
        free_listed_ahead(done);
        done = next;
    }
}

// --- Searches -------------------------------------------------------------------

// The entry by which `listed` was delivered, with its search, or null.
const listing::item *listed_item(const find_record *listed, const search **from)
{
    const search *s = listed ? (const search *)listed->search : nullptr;
    if (!s || s->next == 0 || s->next > s->count)
        return nullptr;
    *from = s;
    return &match(s, s->next - 1);
}

search *new_search(const char *dir)
{
    search *s = (search *)calloc(1, sizeof(search));
    if (s && !(s->dir = strdup(dir))) {
        free(s);
        s = nullptr;
    }
    if (s)
        s->held.value = fs::NO_HANDLE;
    return s;
}

void free_search(engine *e, search *s)
{
    if (!s)
        return;
    if (e->ahead_search == s)
        e->ahead_search = nullptr;
    if (e->listed_early == s)
        e->listed_early = nullptr;
    if (s->directories)
        forget_listings_below(e, s->dir);   // the scan is done with that tree
    forget(e, s);   // no worker opens its files any more
    if (remote)
        remote->forget(remote->context, s);
    if (s->held.value != fs::NO_HANDLE)
        fs::close_directory(s->held);
    if (!s->directories && e->descends && s->l) {
        // The search for subdirectories of this directory comes next: it
        // delivers from this listing.
        free_listing(e->kept);
        free(e->kept_dir);
        e->kept = s->l;
        e->kept_dir = s->dir;
        s->dir = nullptr;
        s->l = nullptr;
    }
    free_listing(s->l);
    free(s->matches);
    free(s->dir);
    free(s);
}

// The kept listing, when it is that of directory `dir`; it is the
// caller's then. Any other is dropped.
listing *take_kept(engine *e, const char *dir, bool directories)
{
    listing *l = nullptr;
    if (e->kept && directories && strcmp(e->kept_dir, dir) == 0) {
        l = e->kept;
        e->kept = nullptr;
    }
    free_listing(e->kept);
    free(e->kept_dir);
    e->kept = nullptr;
    e->kept_dir = nullptr;
    return l;
}

// The listing of the directory `dir`, opened in `state`, made elsewhere
// (remote_reader::listed), when it was made of the directory as it is
// now: the same one, unchanged since. Else null.
listing *listed_elsewhere(const char *dir, const fs::directory_state &state)
{
    listing *l = remote->listed(remote->context, dir);
    if (l && l->state.stamped && state.stamped && fs::same_identity(l->state.id, state.id) &&
        l->state.stamp[0] == state.stamp[0] && l->state.stamp[1] == state.stamp[1])
        return l;
    free_listing(l);
    return nullptr;
}

// Lists the directory `dir` into `s`: taken from the workers when they
// listed it ahead and it is unchanged since, else read here. The
// directory is opened checked against `listed` (its parent's entry), and
// stays held in `*held`. Returns FIND_OK, FIND_NONE (no such directory)
// or FIND_UNREADABLE.
int read_directory(engine *e, search *s, const fs::entry *listed, fs::directory_handle *held,
                   early_files **files)
{
    fs::directory_state state;
    fs::outcome o = with_retries(e, [&] { return fs::open_directory(s->dir, listed, held, &state); });
    if (o == fs::outcome::absent)
        return FIND_NONE;
    if (o != fs::outcome::ok)
        return FIND_UNREADABLE;
    s->l = remote && remote->listed ? listed_elsewhere(s->dir, state)
                                    : take_listed_ahead(e, state, s->dir, files);
    if (s->l)
        return FIND_OK;
    double began = seconds_now();
    long waits = 0;
    bool counted = fs::thread_waits(&waits);
    long throttled = fs::times_throttled();
    o = with_retries(e, [&] {
        if (!s->l)
            s->l = new_listing();
        return s->l ? list_into(s->l, *held) : fs::outcome::short_of_resources;
    });
    if (o != fs::outcome::ok) {
        free_listing(s->l);
        s->l = nullptr;
        fs::close_directory(*held);
        held->value = fs::NO_HANDLE;
        return FIND_UNREADABLE;
    }
    s->l->state = state;
    // How long the entries took tells whether the device is cold.
    long waits_after = waits;
    if (counted)
        fs::thread_waits(&waits_after);
    note_listing(e, seconds_now() - began, s->l->count, counted ? waits_after - waits : 1,
                 fs::times_throttled() != throttled);
    return FIND_OK;
}

// Chooses the entries of the listing that match the search.
bool choose_matches(search *s, const char *mask, unsigned attributes)
{
    const listing *l = s->l;
    s->matches = (size_t *)malloc((l->count ? l->count : 1) * sizeof(size_t));
    if (!s->matches)
        return false;
    for (size_t k = 0; k < l->count; k++)
        if (mask_matches(mask, name_of(l, l->items[k])) &&
            ::listing::wanted(l->items[k].e.attrib, attributes))
            s->matches[s->count++] = k;
    return true;
}

int deliver(engine *e, find_record *record)
{
    search *s = (search *)record->search;
    if (!s || s->next >= s->count)
        return FIND_NONE;
    if (s->held.value != fs::NO_HANDLE)
        list_subdirectories_early(e, s);
    const listing::item &i = match(s, s->next++);
    record->attrib = i.e.attrib;
    record->date = i.e.date;
    record->time = i.e.time;
    record->size = i.e.size;
    record->device = i.e.id.volume;
    record->inode = i.e.id.file;
    const char *name = name_of(s->l, i);
    size_t length = strnlen(name, sizeof record->name - 1);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    return FIND_OK;
}

// Reads the whole file at `path` on this thread, any regular file.
int read_by_path(engine *e, const char *path, const fs::entry *listed, uint32_t *crc)
{
    fs::file_handle f;
    file_size_t size = 0;
    fs::outcome o = with_retries(e, [&] { return fs::open_file_path(path, listed, &f, &size); });
    if (o != fs::outcome::ok)
        return 0;
    if (listed)
        size = listed->size;
    progress_file(0);
    o = checksum_range(f, 0, size, e->scan_buffer, READ_SIZE, true, crc);
    fs::close_file(f);
    return o == fs::outcome::ok;
}

}  // namespace

}  // namespace engine

using namespace engine;

void find_plan(const scan_plan *plan)
{
    engine::engine *e = current_engine();
    if (!e)
        return;
    char *mask = strdup(plan->mask);
    if (!mask)
        return;
    free(e->files_mask);
    e->files_mask = mask;
    e->files_attributes = plan->file_attributes;
    e->descends = plan->descends;
}

void engine::set_remote_reader(const remote_reader *r)
{
    remote = r;
}

void find_end(void)
{
    engine::engine *e = current;
    if (!e)
        return;
    stop_workers(e);
    // The listings ahead no search took, with their early files: no worker
    // is left to take any.
    while (listed_ahead *a = e->listings) {
        e->listings = a->next;
        free_listed_ahead(a);
    }
    free_engine(e);
    current = nullptr;
}

int find_first(const char *dir, const char *mask, unsigned attributes, const find_record *listed,
               find_record *record)
{
    record->search = nullptr;
    engine::engine *e = current_engine();
    if (!e)
        return FIND_UNREADABLE;
    search *s = new_search(dir);
    if (!s) {
        retire(e);   // the workers' memory, given back
        s = new_search(dir);
    }
    record->search = s;
    if (!s)
        return FIND_UNREADABLE;
    progress_directory(dir);
    s->directories = (attributes & ATTR_DIRECTORY) != 0;
    const search *parent = nullptr;
    const engine::listing::item *from = listed_item(listed, &parent);
    int status = FIND_OK;
    early_files *files = nullptr;
    fs::directory_handle held = {fs::NO_HANDLE};
    s->l = take_kept(e, dir, s->directories);
    if (!s->l)
        status = read_directory(e, s, from ? &from->e : nullptr, &held, &files);
    if (status == FIND_OK && !choose_matches(s, mask, attributes)) {
        retire(e);   // the workers' memory, given back
        if (!choose_matches(s, mask, attributes))
            status = FIND_UNREADABLE;
    }
    if (status == FIND_OK && !s->directories && s->count > 0) {
        s->held = held;   // its files are opened in it
        adopt(e, s, files);
    } else {
        if (held.value != fs::NO_HANDLE)
            fs::close_directory(held);
        drop(e, files);
    }
    if (status != FIND_OK) {
        free_listing(s->l);
        s->l = nullptr;
        return status;
    }
    if (s->directories && remote && remote->list_ahead)
        remote->list_ahead(remote->context, s);
    else if (s->directories)
        list_subdirectories_ahead(e, s);
    return deliver(e, record);
}

int find_next(find_record *record)
{
    return current ? deliver(current, record) : FIND_NONE;
}

void find_close(find_record *record)
{
    if (current)
        free_search(current, (search *)record->search);
    record->search = nullptr;
}

int file_crc_ahead(const char *path, const find_record *listed, uint32_t *crc)
{
    engine::engine *e = current_engine();
    if (!e)
        return -1;
    search *s = listed ? (search *)listed->search : nullptr;
    if (!s || s->directories || s->held.value == fs::NO_HANDLE || s->next == 0)
        return read_by_path(e, path, nullptr, crc);
    int read = remote ? remote->checksum(remote->context, s, s->next - 1, crc) : -1;
    return read >= 0 ? read : file_checksum(e, s, s->next - 1, crc);
}

// The scan reads every file through file_crc_ahead; these serve a caller
// that reads a file by its path alone.
namespace {

struct path_reading {
    fs::file_handle file;
    file_size_t size, done;
    unsigned char buffer[8192];
};

}  // namespace

int file_open(const char *path, const find_record *, read_handle *file)
{
    path_reading *r = (path_reading *)malloc(sizeof(path_reading));
    if (!r)
        return 0;
    if (fs::open_file_path(path, nullptr, &r->file, &r->size) != fs::outcome::ok) {
        free(r);
        return 0;
    }
    r->done = 0;
    file->system_handle = r->file.value;
    file->state = r;
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    path_reading *r = (path_reading *)file->state;
    if (r->done >= r->size)
        return 0;
    size_t want = r->size - r->done < sizeof r->buffer ? (size_t)(r->size - r->done)
                                                        : sizeof r->buffer;
    if (fs::read_range(r->file, r->done, r->buffer, want) != fs::outcome::ok)
        return -1;
    r->done += want;
    *data = r->buffer;
    *length = want;
    return 1;
}

void file_close(read_handle *file)
{
    path_reading *r = (path_reading *)file->state;
    fs::close_file(r->file);
    free(r);
}
