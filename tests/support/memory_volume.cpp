/*
 * Holds drives, each a tree of nodes, in one process-wide state and serves the program's directory
 * searches, file reads and report writes from it. Tests first add a drive, then build the tree and
 * set faults, then run the program. Paths are resolved to nodes by walking from a drive's root. A
 * search copies its matches at the start and hands them out one by one, while an open file reads
 * from its node through a buffer of its own. Opens, reads, finds and written bytes are counted
 * across the whole volume, and the faults are compared with those counts.
 */
#include "memory_volume.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "app/front_end.h"
#include "platform/dos/properties.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report_reader.h"

// The volume stands in for DOS: FOLVANE.COM's own properties.
const platform_properties platform = dos_properties;

namespace memory_volume {
namespace {

// A directory owns its children, and `parent` only points back. Each child is allocated
// separately, so its address holds while the list of its siblings grows. A root is the node
// without a parent, and its name is empty.
struct node {
    std::string name;
    uint8_t attrib = 0;
    uint16_t date = 0, time = 0;
    std::string contents;
    node *parent = nullptr;
    std::vector<std::unique_ptr<node>> children;
    bool is_directory() const { return (attrib & ATTR_DIRECTORY) != 0; }
};

struct drive {
    char letter;
    std::unique_ptr<node> root;
    std::string current;   // path below the root, "" at the root: "T\S"
};

// The counters are raised before they are compared with the `fail_` values, so they are at least 1
// by then and a value of 0 matches nothing.
struct state {
    std::vector<drive> drives;
    char current_drive = 0;
    std::string output;
    unsigned opens = 0, reads = 0, find_nexts = 0;
    unsigned long written = 0;
    unsigned fail_open_at = 0, fail_read_at = 0, fail_read_bytes = 0, fail_find_at = 0;
    unsigned long write_limit = 0;
    std::function<void(const std::string &)> find_hook;
};

state &volume()
{
    static state s;
    return s;
}

bool same_name(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold_letter(a[i]) != fold_letter(b[i]))
            return false;
    return true;
}

drive *find_drive(char letter)
{
    // Only the letter asked for is folded here; add_drive has already folded the stored ones.
    for (drive &d : volume().drives)
        if (d.letter == fold_letter(letter))
            return &d;
    return nullptr;
}

// Empty parts are dropped, so leading, doubled and closing backslashes make no difference:
// "\T\\A\" gives "T" and "A".
std::vector<std::string> split_path(const std::string &path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// The first match is the only one, since add_node refuses a name already taken. `dir` must not be
// null.
node *child_named(node *dir, const std::string &name)
{
    for (auto &child : dir->children)
        if (same_name(child->name, name))
            return child.get();
    return nullptr;
}

// Resolves `path` (with or without drive, absolute or relative to the
// drive's current directory, "." and ".." allowed) to a node.
node *resolve(const std::string &path, drive **drive_out = nullptr)
{
    std::string rest = path;
    drive *d = find_drive(volume().current_drive);
    if (rest.size() >= 2 && rest[1] == ':') {
        d = find_drive(rest[0]);
        rest = rest.substr(2);
    }
    if (!d)
        return nullptr;
    if (drive_out)
        *drive_out = d;
    node *at = d->root.get();
    // Without a leading backslash the walk starts at the drive's own current directory: with "T"
    // current on C, "C:A.TXT" means "C:\T\A.TXT".
    if (rest.empty() || rest[0] != '\\') {
        for (const std::string &part : split_path(d->current))
            at = child_named(at, part);
    }
    for (const std::string &part : split_path(rest)) {
        // Checked before each further part, so a missing name or a file in the middle of a path
        // ends the walk. A missing last name comes out as the null returned at the end.
        if (!at || !at->is_directory())
            return nullptr;
        if (part == ".")
            continue;
        if (part == "..") {
            // Going above the root is an error here, not a step that stays at the root.
            if (!at->parent)
                return nullptr;
            at = at->parent;
            continue;
        }
        at = child_named(at, part);
    }
    return at;
}

// Climbs to the root, putting each name in front of what was gathered: for S inside T it gives
// "T\S", for the root an empty text.
std::string path_below_root(node *n)
{
    std::string path;
    for (; n && n->parent; n = n->parent)
        path = path.empty() ? n->name : n->name + "\\" + path;
    return path;
}

// DOS's wildcard rule: name and pattern are blank-padded into an 8-character
// name and a 3-character extension; '*' fills the rest of its own field with
// '?'; '?' matches any character, the padding blank included.
void to_fields(const std::string &text, char fields[11])
{
    memset(fields, ' ', 11);
    size_t dot = text.find('.');
    std::string name = text.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto fill = [](const std::string &part, char *field, size_t width) {
        for (size_t i = 0; i < width && i < part.size(); i++) {
            // What follows the star in the same field is ignored: "A*B.TXT" becomes "A", seven "?"
            // and "TXT".
            if (part[i] == '*') {
                for (size_t j = i; j < width; j++)
                    field[j] = '?';
                return;
            }
            field[i] = fold_letter(part[i]);
        }
    };
    fill(name, fields, 8);
    fill(extension, fields + 8, 3);
}

bool dos_match(const std::string &pattern, const std::string &name)
{
    // Decided before the fields are made, since the dots would be taken as the separator of an
    // extension and leave the name field blank.
    if (name == "." || name == "..")
        return pattern == "*.*" || pattern == "*" || pattern == name;
    char p[11], n[11];
    to_fields(pattern, p);
    to_fields(name, n);
    // "*.*" turns into eleven "?" and so matches names without an extension too, while "*" leaves
    // the extension blank and matches only those.
    for (int i = 0; i < 11; i++)
        if (p[i] != '?' && p[i] != n[i])
            return false;
    return true;
}

struct found {
    std::string name;
    uint8_t attrib;
    uint16_t date, time;
    uint32_t size;
};

// The entries are a copy taken by find_first, so later changes to the tree do not alter a search
// under way. The record's `search` field points here until find_close.
struct search {
    std::string pattern;
    std::vector<found> entries;
    size_t next = 0;
};

// An entry is held back when it has a special attribute that the mask lacks: a hidden directory
// needs both bits in the mask. Other attributes, such as read-only, never hold an entry back.
bool wanted(uint8_t attrib, unsigned mask)
{
    unsigned special = attrib & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIRECTORY);
    return (special & ~mask) == 0;
}

int deliver(find_record *record)
{
    search *s = (search *)record->search;
    if (!s || s->next >= s->entries.size())
        return FIND_NONE;
    const found &f = s->entries[s->next++];
    record->attrib = f.attrib;
    record->date = f.date;
    record->time = f.time;
    record->size = f.size;
    snprintf(record->name, sizeof record->name, "%s", f.name.c_str());
    record->device = record->inode = 0;   // the volume keeps no identities
    return FIND_OK;
}

// `position` counts the bytes already handed out. The buffer is part of the handle, so a block
// stays valid only until the next read or the close.
struct open_file {
    const node *file;
    size_t position;
    unsigned char buffer[2048];
};

}  // namespace

void reset()
{
    volume() = state();
}

void add_drive(char letter)
{
    drive d;
    d.letter = fold_letter(letter);
    d.root.reset(new node);
    d.root->attrib = ATTR_DIRECTORY;
    volume().drives.push_back(std::move(d));
    // 0 means that no drive is current yet, so later drives leave the choice alone.
    if (!volume().current_drive)
        volume().current_drive = fold_letter(letter);
}

void set_current_drive(char letter)
{
    volume().current_drive = fold_letter(letter);
}

bool set_current_directory(const char *path)
{
    drive *d = nullptr;
    node *n = resolve(path, &d);
    if (!n || !n->is_directory())
        return false;
    // `d` is set whenever a node was found. The path is rebuilt from the nodes, so it carries the
    // names as they were created, not as the caller typed them.
    d->current = path_below_root(n);
    return true;
}

std::string current_directory(char letter)
{
    drive *d = find_drive(letter);
    return d ? std::string(1, d->letter) + ":\\" + d->current : std::string();
}

// Seven bits of years since 1980, four of month, five of day: 5 March 1994 is 14, 3 and 5, packed
// as 0x1C65. The year must not be before 1980.
uint16_t pack_date(unsigned year, unsigned month, unsigned day)
{
    return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are kept in steps of two, so an odd one is rounded down: 13:45:31 is packed as 0x6DAF
// and reads back as 13:45:30.
uint16_t pack_time(unsigned hour, unsigned minute, unsigned second)
{
    return (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
}

static node *add_node(const char *path, uint8_t attrib, uint16_t date, uint16_t time)
{
    std::string text = path;
    size_t cut = text.rfind('\\');
    if (cut == std::string::npos)
        return nullptr;
    // The backslash stays with the parent's text: "C:\" is the root, whereas "C:" would mean the
    // current directory of C.
    node *parent = resolve(text.substr(0, cut + 1));
    std::string name = text.substr(cut + 1);
    if (!parent || !parent->is_directory() || name.empty() || child_named(parent, name))
        return nullptr;
    std::unique_ptr<node> n(new node);
    n->name = name;
    n->attrib = attrib;
    n->date = date;
    n->time = time;
    n->parent = parent;
    parent->children.push_back(std::move(n));
    return parent->children.back().get();
}

bool make_directory(const char *path, uint8_t attrib, uint16_t date, uint16_t time)
{
    return add_node(path, (uint8_t)(attrib | ATTR_DIRECTORY), date, time) != nullptr;
}

bool add_file(const char *path, const std::string &contents, uint8_t attrib, uint16_t date,
              uint16_t time)
{
    node *n = add_node(path, (uint8_t)(attrib & ~ATTR_DIRECTORY), date, time);
    if (n)
        n->contents = contents;
    return n != nullptr;
}

bool remove(const char *path)
{
    node *n = resolve(path);
    // A root has no parent to be taken from and cannot be removed.
    if (!n || !n->parent)
        return false;
    auto &siblings = n->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == n) {
            // Erasing destroys the node and everything below it, and makes the iterator invalid,
            // so the loop is left at once.
            siblings.erase(it);
            return true;
        }
    return false;
}

const std::string &output() { return volume().output; }
void clear_output()
{
    // The count goes back to 0 with the text, so a write limit that is still set applies afresh to
    // what follows.
    volume().output.clear();
    volume().written = 0;
}
void fail_open(unsigned nth) { volume().fail_open_at = nth; }
void fail_read(unsigned nth, unsigned bytes_first)
{
    volume().fail_read_at = nth;
    volume().fail_read_bytes = bytes_first;
}
void fail_find_next(unsigned nth) { volume().fail_find_at = nth; }
void fail_write_after(unsigned long byte_limit) { volume().write_limit = byte_limit; }
void on_find_next(std::function<void(const std::string &)> hook)
{
    volume().find_hook = std::move(hook);
}
unsigned opens() { return volume().opens; }
unsigned reads() { return volume().reads; }

int run(std::initializer_list<const char *> args)
{
    std::vector<std::string> texts = {"FOLVANE.COM"};
    for (const char *a : args)
        texts.push_back(a);
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(&t[0]);
    argv.push_back(nullptr);
    return platform_run((int)texts.size(), argv.data(), run_folvane);
}

std::string banner()
{
    clear_output();
    run({});
    std::string b = support::banner_before_usage(output());
    clear_output();
    return b;
}

}  // namespace memory_volume

using namespace memory_volume;

int current_drive(void)
{
    return volume().current_drive - 'A' + 1;
}

void select_drive(int number)
{
    if (number >= 1 && number <= 26 && find_drive((char)('A' + number - 1)))
        volume().current_drive = (char)('A' + number - 1);
}

int drive_directory(int number, char *out)
{
    // Number 0 asks for the current drive, 1 is A. The range is tested before find_drive is
    // called, so a letter made from a number out of range is not looked up.
    char letter = number == 0 ? volume().current_drive : (char)('A' + number - 1);
    if (number < 0 || number > 26 || !find_drive(letter))
        return 0;
    snprintf(out, TEXT_BUFFER, "%s", memory_volume::current_directory(letter).c_str());
    return 1;
}

void change_directory(const char *text)
{
    memory_volume::set_current_directory(text);
}

int canonical_directory(const char *, char *)
{
    return 0;
}

int find_first(const char *dir_text, const char *name_mask, unsigned mask, const find_record *,
               find_record *record)
{
    // Set first, so that find_close has nothing to free after a search that found no directory.
    record->search = nullptr;
    std::string text = std::string(dir_text) + name_mask;   // as DOS is given it
    size_t cut = text.rfind('\\');
    // Without a backslash a drive's colon ends the directory part: "C:*.TXT" gives "C:" and
    // "*.TXT". With neither, the directory part is empty and means the current directory of the
    // current drive.
    if (cut == std::string::npos)
        cut = text.size() >= 2 && text[1] == ':' ? 1 : std::string::npos;
    std::string dir_part = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    std::string name_pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    node *dir = resolve(dir_part);
    if (!dir || !dir->is_directory())
        return FIND_NONE;

    search *s = new search;
    s->pattern = text;
    record->search = s;
    // A root has no dot entries. Elsewhere they come first, and both carry the date and time of
    // the directory searched.
    if (dir->parent && (mask & ATTR_DIRECTORY)) {
        for (const char *dots : {".", ".."})
            if (dos_match(name_pattern, dots))
                s->entries.push_back({dots, ATTR_DIRECTORY, dir->date, dir->time, 0});
    }
    for (auto &child : dir->children)
        if (wanted(child->attrib, mask) && dos_match(name_pattern, child->name))
            s->entries.push_back({child->name, child->attrib, child->date, child->time,
                                  (uint32_t)child->contents.size()});
    return deliver(record);
}

int find_next(find_record *record)
{
    search *s = (search *)record->search;
    if (!s)
        return FIND_NONE;
    // The hook may change the tree, since the entries were copied before: a file it removes is
    // still delivered by the search but can no longer be opened.
    if (volume().find_hook)
        volume().find_hook(s->pattern);
    // The chosen call returns before anything is delivered, so the search does not move on past
    // its next entry.
    if (++volume().find_nexts == volume().fail_find_at)
        return FIND_NONE;
    return deliver(record);
}

void find_close(find_record *record)
{
    delete (search *)record->search;
    record->search = nullptr;
}

int file_open(const char *path, const find_record *, read_handle *file)
{
    // Counted before the path is looked up, so opens of missing files count too.
    if (++volume().opens == volume().fail_open_at)
        return 0;
    node *n = resolve(path);
    if (!n || n->is_directory())
        return 0;
    file->state = new open_file{n, 0, {}};
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    open_file *f = (open_file *)file->state;
    size_t left = f->file->contents.size() - f->position;
    size_t n = left < sizeof f->buffer ? left : sizeof f->buffer;
    // With fail_read(2, 100), a file of 5,000 bytes gives 2,048 bytes, then 100, then the failure.
    // With no bytes to hand out first, or none left in the file, the chosen read fails itself.
    if (++volume().reads == volume().fail_read_at) {
        if (volume().fail_read_bytes == 0 || n == 0)
            return -1;
        n = n < volume().fail_read_bytes ? n : volume().fail_read_bytes;
        // The count is shared by all files, so the failure falls on whichever file is read next.
        volume().fail_read_at = volume().reads + 1;   // the next read fails
        volume().fail_read_bytes = 0;
    }
    // The read that finds the end has been counted as well: 5,000 bytes take four reads, of 2,048,
    // 2,048, 904 and 0.
    if (n == 0)
        return 0;
    memcpy(f->buffer, f->file->contents.data() + f->position, n);
    f->position += n;
    *data = f->buffer;
    *length = n;
    return 1;
}

void file_close(read_handle *file)
{
    delete (open_file *)file->state;
    file->state = nullptr;
}

// Files are read one at a time, by the scan.
int file_crc_ahead(const char *, const find_record *, uint32_t *)
{
    return -1;
}

void find_plan(const scan_plan *)
{
}

void find_end(void)
{
}

int platform_room_for_level(void)
{
    return 1;
}

// Drives are never without a directory here: nothing is ever refused.
void platform_error(const char *, const char *)
{
}

// As on DOS, the report alone tells (platform.error_output is not set).
void platform_message(const char *)
{
}

int platform_output_interactive(void)
{
    return 0;
}

int platform_write(const char *data, size_t length)
{
    state &s = volume();
    // The part that still fits is kept: with a limit of 100 and 90 written, 20 more bytes leave 10
    // in the report and return 0. Reaching the limit exactly succeeds; after that any write of at
    // least one byte fails.
    if (s.write_limit && s.written + length > s.write_limit) {
        s.output.append(data, s.write_limit - s.written);
        s.written = s.write_limit;
        return 0;
    }
    s.output.append(data, length);
    s.written += length;
    return 1;
}

int platform_run(int argc, char **argv, program_entry program)
{
    return program(argc, argv);
}
