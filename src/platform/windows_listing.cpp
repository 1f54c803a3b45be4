// The scan's searches on Windows, one at a time on the scan's thread, over
// the file system operations of windows_fs.cpp.
//
// A directory is held open while its search lasts, listed once for both
// searches of it (for files, then for subdirectories) and its entries
// sorted by their UTF-8 names, byte by byte, as on POSIX, so that a copy
// of a tree on another file system lists alike. An entry is opened in the
// directory held, by the name it was listed with, and checked to be what
// was listed. Masks are matched by the program on the long name
// (mask_match): the system's own matching also tries the 8.3 short name,
// so that "*.htm" would select "page.html".

#include <stdlib.h>
#include <string.h>

#include "platform/fs.h"
#include "platform/listing.h"
#include "platform/mask_match.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace {

using fs::outcome;
using listing::grow;
using listing::wanted;

struct item {
    size_t name;   // offset in the search's names (UTF-8)
    size_t wide;   // offset in the search's system names
    fs::entry e;
};

// One search: the entries of a directory, sorted by name, of which those
// that match its mask and attributes are delivered, and the directory
// itself, held open until the search ends.
struct search {
    item *items;
    size_t count, capacity, next;   // `next`: the entry find_next looks at
    char *names;
    size_t names_used, names_capacity;
    unsigned char *wides;   // the names the system listed, as it gave them
    size_t wides_used, wides_capacity;
    fs::directory_handle directory;
    const char *mask;
    unsigned attributes;
    // Which subdirectory this is, for the next search of it: the entry of
    // the parent's search it was opened by (null for a directory named on
    // the command line).
    const struct search *parent;
    size_t parent_entry;
    bool complete;   // the directory was read whole
};

bool add_item(void *context, const fs::entry &e, const char *name, const void *system_name,
              size_t system_length)
{
    search *s = (search *)context;
    size_t length = strlen(name) + 1;
    if (!grow(&s->items, &s->capacity, s->count + 1) ||
        !grow(&s->names, &s->names_capacity, s->names_used + length) ||
        !grow(&s->wides, &s->wides_capacity, s->wides_used + system_length))
        return false;
    item &i = s->items[s->count++];
    i.e = e;
    i.name = s->names_used;
    i.wide = s->wides_used;
    memcpy(s->names + s->names_used, name, length);
    s->names_used += length;
    memcpy(s->wides + s->wides_used, system_name, system_length);
    s->wides_used += system_length;
    return true;
}

bool holds_directory(const search *s)
{
    return s && s->directory.value != fs::NO_HANDLE;
}

void free_search(search *s)
{
    if (s) {
        if (holds_directory(s))
            fs::close_directory(s->directory);
        free(s->items);
        free(s->names);
        free(s->wides);
        free(s);
    }
}

const char *sorting_names;   // the names of the search being sorted

// By name, byte by byte; names the system lists alike (names of Linux that
// are not UTF-8 all become U+FFFD under Wine) by file ID, so that the order
// does not depend on the order the system listed them in.
int by_name(const void *a, const void *b)
{
    const item *x = (const item *)a, *y = (const item *)b;
    int order = strcmp(sorting_names + x->name, sorting_names + y->name);
    if (order != 0)
        return order;
    return x->e.id.file < y->e.id.file ? -1 : x->e.id.file > y->e.id.file;
}

// The entry the search of `listed` delivered last, when `listed` is that
// search's record; else null.
const item *delivered(const find_record *listed, search **s_out)
{
    search *s = listed ? (search *)listed->search : nullptr;
    if (!holds_directory(s) || s->next == 0 || s->next > s->count)
        return nullptr;
    const item *i = &s->items[s->next - 1];
    if (strcmp(s->names + i->name, listed->name) != 0)
        return nullptr;
    *s_out = s;
    return i;
}

// Reads the directory `dir` whole, sorted by name. A subdirectory is
// opened in its parent, held by the parent's search, by the name it was
// listed with; a directory named on the command line by its path (a link
// there is followed).
int read_directory(const char *dir, const find_record *listed, search *s)
{
    search *parent;
    const item *i = delivered(listed, &parent);
    fs::directory_state state;
    outcome o;
    if (i) {
        o = fs::open_subdirectory(parent->directory, parent->names + i->name,
                                  (const char *)parent->wides + i->wide, i->e, &s->directory,
                                  &state);
    } else {
        fs::entry given = listed ? windows::entry_of(*listed) : fs::entry{};
        o = fs::open_directory(dir, listed ? &given : nullptr, &s->directory, &state);
        if (o == outcome::absent)
            return FIND_NONE;
    }
    if (o == outcome::ok)
        o = fs::list_directory(s->directory, add_item, s);
    if (o != outcome::ok)
        return FIND_UNREADABLE;
    if (s->count > 1) {
        sorting_names = s->names;
        qsort(s->items, s->count, sizeof(item), by_name);
    }
    return FIND_OK;
}

// Delivers the next entry that matches the search's mask and attributes.
int deliver(find_record *record)
{
    search *s = (search *)record->search;
    const item *found = nullptr;
    while (!found && s && s->next < s->count) {
        const item &i = s->items[s->next++];
        if (mask_matches(s->mask, s->names + i.name) && wanted(i.e.attrib, s->attributes))
            found = &i;
    }
    if (!found)
        return FIND_NONE;
    const fs::entry &e = found->e;
    record->attrib = e.attrib;
    record->date = e.date;
    record->time = e.time;
    record->size = e.size;
    record->device = e.id.volume;
    record->inode = e.id.file;
    const char *name = s->names + found->name;
    size_t length = strnlen(name, sizeof record->name - 1);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    return FIND_OK;
}

// The scan searches each subdirectory twice in a row, for its files and
// then for its subdirectories: the last search that ended is kept,
// directory and entries, and taken again when the next search is of the
// same entry of the same parent's search. Every search that ends takes
// the place of the one kept, so the parent of the one kept is still open.
search *kept;

search *take_kept(const find_record *listed)
{
    search *s = kept, *parent = nullptr;
    kept = nullptr;
    if (!s)
        return nullptr;
    if (!delivered(listed, &parent) || s->parent != parent ||
        s->parent_entry != parent->next - 1) {
        free_search(s);
        return nullptr;
    }
    s->next = 0;
    return s;
}

}  // namespace

fs::entry windows::entry_of(const find_record &r)
{
    fs::entry e = {};
    e.attrib = r.attrib;
    e.date = r.date;
    e.time = r.time;
    e.size = r.size;
    e.id = {r.device, r.inode, r.inode != 0};
    return e;
}

int windows::open_listed_file(const find_record *listed, fs::file_handle *out)
{
    search *s;
    const item *i = delivered(listed, &s);
    if (!i)
        return -1;
    return fs::open_file(s->directory, s->names + i->name, s->wides + i->wide, i->e, out) ==
           outcome::ok;
}

int find_first(const char *dir, const char *mask, unsigned attributes,
               const find_record *listed, find_record *record)
{
    search *s = take_kept(listed);
    int status = FIND_OK;
    if (!s) {
        s = (search *)calloc(1, sizeof(search));
        if (!s) {
            record->search = nullptr;
            return FIND_UNREADABLE;
        }
        s->directory.value = fs::NO_HANDLE;
        search *parent;
        if (delivered(listed, &parent)) {
            s->parent = parent;
            s->parent_entry = parent->next - 1;
        }
        status = read_directory(dir, listed, s);
        s->complete = status == FIND_OK;
    }
    s->mask = mask;
    s->attributes = attributes;
    record->search = s;
    return status == FIND_OK ? deliver(record) : status;
}

int find_next(find_record *record)
{
    return deliver(record);
}

void find_close(find_record *record)
{
    search *s = (search *)record->search;
    record->search = nullptr;
    free_search(kept);
    kept = nullptr;
    if (s && s->complete && s->parent)
        kept = s;
    else
        free_search(s);
}
